#pragma once
// A lock that hands itself to its waiters in the order they came. A plain
// mutex lets the thread that just released it take it back at once, before
// a waiter woke: a thread that calls in a loop (a poll that holds the lock
// for its time-out) then keeps every other thread out for rounds. Here a
// thread waits at most for those that asked before it. Meets the standard
// Lockable requirements but try_lock (std::unique_lock, std::lock_guard).
//
// Each waiter sleeps on a condition of its own, queued in the order of
// arrival, and an unlock hands the lock to the first of them and wakes that
// one alone: with one condition for all, every hand-over woke every waiter
// to look at its ticket and sleep again, which with a few dozen threads on
// one lock cost more CPU in the kernel than the calls themselves.

#include "threading/deadline.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvex::threading {

class TicketLock {
 public:
  TicketLock() = default;
  TicketLock(const TicketLock&) = delete;
  TicketLock& operator=(const TicketLock&) = delete;

  void lock() { (void)take(nullptr); }

  // Takes its turn like lock(), but gives up its place in the queue when the
  // lock is not handed to it by `deadline`; false then.
  bool tryLockUntil(std::chrono::steady_clock::time_point deadline) { return take(&deadline); }

  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(mutex_);
    Waiter* next = first_;
    if (next == nullptr) {
      held_ = false;
      return;
    }
    // Handed over: the lock stays held, by the waiter now.
    first_ = next->next;
    if (first_ == nullptr) last_ = nullptr;
    next->granted = true;
    next->turn.notify_one();
  }

  // Whether the calling thread holds the lock; only that thread can make
  // this true, so the answer is exact for it.
  bool heldByThisThread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  // Lives on its thread's stack while that thread waits in the queue.
  struct Waiter {
    std::condition_variable turn;
    Waiter* next = nullptr;
    bool granted = false;
  };

  // Without a deadline it waits for its turn however long it takes.
  bool take(const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!held_) {
      held_ = true;
    } else {
      Waiter waiter;
      enqueue(waiter);
      while (!waiter.granted) {
        if (deadline == nullptr) {
          waiter.turn.wait(guard);
        } else if (condVarWaitUntilSteady(waiter.turn, guard, *deadline) && !waiter.granted) {
          remove(waiter);
          return false;
        }
      }
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

  void enqueue(Waiter& waiter) noexcept {
    if (last_ == nullptr) {
      first_ = &waiter;
    } else {
      last_->next = &waiter;
    }
    last_ = &waiter;
  }

  void remove(Waiter& waiter) noexcept {
    Waiter* before = nullptr;
    for (Waiter* at = first_; at != nullptr; before = at, at = at->next) {
      if (at != &waiter) continue;
      if (before == nullptr) {
        first_ = at->next;
      } else {
        before->next = at->next;
      }
      if (last_ == at) last_ = before;
      return;
    }
  }

  std::mutex mutex_;
  bool held_ = false;
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace orvex::threading
