#pragma once
// The sweep engine of the lock-in devices of the TRQ and WNB families. It
// hands the sweep to its strategy, restarts it on every change, counts the
// completed loops, turns the strategy's grid index into progress, the
// finished flag and update detection, and hands the results to readers on
// other threads. Everything but reading, progress and the update check runs
// on the module thread, without locks of its own.

#include "device/common/device_family.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/sweeper/trq/trq_statistics_sink.hpp"
#include "modules/sweeper/trq/trq_sweeper_nodes.hpp"
#include "modules/sweeper/trq/trqli_sweep_strategy.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orvex::detail {

class TrqSweeper : public BasicCoreModule, public SharedMaker<TrqSweeper> {
 public:
  TrqSweeper(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler,
             ClientSession& session, const std::string& baseDirectory, const std::string& extraSetting);
  ~TrqSweeper() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return progressValue_.load(); }
  bool doHasUpdate(uint64_t& lastTimestamp) override {
    return checkUpdate(lastTimestamp, latestTimestamp_.load());
  }
  // On the reader's thread: the module thread fills `tree` at its next step;
  // the reader waits at most readSlice_.
  void readSpecifics(CoreNodeTree& tree) override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override;
  void onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& handler,
                     bool internal) override;
  void resetState() override;
  void keepWithinSharedBound() override;

  void onChanged();
  void servePendingRead();
  void readResults(CoreNodeTree& tree);
  void handleReadSpecificsTimeout(std::future<void>& result);
  LazyDeviceType lazyDeviceType();
  void onGridPointIndex(uint64_t index);

  TrqSweeperNodes nodes_;
  TrqSweeperStatisticsSink statisticsSink_;
  MemoryBoundNotice boundNotice_;
  bool restartPending_ = true;
  uint64_t sweepsDone_ = 0;
  // Guards pendingRead_ (the module's own readMutex_ is the framework's).
  std::mutex pendingReadMutex_;
  std::packaged_task<void()> pendingRead_;
  DeferredTaskQueue taskQueue_;
  std::unique_ptr<TrqSweepStrategy> strategy_;
  std::atomic<double> progressValue_{0};
  boost::signals2::scoped_connection progressConnection_;
  std::atomic<uint64_t> latestTimestamp_{0};
  boost::signals2::scoped_connection timestampConnection_;
  boost::signals2::scoped_connection gridPointConnection_;
};

}  // namespace orvex::detail
