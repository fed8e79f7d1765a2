#pragma once
// The time-out of one poll of the binary-message connection: how long each
// wait for input may block and when the poll is over, from clock readings
// the caller passes in, so that the arithmetic stands apart from the clock.
//
// A poll has one deadline, fixed by the first clock reading it needs (a
// poll that finds its event waiting needs none). Waits block up to it (at
// most the longest wait, so that the loop sees its other deadlines); once it
// has passed, every wait is zero and the poll ends after the pass that
// follows its first receive.

#include "utils/time/timeout.hpp"

#include <chrono>

namespace orvex::binmsg {

class PollTimer {
 public:
  PollTimer(TimeTracker::TimePoint start, std::chrono::milliseconds timeout) : deadline_(start + timeout) {}

  // How long a wait may block at `now`: up to the deadline, whole
  // milliseconds rounded up, at most `longest`.
  std::chrono::milliseconds waitAt(TimeTracker::TimePoint now, std::chrono::milliseconds longest) const;

  bool passedAt(TimeTracker::TimePoint now) const noexcept { return now >= deadline_; }

  // After a pass's receive at `now`: true when the poll is over. The first
  // pass never is: what its receive brought must still be looked at.
  bool overAt(TimeTracker::TimePoint now);

 private:
  TimeTracker::TimePoint deadline_;
  bool firstPass_ = true;
};

}  // namespace orvex::binmsg
