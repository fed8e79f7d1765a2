/*
 * Feeds hand-made samples to the statistics accumulators, first in small cases that can be worked
 * out on paper, then over a thousand samples against numpy. Samples go in one at a time through
 * add, which updates a running statistic for each signal, including derived ones such as r and
 * theta. A constructor flag turns on phase unwrapping, which makes theta depend on the order of
 * the samples.
 */
#include "oxInterface/oxCore/signals/SampleStatistics.hpp"

#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CoreDemodSample demod(double x, double y, double aux0 = 0) {
  CoreDemodSample s;
  s.x = x;
  s.y = y;
  s.frequency = 1e3;
  s.auxIn0 = aux0;
  s.auxIn1 = 0;
  return s;
}

TEST(SampleStatistics, FreshEventStatistics) {
  detail::EventStatistics e(false, 2, 3, true);
  EXPECT_EQ(e.count(), 0u);
  EXPECT_EQ(e.statistics().index(), 0u);
  EXPECT_EQ(e.nodeIndex(), 2u);
  EXPECT_EQ(e.signalIndex(), 3u);
  EXPECT_TRUE(e.unwrapPhase());
  // The variant starts in its first alternative and must be given the demodulator one before
  // std::get can reach it.
  e.statistics() = DemodSampleStatistics(true);
  std::get<DemodSampleStatistics>(e.statistics()).add(demod(1, 1));
  EXPECT_EQ(e.count(), 1u);
}

TEST(SampleStatistics, DemodSamples) {
  DemodSampleStatistics s(false);
  s.add(demod(3, 4));
  EXPECT_EQ(s.count(), 1u);
  EXPECT_EQ(s.r.mean(), 5.0);
  EXPECT_EQ(s.r.meanSquare(), 25.0);
  // The standard deviation divides by n - 1, so a single sample has none and gives NaN.
  EXPECT_TRUE(std::isnan(s.r.stdDev()));
  EXPECT_DOUBLE_EQ(s.theta.mean(), 0.9272952180016122);
  s.add(demod(1, kNaN));
  EXPECT_EQ(s.count(), 1u) << "a sample without y is left out";
  // Unlike a missing y, a NaN auxiliary input does not drop the sample: it counts, and only the
  // mean of that input becomes NaN.
  s.add(demod(1, 1, kNaN));
  EXPECT_EQ(s.count(), 2u);
  EXPECT_TRUE(std::isnan(s.auxin0.mean()));
  EXPECT_FALSE(std::isnan(s.x.mean()));
}

TEST(SampleStatistics, PhaseUnwrapping) {
  // Angles 3.0 and -3.0: unwrapped they lie 0.283 apart across pi.
  const double y1 = std::sin(3.0), x1 = std::cos(3.0);
  const double y2 = std::sin(-3.0), x2 = std::cos(-3.0);
  DemodSampleStatistics on(true);
  on.add(demod(x1, y1));
  on.add(demod(x2, y2));
  // Unwrapping turns -3.0 into -3.0 + 2 pi = 3.283, and its mean with 3.0 is pi. Without it the
  // mean is 0, which points the opposite way.
  EXPECT_NEAR(on.theta.mean(), 3.141592653589793, 1e-12);
  DemodSampleStatistics off(false);
  off.add(demod(x1, y1));
  off.add(demod(x2, y2));
  EXPECT_NEAR(off.theta.mean(), 0.0, 1e-12);

  PhaseUnwrapper unwrap;
  EXPECT_EQ(unwrap(3.0), 3.0);
  EXPECT_DOUBLE_EQ(unwrap(-3.0), 3.2831853071795862);
  // NaN passes through without clearing the offset gathered so far, so the next -3.0 still comes
  // out as 3.283.
  EXPECT_TRUE(std::isnan(unwrap(kNaN)));
  EXPECT_DOUBLE_EQ(unwrap(-3.0), 3.2831853071795862) << "after NaN no step is applied";
}

TEST(SampleStatistics, ImpedanceAuxInAndVectors) {
  ImpedanceSampleStatistics imp(false);
  for (const uint32_t flags : {1u, 4u}) {
    CoreImpedanceSample s;
    s.realZ = 3;
    s.imagZ = 4;
    s.flags = flags;
    imp.add(s);
  }
  // A default impedance sample is left out: neither the count nor the flags change. The flags of
  // the other two are combined by OR, 1 | 4 = 5.
  CoreImpedanceSample missing;
  imp.add(missing);
  EXPECT_EQ(imp.flags, 5u);
  EXPECT_EQ(imp.count(), 2u);
  EXPECT_EQ(imp.absz.mean(), 5.0);

  AuxInSampleStatistics aux;
  CoreAuxInSample a;
  a.ch0 = 2;
  aux.add(a);
  EXPECT_EQ(aux.ch0.mean(), 2.0);

  TrqDemodulatorVectorData v;
  v.scaling = 0.5;
  // The two words form one x, y pair, scaled by 0.5 to 1.5 and 2.0, so r is 2.5 and theta is that
  // of 3 and 4.
  const std::vector<uint64_t> words = {3, 4};
  assignFromArray(v, words.data(), 2, OX_VECTOR_ELEMENT_UINT64);
  DemodVectorStatistics vs(false);
  vs.add(v);
  EXPECT_EQ(vs.count(), 1u);
  EXPECT_EQ(vs.x.mean(), 1.5);
  EXPECT_EQ(vs.y.mean(), 2.0);
  EXPECT_EQ(vs.r.mean(), 2.5);
  EXPECT_DOUBLE_EQ(vs.theta.mean(), 0.9272952180016122);
  EXPECT_EQ(statisticsCount(SampleStatistics(vs)), 1u);
}

// Against numpy's mean, std(ddof=1) and mean square
// (tests/data/statistics/make_statistics_golden.py).
TEST(DemodSampleStatistics, MatchNumpyOverAThousandSamples) {
  struct Expected {
    double mean, std, meanSquare;
  };
  std::map<std::string, Expected> golden;
  std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/statistics/statistics_golden.txt");
  std::string name;
  Expected e{};
  while (in >> name >> e.mean >> e.std >> e.meanSquare) golden[name] = e;
  // Also stops the test when the file cannot be opened, since the map is then empty.
  ASSERT_EQ(golden.size(), 5u);

  DemodSampleStatistics plain(false);
  DemodSampleStatistics unwrapped(true);
  for (int k = 0; k < 1000; ++k) {
    const CoreDemodSample s = demod(3 * std::sin(0.1 * k) + 0.01 * k, std::cos(0.37 * k));
    plain.add(s);
    unwrapped.add(s);
  }
  auto check = [&golden](const RunningStatistics& got, const std::string& signal) {
    const Expected& want = golden.at(signal);
    // The added 1 keeps the bound from vanishing when a mean is close to zero; the other two
    // bounds are purely relative.
    EXPECT_NEAR(got.mean(), want.mean, 1e-12 * (1 + std::abs(want.mean))) << signal;
    EXPECT_NEAR(got.stdDev(), want.std, 1e-12 * want.std) << signal;
    EXPECT_NEAR(got.meanSquare(), want.meanSquare, 1e-12 * want.meanSquare) << signal;
  };
  check(plain.x, "x");
  check(plain.y, "y");
  check(plain.r, "r");
  check(plain.theta, "theta");
  check(unwrapped.theta, "theta_unwrapped");
}

}  // namespace
}  // namespace orvex
