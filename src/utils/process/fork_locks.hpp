#pragma once
// The process-wide locks of the library across fork(). A child has only the
// thread that forked: a lock that another thread of the parent held at the
// fork stays held in the child for ever (a child saving HDF5 beside a parent
// that saved hung so, and then hung in its exit for its saver). So every
// process-wide lock is registered here, once, when the library is loaded;
// the fork's prepare handler takes them all in one fixed order (by `ForkLockOrder`,
// then by registration), the parent releases them in the reverse order, and
// the child makes them anew, unheld: its copies are whole, and no lock of
// its own is held by a thread it does not have.
//
// A registered lock is never destroyed: the table keeps its address for the
// rest of the process, and calls that other threads make while the process
// exits may still take it.

#include <mutex>
#include <new>
#include <shared_mutex>

namespace orvex::process {

// Outer locks first: a lock that is taken while another is held comes after
// that one. None of the library's process-wide locks is taken while one of
// another kind is held but for the building of regular expressions' (the
// sweeper builds its patterns under its cache's lock), which comes after
// the others, and the log's, which any holder may reach by logging: they
// come last, the log state's (held while a start changes the
// sinks) before the use of the logging core's (logging/log_core.hpp), which
// a sink may hold while it logs and so reaches the throttle's and the log
// folder's.
enum class ForkLockOrder {
  handleTable,
  moduleRegistry,
  parserState,
  sweeperPatterns,
  mdsTimeStamps,
  echoRandom,
  hdf5Library,
  fftwPlanner,
  eventLoops,
  regexBuild,
  logState,
  logCore,
  logThrottle,
  logFolder,
};

// What the fork's handlers do with one registered object.
struct ForkHeldLock {
  void* object;
  void (*hold)(void*);
  void (*release)(void*);
  void (*remake)(void*);
};

// Registers `lock` (called once per object, when it is made). Never throws:
// the table's room is reserved at load for every lock the library has.
void registerForkLock(ForkLockOrder order, const ForkHeldLock& lock) noexcept;

// Registers a standard mutex or reader-writer lock: held with lock(),
// released with unlock(), made anew in the child.
template <class Mutex>
Mutex& forkSafe(ForkLockOrder order, Mutex& mutex) noexcept {
  registerForkLock(order, ForkHeldLock{
                              &mutex,
                              [](void* m) { static_cast<Mutex*>(m)->lock(); },
                              [](void* m) { static_cast<Mutex*>(m)->unlock(); },
                              [](void* m) { new (m) Mutex; },
                          });
  return mutex;
}

// A new mutex, registered, never destroyed.
inline std::mutex& makeForkSafeMutex(ForkLockOrder order) { return forkSafe(order, *new std::mutex); }

}  // namespace orvex::process
