#include "io/protocol/session/binmsg/client/poll_watchdog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::binmsg {
namespace {

using namespace std::chrono_literals;

// A run of the watchdog on a fake clock: 'P' a poll, 'R' a restart at the
// connection's last full reading (the time of the last 'C', or 0), 'C' a
// check at a full reading (its answer recorded), each at its time from the
// start.
struct Step {
  char what;
  std::chrono::milliseconds at;
};

std::vector<bool> checks(const std::vector<Step>& steps) {
  const TimeTracker::TimePoint zero{};
  PollWatchdog watchdog(10s);
  watchdog.restartAt(zero);
  TimeTracker::TimePoint reading = zero;
  std::vector<bool> answers;
  for (const Step& s : steps) {
    switch (s.what) {
      case 'P':
        watchdog.notePoll(zero + s.at);
        break;
      case 'R':
        watchdog.restartAt(reading);
        break;
      case 'C':
        answers.push_back(watchdog.expiredAt(reading = zero + s.at));
        break;
      default:
        ADD_FAILURE() << "unknown step " << s.what;
    }
  }
  return answers;
}

TEST(PollWatchdog, ABacklogIsDroppedOnceTheLimitPassedSinceTheLastPoll) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> expired;
  };
  const Case cases[] = {
      {"no poll: strictly after the limit", {{'C', 10000ms}, {'C', 10001ms}}, {false, true}},
      {"a poll starts the limit again at its own time",
       {{'P', 9000ms}, {'C', 11500ms}, {'C', 19000ms}, {'C', 19001ms}},
       {false, false, true}},
      // The first request after a long silence drops what came meanwhile,
      // however long ago the last full reading was.
      {"a long silence after a poll", {{'C', 1000ms}, {'P', 2000ms}, {'C', 40000ms}}, {false, true}},
      {"a restart at an older reading keeps the later poll",
       {{'C', 1000ms}, {'P', 5000ms}, {'R', 0ms}, {'C', 15000ms}, {'C', 15001ms}},
       {false, false, true}},
      {"expired stays so until the next poll",
       {{'C', 20000ms}, {'C', 25000ms}, {'P', 26000ms}, {'C', 27000ms}, {'C', 36001ms}},
       {true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checks(c.steps), c.expired);
  }
}

TEST(CoarseClock, IsTheMonotonicClockAtTickResolution) {
  const auto before = TimeTracker::TimePoint(TimeTracker::Clock::now().time_since_epoch());
  const auto coarse = coarseNow();
  const auto after = TimeTracker::TimePoint(TimeTracker::Clock::now().time_since_epoch());
  // Never ahead of a full reading taken after it, and behind the one before
  // it by at most a tick (a generous bound: ticks are 1 to 10 ms).
  EXPECT_LE(coarse, after);
  EXPECT_GT(coarse, before - 100ms);
}

}  // namespace
}  // namespace orvex::binmsg
