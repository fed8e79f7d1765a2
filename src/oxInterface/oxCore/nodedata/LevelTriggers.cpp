#include "oxInterface/oxCore/nodedata/LevelTriggers.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/TriggerInputs.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "utils/mem/unaligned.hpp"
#include "utils/numeric/numeric.hpp"

#include <new>
#include <type_traits>
#include <utility>

namespace orvex {
namespace {

using logging::Severity;
using trigger_detail::LevelState;

// Grid mode 4 wants trigger times on sample ticks.
constexpr uint32_t kGridModeExact = 4;

// The settings the level conditions read, taken once per event: the module
// changes its settings only between events, on the thread that runs the
// trigger.
struct LevelParams {
  explicit LevelParams(const TriggerSettings& s)
      : level(s.level),
        risingOffset(s.risingOffset),
        fallingOffset(s.fallingOffset),
        pulseMin(s.pulseMin),
        pulseMax(s.pulseMax),
        edge(s.edge),
        findLevel(s.findLevel),
        auxFlag(s.auxFlag) {}
  double level;
  double risingOffset;
  double fallingOffset;
  double pulseMin;
  double pulseMax;
  uint64_t edge;
  bool findLevel;
  bool auxFlag;
};

// The crossing between the previous sample and this one, truncated toward the
// previous sample; the sample's own tick when there is nothing to interpolate.
uint64_t crossingTime(const LevelState& s, uint64_t t, double d) {
  if (!s.interpolate || d == s.previousDiff) return t;
  const auto dt = static_cast<double>(t - s.previousTimestamp);
  return s.previousTimestamp -
         static_cast<uint64_t>(truncateToInt64(dt * s.previousDiff / (d - s.previousDiff)));
}

// Sets the state from a sample that crosses no level while it is unknown.
void learnState(LevelState& s, double d, const LevelParams& p) {
  if (s.stateKnown) return;
  if (d <= p.risingOffset) {
    s.stateKnown = true;
    s.high = false;
  } else if (d >= p.fallingOffset) {
    s.stateKnown = true;
    s.high = true;
  }
}

void storePrevious(LevelState& s, uint64_t t, double d) {
  s.hasPrevious = true;
  s.previousDiff = d;
  s.previousTimestamp = t;
}

// What a sample that may switch the state leaves: the new state and whether
// it fired. Passed by value, so that the crossing state of a pass can stay
// in registers.
struct Switch {
  LevelState state;
  bool fired;
};

// The state switches only at the far edge of the hysteresis band, whether or
// not the crossing fired.
Switch edgeSwitch(oxTrigger& trigger, const LevelParams& p, LevelState s, uint64_t t, double d) {
  bool fired = false;
  if (d > 0 && !s.high) {
    if (s.hasPrevious && s.previousDiff <= 0 && s.stateKnown && (p.edge & 1) != 0) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d >= p.fallingOffset) {
      s.stateKnown = true;
      s.high = true;
    }
  } else if (d < 0 && s.high) {
    if (s.hasPrevious && s.previousDiff >= 0 && s.stateKnown && (p.edge & 2) != 0) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d <= p.risingOffset) {
      s.stateKnown = true;
      s.high = false;
    }
  } else {
    learnState(s, d, p);
  }
  storePrevious(s, t, d);
  return {s, fired};
}

// A pulse is judged at its trailing crossing, by the span since the state
// last switched.
Switch pulseSwitch(oxTrigger& trigger, const LevelParams& p, LevelState s, uint64_t t, double d) {
  const auto widthFits = [&] {
    const double width = static_cast<double>(t - s.edgeTimestamp) * trigger.timeBase();
    return p.pulseMin < width && width <= p.pulseMax;
  };
  bool fired = false;
  if (d > 0 && !s.high) {
    if (s.hasPrevious && s.previousDiff <= 0 && s.stateKnown && (p.edge & 2) != 0 && widthFits()) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d >= p.fallingOffset) {
      s.edgeTimestamp = t;
      s.stateKnown = true;
      s.high = true;
    }
  } else if (d < 0 && s.high) {
    if (s.hasPrevious && s.previousDiff >= 0 && s.stateKnown && (p.edge & 1) != 0 && widthFits()) {
      fired = trigger.acceptTrigger(t, crossingTime(s, t, d));
    }
    if (d <= p.risingOffset) {
      s.edgeTimestamp = t;
      s.stateKnown = true;
      s.high = false;
    }
  } else {
    learnState(s, d, p);
  }
  storePrevious(s, t, d);
  return {s, fired};
}

// The condition of a kind on d, the signal less the level. After the
// pre-trigger wait, a sample that can neither fire nor switch the state (it
// stays on the known side, or is 0 or NaN) only becomes the previous one;
// the others go through the kind's switch.
template <Switch (*kSwitch)(oxTrigger&, const LevelParams&, LevelState, uint64_t, double)>
struct LevelKind {
  [[gnu::always_inline]] static bool condition(oxTrigger& trigger, const LevelParams& p, LevelState& s,
                                               uint64_t t, double d) {
    if (trigger.waitPreTrigger(t)) return false;
    if (s.stateKnown && !(d > 0 && !s.high) && !(d < 0 && s.high)) {
      storePrevious(s, t, d);
      return false;
    }
    const Switch next = kSwitch(trigger, p, s, t, d);
    s = next.state;
    return next.fired;
  }
};
using EdgeKind = LevelKind<edgeSwitch>;
using PulseKind = LevelKind<pulseSwitch>;

// The published points of a pass, gathered in blocks and appended to the
// trigger's points a block at a time.
class PointBlocks {
 public:
  explicit PointBlocks(std::vector<CoreDouble>& points) : points_(points) {}
  void add(uint64_t t, double y) {
    new (storage_ + size_ * sizeof(CoreDouble)) CoreDouble(t, y);
    if (++size_ == kBlock) flush();
  }
  void flush() {
    const auto* first = std::launder(reinterpret_cast<const CoreDouble*>(storage_));
    points_.insert(points_.end(), first, first + size_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 256;
  std::vector<CoreDouble>& points_;
  std::size_t size_ = 0;
  alignas(CoreDouble) unsigned char storage_[kBlock * sizeof(CoreDouble)];
};

// The elements are read where they lie in the event, only the fields the
// trigger uses. Values without a time stamp of their own take the caller's.
template <class V>
struct ScalarReader {
  uint64_t timestamp;
  std::size_t valueAt;
  uint64_t time(const uint8_t* /*e*/) const { return timestamp; }
  double value(const uint8_t* e) const { return static_cast<double>(loadUnaligned<V>(e + valueAt)); }
  static uint32_t bits(const uint8_t* /*e*/) { return 0; }
};

// How a sample record's source is computed from the record's fields.
enum class SourceForm { field, magnitude, angle, word };

struct SampleSource {
  SourceForm form;
  std::size_t at;
};

// Records start with their time stamp; kBitsAt is where their trigger word
// lies, 0 for records without one.
template <SourceForm kForm, std::size_t kBitsAt>
struct RecordReader {
  std::size_t at;
  static uint64_t time(const uint8_t* e) { return loadUnaligned<uint64_t>(e); }
  double value(const uint8_t* e) const {
    if constexpr (kForm == SourceForm::field) {
      return loadUnaligned<double>(e + at);
    } else if constexpr (kForm == SourceForm::magnitude) {
      return hypotenuse(loadUnaligned<double>(e + at), loadUnaligned<double>(e + at + 8));
    } else if constexpr (kForm == SourceForm::angle) {
      return phaseAngle(loadUnaligned<double>(e + at), loadUnaligned<double>(e + at + 8));
    } else {
      return loadUnaligned<uint32_t>(e + at);
    }
  }
  static uint32_t bits(const uint8_t* e) {
    if constexpr (kBitsAt == 0) {
      static_cast<void>(e);
      return 0;
    } else {
      return loadUnaligned<uint32_t>(e + kBitsAt);
    }
  }
};

// Where the settings' source lies in a record of value type 3 or 68 (whose
// layouts agree up to the second parameter) and of value type 5. Any other
// source is refused by the sample type's accessor, with its own error.
SampleSource demodOrImpedanceSource(uint64_t source) {
  switch (source) {
    case 0:
      return {SourceForm::field, 8};
    case 1:
      return {SourceForm::field, 16};
    case 2:
      return {SourceForm::magnitude, 8};
    case 3:
      return {SourceForm::angle, 8};
    case 4:
      return {SourceForm::field, 24};
    case 5:
      return {SourceForm::field, 32};
    case 6:
      return {SourceForm::field, 48};
    case 7:
      return {SourceForm::field, 56};
    default:
      return {SourceForm::word, 40};
  }
}

SampleSource sampleSource(const oxTrigger& trigger, const CoreDemodSample* /*type*/) {
  const uint64_t source = trigger.settings().source;
  if (source > 8) getDemodSampleValue(trigger, CoreDemodSample{});
  return demodOrImpedanceSource(source);
}
SampleSource sampleSource(const oxTrigger& trigger, const CoreImpedanceSample* /*type*/) {
  const uint64_t source = trigger.settings().source;
  if (source > 7) getImpedanceSampleValue(trigger, CoreImpedanceSample{});
  return demodOrImpedanceSource(source);
}
SampleSource sampleSource(const oxTrigger& trigger, const CoreAuxInSample* /*type*/) {
  const uint64_t source = trigger.settings().source;
  if (source != 6 && source != 7) getAuxInSampleValue(trigger, CoreAuxInSample{});
  return {SourceForm::field, source == 6 ? std::size_t{8} : std::size_t{16}};
}

constexpr std::size_t triggerWordAt(const CoreDemodSample* /*type*/) { return 44; }
constexpr std::size_t triggerWordAt(const CoreImpedanceSample* /*type*/) { return 44; }
constexpr std::size_t triggerWordAt(const CoreAuxInSample* /*type*/) { return 0; }

// One pass over the elements of an event: filter, publish, find a level or
// evaluate the condition. `kTracking`: the condition takes the raw value and
// measures it from the filter's output. The crossing state runs in a local
// copy, stored back however the pass ends, so that it can stay in registers:
// no store of the pass can be taken to change it.
template <class Kind, bool kTracking, class Reader>
void levelPass(oxTrigger& trigger, TriggerLowpass& filter, LevelState& stateOfTrigger,
               std::vector<CoreDouble>& points, const LevelParams& p, const uint8_t* data, std::size_t n,
               std::size_t stride, const Reader& read, std::deque<TriggerEvent>& queue, uint64_t limit) {
  LevelState state = stateOfTrigger;
  PointBlocks published(points);
  const auto sample = [&](std::size_t i) {
    const uint8_t* e = data + i * stride;
    return std::pair<uint64_t, double>(read.time(e), read.value(e));
  };
  const auto settled = [&](std::size_t i, uint64_t t, double v, double filtered, bool publish) {
    if (publish) published.add(t, filtered);
    if (p.findLevel) {
      trigger.accumulateFindLevel(t, kTracking ? v - filtered : filtered);
      return;
    }
    const double d = kTracking ? v - p.level - filtered : filtered - p.level;
    if (Kind::condition(trigger, p, state, t, d) && (p.auxFlag || queue.size() <= limit)) {
      queue.push_back({trigger.lastTriggerTime(), read.bits(data + i * stride)});
    }
  };
  try {
    filter.run(n, sample, settled);
  } catch (...) {
    stateOfTrigger = state;
    published.flush();
    throw;
  }
  stateOfTrigger = state;
  published.flush();
}

// The readable elements of the event through the reader of their sample
// type, the source resolved once for the event.
template <class T, class Kind, bool kTracking>
void processLevelKind(oxTrigger& trigger, TriggerLowpass& lowpass, LevelState& state,
                      std::vector<CoreDouble>& points, const OXEvent& event, std::deque<TriggerEvent>& queue,
                      uint64_t limit, uint64_t timestamp) {
  const std::size_t stride = trigger_detail::TriggerInput<T>::elementBytes(event.valueType);
  const std::size_t n = trigger_detail::readableElements(event, stride);
  if (n == 0) return;
  const LevelParams p(trigger.settings());
  const auto pass = [&](const auto& reader) {
    levelPass<Kind, kTracking>(trigger, lowpass, state, points, p, event.data, n, stride, reader, queue,
                               limit);
  };
  if constexpr (std::is_same_v<T, double>) {
    pass(ScalarReader<double>{timestamp, stride - 8});
  } else if constexpr (std::is_same_v<T, long long>) {
    pass(ScalarReader<int64_t>{timestamp, stride - 8});
  } else {
    constexpr std::size_t kBitsAt = triggerWordAt(static_cast<const T*>(nullptr));
    const SampleSource source = sampleSource(trigger, static_cast<const T*>(nullptr));
    switch (source.form) {
      case SourceForm::field:
        pass(RecordReader<SourceForm::field, kBitsAt>{source.at});
        break;
      case SourceForm::magnitude:
        pass(RecordReader<SourceForm::magnitude, kBitsAt>{source.at});
        break;
      case SourceForm::angle:
        pass(RecordReader<SourceForm::angle, kBitsAt>{source.at});
        break;
      case SourceForm::word:
        pass(RecordReader<SourceForm::word, kBitsAt>{source.at});
        break;
    }
  }
}

}  // namespace

template <class T>
oxAnalogTrigger<T>::oxAnalogTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxAnalogTrigger<T>::isTriggered(uint64_t t, double x) {
  return EdgeKind::condition(*this, LevelParams(settings()), state_, t, x - settings().level);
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
    processLevelKind<T, EdgeKind, false>(*this, lowpass_, state_, pendingEvents_, event, queue, limit,
                                         timestamp);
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
  return PulseKind::condition(*this, LevelParams(settings()), state_, t, x - settings().level);
}

template <class T>
void oxPulseTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                uint64_t timestamp) {
  processLevelKind<T, PulseKind, false>(*this, lowpass_, state_, pendingEvents_, event, queue, limit,
                                        timestamp);
}

template <class T>
oxTrackingEdgeTrigger<T>::oxTrackingEdgeTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxTrackingEdgeTrigger<T>::isTriggered(uint64_t t, double x) {
  return EdgeKind::condition(*this, LevelParams(settings()), state_, t,
                             x - settings().level - lowpass_.output());
}

template <class T>
void oxTrackingEdgeTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                       uint64_t timestamp) {
  processLevelKind<T, EdgeKind, true>(*this, lowpass_, state_, pendingEvents_, event, queue, limit,
                                      timestamp);
}

template <class T>
oxTrackingPulseTrigger<T>::oxTrackingPulseTrigger(const TriggerSettings& settings, double timeBase)
    : oxTrigger(settings, timeBase), lowpass_(timeBase, settings.bandwidth) {
  state_.interpolate = settings.gridMode != kGridModeExact;
}

template <class T>
bool oxTrackingPulseTrigger<T>::isTriggered(uint64_t t, double x) {
  return PulseKind::condition(*this, LevelParams(settings()), state_, t,
                              x - settings().level - lowpass_.output());
}

template <class T>
void oxTrackingPulseTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                        uint64_t timestamp) {
  processLevelKind<T, PulseKind, true>(*this, lowpass_, state_, pendingEvents_, event, queue, limit,
                                       timestamp);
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
