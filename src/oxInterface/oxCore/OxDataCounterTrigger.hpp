/*
 * Tells the container template how to read, stamp and fill counter and trigger records, and
 * declares the members that are replaced for them. The traits come first because the template's
 * code draws on them. The member specialisations must be declared before anything instantiates
 * those members, and the extern declarations at the end keep including sources from emitting the
 * containers again.
 */
#pragma once
// The containers of pulse-counter and trigger samples. Counter samples come
// at a fixed rate and always take the sample-loss road (a lost sample is
// filled with a zero record); trigger samples come when triggers happen, so
// they are appended as received, whatever the node's flags say. Neither
// record can be interpolated: both are placed whole on a resampling grid.

#include "oxInterface/oxCore/CoreTriggerSample.hpp"
#include "oxInterface/oxCore/OxData.hpp"
#include "oxInterface/oxCore/OxRecordGrid.hpp"
#include "oxInterface/oxCore/WireRecord.hpp"

namespace orvex {

// Bytes of one counter element in an event. The admission check and the record reader share it, so
// that 10 elements are counted as 160 bytes and read with the same size.
constexpr std::size_t counterSampleElementSize = 16;

// Has no blend or interpolateLinear, unlike the traits of the scalar double; resampling is
// therefore specialised below to work without them.
template <>
struct OxDataTraits<CoreCounterSample> {
  // Marks the node as fixed-rate whatever its flags say, which is what makes gaps count as lost
  // samples.
  static constexpr bool alwaysEquisampled = true;
  static CoreCounterSample defaultValue() { return CoreCounterSample(); }
  // Stands in for a lost sample: the time is that of the gap and the other fields keep their
  // default values.
  static CoreCounterSample holeSample(uint64_t timestamp) {
    CoreCounterSample r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreCounterSample& r) { return r.timestamp; }
  static void setTimestamp(CoreCounterSample& r, uint64_t timestamp) { r.timestamp = timestamp; }
  // The record has no single value to report as a double, so callers get NaN and must not compare
  // it for equality.
  static double lastDouble(const CoreCounterSample&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return counterSampleElementSize; }
  // Since isUntimed is false for every value type, this has no separate layout to read and gives
  // the same record as fromEvent.
  static CoreCounterSample fromUntimedEvent(const OXEvent& event, std::size_t index) { return fromEvent(event, index); }
  static CoreCounterSample fromEvent(const OXEvent& event, std::size_t index) {
    return wireRecord<CoreCounterSample>(event, index, counterSampleElementSize);
  }
};

// Mirrors the counter traits, but the element size and the decoding come from the record type
// itself, so a change of layout is made there.
template <>
struct OxDataTraits<CoreTriggerSample> {
  // Leaves triggers off the fixed-rate road, where the time between two of them would be taken for
  // lost samples.
  static constexpr bool alwaysEquisampled = false;
  static CoreTriggerSample defaultValue() { return CoreTriggerSample(); }
  static CoreTriggerSample holeSample(uint64_t timestamp) {
    CoreTriggerSample r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreTriggerSample& r) { return r.timestamp; }
  static void setTimestamp(CoreTriggerSample& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreTriggerSample&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return CoreTriggerSample::kElementBytes; }
  static CoreTriggerSample fromUntimedEvent(const OXEvent& event, std::size_t index) { return fromEvent(event, index); }
  static CoreTriggerSample fromEvent(const OXEvent& event, std::size_t index) {
    return CoreTriggerSample::fromEvent(event, index);
  }
};

// Without these declarations a source that includes this header could instantiate the general
// member, in conflict with the specialisation defined elsewhere.
template <>
void oxData<CoreCounterSample>::appendData(const OXEvent& event);
template <>
void oxData<CoreCounterSample>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                                               const std::vector<uint64_t>& fills);
template <>
bool oxData<CoreCounterSample>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                       uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                       std::size_t columns, int32_t interpolation, int32_t operation,
                                                       bool forceNewChunk, std::size_t row, std::size_t rows,
                                                       uint32_t direction);

template <>
void oxData<CoreTriggerSample>::appendData(const OXEvent& event);
// Triggers have no fixed rate: the same append as appendData.
template <>
void oxData<CoreTriggerSample>::appendDataEquisampled(const OXEvent& event);
template <>
bool oxData<CoreTriggerSample>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                       uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                       std::size_t columns, int32_t interpolation, int32_t operation,
                                                       bool forceNewChunk, std::size_t row, std::size_t rows,
                                                       uint32_t direction);

extern template class oxData<CoreCounterSample>;
extern template class oxData<CoreTriggerSample>;

}  // namespace orvex
