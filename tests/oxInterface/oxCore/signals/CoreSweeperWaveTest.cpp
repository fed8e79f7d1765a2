/*
 * Covers the sweep result: a wave of named double and integer columns whose set depends on a
 * sample format number. Tests construct waves, write single points from statistics plus the shared
 * settings, and read the columns back by name. Unknown names lead to a logged message and a
 * substitute column, so a format lacking some quantity can still take a point. The last test
 * unwraps a phase column in place.
 */
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"

#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tests below recover these by column: 10.0 is the bandwidth, 0.2 the tcmeas value, 2000 the
// nexttimestamp and 5e6 the centerfrequency.
const SweepPointSettings kSettings{10.0, 0.1, 0.2, 0.5, 1000, 2000, 5e6};

class SweeperWaveTest : public ::testing::Test {
 protected:
  testing::CapturedLog logs_;
};

TEST_F(SweeperWaveTest, ColumnsByFormat) {
  const struct {
    uint32_t format;
    std::size_t doubles, uint64s;
  } formats[] = {{0, 5, 1}, {1, 26, 3}, {2, 32, 4}, {3, 18, 3}, {4, 17, 3}};
  for (const auto& f : formats) {
    CoreSweeperWave w(f.format, 5, 1, 2, 3);
    EXPECT_EQ(w.doubleSignals.size(), f.doubles) << f.format;
    EXPECT_EQ(w.uint64Signals.size(), f.uint64s) << f.format;
    // Double columns start as NaN over their full length, whereas the count column starts at 0.
    for (const auto& [name, column] : w.doubleSignals) {
      ASSERT_EQ(column.size(), 5u) << name;
      EXPECT_TRUE(std::isnan(column[4])) << name;
    }
    EXPECT_EQ(w.uint64Signal("count"), std::vector<uint64_t>(5, 0));
    EXPECT_EQ(w.header.sampleformat, f.format);
    EXPECT_EQ(w.header.bandwidthmode, 3);
  }
  std::vector<std::string> names;
  // The loop reads a data member of a temporary, which keeps the whole wave alive until the loop
  // ends. The names come out in sorted order, which the next check relies on.
  for (const auto& column : CoreSweeperWave(0, 1, 0, 0, 0).doubleSignals) names.push_back(column.first);
  EXPECT_EQ(names, (std::vector<std::string>{"bandwidth", "grid", "pwr", "stddev", "value"}));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([] { CoreSweeperWave(5, 1, 0, 0, 0); }),
              testing::Threw<OXAPIException>("Unknown type for sweeper wave."));
  // Here the format follows from the kind of statistics passed in: 3 for demodulator vectors, 2
  // for impedance and 0 for auxiliary inputs.
  EXPECT_EQ(
      CoreSweeperWave(SampleStatistics(DemodVectorStatistics(false)), 1, 0, 0, 0, true).header.sampleformat,
      3);
  EXPECT_EQ(CoreSweeperWave(SampleStatistics(ImpedanceSampleStatistics(false)), 1, 0, 0, 0, true)
                .header.sampleformat,
            2);
  EXPECT_EQ(CoreSweeperWave(SampleStatistics(AuxInSampleStatistics()), 1, 0, 0, 0, true).header.sampleformat,
            0);
}

TEST_F(SweeperWaveTest, FallbackColumns) {
  CoreSweeperWave w(0, 3, 0, 0, 0);
  std::vector<double>& foo = w.doubleSignal("foo");
  EXPECT_TRUE(logs_.contains("Signal 'foo' not found."));
  ASSERT_EQ(foo.size(), 3u);
  EXPECT_TRUE(std::isnan(foo[0]));
  // Unknown double names share one substitute column, so a value written through "foo" is seen
  // through "bar".
  foo[1] = 7;
  EXPECT_EQ(w.doubleSignal("bar")[1], 7.0);
  EXPECT_EQ(w.uint64Signal("baz").size(), 3u);
  logs_.clear();
  w.setDoubleValue("nothing", 0, 1.0);
  EXPECT_TRUE(logs_.contains("Signal 'nothing' not found."));
  // The column exists but has 3 points, so index 3 is one past the end and throws rather than
  // logs.
  EXPECT_THROW(w.setDoubleValue("grid", 3, 1.0), std::out_of_range);
  EXPECT_TRUE(std::isnan(getSweeperWaveValue(w, 0)));
}

TEST_F(SweeperWaveTest, PlainPoints) {
  CoreSweeperWave w(0, 2, 0, 0, 0);
  // One sample of 3 gives mean 3 and power 9, but no standard deviation, hence the NaN.
  RunningStatistics one;
  one.add(3.0);
  w.setPoint(77, one, kSettings, 0, 1.5);
  EXPECT_EQ(w.timestamp(), 77u);
  EXPECT_EQ(w.doubleSignal("grid")[0], 1.5);
  EXPECT_EQ(w.doubleSignal("bandwidth")[0], 10.0);
  EXPECT_EQ(w.doubleSignal("value")[0], 3.0);
  EXPECT_TRUE(std::isnan(w.doubleSignal("stddev")[0]));
  EXPECT_EQ(w.doubleSignal("pwr")[0], 9.0);
  EXPECT_EQ(w.uint64Signal("count")[0], 1u);
  // Statistics without samples still write their point: the value is NaN and the count 0.
  w.setPoint(78, RunningStatistics(), kSettings, 1, 2.5);
  EXPECT_TRUE(std::isnan(w.doubleSignal("value")[1]));
  EXPECT_EQ(w.uint64Signal("count")[1], 0u);
  // Index 2 is past the two points, so the column write throws, yet the timestamp has already
  // changed to 99.
  EXPECT_THROW(w.setPoint(99, one, kSettings, 2, 0), std::out_of_range);
  EXPECT_EQ(w.timestamp(), 99u) << "the timestamp is set first";
}

TEST_F(SweeperWaveTest, DemodVectorAndImpedancePoints) {
  DemodVectorStatistics vs(false);
  // Formats 3 and 4 take the same statistics, but 4 has no centerfrequency column. Writing that
  // value is then logged, while the settings that do have columns still arrive.
  for (CoreSweeperWave w : {CoreSweeperWave(3, 1, 0, 0, 0), CoreSweeperWave(4, 1, 0, 0, 0)}) {
    logs_.clear();
    w.setPoint(1, vs, kSettings, 0, 1.0);
    EXPECT_EQ(w.doubleSignal("tcmeas")[0], 0.2);
    EXPECT_EQ(w.uint64Signal("nexttimestamp")[0], 2000u);
    if (w.header.sampleformat == 3) {
      EXPECT_EQ(w.doubleSignal("centerfrequency")[0], 5e6);
    } else {
      EXPECT_TRUE(logs_.contains("Signal 'centerfrequency' not found."));
    }
  }
  ImpedanceSampleStatistics imp(false);
  CoreImpedanceSample s;
  // The impedance 3 + 4i has magnitude 5 and power 25.
  s.realZ = 3;
  s.imagZ = 4;
  s.flags = 6;
  imp.add(s);
  CoreSweeperWave w(2, 1, 0, 0, 0);
  w.setPoint(1, imp, kSettings, 0, 1.0);
  EXPECT_EQ(w.doubleSignal("absz")[0], 5.0);
  EXPECT_EQ(w.doubleSignal("abszpwr")[0], 25.0);
  EXPECT_EQ(w.uint64Signal("flags")[0], 6u);
  EXPECT_EQ(w.uint64Signal("count")[0], 1u);
}

// A quantity's columns are looked for next to each other first: a column
// sorting between them, or one of them missing, must not move a value.
TEST_F(SweeperWaveTest, QuantityColumnsWithOthersBetween) {
  ImpedanceSampleStatistics imp(false);
  CoreImpedanceSample s;
  s.realZ = 3;
  s.imagZ = 4;
  imp.add(s);
  CoreSweeperWave w(2, 1, 0, 0, 0);
  // "absza" sorts after "absz" and before "abszpwr", so stepping to the next column would hit the
  // wrong one. Removing "realzpwr" leaves "realz" without its power neighbour.
  w.doubleSignals["absza"].assign(1, kNaN);
  w.doubleSignals.erase("realzpwr");
  w.setPoint(1, imp, kSettings, 0, 1.0);
  EXPECT_EQ(w.doubleSignal("absz")[0], 5.0);
  EXPECT_EQ(w.doubleSignal("abszpwr")[0], 25.0);
  EXPECT_TRUE(std::isnan(w.doubleSignal("absza")[0]));
  EXPECT_EQ(w.doubleSignal("realz")[0], 3.0);
  EXPECT_TRUE(logs_.contains("Signal 'realzpwr' not found."));
  EXPECT_EQ(w.doubleSignal("imagzpwr")[0], 16.0);
}

TEST_F(SweeperWaveTest, PhaseUnwrapping) {
  // From 3 to -3 the step is -6, larger than half a turn, so 2π is added and -3 becomes 3.283; the
  // following 3 is then close enough to stay. NaN is kept and does not disturb its neighbours. A
  // lone 7 is brought into the principal range as 7 - 2π = 0.7168.
  const struct {
    std::vector<double> in, out;
  } cases[] = {
      {{3.0, -3.0, 3.0}, {3.0, 3.2831853071795862, 3.0}},
      {{0.5, kNaN, -0.5}, {0.5, kNaN, -0.5}},
      {{7.0}, {0.7168146928204138}},
  };
  for (const auto& c : cases) {
    CoreSweeperWave w(1, c.in.size(), 0, 0, 0);
    w.doubleSignal("phase") = c.in;
    w.unwrapPhase("phase");
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(w.doubleSignal("phase")[i]));
      } else {
        EXPECT_DOUBLE_EQ(w.doubleSignal("phase")[i], c.out[i]) << i;
      }
    }
    // Unwrapping an already unwrapped column must change nothing beyond rounding, which the small
    // tolerance allows for.
    const std::vector<double> once = w.doubleSignal("phase");
    w.unwrapPhase("phase");
    for (std::size_t i = 0; i < once.size(); ++i) {
      if (!std::isnan(once[i])) {
        EXPECT_NEAR(w.doubleSignal("phase")[i], once[i], 1e-12);
      }
    }
  }
}

}  // namespace
}  // namespace orvex
