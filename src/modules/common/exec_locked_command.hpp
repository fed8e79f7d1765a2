#pragma once
// A command that a client thread hands to the module thread and waits for,
// a bounded time. The client holds the command's mutex from posting to the
// end of its wait (released while it sleeps); the module thread holds it
// while it runs the command.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace orvex {

template <class... Args>
class ExecLockedCommand {
 public:
  // `afterWait` runs on the client after every wait, before the command's own
  // failure is looked at; it may throw.
  explicit ExecLockedCommand(std::string name, std::function<void()> afterWait = {})
      : name_(std::move(name)), afterWait_(std::move(afterWait)) {}

  const std::string& name() const noexcept { return name_; }
  bool pending() const noexcept { return pending_; }

  // Posts the command and waits until the module thread has run it or
  // `timeout` has passed; whether it ran. Rethrows the failure of its work.
  // A command that has not run by then is withdrawn: the module thread would
  // otherwise run it later, after its caller was told it failed, with
  // arguments that may point at what the caller has since left.
  bool post(std::chrono::nanoseconds timeout, Args... args) {
    return postAndWake(timeout, {}, std::move(args)...);
  }
  // The same; `wake` runs once the command is pending, so that a module
  // thread at rest takes it at once.
  bool postAndWake(std::chrono::nanoseconds timeout, const std::function<void()>& wake, Args... args) {
    std::unique_lock<std::mutex> lock(mutex_);
    argument_ = std::tuple<Args...>(std::move(args)...);
    error_ = nullptr;
    pending_ = true;
    if (wake) wake();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool complete = done_.wait_until(lock, deadline, [this] { return !pending_; });
    if (!complete) {
      pending_ = false;
      argument_ = std::tuple<Args...>();
    }
    if (afterWait_) afterWait_();
    if (error_) std::rethrow_exception(error_);
    return complete;
  }

  // Module thread: runs `work` with the stored arguments when the command is
  // pending. A failure of the standard family goes to the waiting client;
  // any other leaves the command pending and passes on.
  template <class Work>
  void runIfPending(Work&& work) {
    if (!pending_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!pending_) return;
    try {
      std::apply(std::forward<Work>(work), argument_);
    } catch (const std::exception&) {
      error_ = std::current_exception();
    }
    pending_ = false;
    done_.notify_one();
  }

 private:
  const std::string name_;
  const std::function<void()> afterWait_;
  std::tuple<Args...> argument_;
  std::exception_ptr error_;
  std::atomic<bool> pending_{false};
  std::condition_variable done_;
  std::mutex mutex_;
};

}  // namespace orvex
