#pragma once
// A lock that hands itself to its waiters in the order they came. A plain
// mutex lets the thread that just released it take it back at once, before
// a waiter woke: a thread that calls in a loop (a poll that holds the lock
// for its time-out) then keeps every other thread out for rounds. Here a
// thread waits at most for those that asked before it. Meets the standard
// Lockable requirements but try_lock (std::unique_lock, std::lock_guard).

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvex::threading {

class TicketLock {
 public:
  TicketLock() = default;
  TicketLock(const TicketLock&) = delete;
  TicketLock& operator=(const TicketLock&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const uint64_t ticket = nextTicket_++;
    if (ticket == serving_) return;
    ++waiting_;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    --waiting_;
  }

  void unlock() {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      ++serving_;
      wake = waiting_ != 0;
    }
    // Every waiter looks; only the one whose ticket is served goes on.
    if (wake) turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
  uint64_t waiting_ = 0;
};

}  // namespace orvex::threading
