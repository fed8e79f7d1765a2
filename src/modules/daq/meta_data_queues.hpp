#pragma once
// The two queues between the acquisition module's thread and its FFT
// worker: triggers waiting for their spectra, and finished triggers waiting
// for the grid assembly. Both are first in, first out, so records leave in
// the order the module cut them.

#include "modules/daq/trigger_meta_data.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace orvex::daq {

using TriggerMetaDataPtr = std::shared_ptr<TriggerMetaData>;

enum class PopResult : int { popped = 0, stopped = 1, timedOut = 2 };

// Bounded by the capacity given with each push: a worker that falls behind
// loses the oldest triggers, never the newest, and never blocks the module.
class MetaDataProcessingQueue {
 public:
  // Drops the oldest entries until there is room for one more below
  // `capacity` (a capacity of 0 counts as 1: the new entry is always kept),
  // then appends `entry` and wakes one waiting thread.
  void push(TriggerMetaDataPtr entry, uint64_t capacity);
  // Waits for an entry; `stopped` at once on a stopped queue, entries or not.
  PopResult waitPop(TriggerMetaDataPtr& out);
  // As waitPop, but gives up with `timedOut` once `timeoutMicroseconds` have
  // passed with the queue still empty.
  PopResult timedPop(TriggerMetaDataPtr& out, uint64_t timeoutMicroseconds);
  // Discards every entry and wakes every waiting thread; until reopen.
  void stop();
  // Takes entries again after a stop, for a worker that starts anew.
  void reopen();
  // Discards every entry; leaves the stopped flag alone and wakes nobody.
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TriggerMetaDataPtr> entries_;
  bool stopped_ = false;
};

// Unbounded and never waited on: the module drains it with tryPop.
class MetaDataReadyQueue {
 public:
  void push(TriggerMetaDataPtr entry);
  // The front entry, or an empty pointer when there is none.
  TriggerMetaDataPtr tryPop();
  void clear();

 private:
  std::mutex mutex_;
  std::deque<TriggerMetaDataPtr> entries_;
};

// The module and its worker each hold both queues, so they live as long as
// the longer-lived of the two.
class MetaDataQueues {
 public:
  MetaDataQueues();

  const std::shared_ptr<MetaDataProcessingQueue>& processing() const { return processing_; }
  const std::shared_ptr<MetaDataReadyQueue>& ready() const { return ready_; }

  // Empties both queues, one after the other. A record the worker holds at
  // that moment still reaches the ready queue afterwards.
  void clear();

 private:
  std::shared_ptr<MetaDataProcessingQueue> processing_;
  std::shared_ptr<MetaDataReadyQueue> ready_;
};

}  // namespace orvex::daq
