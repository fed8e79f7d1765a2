#include "utils/kj/thread_local_execution_context.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex::kj_asio {

using logging::Severity;

namespace {
// Not owning: names the live context of this thread, if any.
thread_local ThreadLocalExecutionContext* currentContext = nullptr;
}  // namespace

ThreadLocalExecutionContext::ThreadLocalExecutionContext() : io_(kj::setupAsyncIo()) {}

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
