#pragma once
// The kj event loop with asynchronous I/O of one thread, shared by everything
// on that thread that holds it and torn down when the last holder lets go.
// Single-threaded: make, copy and drop its handles on its own thread.

#include "utils/kj/destructor_catcher.hpp"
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

 private:
  DestructorCatcher<kj::AsyncIoContext> io_;
};

// The calling thread's context; the first call (or the first after the last
// holder let go) creates the thread's event loop.
kj::Own<ThreadLocalExecutionContext> getThreadLocalExecutionContext();

}  // namespace orvex::kj_asio
