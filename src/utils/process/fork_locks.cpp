#include "utils/process/fork_locks.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <new>

namespace orvex::process {
namespace {

struct Entry {
  ForkLockOrder order;
  ForkHeldLock lock;
};

// A fixed array, so that registering never allocates and a registration
// made while another thread forks cannot fail half-way. The handle table
// registers one entry for all its shards; the rest are single mutexes.
constexpr std::size_t kRoom = 64;

class ForkLocks {
 public:
  void add(ForkLockOrder order, const ForkHeldLock& lock) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (count_ == kRoom) return;
    // Kept sorted by order; equal orders keep their registration order.
    std::size_t at = count_;
    while (at > 0 && entries_[at - 1].order > order) {
      entries_[at] = entries_[at - 1];
      --at;
    }
    entries_[at] = Entry{order, lock};
    ++count_;
  }

  // The table's own lock first: no lock registers while a fork is under way.
  void holdAll() {
    mutex_.lock();
    for (std::size_t k = 0; k < count_; ++k) entries_[k].lock.hold(entries_[k].lock.object);
  }
  void releaseAll() {
    for (std::size_t k = count_; k > 0; --k) entries_[k - 1].lock.release(entries_[k - 1].lock.object);
    mutex_.unlock();
  }
  void remakeAll() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer sees no unlock in a lock made anew: the child's thread
    // would hold every lock for ever in its view, and the first lock taken
    // while "holding" them, in the order the code takes them, was reported
    // as an inversion of the fork's order. The child's one thread is the one
    // that took them, so it releases them first, as in the parent.
    releaseAll();
#endif
    for (std::size_t k = 0; k < count_; ++k) entries_[k].lock.remake(entries_[k].lock.object);
    new (&mutex_) std::mutex;
  }

 private:
  std::mutex mutex_;
  std::array<Entry, kRoom> entries_{};
  std::size_t count_ = 0;
};

ForkLocks& forkLocks() {
  // Never destroyed: a fork from a static destructor's thread still finds it.
  static ForkLocks* locks = [] {
    auto* made = new ForkLocks;
    pthread_atfork([] { forkLocks().holdAll(); }, [] { forkLocks().releaseAll(); },
                   [] { forkLocks().remakeAll(); });
    return made;
  }();
  return *locks;
}

}  // namespace

void registerForkLock(ForkLockOrder order, const ForkHeldLock& lock) noexcept {
  forkLocks().add(order, lock);
}

}  // namespace orvex::process
