#include "oxInterface/oxCore/nodedata/TriggerLowpass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/captured_log.hpp"
#include "support/file_contents.hpp"

namespace orvex {
namespace {

constexpr double kTimeBase = 1e-6;
constexpr uint64_t kSpacing = 1000;  // 1 kHz samples
constexpr uint64_t kStart = 1000000;

std::istringstream golden(const std::string& name) {
  return std::istringstream(testing::fileText(std::string(OX_TEST_DATA_DIR) + "/triggers/" + name));
}

// Steps the filter through `n` samples of `value` at the 1 kHz spacing from
// tick `first`; answers the settled flags.
std::vector<bool> run(TriggerLowpass& filter, uint64_t first, std::size_t n, double value = 1.0) {
  std::vector<bool> settled;
  for (std::size_t k = 0; k < n; ++k) settled.push_back(filter.step(first + k * kSpacing, value));
  return settled;
}

std::size_t firstSettled(const std::vector<bool>& settled) {
  for (std::size_t k = 0; k < settled.size(); ++k) {
    if (settled[k]) return k;
  }
  return settled.size();
}

TEST(TriggerLowpass, CoefficientsOfTheDigitalButterworthDesign) {
  std::istringstream in = golden("butter.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double wn = 0, b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    fields >> wn >> b0 >> b1 >> b2 >> a1 >> a2;
    if (wn >= 0.8) continue;  // the clamp has its own test
    double bandwidth = wn / (2 * kSpacing * kTimeBase);
    TriggerLowpass filter(kTimeBase, bandwidth);
    run(filter, kStart, 6);
    const double tolerance = 1e-12;
    EXPECT_NEAR(filter.b0(), b0, tolerance * std::abs(b0)) << wn;
    EXPECT_NEAR(filter.b1(), b1, tolerance * std::abs(b1)) << wn;
    EXPECT_NEAR(filter.b2(), b2, tolerance * std::abs(b2)) << wn;
    EXPECT_NEAR(filter.a1(), a1, 1e-12) << wn;
    EXPECT_NEAR(filter.a2(), a2, tolerance * std::abs(a2)) << wn;
    ++cases;
  }
  EXPECT_EQ(cases, 5);
}

TEST(TriggerLowpass, WorkedValuesAtOneKilohertz) {
  const struct {
    double bandwidth;
    uint64_t inverseFrequency, settleCount, decimation;
    double b0, a1, a2;
    bool warns;
  } cases[] = {
      {100, 5, 5, 1, 0.06745527389, -1.142980503, 0.4128015981, false},
      {10, 50, 50, 12, 0.0009446918438, -1.911197067, 0.9149758348, false},
      {450, 1, 5, 1, 0.6389455252, 1.142980503, 0.4128015981, true},
  };
  testing::CapturedLog log;
  for (const auto& c : cases) {
    log.clear();
    double bandwidth = c.bandwidth;
    TriggerLowpass filter(kTimeBase, bandwidth);
    run(filter, kStart, 6);
    EXPECT_EQ(filter.inverseFrequency(), c.inverseFrequency) << c.bandwidth;
    EXPECT_EQ(filter.settleCount(), c.settleCount) << c.bandwidth;
    EXPECT_EQ(filter.decimation(), c.decimation) << c.bandwidth;
    EXPECT_NEAR(filter.b0(), c.b0, 1e-10) << c.bandwidth;
    EXPECT_NEAR(filter.a1(), c.a1, 1e-9) << c.bandwidth;
    EXPECT_NEAR(filter.a2(), c.a2, 1e-10) << c.bandwidth;
    const bool warned = log.contains(
        "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities.Will clamp the "
        "value.");
    EXPECT_EQ(warned, c.warns) << c.bandwidth;
    if (c.warns) {
      // Once per computation: a restart computes and warns again.
      log.clear();
      bandwidth = 460;
      run(filter, kStart + 6 * kSpacing, 6);
      EXPECT_EQ(log.messages().size(), 1u);
    }
  }
}

TEST(TriggerLowpass, OutputMatchesScipyFromTheRestartedHistory) {
  std::istringstream in = golden("lfilter.txt");
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  in >> x1 >> x2 >> y1 >> y2;
  std::vector<double> x, y;
  std::string xs, ys;
  while (in >> xs >> ys) {
    x.push_back(std::stod(xs));
    y.push_back(ys == "nan" ? NAN : std::stod(ys));
  }
  ASSERT_EQ(x.size(), 64u);
  double bandwidth = 100;
  TriggerLowpass filter(kTimeBase, bandwidth);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const bool settled = filter.step(kStart + k * kSpacing, x[k]);
    // Two steps learn the spacing, three run without coefficients, one
    // computes them, and the output counts once 5 steps have passed since.
    EXPECT_EQ(settled, k >= 8) << k;
    if (k == 5) {
      EXPECT_EQ(filter.output(), x1) << "the history restarts from the input";
    }
    if (k >= 6) {
      EXPECT_NEAR(filter.output(), y[k], 1e-12) << k;
    }
  }
}

TEST(TriggerLowpass, RestartsOnBandwidthAndSpacingChanges) {
  double bandwidth = 100;
  TriggerLowpass filter(kTimeBase, bandwidth);
  EXPECT_EQ(firstSettled(run(filter, kStart, 20)), 8u) << "the ninth sample";
  uint64_t next = kStart + 20 * kSpacing;
  // 100 Hz to 10 Hz: unsettled until the new settle count (50) is exceeded.
  bandwidth = 10;
  EXPECT_EQ(firstSettled(run(filter, next, 60)), 51u);
  EXPECT_EQ(filter.settleCount(), 50u);
  next += 60 * kSpacing;
  // A spacing that wanders by 15 ticks keeps the filter running...
  EXPECT_TRUE(filter.step(next + 15, 0.5));
  EXPECT_TRUE(filter.step(next + kSpacing, 0.5));
  next += 2 * kSpacing;
  // ...a change of 16 restarts it and costs the step in which it is seen.
  bandwidth = 100;
  run(filter, next, 10);
  uint64_t last = next + 9 * kSpacing;
  std::vector<bool> settled;
  for (int k = 0; k < 10; ++k) settled.push_back(filter.step(last += kSpacing + 16, 0.5));
  EXPECT_EQ(firstSettled(settled), 7u);
}

TEST(TriggerLowpass, DecimationOfThePublishedPoints) {
  double bandwidth = 10;  // decimation 12 at 1 kHz
  TriggerLowpass filter(kTimeBase, bandwidth);
  run(filter, kStart, 6);
  std::vector<std::size_t> published;
  for (std::size_t k = 0; k < 36; ++k) {
    filter.step(kStart + (6 + k) * kSpacing, 1.0);
    if (filter.decimationCounter() == 0) published.push_back(k);
  }
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[1] - published[0], 12u);
  EXPECT_EQ(published[2] - published[1], 12u);
}

TEST(TriggerLowpass, ZeroBandwidthPassesTheInputThrough) {
  double bandwidth = 0;
  TriggerLowpass filter(kTimeBase, bandwidth);
  for (uint64_t k = 0; k < 5; ++k) {
    EXPECT_TRUE(filter.step(k * 7, static_cast<double>(k) - 2));
    EXPECT_EQ(filter.output(), static_cast<double>(k) - 2);
    EXPECT_EQ(filter.decimationCounter(), 0u);
  }
  // Off after a positive bandwidth: passes through, keeps the last decimation.
  bandwidth = 10;
  run(filter, kStart, 10);
  bandwidth = 0;
  EXPECT_TRUE(filter.step(kStart + 10 * kSpacing, 3.25));
  EXPECT_EQ(filter.output(), 3.25);
  EXPECT_EQ(filter.decimation(), 12u);
}

TEST(TriggerLowpass, SamplesSharingATimeStamp) {
  // With a learned spacing below 16 ticks, values of one time stamp go on.
  double bandwidth = 1000;
  TriggerLowpass small(kTimeBase, bandwidth);
  for (uint64_t k = 0; k < 100; ++k) small.step(100 + k * 10, 1.0);
  EXPECT_TRUE(small.step(1090, 1.0));
  EXPECT_TRUE(small.step(1090, 1.0));
  // With 16 ticks or more, the first of them restarts with spacing 0, for
  // which no coefficients are computed: it settles again on the old ones.
  double slow = 100;
  TriggerLowpass large(kTimeBase, slow);
  run(large, kStart, 20);
  const uint64_t t = kStart + 19 * kSpacing;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(large.step(t, 1.0), i >= 7) << i;
  EXPECT_NEAR(large.b0(), 0.06745527389, 1e-10) << "the coefficients of the last computation stay";
}

}  // namespace
}  // namespace orvex
