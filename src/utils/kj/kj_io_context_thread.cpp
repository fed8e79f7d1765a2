#include "utils/kj/kj_io_context_thread.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/kj_exceptions.hpp"

#include <kj/debug.h>

namespace orvex::kj_asio {

using logging::Severity;

namespace {

std::exception_ptr connectionFailure(const std::string& text) {
  try {
    OX_THROW(ApiConnectionException(text));
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

KjIoContextThread::ExecutionContext::ExecutionContext(kj::Own<ThreadLocalExecutionContext> context)
    : context_(kj::mv(context)) {}

KjIoContextThread::ExecutionContext::~ExecutionContext() noexcept {
  // The task refers to the loop: it goes first.
  task_.reset();
}

kj::Network& KjIoContextThread::ExecutionContext::getNetwork() { return (*context_)->getNetwork(); }

kj::Timer& KjIoContextThread::ExecutionContext::getTimer() { return (*context_)->getTimer(); }

void KjIoContextThread::ExecutionContext::setTask(kj::Promise<void> task) { task_.emplace(kj::mv(task)); }

std::optional<kj::Exception> KjIoContextThread::ExecutionContext::run() {
  KJ_IF_MAYBE (failure, kj::runCatchingExceptions([&]() { (*task_)->wait((*context_)->getWaitScope()); })) {
    return kj::mv(*failure);
  }
  return std::nullopt;
}

KjIoContextThread::KjIoContextThread(std::string name, std::shared_ptr<threading::ExceptionHandler> handler,
                                     bool propagateLaunchFailure)
    : Runnable(std::move(name), std::move(handler), kJoinTimeoutMs),
      propagateLaunchFailure_(propagateLaunchFailure),
      fulfiller_(std::make_shared<threading::StdFulfiller<ContextInterface>>()) {
  published_ = fulfiller_->future();
}

KjIoContextThread::~KjIoContextThread() noexcept {}

const KjIoContextThread::ContextInterface& KjIoContextThread::getContext() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (!cachedContext_) cachedContext_.emplace(std::move(*published_.get()));
  return cachedContext_->unwrap();
}

bool KjIoContextThread::failed() const { return failed_; }

void KjIoContextThread::stop() {
  Runnable::stop();
  stopRequested_.set();
}

void KjIoContextThread::join() {
  Runnable::stop();
  stopRequested_.set();
  Runnable::join();
}

kj::Network& KjIoContextThread::getNetwork() { return getContext().ioProvider->getNetwork(); }

kj::Timer& KjIoContextThread::getTimer() { return getContext().ioProvider->getTimer(); }

kj::Promise<AnyMovable> KjIoContextThread::launchProcess(IoProvider&) { return AnyMovable(); }

kj::Promise<AnyMovable> KjIoContextThread::doLaunchProcess(IoProvider& io) {
  return launchProcess(io)
      .then(
          [this, &io](AnyMovable&& launched) {
            publishedContext_.emplace(kj::getCurrentThreadExecutor().addRef(), io);
            const ContextInterface* published = &*publishedContext_;
            context_.set(published);
            std::lock_guard<std::mutex> lock(fulfillerMutex_);
            if (fulfiller_) {
              fulfiller_->fulfill(ContextInterface(kj::getCurrentThreadExecutor().addRef(), io));
              fulfiller_.reset();
            }
            return kj::mv(launched);
          },
          [this](kj::Exception&& failure) -> AnyMovable {
            publishFailure(failure);
            kj::throwFatalException(kj::mv(failure));
          })
      .eagerlyEvaluate(nullptr);
}

std::unique_ptr<KjIoContextThread::ExecutionContext> KjIoContextThread::makeExecutionContext() {
  auto context = std::make_unique<ExecutionContext>(getThreadLocalExecutionContext());
  auto launch = doLaunchProcess(*context);
  if (!propagateLaunchFailure_) {
    launch = launch.catch_([](kj::Exception&& failure) {
      OX_LOG(Severity::debug)
          << "Process launch failed. Exception won't be propagated in this thread. Failure description: "
          << kjDescription(failure);
      return AnyMovable();
    });
  }
  auto stop = stopRequested_.promise();
  context->setTask(launch.then([stop = kj::mv(stop)](AnyMovable&& launched) mutable {
    return kj::mv(stop).attach(kj::mv(launched));
  }));
  return context;
}

void KjIoContextThread::run() {
  std::optional<kj::Exception> failure;
  try {
    auto context = makeExecutionContext();
    if (auto f = context->run()) failure.emplace(kj::mv(*f));
  } catch (...) {
    // The loop could not be built or torn down: nobody may wait for it.
    publishFailure(toKjException(std::current_exception()));
    throw;
  }
  if (failure) {
    publishFailure(*failure);
    OX_THROW(OXException(kjDescription(*failure)));
  }
}

void KjIoContextThread::onStop() {
  // A stop before the loop ever ran: the creating thread still waits.
  {
    std::lock_guard<std::mutex> lock(fulfillerMutex_);
    if (!fulfiller_) return;
  }
  publishFailure(KJ_EXCEPTION(DISCONNECTED, "The event-loop thread was stopped before it started."));
}

void KjIoContextThread::publishFailure(const kj::Exception& failure) {
  std::lock_guard<std::mutex> lock(fulfillerMutex_);
  if (!fulfiller_) {
    // Published already: the loop that served it is gone now.
    if (!failed_.exchange(true)) context_.setException(kj::cp(failure));
    return;
  }
  failed_ = true;
  context_.setException(kj::cp(failure));
  fulfiller_->reject(
      connectionFailure("The event-loop thread " + name() + " failed: " + kjDescription(failure)));
  fulfiller_.reset();
}

KjIoContextThreadHandle startKjIoContextThread(std::shared_ptr<KjIoContextThread> thread) {
  auto handle = std::make_shared<threading::RunnableOwner<KjIoContextThread>>(thread);
  thread->start();
  thread->getContext();
  return handle;
}

KjIoContextThreadHandle makeKjIoContextThread(std::string name,
                                              std::shared_ptr<threading::ExceptionHandler> handler) {
  return startKjIoContextThread(
      std::make_shared<KjIoContextThread>(std::move(name), std::move(handler), true));
}

void KjTerminatingExceptionHandler::handle(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const kj::Exception& k) {
    OX_LOG(Severity::fatal) << "A fatal exception escaped from thread: " << kjDescription(k);
  } catch (...) {
    OX_LOG(Severity::fatal) << "A fatal, unknown, exception escaped from thread.";
  }
}

std::shared_ptr<threading::ExceptionHandler> terminatingExceptionHandler() {
  // Never destroyed: the library's threads may still take it as the process exits.
  static const auto* instance = new const std::shared_ptr<threading::ExceptionHandler>(
      std::make_shared<KjTerminatingExceptionHandler>());
  return *instance;
}

}  // namespace orvex::kj_asio
