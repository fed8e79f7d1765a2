#pragma once
// The software triggers on a signal level: the analog edge, the pulse width
// and their tracking forms, which measure the signal from its own low-passed
// baseline. Each runs the trigger low-pass over its signal and publishes the
// filtered points; the edge trigger also reads scope waves (unfiltered) and
// ignores PWA waves.

#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"
#include "oxInterface/oxCore/nodedata/TriggerLowpass.hpp"

#include <cstdint>
#include <deque>

namespace orvex {

struct CorePwaWave;
struct CoreScopeWave;

namespace trigger_detail {

// The state of the level crossing, shared by the edge and the pulse kinds.
struct LevelState {
  bool hasPrevious = false;
  double previousDiff = 0;
  uint64_t previousTimestamp = 0;
  // Where the state last switched; the pulse kinds measure widths from it.
  uint64_t edgeTimestamp = 0;
  bool stateKnown = false;
  bool high = false;
  bool interpolate = true;
};

}  // namespace trigger_detail

// Instances: double, long long, CoreDemodSample, CoreAuxInSample,
// CoreImpedanceSample, CoreScopeWave, CorePwaWave.
template <class T>
class oxAnalogTrigger : public oxTrigger {
 public:
  oxAnalogTrigger(const TriggerSettings& settings, double timeBase);
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // The edge condition on the filtered value x at tick t.
  bool isTriggered(uint64_t t, double x);

 private:
  void processScopeWaves(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit);

  trigger_detail::LevelState state_;
  TriggerLowpass lowpass_;
};

// Instances: CoreDemodSample, CoreAuxInSample, CoreImpedanceSample.
template <class T>
class oxPulseTrigger : public oxTrigger {
 public:
  oxPulseTrigger(const TriggerSettings& settings, double timeBase);
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // The pulse-width condition on the filtered value x at tick t.
  bool isTriggered(uint64_t t, double x);

 private:
  trigger_detail::LevelState state_;
  TriggerLowpass lowpass_;
};

template <class T>
class oxTrackingEdgeTrigger : public oxTrigger {
 public:
  oxTrackingEdgeTrigger(const TriggerSettings& settings, double timeBase);
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // The edge condition on the raw value x less the baseline of this step.
  bool isTriggered(uint64_t t, double x);

 private:
  trigger_detail::LevelState state_;
  TriggerLowpass lowpass_;
};

template <class T>
class oxTrackingPulseTrigger : public oxTrigger {
 public:
  oxTrackingPulseTrigger(const TriggerSettings& settings, double timeBase);
  void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
               uint64_t timestamp) override;
  // The pulse-width condition on the raw value x less the baseline.
  bool isTriggered(uint64_t t, double x);

 private:
  trigger_detail::LevelState state_;
  TriggerLowpass lowpass_;
};

extern template class oxAnalogTrigger<double>;
extern template class oxAnalogTrigger<long long>;
extern template class oxAnalogTrigger<CoreDemodSample>;
extern template class oxAnalogTrigger<CoreAuxInSample>;
extern template class oxAnalogTrigger<CoreImpedanceSample>;
extern template class oxAnalogTrigger<CoreScopeWave>;
extern template class oxAnalogTrigger<CorePwaWave>;
extern template class oxPulseTrigger<CoreDemodSample>;
extern template class oxPulseTrigger<CoreAuxInSample>;
extern template class oxPulseTrigger<CoreImpedanceSample>;
extern template class oxTrackingEdgeTrigger<CoreDemodSample>;
extern template class oxTrackingEdgeTrigger<CoreAuxInSample>;
extern template class oxTrackingEdgeTrigger<CoreImpedanceSample>;
extern template class oxTrackingPulseTrigger<CoreDemodSample>;
extern template class oxTrackingPulseTrigger<CoreAuxInSample>;
extern template class oxTrackingPulseTrigger<CoreImpedanceSample>;

}  // namespace orvex
