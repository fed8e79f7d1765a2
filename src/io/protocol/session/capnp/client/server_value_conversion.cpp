#include "io/protocol/session/capnp/client/server_value_conversion.hpp"

#include "api/common/node_value_type.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "logging/logging.hpp"
#include "utils/mem/unaligned.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvex::capnp_client {

using logging::Severity;

namespace {

constexpr std::size_t kMaxPathLength = OX_EVENT_PATH_SIZE - 1;
constexpr unsigned kElementTypes = 9;

const char* const kInt64Name = "int64_t";
const char* const kDoubleName = "double";
const char* const kComplexRequested = "std::complex<double>";
const char* const kBytesRequested = "std::vector<unsigned char>";

// The type text of whatever alternative a value holds.
struct ReceivedTypeName {
  const char* operator()(int64_t) const { return kInt64Name; }
  const char* operator()(double) const { return kDoubleName; }
  const char* operator()(orvex_capnp::Complex::Reader) const { return "orvex_capnp::Complex::Reader"; }
  const char* operator()(capnp::Text::Reader) const { return "capnp::Text::Reader"; }
  const char* operator()(orvex_capnp::VectorData::Reader) const { return "orvex_capnp::VectorData::Reader"; }
};

// Visits the value with `accept` for the one alternative it takes, and
// raises the type-mismatch error for every other.
template <class Accepted, class Accept>
auto readAs(orvex_capnp::AnnotatedValue::Reader value, const char* requested, Accept accept) {
  const auto metadata = value.getMetadata();
  const uint64_t timestamp = metadata.getTimestamp();
  return doVisit(
      value.getValue(), [&](auto alternative) -> decltype(accept(timestamp, std::declval<Accepted>())) {
        if constexpr (std::is_same_v<decltype(alternative), Accepted>) {
          return accept(timestamp, alternative);
        } else {
          throwUnexpectedType(textOf(metadata.getPath()), requested, ReceivedTypeName{}(alternative));
        }
      });
}

uint8_t* valueArea(OXEvent& event) {
  event.value = event.data;
  return event.data;
}

}  // namespace

void throwEmptyResponse() {
  OX_LOG(Severity::warning) << "Server returned an empty response, which is not allowed";
  OX_THROW(ApiInternalException("Received non-conformant response from server."));
}

void throwRecordsWithoutContent(unsigned count) {
  OX_LOG(Severity::warning) << "Server sent a list of " << count
                            << " records without content, which is not allowed";
  OX_THROW(ApiInternalException("Received non-conformant response from server."));
}

void rethrowServerError(orvex_capnp::Error::Reader error) {
  OX_THROW(ApiServerException(static_cast<OXResult_enum>(error.getCode()),
                              std::string(textOf(error.getMessage()))));
}

void throwUnexpectedType(std::string_view path, const char* requested, const char* received) {
  OX_THROW(ApiInternalException(
      (boost::format(
           "Cannot get the value at path '%1%' as a %2% because it is of type %3% and the two types are "
           "incompatible") %
       path % requested % received)
          .str()));
}

void throwPathTooLong(std::string_view path) {
  OX_THROW(ApiLengthException(
      (boost::format("The node path '%1$.50s...' is too long (%2% bytes, max allowed is %3% bytes)") % path %
       path.size() % kMaxPathLength)
          .str()));
}

void throwMessageTooLong(uint64_t length) {
  OX_THROW(ApiLengthException(
      (boost::format("Received a message containing %1% bytes of data. Currently reception "
                     "of messages longer than %2% bytes is not supported.") %
       length % OX_EVENT_DATA_SIZE)
          .str()));
}

void throwInvalidElementType(unsigned type) {
  OX_THROW(
      ApiInternalException((boost::format("Received vector data with type indentifier '%d', which is not a "
                                          "valid identifier (expected a value in the range %d-%d).") %
                            type % 0 % (kElementTypes - 1))
                               .str()));
}

void throwUnknownAlternative(const char* unionName) {
  OX_THROW(OXException(std::string(unionName) + "::Reader contains an unknown union alternative"));
}

std::string_view textOf(capnp::Text::Reader text) { return std::string_view(text.cStr()); }

std::vector<std::string> readListNodes(orvex_capnp::Session::ListNodesResults::Reader results) {
  if (!results.hasPaths()) throwEmptyResponse();
  const auto paths = results.getPaths();
  std::vector<std::string> nodes;
  nodes.reserve(paths.size());
  for (const auto path : paths) nodes.emplace_back(textOf(path));
  return nodes;
}

JsonString readListNodesJson(orvex_capnp::Session::ListNodesJsonResults::Reader results) {
  if (!results.hasJson()) throwEmptyResponse();
  return JsonString(textOf(results.getJson()));
}

orvex_capnp::AnnotatedValue::Reader readFirstResult(orvex_capnp::Session::GetValuesResults::Reader results) {
  if (!results.hasResults()) throwEmptyResponse();
  const auto list = withContent(results.getResults());
  // The list is indexed unchecked in release builds.
  if (list.size() == 0) throwEmptyResponse();
  return doVisit(list[0], [](auto alternative) -> orvex_capnp::AnnotatedValue::Reader {
    if constexpr (std::is_same_v<decltype(alternative), orvex_capnp::Error::Reader>) {
      rethrowServerError(alternative);
    } else {
      return alternative;
    }
  });
}

std::pair<uint64_t, int64_t> readInt64(orvex_capnp::AnnotatedValue::Reader value) {
  return readAs<int64_t>(value, kInt64Name, [](uint64_t timestamp, int64_t v) {
    return std::pair<uint64_t, int64_t>(timestamp, v);
  });
}

std::pair<uint64_t, double> readDouble(orvex_capnp::AnnotatedValue::Reader value) {
  return readAs<double>(value, kDoubleName, [](uint64_t timestamp, double v) {
    return std::pair<uint64_t, double>(timestamp, v);
  });
}

std::complex<double> readComplex(orvex_capnp::AnnotatedValue::Reader value) {
  return readAs<orvex_capnp::Complex::Reader>(
      value, kComplexRequested, [](uint64_t, orvex_capnp::Complex::Reader v) { return complexFromCapnp(v); });
}

std::vector<uint8_t> readBytes(orvex_capnp::AnnotatedValue::Reader value) {
  return readAs<capnp::Text::Reader>(value, kBytesRequested, [](uint64_t, capnp::Text::Reader text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  });
}

std::pair<uint64_t, int64_t> int64FromReply(orvex_capnp::Session::GetValuesResults::Reader results) {
  return readInt64(readFirstResult(results));
}

std::pair<uint64_t, double> doubleFromReply(orvex_capnp::Session::GetValuesResults::Reader results) {
  return readDouble(readFirstResult(results));
}

std::complex<double> complexFromReply(orvex_capnp::Session::GetValuesResults::Reader results) {
  return readComplex(readFirstResult(results));
}

std::vector<uint8_t> bytesFromReply(orvex_capnp::Session::GetValuesResults::Reader results) {
  return readBytes(readFirstResult(results));
}

std::complex<double> complexFromCapnp(orvex_capnp::Complex::Reader value) {
  return {value.getReal(), value.getImag()};
}

uint32_t eventValueType(orvex_capnp::Value::Reader value) {
  struct {
    uint32_t operator()(int64_t) const { return toWord(NodeValueType::Integer); }
    uint32_t operator()(double) const { return toWord(NodeValueType::Double); }
    uint32_t operator()(orvex_capnp::Complex::Reader) const { return toWord(NodeValueType::Complex); }
    uint32_t operator()(capnp::Text::Reader) const { return toWord(NodeValueType::ByteArray); }
    uint32_t operator()(orvex_capnp::VectorData::Reader vector) const { return vector.getValueType(); }
  } visitor;
  return doVisit(value, visitor);
}

void writeEventPath(std::string_view path, OXEvent& event) {
  std::string upper(path);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.size() > kMaxPathLength) throwPathTooLong(upper);
  std::memcpy(event.path, upper.data(), upper.size());
  event.path[upper.size()] = 0;
}

namespace {

// Writes one record (or vector block) and returns the payload bytes it delivered.
struct EventValueWriter {
  uint8_t* area;
  std::size_t index;
  uint64_t timestamp;
  uint64_t delivered;

  uint64_t operator()(int64_t v) const {
    uint8_t* at = area + 16 * index;
    storeUnaligned(at, timestamp);
    storeUnaligned(at + 8, v);
    return 8;
  }
  uint64_t operator()(double v) const {
    uint8_t* at = area + 16 * index;
    storeUnaligned(at, timestamp);
    storeUnaligned(at + 8, v);
    return 8;
  }
  uint64_t operator()(orvex_capnp::Complex::Reader v) const {
    uint8_t* at = area + 24 * index;
    storeUnaligned(at, timestamp);
    storeUnaligned(at + 8, v.getReal());
    storeUnaligned(at + 16, v.getImag());
    return 16;
  }
  uint64_t operator()(capnp::Text::Reader text) const {
    const uint64_t length = text.size();
    if (length >= kStringLengthLimit) throwMessageTooLong(length);
    storeUnaligned(area, timestamp);
    storeUnaligned(area + 8, static_cast<uint32_t>(length));
    std::memcpy(area + 12, text.begin(), length);
    area[12 + length] = 0;
    return length;
  }
  uint64_t operator()(orvex_capnp::VectorData::Reader vector) const {
    const unsigned type = vector.getElementType();
    const uint32_t size = type < kElementTypes ? elementSize(static_cast<OXVectorElementType_enum>(type)) : 0;
    if (size == 0) throwInvalidElementType(type);
    const auto data = vector.getData();
    // Blocks hold whole elements, so that each block starts at an element
    // and the reader places it by its element index.
    const uint64_t capacity = kVectorBlockElementBytes / size * size;
    const uint64_t bytes = std::min<uint64_t>(data.size() - delivered, capacity);
    VectorBlockHeader header;
    header.timestamp = timestamp;
    header.blockNumber = static_cast<uint32_t>(delivered / capacity);
    header.totalElements = static_cast<uint32_t>(data.size() / size);
    header.blockOffset = delivered / size;
    header.blockElements = static_cast<uint32_t>(bytes / size);
    header.flags = delivered + bytes >= data.size() ? kVectorBlockLast : 0;
    header.elementType = static_cast<uint8_t>(type);
    header.extraHeaderInfo = vector.getExtraHeader();
    writeVectorBlockHeader(area, header);
    if (bytes > 0) std::memcpy(vectorBlockElements(area), data.begin() + delivered, bytes);
    return bytes;
  }
};

}  // namespace

void writeEventValue(StreamValue& view, OXEvent& event, std::size_t index) {
  writeEventValue(view, view.reader().getValue(), event, index);
}

void writeEventValue(StreamValue& view, orvex_capnp::Value::Reader value, OXEvent& event, std::size_t index) {
  const EventValueWriter writer{valueArea(event), index, view.reader().getMetadata().getTimestamp(),
                                view.deliveredBytes()};
  view.addDeliveredBytes(doVisit(value, writer));
}

void fillEventFromValue(StreamValue& view, OXEvent& event) {
  const auto& record = view.reader();
  if (!record.hasValue()) throwEmptyResponse();
  event.valueType = eventValueType(record.getValue());
  event.count = 1;
  writeEventPath(textOf(record.getMetadata().getPath()), event);
  writeEventValue(view, event, 0);
}

namespace detail {

std::size_t recordLimit(const orvex_capnp::AnnotatedValue::Reader& record) {
  struct {
    std::size_t operator()(int64_t) const { return kMaxTimedScalars; }
    std::size_t operator()(double) const { return kMaxTimedScalars; }
    std::size_t operator()(orvex_capnp::Complex::Reader) const { return kMaxTimedComplex; }
    std::size_t operator()(capnp::Text::Reader) const { return 1; }
    std::size_t operator()(orvex_capnp::VectorData::Reader) const { return 1; }
  } visitor;
  return doVisit(record.getValue(), visitor);
}

orvex_capnp::Value::Which alternativeOf(const orvex_capnp::AnnotatedValue::Reader& record) {
  return record.getValue().which();
}

std::size_t numberLimit(orvex_capnp::Value::Which kind) {
  return kind == orvex_capnp::Value::Which::COMPLEX ? kMaxTimedComplex : kMaxTimedScalars;
}

uint32_t numberValueType(orvex_capnp::Value::Which kind) {
  switch (kind) {
    case orvex_capnp::Value::Which::DOUBLE:
      return toWord(NodeValueType::Double);
    case orvex_capnp::Value::Which::COMPLEX:
      return toWord(NodeValueType::Complex);
    default:
      return toWord(NodeValueType::Integer);
  }
}

}  // namespace detail

}  // namespace orvex::capnp_client
