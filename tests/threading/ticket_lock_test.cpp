#include "threading/ticket_lock.hpp"

#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace orvex::threading {
namespace {

using std::chrono::milliseconds;

// A waiter whose bound ran out leaves the queue: the next unlock hands the
// lock to the one behind it, not to the thread that left.
TEST(TicketLock, AWaiterThatGaveUpIsPassedOver) {
  TicketLock lock;
  lock.lock();
  std::atomic<bool> gaveUp{false};
  std::thread impatient(
      [&] { gaveUp = !lock.tryLockUntil(std::chrono::steady_clock::now() + milliseconds(20)); });
  impatient.join();
  EXPECT_TRUE(gaveUp);
  std::atomic<bool> got{false};
  std::thread patient([&] {
    const std::lock_guard<TicketLock> held(lock);
    got = true;
  });
  lock.unlock();
  EXPECT_TRUE(testing::waitFor([&] { return got.load(); }, std::chrono::seconds(30)));
  patient.join();
  // Free again, and taken at once.
  EXPECT_TRUE(lock.tryLockUntil(std::chrono::steady_clock::now()));
  lock.unlock();
}

TEST(TicketLock, KnowsWhetherTheCallingThreadHoldsIt) {
  TicketLock lock;
  EXPECT_FALSE(lock.heldByThisThread());
  lock.lock();
  EXPECT_TRUE(lock.heldByThisThread());
  bool elsewhere = true;
  std::thread other([&] { elsewhere = lock.heldByThisThread(); });
  other.join();
  EXPECT_FALSE(elsewhere);
  lock.unlock();
  EXPECT_FALSE(lock.heldByThisThread());
}

}  // namespace
}  // namespace orvex::threading
