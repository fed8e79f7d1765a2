/*
 * Appends tree-change and async-reply events to the newest chunk. Both kinds check the value type
 * first, then pass the byte size to admitEvent, and only then read records. Timed records go
 * through one shared helper, which also stamps the chunk.
 */
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"

#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"

namespace orvex {

namespace {

// Appends the event's records as they come and stamps the chunk with the
// last of them; returns that record.
template <class T>
const T& appendStampedRecords(oxDataChunk<T>& chunk, const OXEvent& event) {
  // Needs at least one record, since back() on an empty chunk is undefined; both callers test the
  // count first. The returned reference points into the chunk, so they copy it at once.
  chunk.data.insert(chunk.data.end(), oxdata_detail::EventRecords<T>(event, 0),
                    oxdata_detail::EventRecords<T>(event, event.count));
  setChunkLastTimestamp(chunk.timing, chunk.data.back().timestamp);
  return chunk.data.back();
}

}  // namespace

template <>
void oxData<CoreTreeChange>::appendData(const OXEvent& event) {
  const bool untimed = Traits::isUntimed(event.valueType);
  if (!untimed && event.valueType != toWord(NodeValueType::TreeChange)) {
    refuseEventValueType(event, "tree-change");
  }
  // Widened before multiplying, so a large count cannot wrap in 32 bits; three untimed records
  // give 3 x 36 = 108 bytes.
  admitEvent(*this, event, uint64_t{event.count} * Traits::elementSize(event.valueType));
  if (untimed) {
    Chunk& chunk = lastChunk();
    for (std::size_t i = 0; i < event.count; ++i) chunk.pushBack(Traits::fromUntimedEvent(event, i));
    // Rises once per event, not per record: an event of three records adds one, and so does an
    // empty one.
    ++chunk.timing.lastTimestamp;
    if (event.count != 0) lastValue_ = chunk.data.back();
    return;
  }
  if (event.count != 0) lastValue_ = appendStampedRecords(lastChunk(), event);
}

template <>
void oxData<CoreTreeChange>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

OX_DEFINE_RECORD_GRID_RESAMPLING(CoreTreeChange)

template <>
void oxData<CoreAsyncReply>::appendData(const OXEvent& event) {
  if (event.valueType != toWord(NodeValueType::AsyncReply)) refuseEventValueType(event, "async-reply");
  admitEvent(*this, event, uint64_t{event.count} * asyncReplyElementSize);
  if (event.count != 0) lastValue_ = appendStampedRecords(lastChunk(), event);
}

template <>
void oxData<CoreAsyncReply>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

OX_DEFINE_RECORD_GRID_RESAMPLING(CoreAsyncReply)

template class oxData<CoreTreeChange>;
template class oxData<CoreAsyncReply>;

}  // namespace orvex
