#include "io/protocol/session/binmsg/client/event_filling.hpp"

#include "api/common/node_path.hpp"
#include "io/protocol/session/binmsg/framing/corrupted_data.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/exceptions/result_codes.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <cstring>

namespace orvex::binmsg {

using logging::Severity;

namespace {

constexpr std::size_t kMaxPathLength = OX_EVENT_PATH_SIZE - 1;
constexpr std::size_t kVectorFrameHeaderSize = 32;
constexpr uint32_t kAsciizLimit = 4194008;

template <class T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Bytes per element of the value types whose value area is an array of
// fixed-size records; 0 where the layout has no fixed size.
std::size_t fixedElementSize(uint32_t valueType) noexcept {
  switch (valueType) {
    case 1: case 2: return 8;
    case 32: case 33: case 6: case 46: return 16;
    case 34: case 5: case 50: return 24;
    case 3: return 64;
    case 68: return 80;
    case 16: return 36;
    case 48: return 48;
    default: return 0;
  }
}

// A value whose declared count or embedded lengths do not match the bytes
// received would make every reader of the event walk past what arrived.
void checkValueSize(uint32_t valueType, uint32_t count, const uint8_t* data, std::size_t size) {
  if (const std::size_t element = fixedElementSize(valueType); element != 0) {
    if (static_cast<uint64_t>(count) * element != size) session_protocol::reportCorruptedData();
    return;
  }
  PayloadCursor cursor(data, size);
  switch (valueType) {
    case 7:  // u32 length and the bytes
      cursor.take(cursor.u32());
      break;
    case 38:  // time stamp, u32 length and the bytes
      cursor.u64();
      cursor.take(cursor.u32());
      break;
    case 8:  // PWA waves: 48-byte header with the bin count at 28, then 32 bytes per bin
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* header = cursor.take(48);
        uint32_t bins = 0;
        std::memcpy(&bins, header + 28, sizeof bins);
        cursor.take(static_cast<std::size_t>(bins) * 32);
      }
      break;
    default:
      break;
  }
}

void fillVectorErrorRecord(uint8_t* record) {
  std::memset(record + 8, 0, 28);
  record[36] = 2;
  record[37] = 0;
  put<uint32_t>(record + 40, 0);
}

void fillVectorRecord(PayloadCursor& cursor, OXEvent& event) {
  auto* record = event.data;
  const uint64_t timestamp = cursor.u64();
  put(record, timestamp);
  const uint16_t frameLength = cursor.u16();
  if (frameLength == 0) {
    fillVectorErrorRecord(record);
    OX_LOG(Severity::error) << "Found a vector transfer error by payload length 0, which will trigger a flag 0x02.";
    return;
  }
  if (frameLength == 4) {
    fillVectorErrorRecord(record);
    const uint16_t status = cursor.u16();
    OX_LOG(Severity::error) << "Error on vector read: " << resultMessage(deviceStatusToResult(status));
    return;
  }
  const uint32_t blocks = cursor.u32();
  const uint32_t blockIndex = cursor.u32();
  const auto elementType = static_cast<OXVectorElementType_enum>(cursor.u32());
  const uint32_t totalBytes = cursor.u32();
  const uint32_t errorIndicator = cursor.u32();
  const uint32_t offsetWords = cursor.u32();
  cursor.u32();  // reserved
  const uint32_t extraHeader = cursor.u32();
  if (frameLength < kVectorFrameHeaderSize) session_protocol::reportCorruptedData();
  const std::size_t blockBytes = frameLength - kVectorFrameHeaderSize;
  const uint8_t* elements = cursor.take(blockBytes);

  const uint32_t size = elementSize(elementType);
  if (size == 0) {
    OX_THROW(ApiLengthException("Unknown vector element type " + std::to_string(elementType) + "."));
  }
  const uint64_t offsetBytes = static_cast<uint64_t>(offsetWords) * 4;
  // A block that starts beyond the vector it belongs to cannot be placed.
  if (offsetBytes > totalBytes) session_protocol::reportCorruptedData();
  uint64_t usedBytes = blockBytes;
  if (offsetBytes + usedBytes > totalBytes) usedBytes = totalBytes - offsetBytes;
  const auto elementCount = static_cast<uint32_t>(usedBytes / size);

  std::memcpy(record + kVectorRecordHeaderSize, elements, blockBytes);
  put<uint32_t>(record + 8, 0);
  put<uint32_t>(record + 12, blockIndex);
  put<uint64_t>(record + 16, totalBytes / size);
  put<uint64_t>(record + 24, offsetBytes / size);
  put<uint32_t>(record + 32, elementCount);
  record[36] = static_cast<uint8_t>((blockIndex + 1 == blocks ? 1 : 0) | (errorIndicator != 0 ? 2 : 0));
  record[37] = static_cast<uint8_t>(elementType);
  put<uint32_t>(record + 40, extraHeader);

  if (elementType == OX_VECTOR_ELEMENT_ASCIIZ) {
    const auto* text = record + kVectorRecordHeaderSize;
    const void* nul = std::memchr(text, 0, elementCount);
    const std::size_t textLength =
        nul == nullptr ? elementCount : static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - text);
    if (textLength != elementCount) {
      OX_LOG(Severity::warning) << "Vector frame of type ASCIIZ contains null-characters ("
                                << reinterpret_cast<const char*>(event.path)
                                << "). The number of vector elements (" << elementCount
                                << ") does not match the string length (" << textLength << ").";
    }
    if (elementCount >= kAsciizLimit) {
      OX_THROW(ApiLengthException("ASCIIZ vector of " + std::to_string(elementCount) +
                                  " elements does not fit the event."));
    }
    record[kVectorRecordHeaderSize + elementCount] = 0;
  }
}

}  // namespace

bool isVectorValueType(uint32_t valueType) noexcept {
  return valueType == 67 || (valueType >= 69 && valueType <= 72);
}

void checkIsValue(uint16_t messageType) {
  if (messageType != toWire(MessageType::nodeValue)) {
    OX_THROW(OXException("The message sequence contents do not represent a node value."));
  }
}

void fillEvent(const uint8_t* payload, std::size_t size, OXEvent& event) {
  PayloadCursor cursor(payload, size);
  event.valueType = cursor.u16();
  event.count = cursor.u32();
  const uint16_t pathLength = cursor.u16();
  if (pathLength > kMaxPathLength) {
    OX_THROW(OXException("The node path contained in the message sequence is too large."));
  }
  std::memcpy(event.path, cursor.take(pathLength), pathLength);
  event.path[pathLength] = 0;
  setEventVectorData(cursor, event);
}

void setEventVectorData(PayloadCursor& cursor, OXEvent& event) {
  event.value = event.data;
  if (isVectorValueType(event.valueType)) {
    fillVectorRecord(cursor, event);
    return;
  }
  const std::size_t bytes = cursor.remaining();
  if (bytes > OX_EVENT_DATA_SIZE) {
    OX_LOG(Severity::error) << "Node data larger than max event size";
    OX_THROW(ApiLengthException("Node data of " + std::to_string(bytes) + " bytes exceeds the event."));
  }
  const uint8_t* data = cursor.take(bytes);
  checkValueSize(event.valueType, event.count, data, bytes);
  std::memcpy(event.data, data, bytes);
}

}  // namespace orvex::binmsg
