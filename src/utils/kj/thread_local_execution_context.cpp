#include "utils/kj/thread_local_execution_context.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/process/fork_locks.hpp"

#include <mutex>

namespace orvex::kj_asio {

using logging::Severity;

namespace {
// Not owning: names the live context of this thread, if any.
thread_local ThreadLocalExecutionContext* currentContext = nullptr;

// The first event loop of a process fills kj's tables of address ranges,
// function-local statics behind the compiler's guards. Those guards are
// sound, but ThreadSanitizer cannot see a guard's acquire inside the
// uninstrumented libkj, and took two threads that made their first loops at
// the same moment (two connections opened at once) for a race. One loop made
// at a time shows it the order; a loop is made once per thread, so the lock
// costs nothing that matters. A fork waits for the loop being made, so that
// a child that connects does not find the lock held for ever.
kj::AsyncIoContext makeAsyncIo() {
  static std::mutex& making = process::makeForkSafeMutex(process::ForkLockOrder::eventLoops);
  std::lock_guard<std::mutex> lock(making);
  return kj::setupAsyncIo();
}
}  // namespace

ThreadLocalExecutionContext::ThreadLocalExecutionContext() : io_(makeAsyncIo()) {}

ThreadLocalExecutionContext::~ThreadLocalExecutionContext() noexcept {
  if (currentContext == this) currentContext = nullptr;
}

kj::Network& ThreadLocalExecutionContext::getNetwork() { return io_->provider->getNetwork(); }

kj::Timer& ThreadLocalExecutionContext::getTimer() { return io_->provider->getTimer(); }

kj::WaitScope& ThreadLocalExecutionContext::getWaitScope() { return io_->waitScope; }

kj::Own<ThreadLocalExecutionContext> getThreadLocalExecutionContext() {
  if (currentContext != nullptr) {
    OX_LOG(Severity::trace) << "This thread already has a KJ context. Returning.";
    return kj::addRef(*currentContext);
  }
  OX_LOG(Severity::trace) << "No KJ context in this thread. One will be created";
  auto context = kj::refcounted<ThreadLocalExecutionContext>();
  currentContext = context.get();
  return context;
}

GarbageCollector& loopGarbageCollector() {
  if (currentContext == nullptr) OX_THROW(OXException("This thread runs no event loop of the library."));
  return currentContext->garbageCollector();
}

}  // namespace orvex::kj_asio
