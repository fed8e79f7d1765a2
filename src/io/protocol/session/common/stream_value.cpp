/*
 * Measures annotated-value records and tells whether they can be delivered. payloadFits() compares
 * the bytes counted so far with payloadSize(), while refusalReason() returns its finding as text,
 * so a caller can test a record without catching an exception.
 */
#include "io/protocol/session/common/stream_value.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex {

namespace {
// The event's path field holds 255 bytes and the terminating NUL.
constexpr std::size_t kMaxPathBytes = 256;
// Element types 0 to 8 are the ones an event can carry.
constexpr unsigned kElementTypes = 9;
}  // namespace

uint64_t payloadSize(const orvex_capnp::Value::Reader& value) {
  // The tag is switched on as a plain number, so one outside the known alternatives reaches the
  // default branch and throws.
  switch (static_cast<uint16_t>(value.which())) {
    case 0:
    case 1:
      return 8;
    case 2:
      return 16;
    case 3:
      return value.getString().size();
    case 4:
      return value.getVectorData().getData().size();
    default:
      OX_THROW(OXException("Value::Reader contains an unknown union alternative"));
  }
}

bool StreamValue::payloadFits() const {
  const auto& record = reader();
  if (!record.hasValue()) return true;
  // An empty string needs 0 bytes and so is complete at once; a complex value with 8 of its 16
  // bytes delivered is not.
  return deliveredBytes_ >= payloadSize(record.getValue());
}

std::string refusalReason(const orvex_capnp::AnnotatedValue::Reader& record) {
  return refusalReason(record, recordPath(record).size());
}

std::string refusalReason(const orvex_capnp::AnnotatedValue::Reader& record, std::size_t pathBytes) {
  if (pathBytes >= kMaxPathBytes) return "its path is 256 bytes or longer";
  if (!record.hasValue()) return {};
  const auto value = record.getValue();
  const auto kind = static_cast<uint16_t>(value.which());
  if (kind > 4) return "Value::Reader contains an unknown union alternative";
  // The kind is tested first because getVectorData() may only be called while that alternative is
  // set.
  if (kind == 4 && value.getVectorData().getElementType() >= kElementTypes) {
    return "its vector element type " + std::to_string(value.getVectorData().getElementType()) +
           " is unknown";
  }
  return {};
}

uint64_t recordTimestamp(const orvex_capnp::AnnotatedValue::Reader& record) {
  return record.getMetadata().getTimestamp();
}

kj::StringPtr recordPath(const orvex_capnp::AnnotatedValue::Reader& record) {
  return record.getMetadata().getPath();
}

}  // namespace orvex
