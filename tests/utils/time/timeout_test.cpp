#include "utils/time/timeout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvex {
namespace {

using namespace std::chrono_literals;

// A tracker whose snapshot the test sets, so deadlines are tested against
// known times instead of real sleeps.
class ManualTracker : public TimeTracker {
 public:
  using TimeTracker::setTimePoint;
};

class TimeoutTest : public ::testing::Test {
 protected:
  // A deadline on the shared manual tracker, armed from its current snapshot.
  Timeout armed(std::chrono::nanoseconds duration, uint64_t checkInterval = 0) {
    Timeout timeout(tracker, duration, checkInterval);
    timeout.restart();
    return timeout;
  }

  std::shared_ptr<ManualTracker> tracker = std::make_shared<ManualTracker>();
  const TimeTracker::TimePoint start = tracker->timePoint();
};

TEST_F(TimeoutTest, DeadlineEqualToTrackerTimeHasNotExpired) {
  Timeout timeout = armed(10ms);

  tracker->setTimePoint(start + 10ms);
  EXPECT_FALSE(timeout.expired());
  tracker->setTimePoint(start + 10ms + 1ns);
  EXPECT_TRUE(timeout.expired());
  // restart() moves the deadline from the tracker's current snapshot.
  timeout.restart();
  EXPECT_FALSE(timeout.expired());
  EXPECT_EQ(timeout.trackerTime(), start + 10ms + 1ns);
}

TEST(Timeout, DefaultIsDueAtConstruction) {
  Timeout timeout;
  EXPECT_FALSE(timeout.expired());
  EXPECT_FALSE(timeout.isDisabled());
  // The own tracker is only refreshed by a polling test.
  bool expired = false;
  for (int i = 0; i < 1000000 && !expired; ++i) {
    expired = timeout.expiredPolling();
  }
  EXPECT_TRUE(expired);
  EXPECT_TRUE(timeout.expired());
}

TEST_F(TimeoutTest, DisabledDeadlineKeepsItsLastAnswer) {
  Timeout notYet = armed(1s);
  Timeout already = armed(1s);
  tracker->setTimePoint(start + 2s);
  EXPECT_TRUE(already.expired());

  notYet.disable();
  already.disable();
  EXPECT_TRUE(notYet.isDisabled());
  EXPECT_FALSE(notYet.expired());         // never tested before: false
  EXPECT_FALSE(notYet.expiredPolling());  // and no clock reading changes it
  tracker->setTimePoint(start);
  EXPECT_TRUE(already.expired());
  EXPECT_TRUE(already.expiredPolling());
}

TEST_F(TimeoutTest, ResetKeepsTheExpiredFlagUntilTheNextTest) {
  Timeout timeout = armed(1s);
  tracker->setTimePoint(start + 2s);
  ASSERT_TRUE(timeout.expired());

  timeout.disable();
  timeout.reset();  // clears the disabled flag and re-arms from start + 2s
  EXPECT_FALSE(timeout.isDisabled());
  timeout.disable();
  EXPECT_TRUE(timeout.expired());  // the stored result survived reset()
  timeout.reset();
  EXPECT_FALSE(timeout.expired());  // the next real test replaces it
}

TEST_F(TimeoutTest, PollingReadsTheClockEveryIntervalPlusOneCalls) {
  // Far in the past: any real clock reading lies beyond the deadline.
  const auto past = start - 1h;
  tracker->setTimePoint(past);
  Timeout timeout = armed(1s, 2);

  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(timeout.expiredPolling()) << round;
    EXPECT_FALSE(timeout.expiredPolling()) << round;
    EXPECT_EQ(tracker->timePoint(), past) << round;
    EXPECT_TRUE(timeout.expiredPolling()) << round;  // 3rd, 6th, 9th call
    EXPECT_GT(tracker->timePoint(), past) << round;
    tracker->setTimePoint(past);
  }
}

TEST_F(TimeoutTest, OneTrackerUpdateServesEveryBoundDeadline) {
  tracker->setTimePoint(start - 1h);
  Timeout polling = armed(1s, 0);
  Timeout passive = armed(1s, 1000);
  EXPECT_FALSE(passive.expired());
  EXPECT_TRUE(polling.expiredPolling());  // interval 0: reads the clock at once
  EXPECT_TRUE(passive.expired());         // sees the reading without its own
}

}  // namespace
}  // namespace orvex
