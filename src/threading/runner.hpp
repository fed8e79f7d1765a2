#pragma once
// The loop thread of one Runnable. Created by Runnable::start and owned by
// its Runnable; everyone else keeps weak pointers. The loop thread itself
// also holds a shared pointer to its Runner until the thread's function has
// returned, so that a Runnable whose join timed out can be destroyed without
// pulling the Runner out from under a loop that is still running.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace orvex::threading {

class Runnable;
class ExceptionHandler;

namespace detail {

class Runner : public std::enable_shared_from_this<Runner> {
 public:
  // Must be owned by a std::shared_ptr before start().
  Runner(std::weak_ptr<Runnable> owner, std::string name, uint64_t joinTimeoutMs,
         std::shared_ptr<ExceptionHandler> handler);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts the loop thread unless the loop is running; joins the thread of an
  // earlier run first. Throws std::system_error when no thread can be made.
  void start();
  // Whether the loop has not yet returned.
  bool running() const;
  bool threw() const noexcept { return threw_; }
  bool stopRequested() const noexcept { return stop_; }
  // The loop ends after its current step.
  void requestStop() noexcept { stop_ = true; }
  void stopAndJoin();
  // Waits at most the join time-out for the loop to return (else throws
  // JoinTimeoutException), then joins the thread. Returns at once on the
  // loop thread itself.
  void join();
  bool onLoopThread() const noexcept;
  // The thread goes on without being joined.
  void detachThread();
  // The Runnable whose loop this is, while it lives.
  std::shared_ptr<Runnable> owner() const noexcept { return owner_.lock(); }

 private:
  void loop();
  void waitLoopReturn(const std::shared_future<void>& loopReturn) const;
  std::shared_future<void> loopReturn() const;

  const std::weak_ptr<Runnable> owner_;
  const std::string name_;
  const uint64_t joinTimeoutMs_;
  const std::shared_ptr<ExceptionHandler> handler_;
  std::thread thread_;
  std::mutex threadMutex_;
  std::atomic<pthread_t> loopThreadId_{0};
  mutable std::mutex returnMutex_;
  std::shared_future<void> loopReturn_;
  std::shared_mutex startMutex_;
  std::atomic<bool> threw_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace detail
}  // namespace orvex::threading
