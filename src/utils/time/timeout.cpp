#include "utils/time/timeout.hpp"

#include <utility>

namespace orvex {

TimeTracker::TimeTracker() : timePoint_(Clock::now()) {}

void TimeTracker::update() { timePoint_ = Clock::now(); }

std::shared_ptr<TimeTracker> makeTimeTrackerShared() { return std::make_shared<TimeTracker>(); }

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
