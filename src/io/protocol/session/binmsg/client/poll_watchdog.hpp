#pragma once
// The poll watchdog of the binary-message connection: when nobody has polled
// for its limit, the next wait for a reply drops the backlog of streamed
// data, so that a consumer that stopped polling does not let the receive
// queue grow without end.
//
// A poll that finds its event waiting reads no full clock: it passes the
// coarse clock (utils/time, a few milliseconds of resolution), which is
// plenty for a limit of seconds. Restarts pass the connection's last full
// reading, which may be older than a poll's coarse time: the later of the
// two counts.

#include "utils/time/timeout.hpp"

#include <algorithm>
#include <chrono>

namespace orvex::binmsg {

class PollWatchdog {
 public:
  using TimePoint = TimeTracker::TimePoint;

  explicit PollWatchdog(std::chrono::nanoseconds limit) noexcept : limit_(limit) {}

  // Starts the limit at `at` (connecting, a subscription, a drop) unless a
  // poll came later.
  void restartAt(TimePoint at) noexcept { start_ = std::max(start_, at); }
  // A poll at `at`.
  void notePoll(TimePoint at) noexcept { restartAt(at); }
  // At the reading `now`: true when the limit has passed since the last poll
  // or restart.
  bool expiredAt(TimePoint now) const noexcept { return now - start_ > limit_; }

 private:
  std::chrono::nanoseconds limit_;
  TimePoint start_{};
};

}  // namespace orvex::binmsg
