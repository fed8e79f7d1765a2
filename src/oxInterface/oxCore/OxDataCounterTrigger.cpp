/*
 * Appends and resamples counter and trigger samples, which take opposite roads. A counter event is
 * checked and handed to the equisampled append, while a trigger event is stored directly and its
 * equisampled append leads back to appendData. Both resample by placing whole records on the grid.
 */
#include "oxInterface/oxCore/OxDataCounterTrigger.hpp"

#include "oxInterface/oxCore/OxDataEventBounds.hpp"

namespace orvex {

template <>
void oxData<CoreCounterSample>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                                               const std::vector<uint64_t>& fills) {
  appendWireRecords(chunk.data, event, count, fills);
}

template <>
void oxData<CoreCounterSample>::appendData(const OXEvent& event) {
  // Widening the count keeps the product exact: 0x10000000 elements of 16 bytes would come to 0 in
  // 32-bit arithmetic and pass as an empty event.
  admitEvent(*this, event, uint64_t{event.count} * counterSampleElementSize);
  appendDataEquisampled(event);
}

template <>
bool oxData<CoreCounterSample>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                       uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                       std::size_t columns, int32_t /*interpolation*/,
                                                       int32_t operation, bool forceNewChunk, std::size_t row,
                                                       std::size_t rows, uint32_t direction) {
  return placeRecordsOnGrid(chunks_, sameType(source, BOOST_CURRENT_LOCATION).chunks_, counters,
                            recordGrid(gridStart, gridDelta, trigger, columns, operation, forceNewChunk, row, rows,
                                       direction));
}

template <>
void oxData<CoreTriggerSample>::appendData(const OXEvent& event) {
  admitEvent(*this, event, uint64_t{event.count} * CoreTriggerSample::kElementBytes);
  // An empty event has been checked by now but leaves chunk and last value alone; data.back()
  // below needs at least one record.
  if (event.count == 0) return;
  Chunk& chunk = lastChunk();
  // The empty fill list means that no lost samples are filled in. The last timestamp then follows
  // arrival, not time: an event with stamps 120 and 90 leaves 90.
  appendReceived(chunk, event, event.count, {});
  // Stored as it comes: triggers from several sources need not arrive in order.
  chunk.timing.lastTimestamp = chunk.data.back().timestamp;
  lastValue_ = chunk.data.back();
}

// Must not be called from appendData, as the counter container does with its own: the two would
// recurse without end.
template <>
void oxData<CoreTriggerSample>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

template <>
bool oxData<CoreTriggerSample>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                       uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                       std::size_t columns, int32_t /*interpolation*/,
                                                       int32_t operation, bool forceNewChunk, std::size_t row,
                                                       std::size_t rows, uint32_t direction) {
  return placeRecordsOnGrid(chunks_, sameType(source, BOOST_CURRENT_LOCATION).chunks_, counters,
                            recordGrid(gridStart, gridDelta, trigger, columns, operation, forceNewChunk, row, rows,
                                       direction));
}

template class oxData<CoreCounterSample>;
template class oxData<CoreTriggerSample>;

}  // namespace orvex
