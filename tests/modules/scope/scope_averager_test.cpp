// The exponential moving average of the scope processors, position by
// position, with its restarts and its gaps.

#include "modules/scope/scope_averager.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kGap = "Averager: data continuity violation, filling missing data with NaNs";

// The outputs of one record per value at position 0.
std::vector<float> outputs(ScopeAverager& averager, long long weight, const std::vector<float>& values) {
  std::vector<float> out;
  for (float v : values) {
    averager.prepare(weight, false, 1);
    out.push_back(averager.update(0, v));
  }
  return out;
}

TEST(ScopeAverager, WeighsEveryRecordInWithAlphaOfItsWeight) {
  ScopeAverager averager;
  EXPECT_EQ(outputs(averager, 3, {1, 3, 5}), (std::vector<float>{1, 2, 3.5f}));
  EXPECT_TRUE(averager.enabled());
  ScopeAverager defaults;
  defaults.prepare(10, false, 1);
  EXPECT_EQ(defaults.alpha(), 2.0f / 11.0f);
  for (const long long weight : {0LL, 1LL, -4LL}) {
    ScopeAverager through;
    EXPECT_EQ(outputs(through, weight, {1, 3, kNaN, 5}).back(), 5.0f) << weight;
    EXPECT_TRUE(std::isnan(outputs(through, weight, {kNaN})[0])) << weight;
    EXPECT_FALSE(through.enabled()) << weight;
  }
}

TEST(ScopeAverager, RestartsWeightChangesAndNewGeometriesForgetTheAverage) {
  ScopeAverager averager;
  outputs(averager, 3, {1, 3});
  averager.prepare(3, true, 1);
  EXPECT_EQ(averager.update(0, 9), 9.0f);
  averager.prepare(4, false, 1);
  EXPECT_EQ(averager.update(0, 7), 7.0f);
  // Another number of positions: a record of another shape.
  averager.prepare(4, false, 2);
  EXPECT_EQ(averager.update(0, 5), 5.0f);
  EXPECT_EQ(averager.update(1, 6), 6.0f);
  averager.prepare(4, false, 2);
  EXPECT_FLOAT_EQ(averager.update(1, 1), 6.0f * 0.6f + 1.0f * 0.4f);
}

TEST(ScopeAverager, NaNInputsKeepTheAverageAndGapsAreFilledWithNaN) {
  ScopeAverager averager;
  averager.prepare(3, false, 4);
  EXPECT_EQ(averager.update(0, 1), 1.0f);
  testing::CapturedLog log;
  // Positions 1 and 2 never came: they hold NaN, which the next value
  // replaces.
  EXPECT_EQ(averager.update(3, 8), 8.0f);
  EXPECT_EQ(log.count(kGap), 1u);
  averager.prepare(3, false, 4);
  EXPECT_EQ(averager.update(0, kNaN), 1.0f);
  EXPECT_EQ(averager.update(1, 4), 4.0f);
  EXPECT_TRUE(std::isnan(averager.update(2, kNaN)));
  EXPECT_EQ(averager.update(3, 2), 5.0f);
  EXPECT_EQ(log.count(kGap), 1u);
}

}  // namespace
}  // namespace orvex
