/*
 * Appends wave events to the newest chunk, one wave per event, however large the count. For PWA
 * and scope events the origin check and renaming come before the count test, so an empty event
 * still names the node. The declared size is checked before a wave is built from the event bytes.
 */
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"
#include "utils/mem/unaligned.hpp"

namespace orvex {

template <>
void oxData<CorePwaWave>::appendData(const OXEvent& event) {
  const std::string path = eventPathString(event);
  checkAppendOrigin(*this, path);
  setName(path);
  if (event.count == 0) return;
  Chunk& chunk = lastChunk();
  const uint32_t bins = loadUnaligned<uint32_t>(event.data + 28);
  // The bin count comes from the event itself, so the size is computed in 64 bits, where the
  // product cannot wrap.
  checkEventValueBytes(event, CorePwaWave::kHeaderBytes + uint64_t{bins} * CorePwaWave::kBinBytes);
  chunk.data.emplace_back(event.data);
  setChunkLastTimestamp(chunk.timing, chunk.data.back().timestamp);
  lastValue_ = chunk.data.back();
}

template <>
void oxData<CorePwaWave>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

template <>
void oxData<CoreScopeWave>::appendData(const OXEvent& event) {
  const std::string path = eventPathString(event);
  checkAppendOrigin(*this, path);
  setName(path);
  Chunk& chunk = lastChunk();
  // Runs before the count test, so even an empty event reserves room; later shots then seldom move
  // the stored waves.
  if (chunk.data.empty()) chunk.data.reserve(100);
  if (event.count == 0) return;
  const uint32_t valueType = event.valueType;
  if (valueType != CoreScopeWave::kValueTypeV1 && valueType != CoreScopeWave::kValueTypeV2 &&
      valueType != CoreScopeWave::kValueTypeV3) {
    OX_THROW(OXException("Attempt to append non-scope event to scope data"));
  }
  checkEventValueBytes(event, CoreScopeWave::eventValueBytes(valueType, event.data));
  // The first record form carries no device time and no clock base.
  const double clockBase = valueType == CoreScopeWave::kValueTypeV1 ? 0.0 : timebase();
  chunk.data.emplace_back(valueType, event.data, true, clockBase);
  // A first-form shot leaves the chunk's newest timestamp as it was.
  if (valueType != CoreScopeWave::kValueTypeV1)
    setChunkLastTimestamp(chunk.timing, chunk.data.back().timestamp);
}

template <>
void oxData<CoreScopeWave>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

template <>
void oxData<CoreScopeWave>::setLastTimestamp(uint64_t timestamp) {
  Chunk& chunk = lastChunk();
  if (!chunk.data.empty()) {
    CoreScopeWave& wave = chunk.data.back();
    wave.timestamp = timestamp;
    wave.startTimestamp = timestamp;
    wave.triggerTimestamp = timestamp;
  }
  // Set even when the chunk holds no shot, so the chunk's timing does not depend on a wave being
  // there.
  chunk.timing.lastTimestamp = timestamp;
}

template <>
void oxData<CoreAdvisorWave>::appendData(const OXEvent&) {}

template <>
void oxData<CoreAdvisorWave>::appendDataEquisampled(const OXEvent&) {}

// The members specialised above keep their own bodies; these lines instantiate the rest.
template class oxData<CorePwaWave>;
template class oxData<CoreScopeWave>;
template class oxData<CoreAdvisorWave>;

}  // namespace orvex
