#include "utils/time/timeout.hpp"

#include <utility>

#ifdef __linux__
#include <time.h>
#endif

namespace orvex {

TimeTracker::TimeTracker() : timePoint_(Clock::now()) {}

void TimeTracker::update() { timePoint_ = Clock::now(); }

std::shared_ptr<TimeTracker> makeTimeTrackerShared() { return std::make_shared<TimeTracker>(); }

TimeTracker::TimePoint coarseNow() noexcept {
#ifdef __linux__
  // steady_clock is CLOCK_MONOTONIC here; the coarse clock is the same clock
  // as of the last tick.
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) {
    return TimeTracker::TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
#endif
  return TimeTracker::TimePoint(TimeTracker::Clock::now().time_since_epoch());
}

Timeout::Timeout() : tracker_(makeTimeTrackerShared()), deadline_(tracker_->timePoint()) {}

Timeout::Timeout(std::shared_ptr<TimeTracker> tracker, std::chrono::nanoseconds duration,
                 uint64_t checkInterval)
    : tracker_(std::move(tracker)), duration_(duration), checkInterval_(checkInterval) {}

void Timeout::restart() { deadline_ = tracker_->timePoint() + duration_; }

void Timeout::reset() {
  counter_ = 0;
  disabled_ = false;
  restart();
}

bool Timeout::expired() {
  if (disabled_) {
    return expired_;
  }
  expired_ = deadline_ < tracker_->timePoint();
  return expired_;
}

bool Timeout::expiredPolling() {
  if (disabled_) {
    return expired_;
  }
  if (counter_ != checkInterval_) {
    ++counter_;
  } else {
    counter_ = 0;
    tracker_->update();
  }
  return expired();
}

}  // namespace orvex
