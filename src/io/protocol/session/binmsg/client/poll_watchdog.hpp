#pragma once
// The poll watchdog of the binary-message connection: when nobody has polled
// for its limit, the next wait for a reply drops the backlog of streamed
// data, so that a consumer that stopped polling does not let the receive
// queue grow without end.
//
// A poll that finds its event waiting reads no clock. It only notes that it
// polled; the watchdog starts again at the connection's next clock reading,
// which is never earlier than the poll itself. So a backlog is never dropped
// before the limit has passed since the last poll; it may be dropped that
// much later as the next reading comes after the poll.

#include "utils/time/timeout.hpp"

#include <chrono>

namespace orvex::binmsg {

class PollWatchdog {
 public:
  using TimePoint = TimeTracker::TimePoint;

  explicit PollWatchdog(std::chrono::nanoseconds limit) noexcept : limit_(limit) {}

  // Starts the limit at `now` (connecting, a subscription, a drop). A poll
  // noted before and not yet timed still moves the start to the next reading.
  void restartAt(TimePoint now) noexcept { start_ = now; }
  // A poll ran; the next reading times it.
  void notePoll() noexcept { polled_ = true; }
  // A clock reading of the connection.
  void noteTime(TimePoint now) noexcept {
    if (!polled_) return;
    polled_ = false;
    start_ = now;
  }
  // At the reading `now`: true when the limit has passed since the last poll
  // (or restart) without a poll since.
  bool expiredAt(TimePoint now) noexcept {
    noteTime(now);
    return now - start_ > limit_;
  }

 private:
  std::chrono::nanoseconds limit_;
  TimePoint start_{};
  bool polled_ = false;
};

}  // namespace orvex::binmsg
