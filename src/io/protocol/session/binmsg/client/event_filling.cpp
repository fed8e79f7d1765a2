#include "io/protocol/session/binmsg/client/event_filling.hpp"

#include "api/common/node_path.hpp"
#include "api/common/node_value_type.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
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

// Bytes per element of the value types whose value area is an array of
// fixed-size records; 0 where the layout has no fixed size.
std::size_t fixedElementSize(uint32_t valueType) noexcept {
  switch (static_cast<NodeValueType>(valueType)) {
    case NodeValueType::DoubleUntimed:
    case NodeValueType::IntegerUntimed:
      return 8;
    case NodeValueType::Double:
    case NodeValueType::Integer:
    case NodeValueType::DioSample:
    case NodeValueType::CounterSample:
      return 16;
    case NodeValueType::Complex:
    case NodeValueType::AuxInSample:
    case NodeValueType::AsyncReply:
      return 24;
    case NodeValueType::DemodSample:
      return 64;
    case NodeValueType::ImpedanceSample:
      return 80;
    case NodeValueType::TreeChangeUntimed:
      return 36;
    case NodeValueType::TreeChange:
      return 48;
    case NodeValueType::TriggerSample:
      return 40;
    default:
      return 0;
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
  switch (static_cast<NodeValueType>(valueType)) {
    case NodeValueType::ByteArrayUntimed:  // u32 length and the bytes
      cursor.take(cursor.u32());
      break;
    case NodeValueType::ByteArray:  // time stamp, u32 length and the bytes
      cursor.u64();
      cursor.take(cursor.u32());
      break;
    // One block of a scope shot: a 24-byte header with the sample count at
    // 20, then 2 bytes per sample.
    case NodeValueType::ScopeWaveLevel1:
      if (count != 0) {
        const uint8_t* header = cursor.take(24);
        uint32_t samples = 0;
        std::memcpy(&samples, header + 20, sizeof samples);
        cursor.take(static_cast<std::size_t>(samples) * 2);
      }
      break;
    // One block: an 88- or 376-byte header, then the samples (count at 84)
    // of each enabled channel (flags at 24 to 27), 2 or 4 bytes each by the
    // format at 83.
    case NodeValueType::ScopeWaveLevel4:
    case NodeValueType::ScopeWaveLevel5:
      if (count != 0) {
        const bool level5 = valueType == toWord(NodeValueType::ScopeWaveLevel5);
        const uint8_t* header = cursor.take(level5 ? 376 : 88);
        uint32_t samples = 0;
        std::memcpy(&samples, header + 84, sizeof samples);
        std::size_t channels = 0;
        for (std::size_t c = 0; c < 4; ++c) channels += header[24 + c] != 0 ? 1 : 0;
        if (channels == 0) channels = 1;
        const uint8_t format = header[83] & 3;
        cursor.take(channels * samples * (format == 1 || format == 2 ? 4 : 2));
      }
      break;
    case NodeValueType::PwaWave:  // 48-byte header with the bin count at 28, then 32 bytes per bin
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

// A failed transfer leaves an entry with the failure flag and nothing else.
void fillVectorErrorEntry(uint8_t* area, uint64_t timestamp) {
  VectorBlockHeader entry;
  entry.timestamp = timestamp;
  entry.flags = kVectorBlockFailed;
  writeVectorBlockHeader(area, entry);
}

void fillVectorEntry(PayloadCursor& cursor, OXEvent& event) {
  uint8_t* area = event.data;
  const uint64_t timestamp = cursor.u64();
  const uint16_t frameLength = cursor.u16();
  if (frameLength == 0) {
    fillVectorErrorEntry(area, timestamp);
    OX_LOG(Severity::error)
        << "Found a vector transfer error by payload length 0, which will trigger a flag 0x02.";
    return;
  }
  if (frameLength == 4) {
    fillVectorErrorEntry(area, timestamp);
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

  uint8_t* piece = vectorBlockElements(area);
  std::memcpy(piece, elements, blockBytes);
  VectorBlockHeader entry;
  entry.timestamp = timestamp;
  entry.blockNumber = blockIndex;
  entry.totalElements = totalBytes / size;
  entry.blockOffset = offsetBytes / size;
  entry.blockElements = elementCount;
  entry.flags = static_cast<uint8_t>((blockIndex + 1 == blocks ? kVectorBlockLast : 0) |
                                     (errorIndicator != 0 ? kVectorBlockFailed : 0));
  entry.elementType = static_cast<uint8_t>(elementType);
  entry.extraHeaderInfo = extraHeader;
  writeVectorBlockHeader(area, entry);

  if (elementType == OX_VECTOR_ELEMENT_ASCIIZ) {
    const void* nul = std::memchr(piece, 0, elementCount);
    const std::size_t textLength =
        nul == nullptr ? elementCount : static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - piece);
    if (textLength != elementCount) {
      OX_LOG(Severity::warning) << "Vector frame of type ASCIIZ contains null-characters ("
                                << reinterpret_cast<const char*>(event.path)
                                << "). The number of vector elements (" << elementCount
                                << ") does not match the string length (" << textLength << ").";
    }
    if (elementCount >= kVectorBlockElementBytes) {
      OX_THROW(ApiLengthException("ASCIIZ vector of " + std::to_string(elementCount) +
                                  " elements does not fit the event."));
    }
    piece[elementCount] = 0;
  }
}

}  // namespace

bool isVectorValueType(uint32_t valueType) noexcept {
  switch (static_cast<NodeValueType>(valueType)) {
    case NodeValueType::VectorData:
    case NodeValueType::TrqWaveformVector:
    case NodeValueType::TrqResultLoggerVector:
    case NodeValueType::TrqScopeVector:
    case NodeValueType::TrqDemodulatorVector:
      return true;
    default:
      return false;
  }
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
    // A vector frame carries one block, and the event holds just its bytes.
    // A sender's larger count is no reason to lose the block, but passed on
    // it would send the readers of the event past it, into what earlier
    // events left in the value area: the event counts the block it holds.
    fillVectorEntry(cursor, event);
    if (event.count > 1) {
      OX_LOG(Severity::warning) << "Vector value of " << reinterpret_cast<const char*>(event.path)
                                << " declares " << event.count
                                << " blocks; a message brings one, and the event holds that one.";
      event.count = 1;
    }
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
