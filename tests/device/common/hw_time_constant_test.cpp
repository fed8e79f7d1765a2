#include "device/common/hw_time_constant.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex {
namespace {

constexpr double relativeTolerance = 1e-13;

void expectClose(double actual, double expected) {
  EXPECT_NEAR(actual, expected, std::abs(expected) * relativeTolerance);
}

TEST(HwTimeConstant, LimitsPerFamily) {
  const struct {
    DeviceFamily family;
    double min;
    double scaleSwitch;
    double max;
  } cases[] = {
      {familyTrq, 3.077783297255028e-08, 0.005591029666578523, 22.90649223466667},
      {familyKt2, 7.831859283193598e-07, 0.14227173705132848, 582.8884184714285},
      {familyNp, 1.4427109205882944 * 14 / 60e6, 262079.51562086827 * 14 / 60e6, 1073741823.5 * 14 / 60e6},
      {familyVrx, 1.4427109205882944 * 128 / 1.8e9, 262079.51562086827 * 128 / 1.8e9,
       1073741823.5 * 128 / 1.8e9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const HwTimeConstant tc(c.family);
    expectClose(tc.minTimeConstant(), c.min);
    expectClose(tc.scaleSwitchTimeConstant(), c.scaleSwitch);
    expectClose(tc.maxTimeConstant(), c.max);
    // The limits are the time constants of their codes.
    expectClose(tc.toTimeConstant(HwTimeConstant::coarseFlag | HwTimeConstant::maxCode), c.min);
    expectClose(tc.toTimeConstant(4097), c.scaleSwitch);
    expectClose(tc.toTimeConstant(1), c.max);
  }
}

TEST(HwTimeConstant, VrxAndPxawgShareTheirFilter) {
  const HwTimeConstant vrx(familyVrx);
  const HwTimeConstant pxawg(familyPxawg);
  EXPECT_EQ(vrx.clockFrequency(), pxawg.clockFrequency());
  EXPECT_EQ(vrx.clockDivider(), pxawg.clockDivider());
  EXPECT_EQ(vrx.minTimeConstant(), pxawg.minTimeConstant());
  EXPECT_EQ(vrx.scaleSwitchTimeConstant(), pxawg.scaleSwitchTimeConstant());
  EXPECT_EQ(vrx.maxTimeConstant(), pxawg.maxTimeConstant());
}

TEST(HwTimeConstant, CodesOfTimeConstants) {
  const HwTimeConstant trq(familyTrq);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    std::uint32_t code;
  } cases[] = {
      {0.0, 0x3FFFF},
      {-1.0, 0x3FFFF},
      {nan, 0x3FFFF},
      {-inf, 0x3FFFF},
      {trq.minTimeConstant(), 0x3FFFF},
      {trq.maxTimeConstant(), 1},
      {trq.maxTimeConstant() * 2, 1},
      {1e9, 1},
      {inf, 1},
      {1.0, 23},
      {1e-6, 0x2159D},
      {trq.scaleSwitchTimeConstant(), 4097},
      {trq.scaleSwitchTimeConstant() * 0.99, 4097},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(trq.toFilterCode(c.seconds), c.code);
  }
  expectClose(trq.toTimeConstant(23), 0.9959344347826087);
  expectClose(trq.toTimeConstant(0x2159D), 1.0000319593017014e-06);
}

TEST(HwTimeConstant, CoarseCodeOneIsFineCode4096) {
  const HwTimeConstant trq(familyTrq);
  EXPECT_EQ(trq.toTimeConstant(HwTimeConstant::coarseFlag | 1), trq.toTimeConstant(4096));
  EXPECT_EQ(trq.toFilterCode(trq.toTimeConstant(HwTimeConstant::coarseFlag | 1)), 4096U);
}

// The sweeper replaces a requested time constant by the one the device will
// apply; applying that again must not move it.
TEST(HwTimeConstant, ChosenCodesRoundTrip) {
  for (const DeviceFamily family : {familyKt2, familyVrx, familyNp, familyPxawg, familyTrq}) {
    SCOPED_TRACE(family);
    const HwTimeConstant tc(family);
    const double decades = std::log10(tc.maxTimeConstant() / tc.minTimeConstant());
    for (int i = 0; i <= 400; ++i) {
      const double seconds = tc.minTimeConstant() * std::pow(10.0, decades * i / 400.0);
      const std::uint32_t code = tc.toFilterCode(seconds);
      const std::uint32_t magnitude = code & ~HwTimeConstant::coarseFlag;
      ASSERT_GE(magnitude, 1U);
      ASSERT_LE(magnitude, HwTimeConstant::maxCode);
      ASSERT_EQ(code & ~(HwTimeConstant::coarseFlag | HwTimeConstant::maxCode), 0U);
      ASSERT_EQ(tc.toFilterCode(tc.toTimeConstant(code)), code) << "seconds " << seconds;
    }
  }
}

TEST(HwTimeConstant, NearestCodeWins) {
  const HwTimeConstant kt2(familyKt2);
  // Fine codes above 4097 lie on the coarse side and are never chosen.
  for (const std::uint32_t code : {2U, 100U, 4097U, 0x20002U, 0x30000U, 0x3FFFEU}) {
    SCOPED_TRACE(code);
    // Slightly towards a neighbour, but nearer to `code`: still `code`.
    const double tau = kt2.toTimeConstant(code);
    EXPECT_EQ(kt2.toFilterCode(tau * (1 + 1e-9)), code);
    EXPECT_EQ(kt2.toFilterCode(tau * (1 - 1e-9)), code);
  }
}

TEST(HwTimeConstant, UnknownFamiliesAreRefused) {
  for (const DeviceFamily family :
       {familyNone, DeviceFamily{3}, familyCtrx, familyHwmock, familyRozide, familyWnb, familyUnknown}) {
    SCOPED_TRACE(family);
    EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { HwTimeConstant{family}; }),
                testing::Threw<OXAPIException>(0x8000, "Unknown device family."));
  }
}

}  // namespace
}  // namespace orvex
