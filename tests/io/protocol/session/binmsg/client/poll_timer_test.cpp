#include "io/protocol/session/binmsg/client/poll_timer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvex::binmsg {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// An idle poll on a fake clock: every wait blocks as long as it may and
// nothing arrives. The waits it makes, in order.
std::vector<milliseconds> idlePollWaits(milliseconds timeout) {
  const TimeTracker::TimePoint start{};
  TimeTracker::TimePoint now = start;
  PollTimer timer(start, timeout);
  std::vector<milliseconds> waits;
  // A poll that never ends on a clock that only waits move would spin here.
  while (waits.size() < 1000) {
    waits.push_back(timer.waitAt(now, 100ms));
    now += waits.back();
    if (timer.overAt(now)) break;
  }
  return waits;
}

TEST(PollTimer, AnIdlePollWaitsOutItsTimeOutOnceAndThenLooksOnce) {
  struct Case {
    milliseconds timeout;
    std::vector<milliseconds> waits;
  };
  const Case cases[] = {
      // The first receive is still looked at once the deadline has passed.
      {0ms, {0ms, 0ms}},
      {100ms, {100ms, 0ms}},
      // Long time-outs wait in steps of the longest wait, and end on time.
      {250ms, {100ms, 100ms, 50ms}},
      {1000ms, std::vector<milliseconds>(10, 100ms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    EXPECT_EQ(idlePollWaits(c.timeout), c.waits);
  }
}

TEST(PollTimer, WaitsRoundUpToTheDeadlineAndStopThere) {
  const TimeTracker::TimePoint start{};
  PollTimer timer(start, 10ms);
  EXPECT_EQ(timer.waitAt(start + 9500us, 100ms), 1ms) << "a part millisecond is still waited";
  EXPECT_EQ(timer.waitAt(start + 10ms, 100ms), 0ms);
  EXPECT_EQ(timer.waitAt(start + 1h, 100ms), 0ms) << "long after the deadline";
  EXPECT_FALSE(timer.overAt(start + 1h)) << "the first pass is never over";
  EXPECT_FALSE(timer.overAt(start + 9ms));
  EXPECT_TRUE(timer.overAt(start + 10ms));
}

}  // namespace
}  // namespace orvex::binmsg
