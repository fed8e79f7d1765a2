/*
 * Measures the caller's clock readings against one deadline; overAt uses up the first-pass flag,
 * so call it once per pass.
 */
#include "io/protocol/session/binmsg/client/poll_timer.hpp"

#include <algorithm>

namespace orvex::binmsg {

std::chrono::milliseconds PollTimer::waitAt(TimeTracker::TimePoint now,
                                            std::chrono::milliseconds longest) const {
  if (passedAt(now)) return std::chrono::milliseconds(0);
  // Rounding up keeps a remaining 0.4 ms from becoming a zero wait.
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now), longest);
}

bool PollTimer::overAt(TimeTracker::TimePoint now) {
  if (firstPass_) {
    firstPass_ = false;
    return false;
  }
  return passedAt(now);
}

}  // namespace orvex::binmsg
