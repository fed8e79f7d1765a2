#pragma once
// One sample of a trigger stream: the trigger lines, missed triggers, the AWG
// triggers and the DIO word at one device tick.

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>

namespace orvex {

// Bit (signal - 100) of `bits` as 0 or 1 for signal 100 to 118; any other
// signal raises the illegal-index error.
uint32_t triggerBitValue(uint32_t bits, uint32_t signal);

struct CoreTriggerSample {
  static constexpr uint32_t kValueType = 47;
  static constexpr std::size_t kElementBytes = 40;

  uint64_t timestamp = 0;
  uint64_t sampleTick = 0;
  uint32_t trigger = 0;
  uint32_t missedTriggers = 0;
  uint32_t awgTrigger = 0;
  uint32_t dio = 0;
  uint32_t sequenceIndex = 0;

  // Element i of a value type 47 event.
  static CoreTriggerSample fromEvent(const OXEvent& event, std::size_t index);
  // 0 trigger, 1 dio, 2 sequence index; 100-107 trigger lines, 110-113 AWG
  // triggers, 120-127 missed triggers, as 0.0 or 1.0.
  double value(uint32_t signal) const;
  double signalValue(uint32_t signal) const { return value(signal); }
};

}  // namespace orvex
