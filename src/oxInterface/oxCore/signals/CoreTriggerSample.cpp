#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "utils/mem/unaligned.hpp"

namespace orvex {
namespace {

double bitOf(uint32_t word, uint32_t bit) { return ((word >> bit) & 1u) != 0 ? 1.0 : 0.0; }

}  // namespace

uint32_t triggerBitValue(uint32_t bits, uint32_t signal) {
  if (signal < 100 || signal > 118) throwExceptionIllegalIndex(signal);
  return (bits >> (signal - 100)) & 1u;
}

CoreTriggerSample CoreTriggerSample::fromEvent(const OXEvent& event, std::size_t index) {
  const uint8_t* e = event.data + index * kElementBytes;
  CoreTriggerSample s;
  s.timestamp = loadUnaligned<uint64_t>(e);
  s.sampleTick = loadUnaligned<uint64_t>(e + 8);
  s.trigger = loadUnaligned<uint32_t>(e + 16);
  s.missedTriggers = loadUnaligned<uint32_t>(e + 20);
  s.awgTrigger = loadUnaligned<uint32_t>(e + 24);
  s.dio = loadUnaligned<uint32_t>(e + 28);
  s.sequenceIndex = loadUnaligned<uint32_t>(e + 32);
  return s;
}

double CoreTriggerSample::value(uint32_t signal) const {
  if (signal == 0) return trigger;
  if (signal == 1) return dio;
  if (signal == 2) return sequenceIndex;
  if (signal >= 100 && signal <= 107) return bitOf(trigger, signal - 100);
  if (signal >= 110 && signal <= 113) return bitOf(awgTrigger, signal - 110);
  if (signal >= 120 && signal <= 127) return bitOf(missedTriggers, signal - 120);
  throwExceptionIllegalIndex(signal);
}

}  // namespace orvex
