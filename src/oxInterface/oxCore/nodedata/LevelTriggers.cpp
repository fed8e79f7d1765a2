#include "oxInterface/oxCore/nodedata/LevelTriggers.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/TriggerInputs.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "utils/mem/unaligned.hpp"
#include "utils/numeric/numeric.hpp"

#include <type_traits>

namespace orvex {
namespace {

using logging::Severity;
using trigger_detail::LevelState;
using trigger_detail::ScalarElement;

// Grid mode 4 wants trigger times on sample ticks.
constexpr uint32_t kGridModeExact = 4;

double levelValue(const oxTrigger& /*trigger*/, const ScalarElement& e) { return e.value; }
double levelValue(const oxTrigger& trigger, const CoreDemodSample& s) {
  return getDemodSampleValue(trigger, s);
}
double levelValue(const oxTrigger& trigger, const CoreAuxInSample& s) {
  return getAuxInSampleValue(trigger, s);
}
double levelValue(const oxTrigger& trigger, const CoreImpedanceSample& s) {
  return getImpedanceSampleValue(trigger, s);
}

uint32_t levelEventBits(const ScalarElement& /*e*/) { return 0; }
uint32_t levelEventBits(const CoreDemodSample& s) { return s.trigger; }
uint32_t levelEventBits(const CoreAuxInSample& /*s*/) { return 0; }
uint32_t levelEventBits(const CoreImpedanceSample& s) { return s.trigger; }

// The crossing between the previous sample and this one, truncated toward the
// previous sample; the sample's own tick when there is nothing to interpolate.
uint64_t crossingTime(const LevelState& s, uint64_t t, double d) {
  if (!s.interpolate || d == s.previousDiff) return t;
  const auto dt = static_cast<double>(t - s.previousTimestamp);
  return s.previousTimestamp -
         static_cast<uint64_t>(truncateToInt64(dt * s.previousDiff / (d - s.previousDiff)));
}

// Sets the state from a sample that crosses no level while it is unknown.
void learnState(LevelState& s, double d, const TriggerSettings& settings) {
  if (s.stateKnown) return;
  if (d <= settings.risingOffset) {
    s.stateKnown = true;
    s.high = false;
  } else if (d >= settings.fallingOffset) {
    s.stateKnown = true;
    s.high = true;
  }
}

void storePrevious(LevelState& s, uint64_t t, double d) {
  s.hasPrevious = true;
  s.previousDiff = d;
  s.previousTimestamp = t;
}

// The state switches only at the far edge of the hysteresis band, whether or
// not the crossing fired.
bool edgeCondition(oxTrigger& trigger, LevelState& s, uint64_t t, double d) {
  if (trigger.waitPreTrigger(t)) return false;
  const TriggerSettings& settings = trigger.settings();
  bool fired = false;
  if (d > 0 && !s.high) {
    if (s.hasPrevious && s.previousDiff <= 0 && s.stateKnown && (settings.edge & 1) != 0) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d >= settings.fallingOffset) {
      s.stateKnown = true;
      s.high = true;
    }
  } else if (d < 0 && s.high) {
    if (s.hasPrevious && s.previousDiff >= 0 && s.stateKnown && (settings.edge & 2) != 0) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d <= settings.risingOffset) {
      s.stateKnown = true;
      s.high = false;
    }
  } else {
    learnState(s, d, settings);
  }
  storePrevious(s, t, d);
  return fired;
}

// A pulse is judged at its trailing crossing, by the span since the state
// last switched.
bool pulseCondition(oxTrigger& trigger, LevelState& s, uint64_t t, double d) {
  if (trigger.waitPreTrigger(t)) return false;
  const TriggerSettings& settings = trigger.settings();
  const double width = static_cast<double>(t - s.edgeTimestamp) * trigger.timeBase();
  const bool widthFits = settings.pulseMin < width && width <= settings.pulseMax;
  bool fired = false;
  if (d > 0 && !s.high) {
    if (s.hasPrevious && s.previousDiff <= 0 && s.stateKnown && (settings.edge & 2) != 0 && widthFits) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d >= settings.fallingOffset) {
      s.edgeTimestamp = t;
      s.stateKnown = true;
      s.high = true;
    }
  } else if (d < 0 && s.high) {
    if (s.hasPrevious && s.previousDiff >= 0 && s.stateKnown && (settings.edge & 1) != 0 && widthFits) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d <= settings.risingOffset) {
      s.edgeTimestamp = t;
      s.stateKnown = true;
      s.high = false;
    }
  } else {
    learnState(s, d, settings);
  }
  storePrevious(s, t, d);
  return fired;
}

// Filter, publish, find a level or evaluate the condition, element by
// element. `tracking`: the condition takes the raw value and measures it from
// the filter's output.
template <class T, class Condition>
void processLevelKind(oxTrigger& trigger, TriggerLowpass& lowpass, std::vector<CoreDouble>& points,
                      bool tracking, const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                      uint64_t timestamp, Condition&& condition) {
  trigger_detail::forEachElement<T>(event, timestamp, [&](const auto& element) {
    const uint64_t t = element.timestamp;
    const double v = levelValue(trigger, element);
    if (!lowpass.step(t, v)) return true;
    const double filtered = lowpass.output();
    if (lowpass.decimationCounter() == 0) points.emplace_back(t, filtered);
    const TriggerSettings& settings = trigger.settings();
    if (settings.findLevel) {
      trigger.accumulateFindLevel(t, tracking ? v - filtered : filtered);
      return true;
    }
    if (condition(t, tracking ? v : filtered) && (settings.auxFlag || queue.size() <= limit)) {
      queue.push_back({trigger.lastTriggerTime(), levelEventBits(element)});
    }
    return true;
  });
}

}  // namespace

template <class T>
oxAnalogTrigger<T>::oxAnalogTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxAnalogTrigger<T>::isTriggered(uint64_t t, double x) {
  return edgeCondition(*this, state_, t, x - settings().level);
}

template <class T>
void oxAnalogTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                 uint64_t timestamp) {
  if constexpr (std::is_same_v<T, CorePwaWave>) {
    // PWA waves carry no signal over time to trigger on.
    static_cast<void>(event);
    static_cast<void>(queue);
    static_cast<void>(limit);
    static_cast<void>(timestamp);
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    static_cast<void>(timestamp);
    processScopeWaves(event, queue, limit);
  } else {
    processLevelKind<T>(*this, lowpass_, pendingEvents_, false, event, queue, limit, timestamp,
                        [this](uint64_t t, double x) { return isTriggered(t, x); });
  }
}

namespace {

// Waves follow each other without padding, so the samples of one behind an
// odd number of int16 samples sit off their natural boundary: they are read
// byte-wise, never through a typed pointer.
template <class Sample, class Fn>
void forEachScopeSample(const uint8_t* samples, uint64_t count, uint64_t ticksPerSample, Fn&& fn) {
  for (uint64_t j = 0; j < count; ++j) {
    const auto x = loadUnaligned<Sample>(samples + j * sizeof(Sample));
    if (!fn(j * ticksPerSample, static_cast<double>(x))) return;
  }
}

std::size_t scopeHeaderBytes(uint32_t valueType) {
  switch (valueType) {
    case CoreScopeWave::kValueTypeV1:
      return 24;
    case CoreScopeWave::kValueTypeV2:
      return 88;
    case CoreScopeWave::kValueTypeV3:
      return 376;
    default:
      return 0;
  }
}

}  // namespace

// Waves follow each other in the value area, each as long as its header
// says; the samples are taken as numbers in their own format, unscaled, with
// ticks counted from the start of each wave. A wave that does not fit the
// event ends it.
template <class T>
void oxAnalogTrigger<T>::processScopeWaves(const OXEvent& event, std::deque<TriggerEvent>& queue,
                                           uint64_t limit) {
  const std::size_t header = scopeHeaderBytes(event.valueType);
  if (header == 0) {
    if (event.count != 0) {
      OX_LOG(Severity::error) << "Scope trigger got an event of value type " << event.valueType
                              << " that holds no scope waves; the event is skipped.";
    }
    return;
  }
  std::size_t offset = 0;
  for (uint32_t w = 0; w < event.count; ++w) {
    const std::size_t room = OX_EVENT_DATA_SIZE - offset;
    const uint8_t* value = event.data + offset;
    const uint64_t bytes = room < header ? 0 : CoreScopeWave::eventValueBytes(event.valueType, value);
    if (room < header || bytes > room) {
      OX_LOG(Severity::error) << "Scope wave " << w << " of " << event.count
                              << " does not fit the event; the trigger skips the rest of the event.";
      return;
    }
    offset += static_cast<std::size_t>(bytes);
    const CoreScopeWave wave(event.valueType, value, false, timeBase_);
    const uint64_t ticks = truncateToUint64(wave.dt / timeBase_);
    auto onSample = [&](uint64_t t, double x) {
      if (settings().findLevel) {
        accumulateFindLevel(t, x);
        return true;
      }
      if (!isTriggered(t, x)) return true;
      queue.push_back({lastTriggerTick_, 0});
      return settings().auxFlag || queue.size() < limit;
    };
    // The view that is set tells the format; the samples follow the header.
    const uint8_t* samples = value + header;
    if (wave.viewInt16 != nullptr) {
      forEachScopeSample<int16_t>(samples, wave.sampleCount, ticks, onSample);
    } else if (wave.viewInt32 != nullptr) {
      forEachScopeSample<int32_t>(samples, wave.sampleCount, ticks, onSample);
    } else if (wave.viewFloat != nullptr) {
      forEachScopeSample<float>(samples, wave.sampleCount, ticks, onSample);
    }
  }
}

template <class T>
oxPulseTrigger<T>::oxPulseTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxPulseTrigger<T>::isTriggered(uint64_t t, double x) {
  return pulseCondition(*this, state_, t, x - settings().level);
}

template <class T>
void oxPulseTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                uint64_t timestamp) {
  processLevelKind<T>(*this, lowpass_, pendingEvents_, false, event, queue, limit, timestamp,
                      [this](uint64_t t, double x) { return isTriggered(t, x); });
}

template <class T>
oxTrackingEdgeTrigger<T>::oxTrackingEdgeTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxTrackingEdgeTrigger<T>::isTriggered(uint64_t t, double x) {
  return edgeCondition(*this, state_, t, x - settings().level - lowpass_.output());
}

template <class T>
void oxTrackingEdgeTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                       uint64_t timestamp) {
  processLevelKind<T>(*this, lowpass_, pendingEvents_, true, event, queue, limit, timestamp,
                      [this](uint64_t t, double x) { return isTriggered(t, x); });
}

template <class T>
oxTrackingPulseTrigger<T>::oxTrackingPulseTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxTrackingPulseTrigger<T>::isTriggered(uint64_t t, double x) {
  return pulseCondition(*this, state_, t, x - settings().level - lowpass_.output());
}

template <class T>
void oxTrackingPulseTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                        uint64_t timestamp) {
  processLevelKind<T>(*this, lowpass_, pendingEvents_, true, event, queue, limit, timestamp,
                      [this](uint64_t t, double x) { return isTriggered(t, x); });
}

template class oxAnalogTrigger<double>;
template class oxAnalogTrigger<long long>;
template class oxAnalogTrigger<CoreDemodSample>;
template class oxAnalogTrigger<CoreAuxInSample>;
template class oxAnalogTrigger<CoreImpedanceSample>;
template class oxAnalogTrigger<CoreScopeWave>;
template class oxAnalogTrigger<CorePwaWave>;
template class oxPulseTrigger<CoreDemodSample>;
template class oxPulseTrigger<CoreAuxInSample>;
template class oxPulseTrigger<CoreImpedanceSample>;
template class oxTrackingEdgeTrigger<CoreDemodSample>;
template class oxTrackingEdgeTrigger<CoreAuxInSample>;
template class oxTrackingEdgeTrigger<CoreImpedanceSample>;
template class oxTrackingPulseTrigger<CoreDemodSample>;
template class oxTrackingPulseTrigger<CoreAuxInSample>;
template class oxTrackingPulseTrigger<CoreImpedanceSample>;

}  // namespace orvex
