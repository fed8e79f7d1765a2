/*
 * Checks the gain design from its tables up to whole loops. A target bandwidth and an order select
 * a row of the demodulator bandwidth fit, that bandwidth selects the controller rate, and the
 * phase margin goal of the order then fixes kp and ki. The last tests run designLoopFilter as a
 * whole and feed its result to computeFrequencyResponse to see what the designed loop achieves.
 */
#include "modules/pll-advisor/pll_gain_design.hpp"

#include "modules/pll-advisor/pll_frequency_response.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace orvex::plladvisor {
namespace {

TEST(PllDemodBandwidthFit, RowsPerOrderAndSampleRows) {
  const auto& rows = pllDemodBandwidthFit();
  ASSERT_EQ(rows.size(), 56u);
  std::map<int64_t, std::size_t> perOrder;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ++perOrder[rows[k].order];
    // Limits must rise strictly within an order, since a target is matched to its row by them: for
    // order 1, 10000 lies under the 14786.27 of row 3, while 1e6 lies beyond the last limit,
    // 65439.58. Across orders they start again from a low value.
    if (k > 0 && rows[k].order == rows[k - 1].order) {
      EXPECT_GT(rows[k].limit, rows[k - 1].limit) << k;
    }
  }
  EXPECT_EQ(perOrder,
            (std::map<int64_t, std::size_t>{{1, 8}, {2, 7}, {3, 7}, {4, 7}, {5, 6}, {6, 6}, {7, 7}, {8, 8}}));

  struct Sample {
    std::size_t index;
    PllDemodBandwidthRow row;
  };
  // Indices count through all orders: order 1 fills rows 0 to 7, so 9 is the second row of order
  // 2, and 29 is the first of order 5.
  const Sample samples[] = {{0, {1, 183.6999, 263.5917, 0, 1.421575, 0}},
                            {3, {1, 14786.27, 27049.14, 2.847526e-05, 1.389166, 288.0282}},
                            {7, {1, 65439.58, 804194.3, 0.005325029, -600.3738, 17290350}},
                            {9, {2, 785.2381, 1308.37, -0.001046815, 3.108542, -485.6322}},
                            {29, {5, 1696.669, 3419.528, 0, 2.005585, 0}},
                            {43, {7, 9030.626, 21348.88, 2.086162e-05, 2.182047, -53.04432}},
                            {50, {8, 519.5234, 1182.301, -4.217902e-06, 2.264001, 1.477881}},
                            {55, {8, 82224.89, 808476.2, 0.0007484286, -84.73421, 2708482}}};
  for (const auto& [index, want] : samples) {
    const auto& got = rows[index];
    EXPECT_EQ(got.order, want.order) << index;
    // Compared exactly, because the table holds literals and nothing is computed.
    EXPECT_EQ(got.limit, want.limit) << index;
    EXPECT_EQ(got.bandwidthAtLimit, want.bandwidthAtLimit) << index;
    EXPECT_EQ(got.c2, want.c2) << index;
    EXPECT_EQ(got.c1, want.c1) << index;
    EXPECT_EQ(got.c0, want.c0) << index;
  }
  // Orders without a list of their own use order 1's.
  for (const int64_t order : {0, 9, -2}) EXPECT_EQ(pllDemodBandwidthRows(order).size(), 8u) << order;
  EXPECT_EQ(pllDemodBandwidthRows(6).front().limit, 1930.149);
}

TEST(PllPhaseMarginGoal, TableAndTheDefaultForOtherOrders) {
  const double want[8][2] = {{65.3, 0.15},  {63.5, 0.14}, {63.1, 0.13}, {62.7, 0.12},
                             {61.95, 0.11}, {61.6, 0.10}, {61.3, 0.09}, {61.1, 0.08}};
  for (int64_t order = 1; order <= 8; ++order) {
    EXPECT_EQ(pllPhaseMarginGoal(order).target, want[order - 1][0]) << order;
    EXPECT_EQ(pllPhaseMarginGoal(order).tolerance, want[order - 1][1]) << order;
  }
  // Other orders get the default goal and do not borrow order 1's, unlike the bandwidth rows.
  for (const int64_t order : {0, 9, -1}) {
    EXPECT_EQ(pllPhaseMarginGoal(order).target, 68.8);
    EXPECT_EQ(pllPhaseMarginGoal(order).tolerance, 0.0);
  }
}

TEST(PllGainDesign, DemodulatorBandwidthAndRateChoice) {
  // The row's parabola c2 b^2 + c1 b + c0 with 2 percent on top: 2847.526 + 13891.66 + 288.0282 =
  // 17027.2142, times 1.02 about 17367.8. 256 times that is about 4.45e6, and the first rate not
  // above it is kBaseRate / 4, hence exponent 2.
  const double tenKilohertz = (2.847526e-05 * 1e8 + 1.389166 * 1e4 + 288.0282) * 1.02;
  EXPECT_DOUBLE_EQ(designedDemodBandwidth(1, 10000.0), tenKilohertz);
  EXPECT_EQ(designedRateExponent(tenKilohertz), 2);
  // Above every limit: the last row at its own limit, not at the target.
  const double b = 65439.58;
  // At its own limit the row gives about 805718 before the 2 percent; continued to 1e6 the
  // parabola would run up to about 4.7e9.
  const double last = (0.005325029 * b * b - 600.3738 * b + 17290350) * 1.02;
  EXPECT_DOUBLE_EQ(designedDemodBandwidth(1, 1e6), last);
  EXPECT_DOUBLE_EQ(designedDemodBandwidth(9, 1e6), last);
  // A value that is not above 0 in the first row becomes 10.
  for (const double target : {0.0, -50.0}) EXPECT_DOUBLE_EQ(designedDemodBandwidth(3, target), 10.2);
  // The first rate not above 256 times the bandwidth.
  EXPECT_EQ(designedRateExponent(kBaseRate / 256.0), 0);
  // Just under the boundary 256 times the bandwidth no longer reaches kBaseRate, so the next
  // slower rate is taken.
  EXPECT_EQ(designedRateExponent(kBaseRate / 256.0 * 0.999), 1);
  // 256 samples per second would be far below the slowest rate, so the exponent stops at 7.
  EXPECT_EQ(designedRateExponent(1.0), 7);
}

TEST(PllGainDesign, IllegalOrdersDesignWithOrderOne) {
  for (const long long order : {9LL, 0LL, -4LL}) {
    testing::CapturedLog log;
    PllWorkingCopy copy;
    copy.filterOrder = order;
    // A nonzero start value, so that the zero checked below must come from the design.
    copy.kd = 5.0;
    designLoopFilter(copy);
    EXPECT_TRUE(log.contains("Illegal demodulator order " + std::to_string(order) + ".")) << order;
    EXPECT_EQ(copy.filterOrder, 1);
    EXPECT_EQ(copy.kd, 0.0);
    PllWorkingCopy legal;
    designLoopFilter(legal);
    // Same list, but the default goal of 68.8 degrees: a smaller gain.
    EXPECT_EQ(copy.demodBandwidth, legal.demodBandwidth);
    EXPECT_LT(copy.kp, legal.kp);
  }
}

TEST(PllGainDesign, DesignedLoopsMeetTheirTargetsRoughly) {
  struct Case {
    long long order;
    double target;
  };
  const Case cases[] = {{1, 10000.0}, {1, 500.0}, {2, 3000.0}, {4, 20000.0}, {8, 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.order) + " " + std::to_string(c.target));
    PllWorkingCopy copy;
    copy.filterOrder = c.order;
    copy.targetBandwidth = c.target;
    designLoopFilter(copy);
    EXPECT_EQ(copy.rate, kBaseRate / std::ldexp(1.0, int(copy.rateExponent)));
    EXPECT_EQ(copy.rateExponent, designedRateExponent(copy.demodBandwidth));
    EXPECT_GT(copy.kp, 0.0);
    EXPECT_GT(copy.ki, 0.0);
    computeFrequencyResponse(copy);
    // The fit is approximate, so a factor of two either way is accepted, and 45 degrees lies well
    // below the goals of 61.1 to 65.3 for these orders.
    EXPECT_GT(copy.pllBandwidth, 0.5 * c.target);
    EXPECT_LT(copy.pllBandwidth, 2.0 * c.target);
    EXPECT_GT(copy.phaseMargin, 45.0);
  }
}

TEST(PllGainDesign, NoUsablePhaseCrossingKeepsTheGains) {
  // A target so low that the plant's phase is below the goal from the
  // grid's start: only the bandwidth, kd and the rate change.
  PllWorkingCopy copy;
  // Comparisons with NaN are false, so no phase crossing can be placed from this target and kp and
  // ki must survive.
  copy.targetBandwidth = std::nan("");
  copy.kp = 3.0;
  copy.ki = 4.0;
  copy.kd = 1.0;
  designLoopFilter(copy);
  EXPECT_EQ(copy.kp, 3.0);
  EXPECT_EQ(copy.ki, 4.0);
  EXPECT_EQ(copy.kd, 0.0);
  // Fails for NaN as well, so this also shows that the target's NaN does not spread into the
  // bandwidth.
  EXPECT_GT(copy.demodBandwidth, 0.0);
  EXPECT_EQ(copy.rate, kBaseRate / std::ldexp(1.0, int(copy.rateExponent)));
}

}  // namespace
}  // namespace orvex::plladvisor
