/*
 * Appends byte-array events to the two containers and answers the time-based operations for bare
 * strings, which have no times to work with. Both append roads first admit the event, then decode
 * its single value into the newest chunk, stamp the chunk if the value is timed, and keep a copy
 * as the last value.
 */
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"

#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"

namespace orvex {

namespace {

constexpr const char* byteArrayNodeKind = "byte-array";

// Checks the event and names the node; false when it holds no value.
bool admitByteArray(OxNode& node, const OXEvent& event) {
  // The type is settled before the size, because the size is worked out from the byte-array
  // layout. An event with count 0 is admitted as 0 bytes without asking for a value's length, and
  // then appends nothing.
  if (!isByteArrayEvent(event)) refuseEventValueType(event, byteArrayNodeKind);
  admitEvent(node, event, event.count == 0 ? 0 : byteArrayValueBytes(event));
  return event.count != 0;
}

bool isTimedByteArray(const OXEvent& event) { return event.valueType == toWord(NodeValueType::ByteArray); }

}  // namespace

bool isByteArrayEvent(const OXEvent& event) {
  return event.valueType == toWord(NodeValueType::ByteArrayUntimed) || isTimedByteArray(event);
}

CoreString byteArrayRecord(const OXEvent& event) {
  return isTimedByteArray(event) ? CoreString::fromByteArrayTs(event.data)
                                 : CoreString::fromByteArray(event.data);
}

template <>
void oxData<std::string>::appendData(const OXEvent& event) {
  if (!admitByteArray(*this, event)) return;
  Chunk& chunk = lastChunk();
  CoreString record = byteArrayRecord(event);
  // Only the bytes are moved out; the record's timestamp is still good for the stamp below. The
  // last value is copied from the chunk, as record.value has been given away.
  chunk.data.push_back(std::move(record.value));
  if (isTimedByteArray(event)) setChunkLastTimestamp(chunk.timing, record.timestamp);
  lastValue_ = chunk.data.back();
}

template <>
void oxData<std::string>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

template <>
void oxData<std::string>::split(std::vector<OxNodePtr>& out, const std::vector<SplitMark>& marks,
                                const std::string& /*nodeName*/) {
  if (marks.empty()) return;
  if (chunks_.empty()) OX_THROW(OXAPIException("No chunk available to split."));
  // Without sample times there is nothing to cut at: every piece is the
  // oldest chunk whole.
  for (std::size_t piece = 0; piece < (marks.size() + 1) / 2; ++piece) {
    // Marks are counted in pairs, rounded up: 3 or 4 marks give 2 pieces, 1 mark gives 1. Each
    // piece owns its own chunk object, and this node keeps its chunks.
    auto node = std::make_shared<oxData>(timestamped());
    node->lastValue_ = lastValue_;
    node->chunks_.push_back(std::make_shared<Chunk>(*chunks_.front()));
    out.push_back(std::move(node));
  }
}

// A time window cannot select among strings without times, so this and the next two members report
// false and leave the node untouched.
template <>
bool oxData<std::string>::makeDataChunk(const OxNode*, uint64_t, uint64_t, uint64_t, bool) {
  return false;
}

template <>
bool oxData<std::string>::appendToDataChunk(const OxNode*, uint64_t, uint64_t, uint64_t, bool) {
  return false;
}

template <>
bool oxData<std::string>::makeDataChunkResampled(const OxNode*, GridCounters&, uint64_t, uint64_t, uint64_t,
                                                 std::size_t, int32_t, int32_t, bool, std::size_t,
                                                 std::size_t, uint32_t) {
  return false;
}

// The strings have no timestamp to set, so the time goes to the chunk's timing alone; the header's
// changedTimestamp stays as it was.
template <>
void oxData<std::string>::setLastTimestamp(uint64_t timestamp) {
  lastChunk().timing.lastTimestamp = timestamp;
}

template <>
void oxData<CoreString>::appendData(const OXEvent& event) {
  if (!admitByteArray(*this, event)) return;
  Chunk& chunk = lastChunk();
  chunk.data.push_back(byteArrayRecord(event));
  // An untimed value decodes with timestamp 0. Stamping it would log a backwards step and reset
  // the chunk's newest time to 0.
  if (isTimedByteArray(event)) setChunkLastTimestamp(chunk.timing, chunk.data.back().timestamp);
  lastValue_ = chunk.data.back();
}

template <>
void oxData<CoreString>::appendDataEquisampled(const OXEvent& event) {
  appendData(event);
}

// Must come before the explicit instantiation below, which would otherwise use the generic
// resampling.
OX_DEFINE_RECORD_GRID_RESAMPLING(CoreString)

template class oxData<std::string>;
template class oxData<CoreString>;

}  // namespace orvex
