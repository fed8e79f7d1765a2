#pragma once
// Executors say on which kj event loop, and on which thread, the work of one
// connection runs. A thread-local executor runs it on the event loop of the
// thread that made it (created on first use, shared by everything on that
// thread); a dedicated-thread executor runs it on a KjIoContextThread, to
// which the calling thread hands the work and then waits or receives a
// promise. Callers hold an AnyExecutor, made by makeExecutor.

#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/io_provider.hpp"
#include "utils/kj/kj_io_context_thread.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <kj/async.h>
#include <kj/function.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvex::kj_asio {

enum class AsyncBehavior : int32_t {
  defer = 0,      // executeAsync runs the work on a later turn of the loop
  immediate = 1,  // executeAsync runs the work inside the call
};

class ExecutorOptions {
 public:
  ExecutorOptions(AsyncBehavior behavior) : options_(behavior) {}
  ExecutorOptions(KjIoContextThreadHandle thread) : options_(std::move(thread)) {}
  const std::variant<AsyncBehavior, KjIoContextThreadHandle>& get() const { return options_; }

 private:
  std::variant<AsyncBehavior, KjIoContextThreadHandle> options_;
};

namespace detail {

class TypeErasedExecutor {
 public:
  virtual std::unique_ptr<TypeErasedExecutor> clone() const = 0;
  virtual ~TypeErasedExecutor() = default;
  // Runs the function to its end; its exception reaches the caller.
  virtual void execute(kj::Function<void()> f) = 0;
  // Reports the function's outcome inside the result, never by throwing.
  virtual Hopefully<void> executeAsync(kj::Function<void()> f) = 0;
  // Runs the function and waits until the promise it returned settles.
  virtual void executeWaiting(kj::Function<kj::Promise<void>()> f) = 0;
  virtual IoProvider& ioProvider() = 0;
  virtual AsyncBehavior asyncBehavior() const = 0;
};

template <class Executor>
class TypeErasedExecutorImpl final : public TypeErasedExecutor {
 public:
  explicit TypeErasedExecutorImpl(Executor executor) : executor_(std::move(executor)) {}
  // kj handles may declare throwing destructors; the interface promises none.
  ~TypeErasedExecutorImpl() noexcept override {}
  std::unique_ptr<TypeErasedExecutor> clone() const override {
    return std::make_unique<TypeErasedExecutorImpl>(executor_);
  }
  void execute(kj::Function<void()> f) override { executor_.execute(kj::mv(f)); }
  Hopefully<void> executeAsync(kj::Function<void()> f) override { return executor_.executeAsync(kj::mv(f)); }
  void executeWaiting(kj::Function<kj::Promise<void>()> f) override { executor_.executeWaiting(kj::mv(f)); }
  IoProvider& ioProvider() override { return executor_.ioProvider(); }
  AsyncBehavior asyncBehavior() const override { return executor_.asyncBehavior(); }

 private:
  Executor executor_;
};

template <class T>
struct IsKjPromise : std::false_type {};
template <class T>
struct IsKjPromise<kj::Promise<T>> : std::true_type {};

// Runs f and reports its outcome as a value.
ExceptionOr<void> runCaptured(kj::Function<void()>& f) noexcept;

}  // namespace detail

// Bound to the thread that made it; copies share that thread's context.
template <AsyncBehavior Behavior>
class ThreadLocalExecutor {
 public:
  ThreadLocalExecutor() : context_(getThreadLocalExecutionContext()) {}
  // The count is not atomic: copies stay on the creating thread.
  ThreadLocalExecutor(const ThreadLocalExecutor& other)
      : context_(kj::addRef(const_cast<ThreadLocalExecutionContext&>(**other.context_))) {}
  ThreadLocalExecutor(ThreadLocalExecutor&&) = default;

  void execute(kj::Function<void()> f) { f(); }
  void executeWaiting(kj::Function<kj::Promise<void>()> f) { f().wait((*context_)->getWaitScope()); }
  Hopefully<void> executeAsync(kj::Function<void()> f) {
    if constexpr (Behavior == AsyncBehavior::immediate) {
      return Hopefully<void>(detail::runCaptured(f));
    } else {
      return Hopefully<void>(kj::evalLater([f = kj::mv(f)]() mutable { return detail::runCaptured(f); }));
    }
  }
  IoProvider& ioProvider() { return **context_; }
  AsyncBehavior asyncBehavior() const { return Behavior; }

 private:
  DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context_;
};

// Usable from any thread; copies share the thread.
class DedicatedThreadExecutor {
 public:
  explicit DedicatedThreadExecutor(KjIoContextThreadHandle thread) : thread_(std::move(thread)) {}

  // The function's exception comes back as a kj::Exception. Work handed to
  // a thread whose loop has ended fails with ApiConnectionException.
  void execute(kj::Function<void()> f);
  void executeWaiting(kj::Function<kj::Promise<void>()> f);
  // The promise belongs to the calling thread's event loop.
  Hopefully<void> executeAsync(kj::Function<void()> f);
  IoProvider& ioProvider() { return **thread_; }
  AsyncBehavior asyncBehavior() const { return AsyncBehavior::defer; }

 private:
  template <class F>
  void runSync(void* handoff, F&& f);

  KjIoContextThreadHandle thread_;
};

class AnyExecutor {
 public:
  explicit AnyExecutor(std::unique_ptr<detail::TypeErasedExecutor> impl) : impl_(std::move(impl)) {}
  AnyExecutor(const AnyExecutor& other) : impl_(other.impl_->clone()) {}
  AnyExecutor& operator=(const AnyExecutor& other) {
    impl_ = other.impl_->clone();
    return *this;
  }
  AnyExecutor(AnyExecutor&&) = default;
  AnyExecutor& operator=(AnyExecutor&&) = default;

  // Blocks until f has run (and, when f returns a kj promise, until that
  // promise has settled) and returns its value.
  template <class F>
  auto execute(F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (detail::IsKjPromise<R>::value) {
      using V = kj::_::UnwrapPromise<R>;
      if constexpr (std::is_void_v<V>) {
        impl_->executeWaiting([&f]() -> kj::Promise<void> { return f(); });
      } else {
        std::optional<V> slot;
        impl_->executeWaiting([&f, &slot]() -> kj::Promise<void> {
          return f().then([&slot](V&& value) { slot.emplace(kj::mv(value)); });
        });
        return std::move(*slot);
      }
    } else if constexpr (std::is_void_v<R>) {
      impl_->execute([&f]() { f(); });
    } else {
      std::optional<R> slot;
      impl_->execute([&f, &slot]() { slot.emplace(f()); });
      return std::move(*slot);
    }
  }

  // f's value, or what it threw, comes back inside the result.
  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  Hopefully<R> executeAsync(F&& f) {
    if constexpr (std::is_void_v<R>) {
      return impl_->executeAsync([f = std::forward<F>(f)]() mutable { f(); });
    } else {
      auto slot = std::make_unique<std::optional<R>>();
      auto* target = slot.get();
      auto done = impl_->executeAsync([f = std::forward<F>(f), target]() mutable { target->emplace(f()); });
      return Hopefully<R>(kj::mv(done)
                              .takePromise()
                              .then([target](ExceptionOr<void>&& result) -> ExceptionOr<R> {
                                if (result.hasException())
                                  return ExceptionOr<R>(detail::heldException(result));
                                return ExceptionOr<R>(std::move(**target));
                              })
                              .attach(kj::mv(slot)));
    }
  }

  IoProvider& ioProvider() { return impl_->ioProvider(); }
  AsyncBehavior asyncBehavior() const { return impl_->asyncBehavior(); }

 private:
  std::unique_ptr<detail::TypeErasedExecutor> impl_;
};

// Thread-local executors are bound to the calling thread.
AnyExecutor makeExecutor(ExecutorOptions options);

}  // namespace orvex::kj_asio
