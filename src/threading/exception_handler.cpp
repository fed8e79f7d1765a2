/*
 * Hands exceptions from failing threads to another thread through a bounded queue, with one mutex
 * guarding the queue and the closed flag.
 */
#include "threading/exception_handler.hpp"

namespace orvex::threading {

ExceptionCarrier::ExceptionCarrier(uint64_t capacity) : capacity_(capacity) {}

void ExceptionCarrier::handle(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_ && queue_.size() < capacity_) queue_.push_back(std::move(e));
}

void ExceptionCarrier::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void ExceptionCarrier::reset() {
  // Declared before the lock and so destroyed after it is released: the exceptions' destructors
  // run without the mutex held.
  std::deque<std::exception_ptr> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
  dropped.swap(queue_);
}

std::exception_ptr ExceptionCarrier::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return nullptr;
  std::exception_ptr e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

void ExceptionCarrier::rethrowIfAny() {
  // pop() has released the mutex before the throw.
  if (std::exception_ptr e = pop()) std::rethrow_exception(e);
}

}  // namespace orvex::threading
