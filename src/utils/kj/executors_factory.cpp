/*
 * Runs functions on a dedicated event-loop thread, blocking or as a promise, and builds the
 * executor that the options select. The blocking calls share one path that turns a lost loop into
 * ApiConnectionException and lets other failures through. The asynchronous call brings failures
 * back as ExceptionOr values and draws the same distinction in its rejection handler.
 */
#include "utils/kj/executors_factory.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/kj_exceptions.hpp"
#include "utils/kj/tsan_handoff.hpp"

namespace orvex::kj_asio {

namespace detail {

// Captures whatever `f` throws as a value, because kj would carry a thrown exception between
// threads only as a kj::Exception and lose its C++ type.
ExceptionOr<void> runCaptured(kj::Function<void()>& f) noexcept {
  try {
    f();
    return ExceptionOr<void>();
  } catch (...) {
    return utils::ts::captureException();
  }
}

}  // namespace detail

namespace {

[[noreturn]] void throwLoopGone(const KjIoContextThread& thread, const std::string& reason) {
  OX_THROW(ApiConnectionException("The event-loop thread " + thread.name() + " no longer runs: " + reason));
}

// True when a failure of cross-thread work means that the loop is gone.
bool loopGone(KjIoContextThread& thread, const kj::Exception& e) {
  // DISCONNECTED alone is no proof: the work itself may fail that way while the loop still runs,
  // and that error must reach the caller unchanged.
  return thread.failed() || (e.getType() == kj::Exception::Type::DISCONNECTED && !thread.running());
}

}  // namespace

// `handoff` is released by the work on the loop thread once it has ended
// and acquired here once the call has returned (see tsan_handoff.hpp).
template <class F>
void DedicatedThreadExecutor::runSync(void* handoff, F&& f) {
  KjIoContextThread& thread = **thread_;
  const auto& context = thread.getContext();
  if (thread.failed()) throwLoopGone(thread, "it failed");
  try {
    tsan::WaitingCaller waiting(handoff);
    context.executor->executeSync(std::forward<F>(f));
  } catch (const kj::Exception& e) {
    if (loopGone(thread, e)) throwLoopGone(thread, kjDescription(e));
    throw;
  }
}

void DedicatedThreadExecutor::execute(kj::Function<void()> f) {
  char handoff = 0;
  runSync(&handoff, [&f, &handoff]() {
    // Deferred so that the release also happens when `f` throws.
    KJ_DEFER(tsan::releaseHandoff(&handoff));
    f();
  });
}

void DedicatedThreadExecutor::executeWaiting(kj::Function<kj::Promise<void>()> f) {
  char handoff = 0;
  runSync(&handoff, [&f, &handoff]() {
    // `f` returns before its promise is done; attached to the promise, the release waits for the
    // end of the whole work.
    return f().attach(kj::defer([&handoff]() { tsan::releaseHandoff(&handoff); }));
  });
}

Hopefully<void> DedicatedThreadExecutor::executeAsync(kj::Function<void()> f) {
  KjIoContextThread& thread = **thread_;
  // The caller does not block here, so `f` moves into the work instead of being captured by
  // reference.
  auto work = thread.executeAsync([f = kj::mv(f)]() mutable { return detail::runCaptured(f); });
  // Failures of `f` arrive as values, so this handler deals with those of the cross-thread call
  // itself.
  return Hopefully<void>(work.catch_([handle = thread_](kj::Exception&& e) -> kj::Promise<ExceptionOr<void>> {
                               KjIoContextThread& thread = **handle;
                               if (!loopGone(thread, e)) return kj::mv(e);
                               try {
                                 // Thrown and caught at once to obtain an exception_ptr; returned
                                 // as a value, the error keeps its type, which a kj rejection
                                 // would not preserve.
                                 throwLoopGone(thread, kjDescription(e));
                               } catch (...) {
                                 return ExceptionOr<void>(std::current_exception());
                               }
                             })
                             .attach(KjIoContextThreadHandle(thread_)));
}

AnyExecutor makeExecutor(ExecutorOptions options) {
  return std::visit(
      [](auto&& option) -> AnyExecutor {
        using O = std::decay_t<decltype(option)>;
        if constexpr (std::is_same_v<O, AsyncBehavior>) {
          switch (option) {
            case AsyncBehavior::defer:
              return AnyExecutor(
                  std::make_unique<detail::TypeErasedExecutorImpl<ThreadLocalExecutor<AsyncBehavior::defer>>>(
                      ThreadLocalExecutor<AsyncBehavior::defer>()));
            case AsyncBehavior::immediate:
              return AnyExecutor(
                  std::make_unique<
                      detail::TypeErasedExecutorImpl<ThreadLocalExecutor<AsyncBehavior::immediate>>>(
                      ThreadLocalExecutor<AsyncBehavior::immediate>()));
          }
          // Reached only by a value outside the two cases above, since both return.
          OX_THROW(OXException("Unrecognized async behavior option"));
        } else {
          return AnyExecutor(std::make_unique<detail::TypeErasedExecutorImpl<DedicatedThreadExecutor>>(
              DedicatedThreadExecutor(option)));
        }
      },
      options.get());
}

}  // namespace orvex::kj_asio
