#pragma once
// How a TRQ lock-in sweep runs: the device is put on one grid point after
// the other; the polled demodulator data go through the sync, a dispatch by
// node path and one processor per subscribed path; once every path has
// delivered the statistics of a point they go to the engine's sink and the
// next point is set. The engine runs one queued task per loop step; the poll
// keeps itself queued while points remain. Module thread only.

#include "modules/sweeper/trq/trq_statistics_sink.hpp"
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"
#include "threading/task_queue.hpp"
#include "utils/data_stream/scoped_connection.hpp"

#include <cstdint>
#include <deque>
#include <memory>

namespace orvex {

class ClientSession;

namespace detail {

// The engine's deferred tasks, oldest first.
class DeferredTaskQueue {
 public:
  void push(std::unique_ptr<threading::Task> task) { tasks_.push_back(std::move(task)); }
  // Takes the oldest task out, then runs it; it is destroyed afterwards,
  // also when it fails. Nothing on an empty queue.
  void runNextTask();
  void clear() noexcept { tasks_.clear(); }
  bool empty() const noexcept { return tasks_.empty(); }
  std::size_t size() const noexcept { return tasks_.size(); }

 private:
  std::deque<std::unique_ptr<threading::Task>> tasks_;
};

class TrqSweepStrategy {
 public:
  virtual ~TrqSweepStrategy() = default;
  virtual void start(const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters) = 0;
  virtual void stop() = 0;
};

class TrqliSweepStrategy final : public TrqSweepStrategy {
 public:
  TrqliSweepStrategy(ClientSession& session, DeferredTaskQueue& taskQueue, StatisticsSink& statisticsSink);
  ~TrqliSweepStrategy() override;
  TrqliSweepStrategy(const TrqliSweepStrategy&) = delete;
  TrqliSweepStrategy& operator=(const TrqliSweepStrategy&) = delete;

  // Builds the data path, writes grid point 0 and queues the poll. A
  // failure leaves the data path held before and queues nothing.
  void start(const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters) override;
  // Releases the data path; a poll still queued polls once more and
  // queues no successor.
  void stop() override;

  uint64_t remainingPoints() const noexcept { return remainingPoints_; }

 private:
  uint64_t remainingPoints_ = 0;
  ClientSession& session_;
  DeferredTaskQueue& taskQueue_;
  StatisticsSink& statisticsSink_;
  data_stream::ScopedConnection chain_;
};

}  // namespace detail
}  // namespace orvex
