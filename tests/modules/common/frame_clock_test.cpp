// The frame clock's count of due frames in whole periods: the counts that
// stepping one period at a time gives, and the breaks it reports instead of
// stepping across a jump of the device clock.

#include "modules/common/frame_clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvex {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

TEST(FrameClock, CountsWholePeriodsEndingBeforeTheNewestTimeStamp) {
  const struct {
    uint64_t next, period, last, farFrames;
    uint64_t frames;
    bool discontinuity;
  } cases[] = {
      {100, 10, 100, 50, 0, false},         // no time passed
      {100, 10, 110, 50, 0, false},         // a period ends at, not before, the time stamp
      {100, 10, 111, 50, 1, false},         //
      {100, 10, 135, 50, 3, false},         //
      {100, 0, 103, 50, 2, false},          // a period of 0 counts as 1 tick
      {100, 10, 600, 50, 49, false},        // just within reach
      {100, 10, 611, 50, 0, true},          // more periods than the far limit
      {kMax - 25, 10, kMax, 50, 2, false},  // the top of the clock, without wrapping
      {1000, 10, kMax, 50, 0, true},        // a spike to the top of the clock
      {1000, 10, 700, 50, 0, false},        // a little behind: streams interleave
      {1000, 10, 499, 50, 0, true},         // far behind
      {kMax - 5, kMax, kMax, 1, 0, false},  // a period as long as the clock
      {0, 1, kMax, kMax, kMax - 1, false},  // the whole clock, counted without a step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.next << " + k x " << c.period << " < " << c.last);
    const FrameClockStep step = stepFrameClock(c.next, c.period, c.last, c.farFrames);
    EXPECT_EQ(step.frames, c.frames);
    EXPECT_EQ(step.discontinuity, c.discontinuity);
  }
}

TEST(FrameClock, ProductsSaturateInsteadOfWrapping) {
  EXPECT_EQ(saturatingProduct(1171, 512), 599552u);
  EXPECT_EQ(saturatingProduct(kMax / 2, 2), kMax - 1);
  EXPECT_EQ(saturatingProduct(kMax / 2 + 1, 2), kMax);
  EXPECT_EQ(saturatingProduct(uint64_t{1} << 63, 8388608), kMax);
}

}  // namespace
}  // namespace orvex
