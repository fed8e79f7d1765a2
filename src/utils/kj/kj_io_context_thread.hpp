#pragma once
// A named worker thread that owns a kj event loop with asynchronous I/O and
// runs it until told to stop. Other threads hand it work through the loop's
// kj::Executor, blocking or as a promise on their own loop (see the
// DedicatedThreadExecutor). The loop publishes its executor once it runs;
// a loop that cannot start, or that ends by a failure, publishes that
// failure instead, so nobody waits for a loop that is gone.
//
// Always owned through the handle that makeKjIoContextThread returns: the
// last handle stops and joins the thread.

#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"
#include "threading/runnable_owner.hpp"
#include "threading/std_fulfiller.hpp"
#include "utils/kj/any_movable.hpp"
#include "utils/kj/cross_thread_value.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/io_provider.hpp"
#include "utils/kj/thread_local_execution_context.hpp"
#include "utils/result/exception_or.hpp"

#include <kj/async.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvex::kj_asio {

class KjIoContextThread : public threading::Runnable, public IoProvider {
 public:
  static constexpr uint64_t kJoinTimeoutMs = 10000;

  // What the loop publishes about itself.
  struct ContextInterface {
    ContextInterface(kj::Own<const kj::Executor> executor, IoProvider& ioProvider)
        : executor(kj::mv(executor)), ioProvider(&ioProvider) {}
    ContextInterface(const ContextInterface& other)
        : executor(other.executor->addRef()), ioProvider(other.ioProvider) {}
    ContextInterface(ContextInterface&&) = default;
    ContextInterface& operator=(const ContextInterface& other) {
      executor = other.executor->addRef();
      ioProvider = other.ioProvider;
      return *this;
    }
    ContextInterface& operator=(ContextInterface&&) = default;

    kj::Own<const kj::Executor> executor;
    // Valid while the loop runs.
    IoProvider* ioProvider;
  };

  // What one run of the loop owns.
  class ExecutionContext : public IoProvider {
   public:
    explicit ExecutionContext(kj::Own<ThreadLocalExecutionContext> context);
    ~ExecutionContext() noexcept override;
    kj::Network& getNetwork() override;
    kj::Timer& getTimer() override;
    // Runs the loop until `task` settles; the failure that rejected it, if any.
    std::optional<kj::Exception> run();
    void setTask(kj::Promise<void> task);

   private:
    DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context_;
    std::optional<DestructorCatcher<kj::Promise<void>>> task_;
  };

  KjIoContextThread(std::string name, std::shared_ptr<threading::ExceptionHandler> handler,
                    bool propagateLaunchFailure);
  ~KjIoContextThread() noexcept override;

  // Blocks until the loop has published its context; rethrows the failure
  // published instead (an ApiConnectionException), on every call.
  const ContextInterface& getContext();

  // Whether the loop has ended by a failure; work handed to it then fails.
  bool failed() const;

  // f runs on the loop thread; the promise belongs to the calling thread's
  // loop, which must not outlive this object. A loop that failed rejects it.
  template <class F>
  auto executeAsync(F&& f) {
    return context_.promise().then([f = std::forward<F>(f)](const ContextInterface* context) mutable {
      return context->executor->executeAsync(kj::mv(f));
    });
  }

  void stop() override;
  void join() override;

  // On the loop thread only, once the context is published.
  kj::Network& getNetwork() override;
  kj::Timer& getTimer() override;

  // Work to start on the loop before it publishes its context; what it
  // resolves to is kept until the stop request.
  virtual kj::Promise<AnyMovable> launchProcess(IoProvider& io);

 protected:
  void run() override;
  void onStop() override;

 private:
  kj::Promise<AnyMovable> doLaunchProcess(IoProvider& io);
  std::unique_ptr<ExecutionContext> makeExecutionContext();
  // Makes the failure known to every waiter, present and future.
  void publishFailure(const kj::Exception& failure);

  const bool propagateLaunchFailure_;
  // Written once on the loop thread before context_ names it; lives as long
  // as the thread object, which the callers' handles keep.
  std::optional<ContextInterface> publishedContext_;
  CrossThreadValue<const ContextInterface*> context_;
  std::future<threading::StdFulfiller<ContextInterface>::Result> published_;
  std::optional<utils::ts::ExceptionOr<ContextInterface>> cachedContext_;
  std::mutex cacheMutex_;
  std::shared_ptr<threading::StdFulfiller<ContextInterface>> fulfiller_;
  std::mutex fulfillerMutex_;
  CrossThreadValue<void> stopRequested_;
  std::atomic<bool> failed_{false};
};

using KjIoContextThreadHandle = std::shared_ptr<threading::RunnableOwner<KjIoContextThread>>;

// Starts `thread` and returns its handle once the loop has published its
// context; rethrows the failure the loop published instead.
KjIoContextThreadHandle startKjIoContextThread(std::shared_ptr<KjIoContextThread> thread);

KjIoContextThreadHandle makeKjIoContextThread(std::string name,
                                              std::shared_ptr<threading::ExceptionHandler> handler);

// Logs what escaped an event-loop thread at fatal. The thread has ended by
// then; the host process lives on, and work handed to that thread fails.
class KjTerminatingExceptionHandler : public threading::ExceptionHandler {
 public:
  void handle(std::exception_ptr e) override;
};

// The process-wide instance.
std::shared_ptr<threading::ExceptionHandler> terminatingExceptionHandler();

}  // namespace orvex::kj_asio
