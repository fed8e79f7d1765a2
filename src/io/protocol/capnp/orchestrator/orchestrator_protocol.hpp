#pragma once
// What the library and an orchestrator agree on besides the schema: the
// header an orchestrator sends first, the reader limits of its connection,
// the interface code of a request, and the library's record of the kernel a
// reply names.

#include "device/common/device_interface.hpp"
#include "io/protocol/session/common/wire_protocol.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "utils/result/exception_or.hpp"

#include <capnp/message.h>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::capnp_orchestrator {

// A UUID that names one kind of thing, so that ids of different kinds do not mix.
template <typename Tag>
struct TaggedUuid {
  boost::uuids::uuid value{};

  // Bytewise, unsigned, the first byte most significant.
  friend bool operator<(const TaggedUuid& a, const TaggedUuid& b) noexcept { return a.value < b.value; }
  friend bool operator==(const TaggedUuid& a, const TaggedUuid& b) noexcept { return a.value == b.value; }
  friend bool operator!=(const TaggedUuid& a, const TaggedUuid& b) noexcept { return !(a == b); }
};

struct KernelUidTag {};
using KernelUid = TaggedUuid<KernelUidTag>;

// One data-server kernel as an orchestrator describes it.
struct KernelDescriptor {
  std::string host;
  uint16_t port = 0;
  KernelUid uid;
  WireProtocol protocol = WireProtocol::binmsg;
  // Carried along; nothing in the library reads it.
  uint16_t extra = 0;
};

// The orchestrator's header text, 256 bytes; the client skips that many
// bytes and looks at none of them.
std::string_view orchestratorConnectionHeader();

// Receive limits of an orchestrator connection: 8,388,608 words, nesting 64.
capnp::ReaderOptions orchestratorReaderOptions();

// The wire code of a device interface: 0 none, 1 USB, 2 1GbE, 3 PCIe, 4
// anything else (combinations and "no interface named" included).
uint16_t interfaceCode(DeviceInterface interface);

// Throws OXException "Unknown client wire protocol" for a protocol other
// than 0 or 1, and the UUID length OXException (0x801F) for a uid of any
// length but 16. Fields beyond a short data section read as 0.
KernelDescriptor kernelDescriptorFromCapnp(orvex_capnp::KernelInfo::Reader info);

// The answer of getKernelInfo or getSelfKernelInfo. A reply without its
// result is ApiInternalException "Received non-conformant response from
// orchestrator."; an error alternative (any tag but ok) is
// ApiServerException 0x800E with the orchestrator's message; both, and the
// failures of the conversion, are returned, not thrown.
utils::ts::ExceptionOr<KernelDescriptor> kernelDescriptorFromReply(
    bool hasResult, orvex_capnp::KernelInfoResult::Reader result);

template <typename Results>
utils::ts::ExceptionOr<KernelDescriptor> kernelDescriptorFromReply(const Results& results) {
  return kernelDescriptorFromReply(results.hasResult(), results.getResult());
}

}  // namespace orvex::capnp_orchestrator
