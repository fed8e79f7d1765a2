#pragma once
// The containers of pulse-counter and trigger samples. Counter samples come
// at a fixed rate and always take the sample-loss road (a lost sample is
// filled with a zero record); trigger samples come when triggers happen, so
// they are appended as received, whatever the node's flags say. Neither
// record can be interpolated: both are placed whole on a resampling grid.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxRecordGrid.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "oxInterface/oxCore/signals/WireRecord.hpp"

namespace orvex {

constexpr std::size_t counterSampleElementSize = 16;

template <>
struct OxDataTraits<CoreCounterSample> {
  static constexpr bool alwaysEquisampled = true;
  static CoreCounterSample defaultValue() { return CoreCounterSample(); }
  static CoreCounterSample holeSample(uint64_t timestamp) {
    CoreCounterSample r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreCounterSample& r) { return r.timestamp; }
  static void setTimestamp(CoreCounterSample& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreCounterSample&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return counterSampleElementSize; }
  static CoreCounterSample fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreCounterSample fromEvent(const OXEvent& event, std::size_t index) {
    return wireRecord<CoreCounterSample>(event, index, counterSampleElementSize);
  }
};

template <>
struct OxDataTraits<CoreTriggerSample> {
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
  static CoreTriggerSample fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreTriggerSample fromEvent(const OXEvent& event, std::size_t index) {
    return CoreTriggerSample::fromEvent(event, index);
  }
};

OX_DECLARE_WIRE_RECORD_APPEND(CoreCounterSample);
OX_DECLARE_RECORD_GRID_RESAMPLING(CoreCounterSample);

template <>
void oxData<CoreTriggerSample>::appendData(const OXEvent& event);
// Triggers have no fixed rate: the same append as appendData.
template <>
void oxData<CoreTriggerSample>::appendDataEquisampled(const OXEvent& event);
OX_DECLARE_RECORD_GRID_RESAMPLING(CoreTriggerSample);

extern template class oxData<CoreCounterSample>;
extern template class oxData<CoreTriggerSample>;

}  // namespace orvex
