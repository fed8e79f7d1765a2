/*
 * Defines how counter and trigger samples are appended and resampled: counter samples through the
 * shared wire-record macro, triggers through an append that skips the loss check.
 */
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"

#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"

namespace orvex {

OX_DEFINE_WIRE_RECORD_APPEND(CoreCounterSample)

OX_DEFINE_RECORD_GRID_RESAMPLING(CoreCounterSample)

template <>
void oxData<CoreTriggerSample>::appendData(const OXEvent& event) {
  // The count is widened first, so the product cannot wrap at 32 bits.
  admitEvent(*this, event, uint64_t{event.count} * CoreTriggerSample::kElementBytes);
  // An empty event still names the node, but back() needs a record.
  if (event.count == 0) return;
  Chunk& chunk = lastChunk();
  appendReceived(chunk, event, event.count, {});
  // Stored as it comes: triggers from several sources need not arrive in order.
  chunk.timing.lastTimestamp = chunk.data.back().timestamp;
  lastValue_ = chunk.data.back();
}

template <>
void oxData<CoreTriggerSample>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

OX_DEFINE_RECORD_GRID_RESAMPLING(CoreTriggerSample)

template class oxData<CoreCounterSample>;
template class oxData<CoreTriggerSample>;

}  // namespace orvex
