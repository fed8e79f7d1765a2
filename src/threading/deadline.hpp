#pragma once
// Deadlines on the monotonic clock and waiting for them on a condition
// variable, for queues and joins whose time-outs must not move with the wall
// clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvex::threading {

namespace detail {

// Now plus `ticks` of `Unit` on the monotonic clock. Saturates instead of
// wrapping, so that a huge time-out means "wait very long", not "already
// expired".
template <class Unit>
std::chrono::steady_clock::time_point saturatingDeadline(uint64_t ticks) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<Unit>(Clock::time_point::max() - now);
  if (ticks >= static_cast<uint64_t>(room.count())) return Clock::time_point::max();
  return now + Unit(static_cast<typename Unit::rep>(ticks));
}

inline std::chrono::steady_clock::time_point deadlineAfter(uint64_t milliseconds) {
  return saturatingDeadline<std::chrono::milliseconds>(milliseconds);
}

inline std::chrono::steady_clock::time_point deadlineAfterMicroseconds(uint64_t microseconds) {
  return saturatingDeadline<std::chrono::microseconds>(microseconds);
}

}  // namespace detail

// `from` plus `span` on the monotonic clock; the clock's last time point
// where the sum would not fit, and `from` itself for a span below zero.
inline std::chrono::steady_clock::time_point saturatingLater(std::chrono::steady_clock::time_point from,
                                                             std::chrono::nanoseconds span) {
  using Clock = std::chrono::steady_clock;
  if (span.count() <= 0) return from;
  if (span >= Clock::time_point::max() - from) return Clock::time_point::max();
  return from + std::chrono::duration_cast<Clock::duration>(span);
}

// Waits on `cv` with `lock` held until notified (or woken spuriously) or
// until `deadline`. Returns true when the deadline has passed, whatever woke
// the wait, so that callers re-check their condition first and then give up.
inline bool condVarWaitUntilSteady(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                   std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  if (Clock::now() >= deadline) return true;
  cv.wait_until(lock, deadline);
  return Clock::now() >= deadline;
}

}  // namespace orvex::threading
