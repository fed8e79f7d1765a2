#include "threading/runner.hpp"

#include "logging/logging.hpp"
#include "threading/deadline.hpp"
#include "threading/exception_handler.hpp"
#include "threading/join_timeout_exception.hpp"
#include "threading/runnable.hpp"
#include "threading/this_thread.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <exception>
#include <sstream>

namespace orvex::threading::detail {

namespace {

std::shared_future<void> readyFuture() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future().share();
}

}  // namespace

Runner::Runner(std::weak_ptr<Runnable> owner, std::string name, uint64_t joinTimeoutMs,
               std::shared_ptr<ExceptionHandler> handler)
    : owner_(std::move(owner)),
      name_(std::move(name)),
      joinTimeoutMs_(joinTimeoutMs),
      handler_(std::move(handler)),
      loopReturn_(readyFuture()) {}

Runner::~Runner() {
  stop_ = true;
  try {
    join();
  } catch (...) {
    detachThread();
  }
  // The last owner can be the loop thread itself, which cannot join itself.
  if (onLoopThread()) detachThread();
}

void Runner::start() {
  if (running()) return;
  stop_ = false;
  std::unique_lock<std::shared_mutex> startLock(startMutex_);
  if (running()) return;  // a concurrent start got here first
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
  }
  std::packaged_task<void()> task([this] { loop(); });
  std::shared_future<void> loopReturn = task.get_future().share();
  // The thread's callable, not the task (whose state the future keeps),
  // holds the Runner: it is released when the thread finishes.
  std::thread thread([self = shared_from_this(), task = std::move(task)]() mutable { task(); });
  loopThreadId_ = thread.native_handle();
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    thread_ = std::move(thread);
  }
  // Only now: a failed thread creation must leave the Runner idle.
  std::lock_guard<std::mutex> lock(returnMutex_);
  loopReturn_ = std::move(loopReturn);
}

bool Runner::running() const {
  return loopReturn().wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void Runner::stopAndJoin() {
  stop_ = true;
  join();
}

void Runner::join() {
  std::shared_lock<std::shared_mutex> startLock(startMutex_);
  if (onLoopThread()) return;
  waitLoopReturn(loopReturn());
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) thread_.join();
}

bool Runner::onLoopThread() const noexcept { return loopThreadId_.load() == pthread_self(); }

std::shared_future<void> Runner::loopReturn() const {
  std::lock_guard<std::mutex> lock(returnMutex_);
  return loopReturn_;
}

void Runner::waitLoopReturn(const std::shared_future<void>& loopReturn) const {
  if (loopReturn.wait_until(deadlineAfter(joinTimeoutMs_)) == std::future_status::ready) return;
  std::ostringstream message;
  message << "Joining loop thread timed out for ";
  if (!name_.empty()) message << "runner " << name_ << " with ";
  message << "thread id 0x" << std::hex << static_cast<uint64_t>(loopThreadId_.load()) << ".";
  OX_THROW(JoinTimeoutException(message.str()));
}

void Runner::detachThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) thread_.detach();
}

void Runner::loop() {
  try {
    logging::setThreadName(name_);
    setOsThreadName(name_);
  } catch (...) {
  }
  std::shared_ptr<Runnable> owner = owner_.lock();
  if (!owner) return;
  loopThreadId_ = pthread_self();
  std::exception_ptr failure;
  try {
    try {
      owner->onStart();
      for (;;) {
        if (stop_) {
          owner->onStop();
          break;
        }
        owner->run();
        // Everybody else let the Runnable go: nobody could stop it any more.
        if (owner.use_count() == 1) stop_ = true;
      }
    } catch (const OXException&) {
      owner->translateRethrow(std::current_exception());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Handed on only once the handler above has ended, so that this thread
  // keeps no reference to the exception: whoever takes it frees it. Freed
  // here after the taker had read it, the two threads would meet only in
  // the run time's reference count, which ThreadSanitizer cannot see.
  if (failure) {
    threw_ = true;
    bool stopped = true;
    try {
      owner->stop();
    } catch (...) {
      stopped = false;
    }
    if (stopped) {
      try {
        handler_->handle(std::move(failure));
      } catch (...) {
      }
    }
  }
  // May destroy the Runnable here, on its own loop thread.
  owner.reset();
}

}  // namespace orvex::threading::detail
