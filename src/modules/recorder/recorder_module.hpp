#pragma once
// The recorder module ("trigger", also made as "record"): watches one signal
// of one node with a software trigger and, for every trigger event, cuts a
// frame of every subscribed node out of the polled data, or places it as a
// row of a grid interpolated onto columns; without a trigger it records
// whole buffers, or grid frames at a steady clock.
//
// The module thread polls into one input node per path (two chunks, the
// current and the previous buffer period), feeds the trigger and queues its
// events; once per buffer period it turns the events whose data is complete
// into frames or grid rows of the record nodes, which readers receive
// through the read hand-over of BasicCoreModule.

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/buffered_data_bound.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/trigger_grid_params.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace orvex {

class RecorderModule : public BasicCoreModule,
                       public SharedMaker<RecorderModule>,
                       protected TriggerGridParams {
 public:
  static constexpr const char* kModuleName = "trigger";
  // Pending frame events beyond which continuous grid recording gives up.
  static constexpr std::size_t kMaxPendingFrameEvents = 10000;

  RecorderModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                 const std::string& directory, const std::string& subDirectory, uint32_t recordFlags,
                 double bufferSize);
  ~RecorderModule() override;

 protected:
  void onStart() override;
  void run() override;
  void doTrigger() override;
  double doProgress() override;
  bool doHasUpdate(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;
  void onSessionRestored() override;
  bool handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) override;
  void keepWithinSharedBound() override;

 private:
  // The newest time stamp of each timestamped input node, and when its data
  // last came: a frame waits until every stream still running has passed
  // its end.
  struct StreamProgress {
    uint64_t timestamp = 0;
    std::chrono::steady_clock::time_point seen;
  };

  void makeParams();

  // Change actions.
  void onSettingChanged();
  void onChangeDuration();
  void onChangeDevice();
  void onChangeEndless();
  void onChangeForceTrigger();
  void onChangeTriggerNode();
  void onChangeType();
  void onChangeHysteresis();
  void onChangeGridMode();
  void onChangeGridOperation();
  void onChangeGridDirection();
  void onChangeGridCols();
  void onChangeGridRows();
  void onChangeGridRepetitions();
  void transferTriggerNodeSettings();
  void updateBufferDeadline();
  void resizeBufferTo(double seconds);
  void keepDelayWithinBuffer();

  // Node buffers.
  void addNodeBuffers(const std::string& path, uint32_t valueType, bool appendEvent);
  static bool alignNodes(CoreNodeTree& tree);
  std::pair<std::string, CoreNodeTree::iterator> findLowpassNode();
  // Whether the node's newest time stamp is the stream's "now".
  bool setsLastTimestamp(const OxNode& node) const;
  void noteStreamProgress(const std::string& path, const OxNode& node);
  bool streamRunning(const StreamProgress& progress) const;
  // The time every recorded stream still running has passed.
  uint64_t timePassedByEveryStream() const;
  bool frameHoldsItsData(const std::string& path, const OxNode& input, uint64_t start, uint64_t end);
  // Said once per run.
  void noteIncompleteFrame(const std::string& path);
  // The trigger's filtered points into the low-pass node's buffer; `stamp`
  // gives the node the newest time, as the block does.
  void drainTriggerPoints(bool stamp);
  uint64_t newestOfEveryStream() const;
  void clearInputNodes();
  // Holds the frames waiting for a read and the buffered samples to the
  // module memory bound: at every block, and as the lookout says after
  // `bytesTaken` more, samples taken or frames cut.
  void keepWithinMemoryBound(bool now, uint64_t bytesTaken);
  void noteResultsLetGo();
  // Tells the module's part of the process's sum what it holds now.
  void publishHeldBytes();

  // Run step parts.
  void clearHistoryIfRequested();
  void drainWhileFinished();
  void intake();
  void feedTrigger(const std::string& path);
  void takeFoundLevel(oxTrigger& trigger);
  void runFrameClock();
  void processBlock();
  void cutFrame(const std::string& path, OxNode& input, OxNode& record, const TriggerEvent& event,
                uint64_t frameStart, bool firstOfBlock, bool& frameFlag, bool& recordFlag);
  void assembleGridRow(const std::string& path, OxNode& input, OxNode& record, const TriggerEvent& event,
                       uint64_t frameStart, bool& frameFlag, bool& recordFlag);
  void handOver();
  // The frames recorded go to `transfer`; what the module keeps of them is
  // the frame still being filled, and nothing once it has finished.
  void moveResultsTo(CoreNodeTree& transfer, bool runEnded);
  std::shared_ptr<ChunkHeader> makeChunkHeader(uint64_t timestamp);

  // Seconds become ticks only with a usable time base; without one the
  // steps that need ticks wait, and say so once.
  bool timeBaseKnown();
  int64_t ticks(double seconds) const;
  // The span a frame event's frame covers, in ticks.
  uint64_t frameStart(const TriggerEvent& event) const;
  uint64_t frameEnd(const TriggerEvent& event) const;
  // Device ticks of one grid column, at least one.
  uint64_t columnTicks() const;

  std::shared_ptr<OXEvent> eventBuffer_;
  double bufferSize_;          // s
  double bufferMargin_ = 0.1;  // s
  CoreNodeTree inputNodes_;
  std::map<std::string, StreamProgress> streamProgress_;
  // The newest time stamp of any stream at the end of the last block.
  uint64_t newestAtBlockEnd_ = 1;
  // The data up to this time stamp are in the oldest input buffer, which the
  // next block's end recycles; held, the buffers skip one recycling.
  uint64_t recycledUpTo_ = 1;
  bool buffersHeld_ = false;
  bool incompleteFrameLogged_ = false;
  MemoryBoundNotice memoryBoundNotice_;
  // The bound let buffered samples go since the last block: the buffer that
  // continuous recording hands on lacks them.
  bool samplesLetGo_ = false;
  BoundLookout memoryLookout_;
  CoreNodeTree recordNodes_;
  std::map<std::string, std::shared_ptr<oxTrigger>> triggerObjects_;
  uint32_t recordFlags_;
  DeviceFamily deviceFamily_ = familyKt2;
  DeviceType deviceType_;
  double deviceTimeBase_ = 0.0;  // s per tick
  std::map<std::string, GridCounters> gridBuffers_;
  std::chrono::steady_clock::time_point lastStepTime_;
  std::chrono::steady_clock::time_point bufferStartTime_;
  std::chrono::steady_clock::time_point bufferDeadline_;
  std::atomic<bool> forcedTriggerPending_{false};
  // Whether data reached the module since the execute: a trigger forced
  // before that waits for it, since the last time stamp is not yet one of
  // the run's and a frame cut there would hold nothing.
  bool runHasData_ = false;
  std::chrono::steady_clock::time_point runDataSince_;
  bool nodesAligned_ = false;
  uint64_t lastTimestamp_ = 1;
  uint64_t processedTimestamp_ = 1;
  std::atomic<uint64_t> lastResultTimestamp_{0};
  uint64_t nextTriggerNumber_ = 0;
  std::atomic<uint64_t> framesRecorded_{0};
  std::atomic<uint64_t> gridRowsFilled_{0};
  bool triggeredFlag_ = false;
  bool awgControl_ = false;
  bool endless_ = false;
  bool gridClockStarted_ = false;
  uint64_t nextGridFrameTime_ = 0;  // ticks
  uint64_t gridFramePeriod_ = 0;    // ticks
  // A break of the frame clock is logged once per acquisition.
  bool clockBreakLogged_ = false;
  std::string device_;
  TriggerSettings triggerSettings_{0};
  uint64_t recordChunkCount_ = 0;
  std::deque<TriggerEvent> pendingTriggerEvents_;
  bool timeBaseWarned_ = false;
  // What progress reads on the client's thread, copied at every change.
  std::atomic<uint32_t> progressRows_{1};
  std::atomic<uint64_t> progressCount_{1};
  std::atomic<bool> progressEndless_{false};

  std::shared_ptr<ModuleParamDouble> bufferSizeParam_;
  std::shared_ptr<ModuleParamInt> flagsParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamInt> historyLengthParam_;
  std::shared_ptr<ModuleParamInt> endlessParam_;
  std::shared_ptr<ModuleParamInt> triggeredParam_;
  std::shared_ptr<ModuleParamInt> forceTriggerParam_;
  std::shared_ptr<ModuleParamInt> awgControlParam_;
  std::shared_ptr<ModuleParamString> pathParam_;
  std::shared_ptr<ModuleParamInt> sourceParam_;
  std::shared_ptr<ModuleParamInt> hwTrigSourceParam_;
  std::shared_ptr<ModuleParamInt> retriggerParam_;
  std::shared_ptr<ModuleParamInt> gridOperationParam_;
};

}  // namespace orvex
