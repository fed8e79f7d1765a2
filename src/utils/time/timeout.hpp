#pragma once
// Deadlines for receive and poll loops. Many deadlines share one snapshot of
// the monotonic clock (a TimeTracker), so a loop reads the clock once and
// tests any number of deadlines against that reading.

#include <chrono>
#include <cstdint>
#include <memory>

namespace orvex {

// A shared snapshot of the monotonic clock. Always owned through a shared
// pointer so that deadlines can bind to a tracker that another object owns.
class TimeTracker : public std::enable_shared_from_this<TimeTracker> {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

  TimeTracker();
  virtual ~TimeTracker() = default;

  // Takes a new snapshot of the monotonic clock.
  void update();
  TimePoint timePoint() const noexcept { return timePoint_; }

 protected:
  // For trackers that replay a recorded or simulated clock.
  void setTimePoint(TimePoint timePoint) noexcept { timePoint_ = timePoint; }

 private:
  TimePoint timePoint_;
};

std::shared_ptr<TimeTracker> makeTimeTrackerShared();

// The monotonic clock of TimeTracker at the resolution of the kernel's tick
// (a few milliseconds), never ahead of a full reading. Several times cheaper
// than a full reading, for deadlines of seconds on a path that runs per
// message.
TimeTracker::TimePoint coarseNow() noexcept;

// A deadline bound to a TimeTracker. The tests never read the clock except
// expiredPolling, which refreshes the shared tracker every (checkInterval+1)
// calls so that the cost of the clock is spread over a busy loop.
class Timeout {
 public:
  // A deadline on a tracker of its own, due at the moment of construction.
  Timeout();
  // A deadline on a shared tracker; arm it with restart() or reset().
  Timeout(std::shared_ptr<TimeTracker> tracker, std::chrono::nanoseconds duration,
          uint64_t checkInterval = 0);

  // Deadline = tracker time + duration; counter and flags stay.
  void restart();
  // As restart(), and counter and disabled flag cleared. The expired flag keeps
  // the last test's result until the next test.
  void reset();

  // True when the deadline lies strictly before the tracker's time. A disabled
  // deadline answers what it answered last.
  bool expired();
  bool expiredPolling();

  void disable() noexcept { disabled_ = true; }
  bool isDisabled() const noexcept { return disabled_; }

  TimeTracker::TimePoint trackerTime() const noexcept { return tracker_->timePoint(); }
  std::chrono::nanoseconds duration() const noexcept { return duration_; }

 private:
  std::shared_ptr<TimeTracker> tracker_;
  std::chrono::nanoseconds duration_{0};
  TimeTracker::TimePoint deadline_{};
  uint64_t checkInterval_ = 0;
  uint64_t counter_ = 0;
  bool disabled_ = false;
  bool expired_ = false;
};

}  // namespace orvex
