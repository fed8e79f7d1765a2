#pragma once

#include <chrono>
#include <cstdint>

namespace orvex::threading::detail {

// Now plus `milliseconds` on the monotonic clock. Saturates instead of
// wrapping, so that a huge time-out means "wait very long", not "already
// expired".
inline std::chrono::steady_clock::time_point deadlineAfter(uint64_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (milliseconds >= static_cast<uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::milliseconds(milliseconds);
}

}  // namespace orvex::threading::detail
