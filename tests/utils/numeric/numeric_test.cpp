/*
 * Checks floating-point helpers and `RunningStatistics` at the edges of the double range: signed
 * zeros, subnormals, infinities, NaN and values around the integer limits. Tables of inputs and
 * expected results cover comparison and truncation; the statistics tests feed samples one at a
 * time and then read the results, with `reset` between series.
 */
#include "utils/numeric/numeric.hpp"
#include "utils/numeric/running_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NearlyEqual, EdgeCases) {
  struct Case {
    double a;
    double b;
    bool equal;
  };
  const double min = std::numeric_limits<double>::min();
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The tolerance is relative and covers one step between neighbouring doubles: 1.0 equals the
  // next double up, but not 1 + 2^-51, which is two steps away. Magnitudes below `min` are raised
  // to it first, so 0 equals `min` and not 2 * `min`.
  const Case cases[] = {
      {1.0, 1.0, true},
      {0.0, -0.0, true},
      {0.0, tiny, true},     // both raised to the smallest normal double
      {-tiny, tiny, false},  // opposite signs, neither zero
      {-0.0, tiny, true},
      {0.0, min, true},
      {0.0, 2 * min, false},
      {1.0, std::nextafter(1.0, 2.0), true},
      {std::nextafter(1.0, 2.0), 1.0, true},
      {1.0, 1.0 + std::ldexp(1.0, -51), false},
      {1e300, std::nextafter(1e300, kInf), true},
      {-2.0, 2.0, false},
      {max, -max, false},
      {max, max, true},
      {kInf, kInf, true},
      {-kInf, -kInf, true},
      {kInf, -kInf, false},
      {kInf, max, false},
      {max, kInf, false},
      {kNaN, kNaN, false},
      {kNaN, 1.0, false},
      {1.0, kNaN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearlyEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(ExactEquality, FollowsIeeeRules) {
  EXPECT_TRUE(doubleEquals(0.0, -0.0));
  EXPECT_FALSE(doubleEquals(kNaN, kNaN));
  EXPECT_FALSE(doubleEquals(1.0, std::nextafter(1.0, 2.0)));
  EXPECT_TRUE(floatEquals(0.0f, -0.0f));
  EXPECT_FALSE(floatEquals(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(floatEquals(1.0f, std::nextafter(1.0f, 2.0f)));
}

TEST(TruncateToInt64, TruncatesTowardZeroAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // 2^53 + 1 has no double, so that literal is already 2^53 when the call gets it. 2^63 is one
  // more than `kMax` and saturates, while -2^63 is exactly `kMin`.
  const std::pair<double, int64_t> cases[] = {
      {-2.9, -2},
      {2.9, 2},
      {-0.5, 0},
      {9007199254740993.0, 9007199254740992},
      {-9223372036854775808.0, kMin},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {9223372036854775808.0, kMax},
      {1e300, kMax},
      {-1e300, kMin},
      {kInf, kMax},
      {-kInf, kMin},
      {kNaN, 0},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(truncateToInt64(in), out) << in;
  }
  constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();
  const std::pair<double, uint64_t> unsignedCases[] = {
      {2.9, 2},       {-2.9, 0},     {18446744073709549568.0, 18446744073709549568u},  // largest below 2^64
      {1e300, kUMax}, {kInf, kUMax}, {-kInf, 0},
      {kNaN, 0},
  };
  for (const auto& [in, out] : unsignedCases) {
    EXPECT_EQ(truncateToUint64(in), out) << in;
  }
}

TEST(ComplexSample, MagnitudeAndPhase) {
  EXPECT_DOUBLE_EQ(hypotenuse(3.0, 4.0), 5.0);
  EXPECT_DOUBLE_EQ(hypotenuse(-3.0, -4.0), 5.0);
  EXPECT_DOUBLE_EQ(phaseAngle(0.0, 1.0), M_PI / 2);
  // The sign of a zero imaginary part picks the side of the negative real axis: +0 gives pi, -0
  // gives -pi.
  EXPECT_DOUBLE_EQ(phaseAngle(-1.0, 0.0), M_PI);
  EXPECT_DOUBLE_EQ(phaseAngle(-1.0, -0.0), -M_PI);
  EXPECT_DOUBLE_EQ(phaseAngle(1.0, -1.0), -M_PI / 4);
}

TEST(RunningStatistics, MeanDeviationAndMeanSquare) {
  RunningStatistics stats;
  EXPECT_TRUE(std::isnan(stats.mean()));
  EXPECT_TRUE(std::isnan(stats.stdDev()));
  EXPECT_TRUE(std::isnan(stats.meanSquare()));

  EXPECT_EQ(stats.add(7.5), 1u);
  EXPECT_EQ(stats.mean(), 7.5);
  // The divisor is n - 1, so one sample has no deviation.
  EXPECT_TRUE(std::isnan(stats.stdDev()));
  EXPECT_EQ(stats.meanSquare(), 56.25);

  stats.reset();
  // The sum is 40, so the mean is 5. Squared distances from it add up to 32, divided by 7 for the
  // deviation; the squares themselves add up to 232, and 232 / 8 = 29.
  for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) {
    stats.add(x);
  }
  EXPECT_EQ(stats.count(), 8u);
  EXPECT_DOUBLE_EQ(stats.mean(), 5.0);
  EXPECT_DOUBLE_EQ(stats.stdDev(), std::sqrt(32.0 / 7.0));
  EXPECT_DOUBLE_EQ(stats.meanSquare(), 29.0);

  stats.reset();
  EXPECT_EQ(stats.count(), 0u);
  EXPECT_TRUE(std::isnan(stats.mean()));
  EXPECT_TRUE(std::isnan(stats.stdDev()));
  EXPECT_TRUE(std::isnan(stats.meanSquare()));
}

TEST(RunningStatistics, StaysAccurateFarFromZero) {
  // A naive sum-of-squares variance loses every digit here.
  RunningStatistics stats;
  // Squares near 1e18 are 128 apart as doubles, too coarse for this spread. The distances from the
  // mean are -6, -3, 3 and 6, whose squares sum to 90, and 90 / 3 = 30.
  for (double x : {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}) {
    stats.add(x);
  }
  EXPECT_DOUBLE_EQ(stats.mean(), 1e9 + 10);
  EXPECT_NEAR(stats.stdDev(), std::sqrt(30.0), 1e-9);
}

}  // namespace
}  // namespace orvex
