#pragma once
// The kj event loop with asynchronous I/O of one thread, shared by everything
// on that thread that holds it and torn down when the last holder lets go.
// Single-threaded: make, copy and drop its handles on its own thread.

#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/garbage_collector.hpp"
#include "utils/kj/io_provider.hpp"

#include <kj/async-io.h>
#include <kj/refcount.h>

namespace orvex::kj_asio {

class ThreadLocalExecutionContext : public kj::Refcounted, public IoProvider {
 public:
  ThreadLocalExecutionContext();
  ~ThreadLocalExecutionContext() noexcept override;

  kj::Network& getNetwork() override;
  kj::Timer& getTimer() override;
  kj::WaitScope& getWaitScope();
  // Holds objects of this loop that other threads still read; lives as long
  // as the loop, so what it holds outlives the connection that made it.
  GarbageCollector& garbageCollector() { return *collector_; }

 private:
  DestructorCatcher<kj::AsyncIoContext> io_;
  // Goes before the loop: its tasks are destroyed while the loop exists.
  DestructorCatcher<GarbageCollector> collector_;
};

// The calling thread's context; the first call (or the first after the last
// holder let go) creates the thread's event loop.
kj::Own<ThreadLocalExecutionContext> getThreadLocalExecutionContext();

// The collector of the calling thread's event loop. Throws OXException when
// the thread runs no loop made by getThreadLocalExecutionContext.
GarbageCollector& loopGarbageCollector();

}  // namespace orvex::kj_asio
