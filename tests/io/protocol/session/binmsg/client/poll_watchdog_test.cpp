#include "io/protocol/session/binmsg/client/poll_watchdog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::binmsg {
namespace {

using namespace std::chrono_literals;

// A run of the watchdog on a fake clock: 'P' a poll that reads no clock,
// 'T' a clock reading, 'R' a restart at the last reading, 'C' a check at a
// reading (its answer recorded), each at its time from the start.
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
        watchdog.notePoll();
        break;
      case 'T':
        watchdog.noteTime(reading = zero + s.at);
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

TEST(PollWatchdog, ABacklogIsDroppedOnlyOnceTheLimitPassedSinceTheLastPoll) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> expired;
  };
  const Case cases[] = {
      {"no poll: strictly after the limit", {{'C', 10000ms}, {'C', 10001ms}}, {false, true}},
      // The poll at 9 s read no clock; timing it at the reading before it
      // (1 s) would drop at 11.5 s a backlog polled 2.5 s earlier.
      {"a clock-free poll counts from no reading before it",
       {{'T', 1000ms}, {'P', 9000ms}, {'C', 11500ms}, {'C', 21500ms}, {'C', 21501ms}},
       {false, false, true}},
      {"a poll is timed by the first reading after it",
       {{'P', 2000ms}, {'T', 3000ms}, {'C', 13000ms}, {'C', 13001ms}},
       {false, true}},
      {"a restart on an older reading keeps a pending poll",
       {{'T', 1000ms}, {'P', 5000ms}, {'R', 0ms}, {'C', 12000ms}, {'C', 22001ms}},
       {false, true}},
      {"expired stays so until the next poll",
       {{'C', 20000ms}, {'C', 25000ms}, {'P', 26000ms}, {'C', 27000ms}, {'C', 37001ms}},
       {true, true, false, true}},
      {"many polls between readings count as one",
       {{'P', 1000ms}, {'P', 2000ms}, {'P', 3000ms}, {'C', 4000ms}, {'C', 14000ms}, {'C', 14001ms}},
       {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checks(c.steps), c.expired);
  }
}

}  // namespace
}  // namespace orvex::binmsg
