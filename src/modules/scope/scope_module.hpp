#pragma once
// The scope module ("scopeModule"): turns the scope waves of the subscribed
// scope nodes into complete scope records, one result node per path, and
// keeps a bounded history of them, which clients read and save. All work
// runs on the module thread; a read crosses over through the exec-locked
// "read" command, which moves the finished history into the caller's tree.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/exec_locked_command.hpp"
#include "modules/common/module_param.hpp"
#include "modules/scope/general_event_processor.hpp"
#include "modules/scope/scope_settings.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "utils/mem/observer_ptr.hpp"
#include "utils/mem/shared_maker.hpp"
#include "utils/time/timeout.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace orvex {

class ScopeModule : public BasicCoreModule, public SharedMaker<ScopeModule> {
 public:
  static constexpr uint64_t kPollTimeoutMs = 20;

  ScopeModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
              const std::string& directory, const std::string& subDirectory);
  ~ScopeModule() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return progress_; }
  bool doHasUpdate(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void onFinish() override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override;
  void resetState() override;
  bool handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) override;
  void keepWithinSharedBound() override;

 private:
  void onClearHistory();
  void onChangeMode();
  void onChangeResamplingMode();
  void onChangeFftWindow();
  void processNodeData(NodeData& data);
  std::shared_ptr<scope::ScopeHistoryNode> resultNode(const std::string& path);
  scope::NodeDataProcessor& processorFor(const std::string& path,
                                         const std::shared_ptr<scope::ScopeHistoryNode>& node);
  void transferResults(ObserverPtr<CoreNodeTree> destination);
  void updateProgressAndRecords();
  // Sets records to the count stored, when it changed.
  void publishRecords();
  // Drops what the history lengths dropped in batches: before a read or a
  // save takes the histories.
  void settleHistories() noexcept;

  std::shared_ptr<ModuleParamInt> historyLength_;
  std::shared_ptr<ModuleParamInt> clearHistory_;
  std::shared_ptr<ModuleParamInt> records_;
  std::shared_ptr<ModuleParamInt> error_;
  std::shared_ptr<ModuleParamDouble> externalScaling_;
  std::shared_ptr<ModuleParamInt> mode_;
  std::shared_ptr<ModuleParamInt> lastReplace_;
  std::shared_ptr<ModuleParamInt> averagerWeight_;
  std::shared_ptr<ModuleParamInt> averagerRestart_;
  std::shared_ptr<ModuleParamInt> resamplingMode_;
  std::shared_ptr<ModuleParamInt> fftWindow_;
  std::shared_ptr<ModuleParamInt> fftPower_;
  std::shared_ptr<ModuleParamInt> fftSpectralDensity_;
  scope::ScopeSettings settings_;
  std::shared_ptr<TimeTracker> timeTracker_ = makeTimeTrackerShared();
  std::unordered_map<std::string, std::unique_ptr<scope::NodeDataProcessor>> processors_;
  // Written by the module thread, read by the client's progress and update
  // calls.
  std::atomic<double> progress_{0.0};
  CoreNodeTree results_;
  ExecLockedCommand<ObserverPtr<CoreNodeTree>> readCommand_{"read"};
  std::atomic<uint64_t> lastUpdateTimestamp_{0};
  scope::ApproximateTimestamps approximateTimestamps_;
  DeviceType deviceType_;
};

}  // namespace orvex
