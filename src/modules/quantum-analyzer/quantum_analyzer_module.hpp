#pragma once
// The quantum-analyzer results module ("quantumAnalyzerModule"): collects
// the result vectors (value types 67 and 70) of the subscribed nodes and
// keeps for each node a history of chunks, one per new input vector. The
// complex values of every chunk are shifted, rotated and scaled by
// "shifti", "shiftq", "rotation", "scalingi" and "scalingq"; a change of
// one of them transforms the newest input once more into a further record
// of the current chunk. At most "historylength" chunks (at least one) stay
// per node; the oldest go first.
//
// All module state lives on the module thread. A client's read hands the
// results over through the "read" command: while the module runs, the
// finished chunks move to the reader and the current one is copied; once
// the module is finished, the reader takes everything.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/exec_locked_command.hpp"
#include "modules/common/history_bytes.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/common/module_param.hpp"
#include "modules/quantum-analyzer/qa_transform.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/observer_ptr.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;

class QuantumAnalyzerModule : public BasicCoreModule, public SharedMaker<QuantumAnalyzerModule> {
 public:
  QuantumAnalyzerModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                        const std::string& directory, const std::string& subDirectory);
  ~QuantumAnalyzerModule() override;

 protected:
  double doProgress() override { return 0.0; }
  bool doHasUpdate(uint64_t& lastTimestamp) override;
  void onStart() override;
  void run() override;
  void readSpecifics(CoreNodeTree& tree) override;
  bool handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) override;
  void resetState() override;
  void onSessionRestored() override;
  void keepWithinSharedBound() override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override;

 private:
  void takeEvent();
  void processInputs();
  void transferResults(ObserverPtr<CoreNodeTree> target);
  std::shared_ptr<ChunkHeader> nextChunkHeader();
  std::shared_ptr<OxNode> makeVectorNode(const std::string& path);
  void onClearHistory();
  std::size_t historyBound() const noexcept;
  // At the module's memory bound the oldest finished chunks of `result` go.
  void keepWithinMemoryBound(oxData<CoreVectorData>& result);

  std::unique_ptr<OXEvent> event_;
  CoreNodeTree input_;
  CoreNodeTree results_;
  HistoryBytes heldBytes_{&memoryShare()};
  MemoryBoundNotice boundNotice_;
  quantumanalyzer::QaTransform transform_;
  long long historyLength_ = 10;
  // Raised by a transform change and by every new input vector.
  uint64_t updates_ = 0;
  uint64_t processed_ = 0;
  // A transform parameter changed since the last processing: only then does
  // a result whose input has not changed take another record.
  std::atomic<bool> transformChanged_{false};
  std::atomic<uint64_t> lastInputTimestamp_{0};
  std::atomic<bool> updated_{false};
  std::vector<std::string> waiting_;
  // The results whose stream started again since their last record.
  std::set<std::string> restartedStreams_;
  bool waitingForFirstValues_ = true;
  LazyDeviceType deviceType_{DeviceType()};
  ChunkHeader cachedHeader_;
  // What a read hands over: filled on the module thread while the reader
  // waits, taken by the reader after. A read that timed out leaves its
  // command pending; the module thread then fills this tree, which the
  // next read takes, rather than a tree its reader no longer holds.
  CoreNodeTree readTarget_;
  ExecLockedCommand<ObserverPtr<CoreNodeTree>> readCommand_{"read"};

  std::shared_ptr<ModuleParamInt> historyLengthParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> shiftI_;
  std::shared_ptr<ModuleParamDouble> shiftQ_;
  std::shared_ptr<ModuleParamDouble> rotation_;
  std::shared_ptr<ModuleParamDouble> scalingI_;
  std::shared_ptr<ModuleParamDouble> scalingQ_;
};

}  // namespace orvex
