/*
 * Checks deadline handling on the steady clock: condVarWaitUntilSteady, which returns true once
 * the deadline has passed and false for an earlier wake-up, and the helpers that turn a time-out
 * count into a deadline. The wait is entered and left with the lock held, so callers can loop on
 * their own condition.
 */
#include "threading/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace orvex::threading {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CondVarWaitUntilSteady, ReportsADeadlineThatIsDueOrPast) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  // Nobody notifies: a due or past deadline must not block.
  EXPECT_TRUE(condVarWaitUntilSteady(cv, lock, Clock::now()));
  EXPECT_TRUE(condVarWaitUntilSteady(cv, lock, Clock::now() - std::chrono::seconds(1)));
  // Subtracting the current time from min() would overflow, so this extreme has to count as past
  // without that step.
  EXPECT_TRUE(condVarWaitUntilSteady(cv, lock, Clock::time_point::min()));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(CondVarWaitUntilSteady, WaitsUntilTheDeadlineWithoutANotification) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  const auto deadline = Clock::now() + std::chrono::milliseconds(30);
  // A spurious wake-up before the deadline reports false; callers wait again.
  while (!condVarWaitUntilSteady(cv, lock, deadline)) {
  }
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_TRUE(lock.owns_lock());
}

TEST(CondVarWaitUntilSteady, ANotificationBeforeTheDeadlineReportsFalse) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread notifier([&] {
    std::lock_guard<std::mutex> guard(mutex);
    ready = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  bool passed = false;
  // ready is tested before each wait because the notifier may run first, and a notification nobody
  // waits for is lost.
  while (!ready && !passed)
    passed = condVarWaitUntilSteady(cv, lock, Clock::now() + std::chrono::seconds(60));
  EXPECT_FALSE(passed);
  EXPECT_TRUE(ready);
  // After a time-out the notifier may still need the mutex; joining it with the lock held would
  // then never end.
  lock.unlock();
  notifier.join();
}

TEST(DeadlineAfter, SaturatesInsteadOfWrapping) {
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  // Converted to a signed 64-bit count, the largest value becomes -1, which would give a deadline
  // already past.
  EXPECT_EQ(detail::deadlineAfter(huge), Clock::time_point::max());
  EXPECT_EQ(detail::deadlineAfterMicroseconds(huge), Clock::time_point::max());
  const auto before = Clock::now();
  const auto soon = detail::deadlineAfterMicroseconds(1500);
  EXPECT_GE(soon - before, std::chrono::microseconds(1500));
  EXPECT_LT(soon - before, std::chrono::seconds(60));
}

}  // namespace
}  // namespace orvex::threading
