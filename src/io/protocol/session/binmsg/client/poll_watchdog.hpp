#pragma once
// The poll watchdog of the binary-message connection: when nobody has polled
// for its limit, the next wait for a reply drops the backlog of streamed
// data, so that a consumer that stopped polling does not let the receive
// queue grow without end.
//
// A poll that finds its event waiting reads no full clock: it passes the
// later of the coarse clock (utils/time, a few milliseconds of resolution)
// and the connection's last full reading, plenty for a limit of seconds.
// Restarts pass the last full reading, which may be older than a poll's
// time: the later of the two counts.
//
// A request is judged at the time its first wait for a reply began. A
// caller that polled and then waits for a reply has not stopped polling,
// however long the reply takes behind the stream it subscribed to: dropping
// the backlog there would throw away what it polls next, a scope shot half
// assembled included. Data that streams in during one request is bounded by
// its time-outs; if the caller still does not poll, the next request drops
// it.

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
