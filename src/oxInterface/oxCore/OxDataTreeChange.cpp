/*
 * Stores tree changes and asynchronous replies as they arrive, without filling gaps. Each
 * appendData settles the value type, checks the declared bytes, then appends to the last chunk and
 * updates its last timestamp and the node's last value. The equisampled append leads to the same
 * code, and resampling places whole records on the grid. Tree changes may also come without
 * timestamps, which takes a branch of its own.
 */
#include "oxInterface/oxCore/OxDataTreeChange.hpp"

#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/OxDataEventBounds.hpp"

namespace orvex {

template <>
void oxData<CoreTreeChange>::appendData(const OXEvent& event) {
  // The type is settled before the size check because the element size depends on it.
  const bool untimed = Traits::isUntimed(event.valueType);
  if (!untimed && event.valueType != toWord(NodeValueType::TreeChange)) {
    refuseEventValueType(event, "tree-change");
  }
  admitEvent(*this, event, uint64_t{event.count} * Traits::elementSize(event.valueType));
  // Untimed elements are built one by one through the traits, as they bring no timestamp from the
  // wire.
  if (untimed) {
    Chunk& chunk = lastChunk();
    chunk.data.reserve(chunk.data.size() + event.count);
    for (std::size_t i = 0; i < event.count; ++i) chunk.pushBack(Traits::fromUntimedEvent(event, i));
    // With no time to take over, the chunk's last timestamp moves on by one per event, not per
    // record: from 41, an event of five changes gives 42, and so does an empty one.
    ++chunk.timing.lastTimestamp;
    if (event.count != 0) lastValue_ = chunk.data.back();
    return;
  }
  // Unlike the untimed branch, an empty timed event changes nothing; this also protects the back()
  // calls below.
  if (event.count == 0) return;
  Chunk& chunk = lastChunk();
  appendReceived(chunk, event, event.count, {});
  // The record stored last supplies the time, even if an earlier one in the event has a later
  // stamp.
  setChunkLastTimestamp(chunk.timing, chunk.data.back().timestamp);
  lastValue_ = chunk.data.back();
}

// Changes have no fixed rate, so both entry points share one append; appendData must not call back
// into this one.
template <>
void oxData<CoreTreeChange>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

template <>
bool oxData<CoreTreeChange>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                    uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                    std::size_t columns, int32_t /*interpolation*/,
                                                    int32_t operation, bool forceNewChunk, std::size_t row,
                                                    std::size_t rows, uint32_t direction) {
  return placeRecordsOnGrid(chunks_, sameType(source, BOOST_CURRENT_LOCATION).chunks_, counters,
                            recordGrid(gridStart, gridDelta, trigger, columns, operation, forceNewChunk, row, rows,
                                       direction));
}

template <>
void oxData<CoreAsyncReply>::appendData(const OXEvent& event) {
  // Replies have a single accepted value type and no untimed form, hence the constant element size
  // in the check that follows.
  if (event.valueType != toWord(NodeValueType::AsyncReply)) refuseEventValueType(event, "async-reply");
  admitEvent(*this, event, uint64_t{event.count} * asyncReplyElementSize);
  if (event.count == 0) return;
  Chunk& chunk = lastChunk();
  appendReceived(chunk, event, event.count, {});
  setChunkLastTimestamp(chunk.timing, chunk.data.back().timestamp);
  lastValue_ = chunk.data.back();
}

template <>
void oxData<CoreAsyncReply>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

// As for tree changes, the interpolation argument is ignored, because a reply cannot be mixed from
// two neighbours.
template <>
bool oxData<CoreAsyncReply>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                    uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                    std::size_t columns, int32_t /*interpolation*/,
                                                    int32_t operation, bool forceNewChunk, std::size_t row,
                                                    std::size_t rows, uint32_t direction) {
  return placeRecordsOnGrid(chunks_, sameType(source, BOOST_CURRENT_LOCATION).chunks_, counters,
                            recordGrid(gridStart, gridDelta, trigger, columns, operation, forceNewChunk, row, rows,
                                       direction));
}

template class oxData<CoreTreeChange>;
template class oxData<CoreAsyncReply>;

}  // namespace orvex
