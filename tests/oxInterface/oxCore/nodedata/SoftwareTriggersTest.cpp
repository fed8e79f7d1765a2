#include "oxInterface/oxCore/nodedata/BitTriggers.hpp"
#include "oxInterface/oxCore/nodedata/LevelTriggers.hpp"
#include "oxInterface/oxCore/nodedata/TriggerSelection.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include "support/thrown.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace orvex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Settings under which every qualifying sample can fire: no pre-trigger
// wait, no holdoff, no filter.
TriggerSettings openSettings() {
  TriggerSettings s(0);
  s.delay = 0;
  s.holdoffTime = 0;
  s.source = 0;
  return s;
}

// A poll record of one value type, filled element by element.
class Event {
 public:
  explicit Event(uint32_t valueType) : event_(std::make_unique<OXEvent>()) {
    event_->valueType = valueType;
    event_->count = 0;
  }
  template <class V>
  Event& put(std::size_t at, V v) {
    std::memcpy(event_->data + offset_ + at, &v, sizeof v);
    return *this;
  }
  // Ends the element at `bytes`.
  Event& next(std::size_t bytes) {
    offset_ += bytes;
    ++event_->count;
    return *this;
  }
  const OXEvent& get() const { return *event_; }
  OXEvent& raw() { return *event_; }
  std::size_t offset() const { return offset_; }

 private:
  std::unique_ptr<OXEvent> event_;
  std::size_t offset_ = 0;
};

struct Sample {
  uint64_t t;
  double x;
};

Event demodEvent(const std::vector<Sample>& samples, uint32_t triggerBits = 0) {
  Event e(OX_VALUE_TYPE_DEMOD_SAMPLE);
  for (const auto& s : samples) {
    e.put(0, s.t).put(8, s.x).put(16, 0.0).put(40, uint32_t{0}).put(44, triggerBits).next(64);
  }
  return e;
}

std::vector<uint64_t> times(const std::deque<TriggerEvent>& queue) {
  std::vector<uint64_t> out;
  for (const auto& e : queue) out.push_back(e.timestamp);
  return out;
}

using Ticks = std::vector<uint64_t>;

// Feeds the samples one event each, as a stream arrives.
template <class Trigger>
Ticks runDemod(const TriggerSettings& s, double timeBase, const std::vector<Sample>& samples) {
  Trigger trigger(s, timeBase);
  std::deque<TriggerEvent> queue;
  for (const auto& sample : samples) trigger.process(demodEvent({sample}).get(), queue, 1000, 0);
  return times(queue);
}

TEST(EdgeCondition, CrossingsHysteresisAndInterpolation) {
  const struct {
    const char* name;
    uint64_t edge;
    double level, hysteresis;
    uint32_t gridMode;
    std::vector<Sample> samples;
    Ticks fired;
  } cases[] = {
      {"interpolated crossing", 1, 0, 0, 0, {{1000, -1}, {1100, 3}}, {1025}},
      {"crossing time without interpolation", 1, 0, 0, 4, {{1000, -1}, {1100, 3}}, {1100}},
      {"re-arms only below level - hysteresis",
       1,
       1.0,
       0.1,
       0,
       {{0, 0.5}, {100, 1.2}, {200, 0.95}, {300, 1.2}, {400, 0.85}, {500, 1.2}},
       {71, 442}},
      {"state unknown inside the band", 1, 0, 0.1, 0, {{0, -0.05}, {100, 0.5}}, {}},
      {"state known below the band", 1, 0, 0.1, 0, {{0, -0.2}, {100, 0.5}}, {28}},
      {"edge 3: rising twice below +h, falling only after +h",
       3,
       0,
       0.5,
       0,
       {{0, -1}, {100, 0.2}, {200, -0.2}, {300, 0.3}, {400, 1}, {500, -0.2}},
       {83, 240, 483}},
      {"falling edge", 2, 0, 0, 0, {{0, 1}, {100, -1}, {200, 1}, {300, -3}}, {50, 225}},
      {"not a number never crosses", 1, 0, 0, 0, {{0, -1}, {100, kNaN}, {200, 1}}, {}},
  };
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.level = c.level;
    s.gridMode = c.gridMode;
    s.setEdge(c.edge);
    s.setHysteresis(c.hysteresis);
    EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(s, 1e-6, c.samples), c.fired) << c.name;
    // The same edge given after the hysteresis triggers alike.
    TriggerSettings late = openSettings();
    late.level = c.level;
    late.gridMode = c.gridMode;
    late.setHysteresis(c.hysteresis);
    late.setEdge(c.edge);
    EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(late, 1e-6, c.samples), c.fired) << c.name;
  }
}

TEST(PulseCondition, WidthsBetweenMinimumAndMaximum) {
  // A time base of 1/1024 s makes the widths exact.
  constexpr double tb = 1.0 / 1024;
  const struct {
    const char* name;
    uint64_t edge;
    double pulseMin, pulseMax;
    double timeBase;
    std::vector<Sample> samples;
    Ticks fired;
  } cases[] = {
      {"positive pulse of 0.5 ms", 1, 0, 0.001, 1e-6, {{0, -1}, {100, 1}, {600, -1}}, {350}},
      {"positive pulse of 1.5 ms is too long", 1, 0, 0.001, 1e-6, {{0, -1}, {100, 1}, {1600, -1}}, {}},
      {"width equal to the minimum", 1, 4 * tb, 1, tb, {{0, -1}, {100, 1}, {104, -1}}, {}},
      {"width equal to the maximum", 1, 0, 4 * tb, tb, {{0, -1}, {100, 1}, {104, -1}}, {102}},
      {"edge 2 takes negative pulses",
       2,
       0,
       1,
       tb,
       {{0, 1}, {100, -1}, {104, 1}, {110, -1}, {120, 1}},
       {102, 115}},
      // The first pulse is measured from tick 0: too long here.
      {"edge 1 ignores negative pulses", 1, 0, 1, tb, {{0, 1}, {2000, -1}, {2004, 1}}, {}},
  };
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.edge = c.edge;
    s.pulseMin = c.pulseMin;
    s.pulseMax = c.pulseMax;
    EXPECT_EQ(runDemod<oxPulseTrigger<CoreDemodSample>>(s, c.timeBase, c.samples), c.fired) << c.name;
  }
}

TEST(TrackingConditions, MeasureFromTheBaseline) {
  // Without a filter the baseline is the signal itself, so no deviation ever
  // crosses a level above 0.
  TriggerSettings s = openSettings();
  s.level = 0.5;
  EXPECT_EQ(runDemod<oxTrackingEdgeTrigger<CoreDemodSample>>(s, 1e-3, {{0, 0}, {100, 2}, {200, 0}, {300, 5}}),
            Ticks{});
  // With a slow filter the baseline stays near the old level, so a step up
  // is a deviation that crosses.
  s.bandwidth = 1;
  s.level = 0.5;
  std::vector<Sample> samples;
  for (uint64_t i = 0; i < 1000; ++i) samples.push_back({i * 1000, i < 800 ? 0.0 : 1.0});
  const Ticks fired = runDemod<oxTrackingEdgeTrigger<CoreDemodSample>>(s, 1e-6, samples);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GT(fired[0], 799000u);
  EXPECT_LE(fired[0], 800000u);
}

Event dioEvent(const std::vector<std::pair<uint64_t, uint32_t>>& words) {
  Event e(OX_VALUE_TYPE_DIO_SAMPLE);
  for (const auto& [t, w] : words) e.put(0, t).put(8, w).next(16);
  return e;
}

Event triggerSampleEvent(const std::vector<std::pair<uint64_t, uint32_t>>& words) {
  Event e(CoreTriggerSample::kValueType);
  for (const auto& [t, w] : words) e.put(0, t).put(16, w).next(CoreTriggerSample::kElementBytes);
  return e;
}

Event counterEvent(const std::vector<std::pair<uint64_t, int32_t>>& counts, uint32_t trigger = 0) {
  Event e(OX_VALUE_TYPE_COUNTER_SAMPLE);
  for (const auto& [t, n] : counts) e.put(0, t).put(8, n).put(12, trigger).next(16);
  return e;
}

TEST(BitConditions, DigitalPatternsAndHardwareMasks) {
  using Words = std::vector<std::pair<uint64_t, uint32_t>>;
  const struct {
    const char* name;
    bool hardware;
    uint64_t edge, bits;
    uint32_t bitmask;
    uint64_t mask;
    Words words;
    Ticks fired;
  } cases[] = {
      {"pattern entered, kept, entered again", false, 1, 5, 7, 0, {{1, 1}, {2, 5}, {3, 7}, {4, 5}}, {2, 4}},
      {"pattern left", false, 2, 5, 7, 0, {{1, 5}, {2, 13}, {3, 4}}, {3}},
      {"bits outside the mask do not matter", false, 1, 1, 1, 0, {{1, 0}, {2, 3}, {3, 2}, {4, 7}}, {2, 4}},
      {"mask line falls", true, 2, 0, 0, 4, {{1, 4}, {2, 0}}, {2}},
      {"mask line stays low", true, 2, 0, 0, 4, {{1, 0}, {2, 0}}, {}},
      {"all mask lines rise", true, 1, 0, 0, 6, {{1, 2}, {2, 6}, {3, 7}, {4, 1}, {5, 6}}, {2, 5}},
      {"mask 0 never fires", true, 3, 0, 0, 0, {{1, 0}, {2, 1}, {3, 0}}, {}},
      {"mask above the bit word never fires",
       true,
       3,
       0,
       0,
       uint64_t{1} << 40,
       {{1, 0}, {2, ~0u}, {3, 0}},
       {}},
  };
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.edge = c.edge;
    s.bits = c.bits;
    s.bitmask = c.bitmask;
    s.hwTrigSource = c.mask;
    std::deque<TriggerEvent> queue;
    if (c.hardware) {
      oxHWTrigger<CoreTriggerSample> trigger(s, 1e-6);
      trigger.process(triggerSampleEvent(c.words).get(), queue, 1000, 0);
      for (const auto& e : queue) EXPECT_EQ(e.triggerBits, c.words[e.timestamp - 1].second) << c.name;
    } else {
      oxDigitalTrigger<CoreDioSample> trigger(s, 1e-6);
      trigger.process(dioEvent(c.words).get(), queue, 1000, 0);
    }
    EXPECT_EQ(times(queue), c.fired) << c.name;
  }
}

TEST(ChangeCondition, RisesFallsAndEqualValues) {
  const struct {
    uint64_t edge;
    std::vector<double> values;
    Ticks fired;
  } cases[] = {
      {3, {1, 1, 2, 2, 1}, {3, 5}},
      {1, {1, 1, 2, 2, 1}, {3}},
      {2, {1, 1, 2, 2, 1}, {5}},
      {3, {1, kNaN, 2, 3}, {4}},
  };
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.edge = c.edge;
    oxChangeTrigger<double> trigger(s, 1e-6);
    std::deque<TriggerEvent> queue;
    uint64_t tick = 0;
    for (const double v : c.values)
      trigger.process(Event(OX_VALUE_TYPE_DOUBLE_UNTIMED).put(0, v).next(8).get(), queue, 1000, ++tick);
    EXPECT_EQ(times(queue), c.fired) << c.edge;
  }
  // Values of one event share the caller's time stamp: the holdoff lets only
  // one of them fire.
  TriggerSettings s = openSettings();
  s.edge = 3;
  oxChangeTrigger<long long> trigger(s, 1e-6);
  std::deque<TriggerEvent> queue;
  Event e(OX_VALUE_TYPE_INTEGER);
  for (const int64_t v : {1, 2, 3, 1}) e.put(0, uint64_t{99}).put(8, v).next(16);
  trigger.process(e.get(), queue, 1000, 7);
  EXPECT_EQ(times(queue), Ticks{7});
}

TEST(EventCountCondition, Modes) {
  const std::vector<std::pair<uint64_t, int32_t>> counts = {{1, 5}, {2, 5}, {3, 6}, {4, 6}, {5, 7}};
  const struct {
    uint64_t mode;
    Ticks fired;
  } cases[] = {{2, {3, 5}}, {1, {1, 2, 3, 4, 5}}, {0, {}}, {3, {}}};
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.eventCountMode = c.mode;
    oxEventCountTrigger<CoreCounterSample> trigger(s, 1e-6);
    std::deque<TriggerEvent> queue;
    trigger.process(counterEvent(counts, 0x30).get(), queue, 1000, 0);
    EXPECT_EQ(times(queue), c.fired) << c.mode;
    for (const auto& e : queue) EXPECT_EQ(e.triggerBits, 0x30u);
  }
}

// A rising crossing every 1000 ticks: -1 then 1.
std::vector<Sample> squareWave(uint64_t start, int periods) {
  std::vector<Sample> out;
  for (int i = 0; i < periods; ++i) {
    out.push_back({start + uint64_t(i) * 1000, -1});
    out.push_back({start + uint64_t(i) * 1000 + 500, 1});
  }
  return out;
}

TEST(TriggerFrame, PreTriggerWaitAndHoldoff) {
  TriggerSettings s = openSettings();
  s.gridMode = 4;
  // The default delay at 60 MHz: the samples up to 60000 ticks after the
  // first one are dropped, the next one only initialises the state. Were the
  // wait to end at 59999, the sample at 60000 would initialise and 60001
  // fire; were it to end at 60001, 60001 would be dropped and 60002 could
  // not fire.
  s.delay = -0.001;
  EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(
                s, 1.0 / 60e6, {{0, -1}, {59999, -1}, {60000, -1}, {60001, 1}, {60002, -1}, {60003, 1}}),
            Ticks{60003});
  EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(s, 1.0 / 60e6, {{0, -1}, {60001, -1}, {60002, 1}}),
            Ticks{60002});
  // Holdoff count 2: the two crossings after a trigger are skipped.
  s.delay = 0;
  s.holdoffCount = 2;
  EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(s, 1e-6, squareWave(0, 8)), (Ticks{500, 3500, 6500}));
  // Holdoff time 2.5 ms: a trigger needs both the count and the time.
  s.holdoffCount = 1;
  s.holdoffTime = 2.5e-3;
  EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(s, 1e-6, squareWave(0, 8)), (Ticks{500, 3500, 6500}));
  // The time must be passed, not reached.
  s.holdoffCount = 0;
  s.holdoffTime = 3e-3;
  EXPECT_EQ(runDemod<oxAnalogTrigger<CoreDemodSample>>(s, 1e-6, squareWave(0, 8)), (Ticks{500, 4500}));
}

TEST(TriggerFrame, QueueLimits) {
  TriggerSettings s = openSettings();
  s.gridMode = 4;
  // A level kind appends while the queue holds `limit` or fewer events.
  oxAnalogTrigger<CoreDemodSample> level(s, 1e-6);
  std::deque<TriggerEvent> queue;
  level.process(demodEvent(squareWave(0, 5)).get(), queue, 1, 0);
  EXPECT_EQ(times(queue), (Ticks{500, 1500}));
  // A bit kind stops at `limit`: the rest of the event never reaches it, so
  // the next event starts from the last sample it saw.
  oxEventCountTrigger<CoreCounterSample> bits(s, 1e-6);
  queue.clear();
  bits.process(counterEvent({{1, 1}, {2, 2}, {3, 3}}).get(), queue, 1, 0);
  EXPECT_EQ(times(queue), Ticks{1});
  s.eventCountMode = 2;
  queue.clear();
  bits.process(counterEvent({{4, 2}}).get(), queue, 1, 0);
  EXPECT_EQ(times(queue), Ticks{4}) << "the counter grew from 1, the last sample examined";
  // Endless triggering ignores the limit.
  s.auxFlag = true;
  s.eventCountMode = 1;
  queue.clear();
  bits.process(counterEvent({{5, 1}, {6, 2}, {7, 3}}).get(), queue, 1, 0);
  EXPECT_EQ(queue.size(), 3u);
  oxAnalogTrigger<CoreDemodSample> endless(s, 1e-6);
  queue.clear();
  endless.process(demodEvent(squareWave(0, 5)).get(), queue, 1, 0);
  EXPECT_EQ(queue.size(), 5u);
}

TEST(TriggerFrame, LevelFinding) {
  const struct {
    uint64_t type, edge;
    double level, hysteresis;
  } cases[] = {{1, 1, 2.0, 0.2}, {1, 3, 2.0, 0.4}, {4, 1, 0.0, 0.2}, {3, 2, 2.0, 0.2}};
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.type = c.type;
    s.edge = c.edge;
    s.findLevel = true;
    auto trigger = makeTrigger(OX_VALUE_TYPE_DEMOD_SAMPLE, TriggerHost::recorder, s, 1e-3);
    std::deque<TriggerEvent> queue;
    // Values between 1 and 3 over 0.1 s (100 ticks); the tracking kinds see
    // the deviation from a baseline that, unfiltered, is the value itself.
    std::vector<Sample> samples;
    for (uint64_t t = 0; t <= 100; t += 10) samples.push_back({t, t % 20 == 0 ? 1.0 : 3.0});
    trigger->process(demodEvent(samples).get(), queue, 1000, 0);
    EXPECT_FALSE(trigger->consumeFoundLevel()) << "the window is not over at 0.1 s";
    trigger->process(demodEvent({{101, 2.0}}).get(), queue, 1000, 0);
    ASSERT_TRUE(trigger->consumeFoundLevel()) << c.type;
    EXPECT_TRUE(queue.empty()) << "no trigger while a level is found";
    EXPECT_DOUBLE_EQ(trigger->foundLevel(), c.level) << c.type;
    EXPECT_DOUBLE_EQ(trigger->foundHysteresis(), c.type == 4 ? 0.0 : c.hysteresis) << c.type;
  }
  // A bit kind answers at once with the unchanged values.
  TriggerSettings s = openSettings();
  s.findLevel = true;
  oxDigitalTrigger<CoreDioSample> digital(s, 1e-3);
  std::deque<TriggerEvent> queue;
  digital.process(dioEvent({{1, 1}}).get(), queue, 1000, 0);
  ASSERT_TRUE(digital.consumeFoundLevel());
  EXPECT_EQ(digital.foundLevel(), 0.0);
  EXPECT_EQ(digital.foundHysteresis(), 0.0);
}

// One element of a demodulator (3), impedance (68) or counter (46) event:
// the value (x, realZ or the counter), the word at byte 40 (DIO bits or
// impedance flags) and the trigger field.
struct Element {
  uint64_t t;
  double value;
  uint32_t word40;
  uint32_t trigger;
};

Event sampleEvent(uint32_t valueType, const std::vector<Element>& elements) {
  Event e(valueType);
  for (const auto& el : elements) {
    e.put(0, el.t);
    if (valueType == OX_VALUE_TYPE_COUNTER_SAMPLE) {
      e.put(8, static_cast<int32_t>(el.value)).put(12, el.trigger).next(16);
    } else {
      e.put(8, el.value).put(40, el.word40).put(44, el.trigger);
      e.next(valueType == OX_VALUE_TYPE_IMPEDANCE_SAMPLE ? 80 : 64);
    }
  }
  return e;
}

// 0 every millisecond (time base 1 us), `width` samples of 1 from the 800th.
std::vector<Element> stepPulse(uint64_t width) {
  std::vector<Element> out;
  for (uint64_t i = 0; i < 1000; ++i)
    out.push_back({i * 1000, i >= 800 && i < 800 + width ? 1.0 : 0.0, 0, 0});
  return out;
}

TEST(TriggerKinds, OverEachSampleType) {
  using Bits = std::vector<uint32_t>;
  using Tune = void (*)(TriggerSettings&);
  constexpr uint32_t kDemod = OX_VALUE_TYPE_DEMOD_SAMPLE;
  constexpr uint32_t kImp = OX_VALUE_TYPE_IMPEDANCE_SAMPLE;
  constexpr uint32_t kCounter = OX_VALUE_TYPE_COUNTER_SAMPLE;
  const Tune plain = [](TriggerSettings&) {};
  const Tune pattern = [](TriggerSettings& s) {
    s.bits = 5;
    s.bitmask = 7;
  };
  const Tune line = [](TriggerSettings& s) { s.hwTrigSource = 4; };
  // A 1 Hz baseline lags far behind a step of the 1 kHz samples.
  const Tune tracking = [](TriggerSettings& s) {
    s.bandwidth = 1;
    s.level = 0.5;
    s.pulseMax = 0.01;
  };
  // The word a kind must not read is set so that reading it would fire at
  // another sample or not at all.
  const std::vector<Element> words = {{1, 0, 1, 0x10}, {2, 0, 5, 0x14}, {3, 0, 5, 0x10}};
  const std::vector<Element> lines = {{1, 0, 4, 0}, {2, 0, 0, 4}, {3, 0, 0, 4}};
  const std::vector<Element> crossing = {{0, -1, 0, 0x1}, {100, 1, 0, 0x21}};
  const std::vector<Element> pulse = {{0, -1, 0, 0}, {100, 1, 0, 0}, {600, -1, 0, 0x40}};
  const std::vector<Element> longPulse = {{0, -1, 0, 0}, {100, 1, 0, 0}, {1600, -1, 0, 0}};
  const struct {
    const char* name;
    uint32_t valueType;
    uint64_t type;
    Tune tune;
    std::vector<Element> elements;
    Ticks fired;
    Bits bits;
  } cases[] = {
      // clang-format off
      {"digital over demod dio",         kDemod,   2, pattern,  words,          {2},      {0x14}},
      {"digital over impedance flags",   kImp,     2, pattern,  words,          {2},      {0x14}},
      {"hardware over demod",            kDemod,   6, line,     lines,          {2},      {4}},
      {"hardware over counter",          kCounter, 6, line,     lines,          {2},      {4}},
      {"hardware over impedance",        kImp,     6, line,     lines,          {2},      {4}},
      {"edge over demod",                kDemod,   1, plain,    crossing,       {100},    {0x21}},
      {"edge over impedance",            kImp,     1, plain,    crossing,       {100},    {0x21}},
      {"pulse over demod",               kDemod,   3, plain,    pulse,          {600},    {0x40}},
      {"pulse over impedance",           kImp,     3, plain,    pulse,          {600},    {0x40}},
      {"pulse of 1.5 ms over impedance", kImp,     3, plain,    longPulse,      {},       {}},
      {"tracking edge over impedance",   kImp,     4, tracking, stepPulse(200), {800000}, {0}},
      {"tracking pulse over demod",      kDemod,   7, tracking, stepPulse(3),   {803000}, {0}},
      {"tracking pulse over impedance",  kImp,     7, tracking, stepPulse(3),   {803000}, {0}},
      {"tracking pulse of 20 ms",        kImp,     7, tracking, stepPulse(20),  {},       {}},
      // clang-format on
  };
  for (const auto& c : cases) {
    TriggerSettings s = openSettings();
    s.type = c.type;
    // Grid mode 4: every kind fires on the tick of the sample that met the
    // condition, the pulse kinds on the pulse's trailing sample.
    s.gridMode = 4;
    c.tune(s);
    const auto trigger = makeTrigger(c.valueType, TriggerHost::recorder, s, 1e-6);
    std::deque<TriggerEvent> queue;
    trigger->process(sampleEvent(c.valueType, c.elements).get(), queue, 1000, 0);
    EXPECT_EQ(times(queue), c.fired) << c.name;
    Bits bits;
    for (const auto& e : queue) bits.push_back(e.triggerBits);
    EXPECT_EQ(bits, c.bits) << c.name;
  }
}

TEST(TriggerInputs, ValuesTimeStampsAndBounds) {
  TriggerSettings s = openSettings();
  // Timed doubles: the trigger takes the values with the caller's time stamp;
  // without a filter every sample becomes a published point.
  oxAnalogTrigger<double> doubles(s, 1e-6);
  std::deque<TriggerEvent> queue;
  doubles.process(Event(OX_VALUE_TYPE_DOUBLE)
                      .put(0, uint64_t{1})
                      .put(8, 1.5)
                      .next(16)
                      .put(0, uint64_t{2})
                      .put(8, 2.5)
                      .next(16)
                      .get(),
                  queue, 1000, 77);
  oxDataChunk<CoreDouble> points;
  doubles.drainEvents(points);
  ASSERT_EQ(points.data.size(), 2u);
  EXPECT_EQ(points.data[0].timestamp, 77u);
  EXPECT_EQ(points.data[0].value, 1.5);
  EXPECT_EQ(points.data[1].value, 2.5);
  oxAnalogTrigger<long long> integers(s, 1e-6);
  integers.process(Event(OX_VALUE_TYPE_INTEGER_UNTIMED).put(0, int64_t{-3}).next(8).get(), queue, 1000, 5);
  integers.drainEvents(points);
  ASSERT_EQ(points.data.size(), 3u);
  EXPECT_EQ(points.data[2].value, -3.0);

  // A source the sample type does not offer throws out of process.
  s.source = 0;
  oxAnalogTrigger<CoreAuxInSample> aux(s, 1e-6);
  Event auxEvent(OX_VALUE_TYPE_AUXIN_SAMPLE);
  auxEvent.put(0, uint64_t{1}).put(8, 0.5).put(16, 0.5).next(24);
  EXPECT_EQ(testing::thrownBy<OXAPIException>([&] { aux.process(auxEvent.get(), queue, 1000, 0); }).what,
            "Illegal source for auxin trigger.");

  // A count past the value area is read only as far as the area goes, and an
  // event of a value type the trigger does not read changes nothing.
  oxAnalogTrigger<CoreDemodSample> demod(s, 1e-6);
  Event huge(OX_VALUE_TYPE_DEMOD_SAMPLE);
  huge.raw().count = std::numeric_limits<uint32_t>::max();
  demod.process(huge.get(), queue, 1000, 0);
  demod.drainEvents(points);
  EXPECT_EQ(points.data.size(), 3u + OX_EVENT_DATA_SIZE / 64);
  demod.process(counterEvent({{1, 1}}).get(), queue, 1000, 0);
  demod.drainEvents(points);
  EXPECT_EQ(points.data.size(), 3u + OX_EVENT_DATA_SIZE / 64);

  // PWA waves never fire and record nothing; neither does the plain base.
  oxAnalogTrigger<CorePwaWave> pwa(s, 1e-6);
  oxTrigger plain(s, 1e-6);
  const Event d = demodEvent(squareWave(0, 3));
  pwa.process(d.get(), queue, 1000, 0);
  plain.process(d.get(), queue, 1000, 0);
  pwa.drainEvents(points);
  EXPECT_EQ(points.data.size(), 3u + OX_EVENT_DATA_SIZE / 64);
  EXPECT_TRUE(queue.empty());
}

TEST(TriggerSelection, ByValueTypeTriggerTypeAndModule) {
  TriggerSettings s = openSettings();
  const auto kindOf = [&](uint32_t valueType, uint64_t type, TriggerHost host) {
    s.type = type;
    const auto trigger = makeTrigger(valueType, host, s, 1e-6);
    const oxTrigger& t = *trigger;
    return std::string(typeid(t).name());
  };
  const auto name = [](const auto& t) { return std::string(typeid(t).name()); };
  const TriggerHost daq = TriggerHost::dataAcquisition;
  const TriggerHost rec = TriggerHost::recorder;
  oxTrigger plain(s, 1e-6);
  EXPECT_EQ(kindOf(3, 2, daq), name(oxDigitalTrigger<CoreDemodSample>(s, 1e-6)));
  EXPECT_EQ(kindOf(68, 7, rec), name(oxTrackingPulseTrigger<CoreImpedanceSample>(s, 1e-6)));
  EXPECT_EQ(kindOf(33, 5, rec), name(oxChangeTrigger<long long>(s, 1e-6)));
  EXPECT_EQ(kindOf(35, 1, rec), name(oxAnalogTrigger<CoreScopeWave>(s, 1e-6)));
  EXPECT_EQ(kindOf(46, 8, rec), name(oxEventCountTrigger<CoreCounterSample>(s, 1e-6)));
  EXPECT_EQ(kindOf(47, 1, daq), name(oxHWTrigger<CoreTriggerSample>(s, 1e-6)));
  EXPECT_EQ(kindOf(5, 2, rec), name(plain)) << "an empty cell";
  EXPECT_EQ(kindOf(3, 0, rec), name(plain)) << "continuous";
  EXPECT_EQ(kindOf(67, 1, rec), name(plain));
  EXPECT_EQ(kindOf(34, 1, daq), name(plain));
  for (const auto& unknown : {std::pair{47u, rec}, std::pair{34u, rec}, std::pair{99u, daq}}) {
    EXPECT_EQ(
        testing::thrownBy<OXAPIException>([&] { makeTrigger(unknown.first, unknown.second, s, 1e-6); }).what,
        "Unknown event type.")
        << unknown.first;
  }
}

// Scope waves in their event layouts: each wave takes its samples -a, +b at
// 100 ticks apart, so each fires at the interpolated tick 25 of its own.
class ScopeEvent {
 public:
  explicit ScopeEvent(uint32_t valueType) : event_(valueType), valueType_(valueType) {}
  template <class S>
  ScopeEvent& wave(uint8_t format, std::vector<S> samples, uint32_t declared = 0) {
    const uint32_t count = declared != 0 ? declared : static_cast<uint32_t>(samples.size());
    std::size_t header = 24;
    if (valueType_ == CoreScopeWave::kValueTypeV1) {
      event_.put(0, kDt).put(20, count);
    } else {
      header = valueType_ == CoreScopeWave::kValueTypeV2 ? 88 : 376;
      event_.put(16, kDt).put(24, uint8_t{1}).put(83, format).put(84, count);
    }
    for (std::size_t j = 0; j < samples.size(); ++j) event_.put(header + j * sizeof(S), samples[j]);
    event_.next(header + samples.size() * sizeof(S));
    return *this;
  }
  const OXEvent& get() const { return event_.get(); }
  static constexpr double kTimeBase = 1.0 / 1024;
  static constexpr double kDt = 100.0 / 1024;

 private:
  Event event_;
  uint32_t valueType_;
};

Ticks scopeFires(const OXEvent& event, uint64_t limit = 1000) {
  TriggerSettings s = openSettings();
  oxAnalogTrigger<CoreScopeWave> trigger(s, ScopeEvent::kTimeBase);
  std::deque<TriggerEvent> queue;
  trigger.process(event, queue, limit, 0);
  oxDataChunk<CoreDouble> points;
  trigger.drainEvents(points);
  EXPECT_TRUE(points.data.empty()) << "scope waves are not filtered";
  return times(queue);
}

TEST(ScopeWaveTrigger, EverySampleFormatAndLayout) {
  EXPECT_EQ(scopeFires(ScopeEvent(4).wave<int16_t>(0, {-1, 3}).wave<int16_t>(0, {-1, 3}).get()),
            (Ticks{25, 25}));
  for (const uint32_t valueType : {35u, 36u}) {
    EXPECT_EQ(
        scopeFires(ScopeEvent(valueType).wave<int16_t>(0, {-1000, 3000}).wave<int16_t>(0, {-1, 3}).get()),
        (Ticks{25, 25}))
        << valueType;
    // Read as int16, these samples would be other numbers at another stride.
    EXPECT_EQ(scopeFires(ScopeEvent(valueType)
                             .wave<int32_t>(1, {-100000, 300000, -100000})
                             .wave<int32_t>(1, {-70000, 210000})
                             .get()),
              (Ticks{25, 25}))
        << valueType;
    EXPECT_EQ(
        scopeFires(ScopeEvent(valueType).wave<float>(2, {-1.5f, 4.5f}).wave<float>(2, {-0.25f, 0.75f}).get()),
        (Ticks{25, 25}))
        << valueType;
  }
  // Three int16 samples leave the int32 and float waves behind them 2 bytes
  // off a 4-byte boundary; they read alike.
  for (const uint32_t valueType : {35u, 36u}) {
    EXPECT_EQ(scopeFires(ScopeEvent(valueType)
                             .wave<int16_t>(0, {-1, 3, 3})
                             .wave<int32_t>(1, {-100000, 300000})
                             .wave<float>(2, {-1.5f, 4.5f})
                             .get()),
              (Ticks{25, 25, 25}))
        << valueType;
  }
  // A wave whose count overruns the value area ends the event; the waves
  // before it count.
  EXPECT_EQ(
      scopeFires(ScopeEvent(35).wave<float>(2, {-1.5f, 4.5f}).wave<float>(2, {-1.5f, 4.5f}, 2000000).get()),
      Ticks{25});
  // After the limit the rest of the wave is skipped, not the next wave.
  EXPECT_EQ(scopeFires(ScopeEvent(4).wave<int16_t>(0, {-1, 3, -1, 3}).wave<int16_t>(0, {-1, 3}).get(), 1),
            (Ticks{25, 25}));
}

}  // namespace
}  // namespace orvex
