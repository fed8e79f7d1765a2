/*
 * Checks the index and bit mask that a path and signal give as a trigger source, the settings that
 * shape a trigger, and how a trigger built on them behaves as ticks advance. Times in the settings
 * are seconds, and the time base given to the trigger turns them into ticks, so most expected
 * ticks follow from dividing the two. A small subclass writes the trigger's fired state directly,
 * so holdoff and event draining are tested without feeding samples through a trigger condition.
 */
#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"

#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex {
namespace {

// Reaches the state that the trigger conditions of the modules maintain.
class TestTrigger : public oxTrigger {
 public:
  using oxTrigger::oxTrigger;
  // Each call appends an event but overwrites the tick and the counter, so firing twice at tick
  // 1000 leaves two events to drain and only the latest counter.
  void fire(uint64_t tick, uint64_t holdoffCounter) {
    hasTriggered_ = true;
    lastTriggerTick_ = tick;
    holdoffCounter_ = holdoffCounter;
    pendingEvents_.emplace_back(tick, 1.0);
  }
};

TEST(TriggerSources, SignalIndices) {
  const struct {
    const char* path;
    const char* text;
    int index;  // -1: throws
  } cases[] = {
      {"/dev123/demods/0/sample", "Frequency", 4}, {"/dev123/demods/0/sample", "R", 2},
      {"/dev123/demods/0/sample", "r.avg", -1},    {"/DEV123/IMPS/0/SAMPLE", "absz", 2},
      {"/dev123/demods/0/sample", "trigin1", 254}, {"/dev1/auxins/0/sample", "AuxIn1", 7},
      {"/dev1/auxins/0/sample", "x", -1},          {"/dev1/cnts/0/sample", "value", 9},
      {"/dev1/cnts/0/sample", "trigin1", 254},     {"/dev1/triggers/streams/0/sample", "", 254},
      {"/dev1/pids/0/stream/value", "x", -1},
  };
  // An index has a meaning only within its kind of node: "R" of a demodulator and "absz" of an
  // impedance both give 2. Paths match in upper case too, as the IMPS row shows.
  for (const auto& c : cases) {
    const PathSignalPair pair(c.path, c.text);
    if (c.index < 0) {
      EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { signalIndexFromNode(pair); }),
                  testing::Threw<OXAPIException>(
                      "Illegal source path/signal for trigger: " + joinPathSignal(pair) + "."))
          << c.path << "." << c.text;
    } else {
      EXPECT_EQ(signalIndexFromNode(pair), c.index) << c.path << "." << c.text;
    }
  }
}

TEST(TriggerSources, HardwareTriggerBits) {
  const struct {
    const char* path;
    const char* text;
    // Signed and wider than the uint32_t result, so that -1 can mark a throw without taking a
    // value a mask could have.
    int64_t bits;  // -1: throws
  } cases[] = {
      {"/dev1/cnts/0/sample", "trigin1", 4},
      {"/dev1/cnts/0/sample", "TrigInHD8", 128},
      {"/dev1/demods/0/sample", "trigawgmarker4", 131072},
      {"/dev1/demods/0/sample", "trigdemod2phase", 512},
      {"/dev1/imps/0/sample", "trigdio1", 2},
      {"/dev1/triggers/streams/0/sample", "trigmiss8", 128},
      {"/dev1/triggers/streams/0/sample", "trigawgtrig4", 8},
      {"/dev1/demods/0/sample", "trigin9", -1},
      {"/dev1/pids/0/stream/value", "trigin1", -1},
  };
  // Every expected mask has a single bit set, and the path decides what that bit means: 128 is
  // TrigInHD8 on a counter but trigmiss8 on a trigger stream.
  for (const auto& c : cases) {
    const PathSignalPair pair(c.path, c.text);
    if (c.bits < 0) {
      EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { hwTriggerIndexFromNode(pair); }),
                  testing::Threw<OXAPIException>(
                      "Illegal source path/signal for HW trigger: " + joinPathSignal(pair) + "."))
          << c.path << "." << c.text;
    } else {
      EXPECT_EQ(hwTriggerIndexFromNode(pair), static_cast<uint32_t>(c.bits)) << c.path << "." << c.text;
    }
  }
}

TEST(Trigger, SettingsAndHysteresis) {
  TriggerSettings s(3);
  EXPECT_EQ(s.index, 3u);
  EXPECT_EQ(s.holdoffTime, 0.2);
  EXPECT_EQ(s.delay, -0.001);
  EXPECT_EQ(s.gridCols, 512u);
  // Edge is a bit mask, 1 for rising and 2 for falling. With both set, a hysteresis of 0.5 moves
  // the two offsets apart, to -0.5 and +0.5.
  s.edge = 3;
  s.setHysteresis(0.5);
  EXPECT_EQ(s.risingOffset, -0.5);
  EXPECT_EQ(s.fallingOffset, 0.5);
  // The rising offset still holds -0.5 here, so the next call has to write 0 for an edge that is
  // not selected, not just leave it alone.
  s.edge = 2;
  s.setHysteresis(0.5);
  EXPECT_EQ(s.risingOffset, 0.0);
}

// The modules set "edge" and "hysteresis" in either order: the offsets must
// follow the edge in force either way.
TEST(Trigger, OffsetsFollowTheEdgeSetAfterTheHysteresis) {
  for (const uint64_t edge : {1u, 2u, 3u}) {
    TriggerSettings edgeFirst(0);
    edgeFirst.setEdge(edge);
    edgeFirst.setHysteresis(0.25);
    TriggerSettings hysteresisFirst(0);
    hysteresisFirst.setHysteresis(0.25);
    // The offsets were computed for the default edge by now, so setEdge has to derive them again
    // from the stored hysteresis.
    hysteresisFirst.setEdge(edge);
    EXPECT_EQ(hysteresisFirst.edge, edge);
    EXPECT_EQ(hysteresisFirst.hysteresis, 0.25);
    EXPECT_EQ(hysteresisFirst.risingOffset, edgeFirst.risingOffset) << edge;
    EXPECT_EQ(hysteresisFirst.fallingOffset, edgeFirst.fallingOffset) << edge;
    // Equal results for both orders could still both be wrong, so the falling offset is also
    // checked against its value: 0.25 for edges 2 and 3, 0 for edge 1.
    EXPECT_EQ(hysteresisFirst.fallingOffset, (edge & 2) != 0 ? 0.25 : 0.0) << edge;
  }
}

TEST(Trigger, PreTriggerWait) {
  TriggerSettings s(0);
  // The default delay of -0.001 s at 1e-6 s per tick is a wait of 1000 ticks. The first call, at
  // 5000, starts it, and tick 6000 still belongs to it.
  TestTrigger t(s, 1e-6);
  EXPECT_TRUE(t.waitPreTrigger(5000));
  EXPECT_TRUE(t.waitPreTrigger(5999));
  EXPECT_TRUE(t.waitPreTrigger(6000));
  EXPECT_FALSE(t.waitPreTrigger(6001));
  EXPECT_FALSE(t.waitPreTrigger(5000)) << "false for ever";
  s.delay = 0;
  TestTrigger positive(s, 1e-6);
  EXPECT_FALSE(positive.waitPreTrigger(5000));
  // A time base that is no number gives a wait of no ticks, not of a random
  // count.
  s.delay = -0.001;
  TestTrigger nan(s, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(nan.waitPreTrigger(5000));
  EXPECT_FALSE(nan.waitPreTrigger(5001));
}

TEST(Trigger, HoldoffAndEvents) {
  TriggerSettings s(0);
  s.holdoffCount = 2;
  s.holdoffTime = 1e-3;
  // Both holdoff conditions must hold: the counter has reached 2, and more than 1e-3 / 1e-6 = 1000
  // ticks have passed since the trigger at tick 1000. So 2000 is still too early and 2001 is
  // enough.
  TestTrigger t(s, 1e-6);
  EXPECT_TRUE(t.holdoffElapsed(0)) << "never fired";
  t.fire(1000, 1);
  EXPECT_FALSE(t.holdoffElapsed(100000)) << "counter below the count";
  t.fire(1000, 2);
  EXPECT_FALSE(t.holdoffElapsed(2000));
  EXPECT_TRUE(t.holdoffElapsed(2001));
  oxDataChunk<CoreDouble> chunk;
  t.drainEvents(chunk);
  ASSERT_EQ(chunk.data.size(), 2u);
  EXPECT_EQ(chunk.data[1].timestamp, 1000u);
  // The first drain emptied the trigger, so a second one adds nothing and leaves the chunk's two
  // events in place.
  t.drainEvents(chunk);
  EXPECT_EQ(chunk.data.size(), 2u);
}

// A trigger that replaces another takes over the storage of its points:
// none of the old points, and the points it collected itself stay.
TEST(Trigger, APointStorageHandedOverHoldsOnlyTheNewTriggersPoints) {
  TriggerSettings s(0);
  TestTrigger old(s, 1e-6);
  // A thousand events force a large allocation, which the capacity checks below can recognise.
  for (uint64_t tick = 1; tick <= 1000; ++tick) old.fire(tick, 0);
  std::vector<CoreDouble> storage = old.takePointStorage();
  EXPECT_TRUE(storage.empty());
  EXPECT_GE(storage.capacity(), 1000u);
  TestTrigger next(s, 1e-6);
  // Fired before the storage arrives, so that reusePointStorage has to keep a point that is
  // already there.
  next.fire(5000, 0);
  next.reusePointStorage(std::move(storage));
  next.fire(5001, 0);
  oxDataChunk<CoreDouble> chunk;
  next.drainEvents(chunk);
  ASSERT_EQ(chunk.data.size(), 2u);
  EXPECT_EQ(chunk.data[0].timestamp, 5000u);
  EXPECT_EQ(chunk.data[1].timestamp, 5001u);
  EXPECT_GE(chunk.data.capacity(), 1000u);
  oxDataChunk<CoreDouble> rest;
  old.drainEvents(rest);
  EXPECT_TRUE(rest.data.empty()) << "the old trigger handed its points' storage over empty";
}

TEST(Trigger, LevelFinding) {
  const struct {
    uint64_t edge, type;
    double level, hysteresis;
  } cases[] = {{1, 1, 2.0, 0.2}, {3, 1, 2.0, 0.4}, {1, 4, 0.0, 0.2}};
  // The samples 1, 3 and 2 span a range of 2. Edge 1 expects a tenth of it, 0.2, as hysteresis and
  // both edges expect twice that, 0.4; type 4 fixes the level at 0 and keeps the 0.2.
  for (const auto& c : cases) {
    TriggerSettings s(0);
    s.findLevel = true;
    s.edge = c.edge;
    s.type = c.type;
    TestTrigger t(s, 1e-3);  // 0.1 s is 100 ticks
    EXPECT_EQ(t.accumulateFindLevel(0, 1.0), 1u);
    EXPECT_EQ(t.accumulateFindLevel(50, 3.0), 2u);
    EXPECT_FALSE(t.consumeFoundLevel());
    t.accumulateFindLevel(101, 2.0);
    ASSERT_TRUE(t.consumeFoundLevel());
    EXPECT_DOUBLE_EQ(t.foundLevel(), c.level);
    EXPECT_DOUBLE_EQ(t.foundHysteresis(), c.hysteresis);
    // A found level is reported once; foundLevel and foundHysteresis are read after that report.
    EXPECT_FALSE(t.consumeFoundLevel());
    EXPECT_EQ(t.accumulateFindLevel(200, 5.0), 1u) << "a new search starts";
  }
}

TEST(Trigger, SampleValuesBySource) {
  TriggerSettings s(0);
  TestTrigger t(s, 1e-6);
  CoreDemodSample d;
  d.x = 3;
  d.y = 4;
  d.dio = 9;
  // The trigger was built before this assignment and still obeys it: it refers to the caller's
  // settings, which must therefore outlive it.
  s.source = 2;
  // Source 2 is the magnitude, sqrt(3 * 3 + 4 * 4) = 5.
  EXPECT_EQ(getDemodSampleValue(t, d), 5.0);
  s.source = 8;
  EXPECT_EQ(getDemodSampleValue(t, d), 9.0);
  s.source = 9;
  EXPECT_THROW(getDemodSampleValue(t, d), OXAPIException);
  CoreAuxInSample a;
  a.ch1 = 0.5;
  s.source = 7;
  EXPECT_EQ(getAuxInSampleValue(t, a), 0.5);
  s.source = 0;
  EXPECT_THROW(getAuxInSampleValue(t, a), OXAPIException);
  CoreImpedanceSample i;
  i.realZ = 0;
  i.imagZ = 1;
  s.source = 3;
  // Source 3 is the phase in radians: a purely imaginary impedance of 1 gives a quarter turn.
  EXPECT_DOUBLE_EQ(getImpedanceSampleValue(t, i), M_PI / 2);
  // Source 8 reads the dio bits of a demodulator sample above, but an impedance sample refuses it.
  s.source = 8;
  EXPECT_THROW(getImpedanceSampleValue(t, i), OXAPIException);
}

}  // namespace
}  // namespace orvex
