/*
 * Passes trigger records between the module and its worker through two deques, each behind its own
 * mutex. A record goes in by the processing push, comes out by waitPop or timedPop, and returns
 * through the ready push to tryPop. After a stop both waiting pops answer `stopped` until reopen
 * is called.
 */
#include "modules/daq/meta_data_queues.hpp"

#include "logging/throttled_log.hpp"
#include "threading/deadline.hpp"

#include <utility>

namespace orvex::daq {

using logging::Severity;

void MetaDataProcessingQueue::push(TriggerMetaDataPtr entry, uint64_t capacity) {
  const uint64_t room = capacity == 0 ? 1 : capacity;
  // The dropped records are released after the lock, so that the worker does
  // not wait on their destruction.
  std::deque<TriggerMetaDataPtr> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves at most `room` - 1 entries, so that the append ends within the capacity: with 5
    // entries and a capacity of 3, three are dropped, two stay and the new one makes three.
    while (entries_.size() >= room) {
      dropped.push_back(std::move(entries_.front()));
      entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
  }
  cv_.notify_one();
  if (!dropped.empty()) {
    logging::ThrottledLog(Severity::warning, 5)
        << "Too many triggers accumulated on processing queue. Excessive triggers dropped.";
  }
}

PopResult MetaDataProcessingQueue::waitPop(TriggerMetaDataPtr& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return stopped_ || !entries_.empty(); });
  // Tested before the entries are touched: a record pushed onto a stopped queue is stored, but not
  // handed out before reopen.
  if (stopped_) return PopResult::stopped;
  out = std::move(entries_.front());
  entries_.pop_front();
  return PopResult::popped;
}

PopResult MetaDataProcessingQueue::timedPop(TriggerMetaDataPtr& out, uint64_t timeoutMicroseconds) {
  // Fixed once for the whole call, so that wake-ups that find the queue empty do not prolong the
  // wait.
  const auto deadline = threading::detail::deadlineAfterMicroseconds(timeoutMicroseconds);
  std::unique_lock<std::mutex> lock(mutex_);
  while (entries_.empty()) {
    if (stopped_) return PopResult::stopped;
    // The queue is looked at again after a timeout, since an entry may arrive while the lock is
    // being regained; it is then popped, not reported as timed out.
    if (threading::condVarWaitUntilSteady(cv_, lock, deadline) && entries_.empty()) {
      return stopped_ ? PopResult::stopped : PopResult::timedOut;
    }
  }
  if (stopped_) return PopResult::stopped;
  out = std::move(entries_.front());
  entries_.pop_front();
  return PopResult::popped;
}

void MetaDataProcessingQueue::stop() {
  std::deque<TriggerMetaDataPtr> discarded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    discarded.swap(entries_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void MetaDataProcessingQueue::reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
}

void MetaDataProcessingQueue::clear() {
  // Declared before the lock and so destroyed after it: the records are released with the mutex
  // free.
  std::deque<TriggerMetaDataPtr> discarded;
  std::lock_guard<std::mutex> lock(mutex_);
  discarded.swap(entries_);
}

void MetaDataReadyQueue::push(TriggerMetaDataPtr entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

TriggerMetaDataPtr MetaDataReadyQueue::tryPop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return nullptr;
  TriggerMetaDataPtr front = std::move(entries_.front());
  entries_.pop_front();
  return front;
}

void MetaDataReadyQueue::clear() {
  std::deque<TriggerMetaDataPtr> discarded;
  std::lock_guard<std::mutex> lock(mutex_);
  discarded.swap(entries_);
}

MetaDataQueues::MetaDataQueues()
    : processing_(std::make_shared<MetaDataProcessingQueue>()),
      ready_(std::make_shared<MetaDataReadyQueue>()) {}

void MetaDataQueues::clear() {
  processing_->clear();
  ready_->clear();
}

}  // namespace orvex::daq
