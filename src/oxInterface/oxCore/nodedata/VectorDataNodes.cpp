#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"

#include "api/common/event_record.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAppend.hpp"
#include "utils/vector/vector_element_type.hpp"

namespace orvex {
namespace {

using logging::Severity;

uint64_t blockPayloadBytes(const VectorBlockHeader& header) noexcept {
  const uint32_t size = header.elementType > OX_VECTOR_ELEMENT_COMPLEX_DOUBLE
                            ? 0
                            : elementSize(static_cast<OXVectorElementType_enum>(header.elementType));
  return static_cast<uint64_t>(header.blockElements) * size;
}

// What a completed vector goes through before it is stored: waveforms become
// complex values, unless the transfer failed or carries no timestamp.
void prepareForStorage(CoreVectorData&) {}
void prepareForStorage(TrqWaveformVectorData& record) {
  if ((record.status() & CoreVectorData::kStatusFailed) == 0 && record.timestamp() != 0)
    record.convertToComplex();
}

// Feeds the event's blocks to `staging` and appends every vector they
// complete. Connections deliver one block per event; several blocks lie one
// behind the other, each header followed by its own bytes, and the walk
// stops where the value area ends.
template <class T>
void appendBlocks(oxData<T>& node, T& staging, const OXEvent& event) {
  const std::string path = eventPathString(event);
  checkAppendOrigin(node, path);
  node.setName(path);
  std::size_t offset = 0;
  for (uint32_t i = 0; i < event.count; ++i) {
    const std::size_t left = OX_EVENT_DATA_SIZE - offset;
    if (left < kVectorBlockHeaderSize) {
      OX_LOG(Severity::error) << "Vector event of " << event.count << " blocks: block " << i
                              << " would start beyond the value area; the rest is dropped";
      return;
    }
    const uint8_t* area = event.data + offset;
    const VectorBlockHeader header = readVectorBlockHeader(area);
    const std::size_t available = left - kVectorBlockHeaderSize;
    if (staging.addBlock(header, vectorBlockElements(area), available)) {
      prepareForStorage(staging);
      if (node.empty()) node.growBy(1);
      auto& chunk = node.lastChunk();
      setChunkLastTimestamp(chunk.timing, staging.timestamp());
      chunk.pushBack(staging);
      staging = T();
    }
    const uint64_t bytes = blockPayloadBytes(header);
    if (bytes > available) return;  // refused by the reassembly; nothing lies behind it
    offset += kVectorBlockHeaderSize + static_cast<std::size_t>(bytes);
  }
}

}  // namespace

#define OX_VECTOR_NODE_DEFINITIONS(T)                           \
  template <>                                                   \
  void oxData<T>::appendData(const OXEvent& event) {            \
    appendBlocks(*this, lastValue_.record, event);              \
  }                                                             \
  template <>                                                   \
  void oxData<T>::appendDataEquisampled(const OXEvent& event) { \
    appendData(event);                                          \
  }

OX_VECTOR_NODE_DEFINITIONS(CoreVectorData)
OX_VECTOR_NODE_DEFINITIONS(TrqWaveformVectorData)
OX_VECTOR_NODE_DEFINITIONS(TrqResultLoggerVectorData)
OX_VECTOR_NODE_DEFINITIONS(TrqScopeVectorData)
OX_VECTOR_NODE_DEFINITIONS(TrqDemodulatorVectorData)
#undef OX_VECTOR_NODE_DEFINITIONS

}  // namespace orvex
