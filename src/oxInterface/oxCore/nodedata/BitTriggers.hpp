#pragma once
// The software triggers on bit words and values: a DIO bit pattern, hardware
// trigger lines, a change of value and counted events. They need no filter
// and find no level: a level request is answered at once.

#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"

#include <cstdint>
#include <deque>

namespace orvex {

struct CoreTriggerSample;

// Instances: CoreDemodSample (DIO bits), CoreDioSample, CoreImpedanceSample
// (flags).
template <class T>
class oxDigitalTrigger : public oxTrigger {
 public:
  using oxTrigger::oxTrigger;
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // Fires when the masked bits w become (rising) or leave (falling) the
  // pattern.
  bool isTriggered(uint64_t t, uint32_t w);

 private:
  bool hasPrevious_ = false;
  uint32_t previousBits_ = 0;
};

// Instances: CoreDemodSample, CoreCounterSample, CoreImpedanceSample,
// CoreTriggerSample.
template <class T>
class oxHWTrigger : public oxTrigger {
 public:
  using oxTrigger::oxTrigger;
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // Fires when all lines of the mask become set (rising) or stop being set
  // (falling).
  bool isTriggered(uint64_t t, uint32_t w);

 private:
  bool hasPrevious_ = false;
  uint32_t previousBits_ = 0;
};

// Instances: double, long long.
template <class T>
class oxChangeTrigger : public oxTrigger {
 public:
  using oxTrigger::oxTrigger;
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // Fires when v rises (edge bit 1) or falls (edge bit 2); equal values and
  // values that are no numbers never fire.
  bool isTriggered(uint64_t t, double v);

 private:
  bool hasPrevious_ = false;
  double previousValue_ = 0;
};

// Instance: CoreCounterSample. Mode 1 fires on every sample, mode 2 when the
// counter grew since the previous sample, any other mode never.
template <class T>
class oxEventCountTrigger : public oxTrigger {
 public:
  using oxTrigger::oxTrigger;
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;

 private:
  bool hasPrevious_ = false;
  int32_t previousCount_ = 0;
};

extern template class oxDigitalTrigger<CoreDemodSample>;
extern template class oxDigitalTrigger<CoreDioSample>;
extern template class oxDigitalTrigger<CoreImpedanceSample>;
extern template class oxHWTrigger<CoreDemodSample>;
extern template class oxHWTrigger<CoreCounterSample>;
extern template class oxHWTrigger<CoreImpedanceSample>;
extern template class oxHWTrigger<CoreTriggerSample>;
extern template class oxChangeTrigger<double>;
extern template class oxChangeTrigger<long long>;
extern template class oxEventCountTrigger<CoreCounterSample>;

}  // namespace orvex
