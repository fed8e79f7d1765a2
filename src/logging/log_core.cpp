#include "logging/log_core.hpp"

#include "utils/process/fork_locks.hpp"

#include <pthread.h>

#include <new>

namespace orvex::logging::detail {
namespace {

// Prefers the writer: once the fork's prepare handler waits for it, new
// uses wait behind it, so threads that log without pause cannot hold the
// fork off. A thread never takes it twice (see `depth`), which a lock that
// prefers the writer could not bear.
struct CoreLock {
  CoreLock() noexcept { make(); }
  void make() noexcept {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  pthread_rwlock_t lock;
};

// Never destroyed: threads log while the process exits.
CoreLock& coreLock() {
  static CoreLock* made = [] {
    auto* made = new CoreLock;
    process::registerForkLock(process::ForkLockOrder::logCore,
                              process::ForkHeldLock{
                                  made,
                                  [](void* l) { pthread_rwlock_wrlock(&static_cast<CoreLock*>(l)->lock); },
                                  [](void* l) { pthread_rwlock_unlock(&static_cast<CoreLock*>(l)->lock); },
                                  [](void* l) { static_cast<CoreLock*>(l)->make(); },
                              });
    return made;
  }();
  return *made;
}

[[maybe_unused]] const CoreLock& coreLockAtLoad = coreLock();

// The uses that the calling thread has open.
thread_local unsigned depth = 0;

}  // namespace

LogCoreUse::LogCoreUse() noexcept : held_(depth++ == 0) {
  if (held_) pthread_rwlock_rdlock(&coreLock().lock);
}

LogCoreUse::~LogCoreUse() {
  --depth;
  if (held_) pthread_rwlock_unlock(&coreLock().lock);
}

}  // namespace orvex::logging::detail
