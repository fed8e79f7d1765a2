#pragma once
// The module parameters of the TRQ sweep engine: they keep the sweep's
// settings (grid, per-point writes, device, subscriptions) up to date, pass
// the bandwidth and settling settings to their controls, estimate the
// remaining time, and tell the engine when the sweep must restart. Module
// thread only.

#include "modules/common/module_param.hpp"
#include "modules/sweeper/trq/demodulators_mastermind.hpp"
#include "modules/sweeper/trq/settling_time_mastermind.hpp"
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvex {

class ClientSession;

namespace detail {

class TrqSweeperNodes {
 public:
  TrqSweeperNodes(ModuleParamFactory factory, std::string moduleName, ClientSession& session,
                  std::function<void()> onChanged);
  TrqSweeperNodes(const TrqSweeperNodes&) = delete;
  TrqSweeperNodes& operator=(const TrqSweeperNodes&) = delete;

  TrqSweeperParameters& parameters() noexcept { return parameters_; }
  const ConstTrqSweeperParameters& constParameters() const noexcept { return constParameters_; }
  uint64_t loopCount() const noexcept { return loopCount_; }
  bool endless() const noexcept { return endless_; }
  uint64_t historyLength() const noexcept { return historyLength_; }

  // Whether "clearhistory" was set; if so it is set back to 0, which
  // restarts the sweep.
  bool takeClearHistory();

  void onSubscribe(const NodePath& path);
  void onUnsubscribe(const NodePath& path);
  void clearSubscriptions();

 private:
  void commonEnding();
  void onChangeDevice();
  void tryOnChangeDevice();
  void onChangeGridNode();
  void updateGrid();
  void onChangeSettlingTc();
  void onChangeSettlingInaccuracy();
  void onChangeOrder();
  void onChangeBandwidth();
  void onChangeBandwidthControl();
  void onGridPoint(uint64_t index);
  bool gridIsPositive() const;
  void warnUnsupported(const std::string& name) const;

  TrqSweeperParameters parameters_;
  ConstTrqSweeperParameters constParameters_;
  ClientSession& session_;
  std::function<void()> onChanged_;
  std::string moduleName_;
  std::string gridNode_ = "oscs/0/freq";
  std::chrono::steady_clock::time_point sweepStartTime_ = std::chrono::steady_clock::now();
  uint64_t loopCount_ = 1;
  uint64_t historyLength_ = 100000;
  bool endless_ = false;
  DemodulatorsMastermind demodulatorControl_;
  SettlingTimeMastermind settlingControl_;
  // The bandwidth mode last handed to the control.
  int64_t appliedBandwidthControl_ = 2;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamString> gridNodeParam_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamInt> sampleCountParam_;
  std::shared_ptr<ModuleParamDouble> settlingTimeParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam_;
  std::shared_ptr<ModuleParamInt> xMappingParam_;
  std::shared_ptr<ModuleParamInt> phaseUnwrapParam_;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam_;
  std::shared_ptr<ModuleParamInt> scanParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamDouble> maxBandwidthParam_;
  std::shared_ptr<ModuleParamInt> bandwidthOverlapParam_;
  std::shared_ptr<ModuleParamDouble> omegaSuppressionParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam_;
  boost::signals2::scoped_connection remainingTimeConnection_;
};

}  // namespace detail
}  // namespace orvex
