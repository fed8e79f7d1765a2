/*
 * Builds the fixed-length connection header, converts client ids and writes values into the Value
 * of a request. paddedConnectionHeader also makes the orchestrator's header, so changing its
 * length affects both kinds of connection. Each fillValue overload selects one alternative; the
 * setters copy, so the caller's data need not outlive the call.
 */
#include "io/protocol/capnp/session/session_protocol.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <fmt/format.h>

#include <cstring>

namespace orvex::capnp_session {

namespace {

constexpr std::size_t kHeaderLength = 256;
// At 8 bytes a word this is 1,000,000,000 bytes for one message.
constexpr uint64_t kTraversalLimitWords = 125000000;
constexpr int kNestingLimit = 64;

}  // namespace

std::string paddedConnectionHeader(std::string_view kindLine) {
  std::string header(kindLine);
  header += '\n';
  // The vxk line has 36 characters, so 219 spaces follow its line feed. resize also cuts: a line
  // of 256 characters or more loses the line feed.
  header.resize(kHeaderLength, ' ');
  return header;
}

std::string_view sessionConnectionHeader() {
  // A function-local static: built once, safe when threads ask together, and
  // never destroyed: the library's threads may still connect as the process
  // exits.
  static const std::string* header =
      new const std::string(paddedConnectionHeader(R"({"kind": "vxk", "protocol": "capnp"})"));
  return *header;
}

capnp::ReaderOptions sessionReaderOptions() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kTraversalLimitWords;
  options.nestingLimit = kNestingLimit;
  return options;
}

void toCapnp(const boost::uuids::uuid& uuid, capnp::Data::Builder target) {
  // A Data builder cannot grow, so a field of another size is refused before the copy.
  if (target.size() != uuid.size()) {
    OX_THROW(OXException(
        fmt::format("A client id takes {} bytes, the field holds {}", uuid.size(), target.size())));
  }
  std::memcpy(target.begin(), uuid.data, uuid.size());
}

boost::uuids::uuid fromCapnp(capnp::Data::Reader source) {
  boost::uuids::uuid uuid{};
  if (source.size() != uuid.size()) {
    OX_THROW(OXException(
        fmt::format("Cannot deserialize UUID from capnp. The capnp data is {} bytes instead of {}",
                    source.size(), uuid.size()),
        0x801F));
  }
  std::memcpy(uuid.data, source.begin(), uuid.size());
  return uuid;
}

void fillValue(orvex_capnp::Value::Builder target, int64_t value) { target.setInt64(value); }

void fillValue(orvex_capnp::Value::Builder target, double value) { target.setDouble(value); }

void fillValue(orvex_capnp::Value::Builder target, const std::complex<double>& value) {
  auto complex = target.initComplex();
  complex.setReal(value.real());
  complex.setImag(value.imag());
}

void fillValue(orvex_capnp::Value::Builder target, const std::string& value) {
  // StringPtr expects a NUL right behind its size, which strlen ensures. A text of 5 characters
  // whose third is NUL goes out as 2.
  target.setString(kj::StringPtr(value.c_str(), std::strlen(value.c_str())));
}

void fillValue(orvex_capnp::Value::Builder target, const std::vector<uint8_t>& value) {
  auto vector = target.initVectorData();
  vector.setData(kj::arrayPtr(value.data(), value.size()));
}

void fillValue(orvex_capnp::Value::Builder target, const void* data, OXVectorElementType_enum elementType,
               std::size_t count) {
  // Looked up first, so an invalid type throws before the target is changed.
  const uint64_t size = elementSizeChecked(elementType);
  // With count 8 and the first NUL at index 3, count becomes 3 and the NUL itself is not sent. An
  // empty vector skips the search, so its data pointer is not handed to memchr.
  if (elementType == OX_VECTOR_ELEMENT_ASCIIZ && count > 0) {
    const void* nul = std::memchr(data, 0, count);
    if (nul != nullptr)
      count = static_cast<std::size_t>(static_cast<const char*>(nul) - static_cast<const char*>(data));
  }
  auto vector = target.initVectorData();
  vector.setElementType(static_cast<uint8_t>(elementType));
  vector.setData(kj::arrayPtr(static_cast<const kj::byte*>(data), count * size));
}

}  // namespace orvex::capnp_session
