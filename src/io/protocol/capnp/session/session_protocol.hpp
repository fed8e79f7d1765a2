#pragma once
// What the library and a data-server kernel agree on besides the schema: the
// header a kernel sends first on every connection, the reader limits of a
// kernel connection, the client id on the wire and the writers of the values
// the client sends.

#include "orvex/session/session_protocol.capnp.h"
#include "oxAPI.h"

#include <capnp/message.h>
#include <boost/uuid/uuid.hpp>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::capnp_session {

// The kernel's header text: its JSON kind line padded with spaces to 256
// bytes. Only its length matters on the wire: the client skips that many
// bytes and looks at none of them.
std::string_view sessionConnectionHeader();
// A header of that length: the kind line, a line feed, spaces up to 256 bytes.
std::string paddedConnectionHeader(std::string_view kindLine);

// Receive limits of a kernel connection: 125,000,000 words, nesting 64.
capnp::ReaderOptions sessionReaderOptions();

// The 16 bytes of the UUID into a Data field the caller initialised with 16.
void toCapnp(const boost::uuids::uuid& uuid, capnp::Data::Builder target);
// Throws OXException (0x801F) unless the data holds exactly 16 bytes.
boost::uuids::uuid fromCapnp(capnp::Data::Reader source);

// The value writers of the set requests: each picks the alternative and fills it.
void fillValue(orvex_capnp::Value::Builder target, int64_t value);
void fillValue(orvex_capnp::Value::Builder target, double value);
void fillValue(orvex_capnp::Value::Builder target, const std::complex<double>& value);
// The text up to its first NUL byte.
void fillValue(orvex_capnp::Value::Builder target, const std::string& value);
// Bytes go as vector data of element type 0, never as text.
void fillValue(orvex_capnp::Value::Builder target, const std::vector<uint8_t>& value);
// count elements of the given type from data; a text vector ends at its
// first NUL byte when that comes before count. Throws for an invalid type.
void fillValue(orvex_capnp::Value::Builder target, const void* data, OXVectorElementType_enum elementType,
               std::size_t count);

}  // namespace orvex::capnp_session
