#pragma once
// The data acquisition module ("dataAcquisitionModule"): records the signals
// a client subscribes to, continuously or cut into frames by a software or
// hardware trigger, places every frame as a row of a grid, resamples it onto
// the grid's time axis and can add spectra of it.
//
// Here: the module's state, its parameters with their change handlers (which
// keep the buffers, the frame and the grid consistent with each other and
// with the selected device), the signal strings it accepts on subscription
// together with the demodulator settings it follows, and the demodulator
// settings it writes for spectrum mode. Everything runs on the module thread.

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/buffered_data_bound.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/trigger_grid_params.hpp"
#include "modules/daq/demod_vector_splitter.hpp"
#include "modules/daq/fft_worker.hpp"
#include "modules/daq/grid_accumulator.hpp"
#include "modules/daq/meta_data_queues.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "utils/mem/shared_maker.hpp"
#include "utils/time/timeout.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

namespace daq {

// What the module knows of one demodulator of one device.
struct DemodInfo {
  // The module follows the demodulator's order, time-constant and rate nodes.
  bool subscribed = false;
  uint64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
};

// By device ("dev8047"), the demodulators by number; entries only grow.
using DemodInfoMap = std::map<std::string, std::vector<DemodInfo>>;

}  // namespace daq

class DataAcquisitionModule : public BasicCoreModule,
                              public SharedMaker<DataAcquisitionModule>,
                              protected TriggerGridParams {
 public:
  static constexpr const char* kModuleName = "dataAcquisitionModule";

  DataAcquisitionModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                        const std::string& directory, const std::string& subDirectory);
  ~DataAcquisitionModule() override;

 protected:
  double doProgress() override { return progress_; }
  void doTrigger() override { forcedTriggerPending_ = true; }
  bool doHasUpdate(uint64_t& lastTimestamp) override {
    return checkUpdate(lastTimestamp, lastResultTimestamp_.load());
  }
  void onStart() override;
  void run() override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;
  void restartKeepingResults() override;
  void onSessionRestored() override;
  bool handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) override;
  void keepWithinSharedBound() override;
  void onFinish() override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override;
  void onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& handler,
                     bool internal) override;

  // Spectrum mode: every demodulator the module follows samples at the span
  // (each reset), and gets a time constant whose bandwidth suits the span
  // (on request). A refused write ends the pass with a warning; a span that
  // is not finite is refused the same way, before anything is written.
  void forceSpectrumRates();
  void applyAutoBandwidth();
  // False, with the warning of a failed pass, when a demodulator that
  // `writes` would take the span while it is not finite.
  bool spanWritable(bool (*writes)(const daq::DemodInfo&)) const;

  // The reset's parts: the trigger source resolved (and subscribed) from
  // "triggernode", and the columns of a grid holding spectra brought to a
  // power of two.
  void transferTriggerSettings();
  void adaptColumnsForSpectrum();

  // The acquisition, one call each per step of a running module: one polled
  // event into its buffer and the trigger; once per buffer period the rows
  // of the ready triggers cut for the FFT worker; the finished rows folded
  // into the result grids.
  void recordData();
  void cutRows();
  // Whether a sample reached every row of the grid under construction.
  bool everyRowReached() const;
  void assembleGrids();
  // Marks the current grids finished; true when "count" grids are done.
  bool finishGrids(uint64_t rowTime, bool finished);
  // The share of the "count" grids done, 1 only once they are.
  double computeProgress() const;
  // 0: an event with data is in eventBuffer_; 1: a demodulator vector block
  // was taken in; 2: nothing came.
  uint32_t pollOnce(uint32_t timeoutMs);
  void makeRecordingNode(const std::string& path, uint32_t valueType, bool takeEvent);
  // Seconds per tick of the device, when one is known: every conversion of
  // a time into ticks waits for it.
  bool timeBaseKnown() const;
  // Device ticks of one grid column, never below 1 (a column shorter than a
  // tick still advances): the frame clock rounds to the nearest tick, the
  // row cut truncates.
  uint64_t columnTicks(bool rounded) const;
  // Continuous mode: queues the frame events due up to lastTimestamp_.
  void runFrameClock();
  // A recorded stream's newest time stamp, after each of its events.
  void noteStreamTime(const std::string& path, const OxNode& node);
  // The newest time that every recorded stream still sending has reached;
  // lastTimestamp_ while none has sent.
  uint64_t arrivedTimestamp() const;
  // Lets the recording buffers hold the data of a stream or trigger that
  // comes `lateTicks` behind the newest data (or, `beyondHeld`, whose row
  // needed that much more than they hold), within kMostLateWait; beyond,
  // says so once a run.
  void waitForLateStream(uint64_t lateTicks, bool beyondHeld);
  // The recording buffers' chunks: the buffer count and those added for a
  // late stream.
  std::size_t heldBuffers() const { return bufferCount_ + lateBuffers_; }
  // Holds the grids waiting for a read and the recorded samples to the
  // module memory bound, with a look now and then.
  void keepWithinMemoryBound(bool now = false);
  // Tells the module's part of the process's sum what it holds now.
  void publishHeldBytes();
  // The trigger's filtered points into the low-pass node's buffer.
  void drainTriggerPoints();

  // The recording state. Members behind a parameter carry its name.
  std::shared_ptr<OXEvent> eventBuffer_;
  daq::DemodVectorSplitters demodVectorSplitters_;
  Timeout pollBudget_;
  double bufferSize_ = 1.0;  // s
  // The smallest buffer, and the history the buffer count keeps in reserve.
  double bufferMargin_ = 0.1;  // s
  double refreshRate_ = 5.0;   // Hz
  uint64_t bufferCount_ = 2;
  // A stream may come this much behind the others (rounded up to whole
  // buffers) and the recording buffers still hold the data of its rows.
  static constexpr double kMostLateWait = 2.0;  // s
  // Buffers held beyond bufferCount_ for a late stream, in this run; the
  // ring of buffer ends keeps bufferCount_ - 1, so that a row still waits
  // for its data as long as the buffer count says, and no longer.
  uint64_t lateBuffers_ = 0;
  bool lateStreamLogged_ = false;
  MemoryBoundNotice memoryBoundNotice_;
  BoundLookout memoryLookout_;
  // Per recorded stream of the run: the time stamp of its first sample, its
  // newest, and when its data last came.
  struct StreamTimes {
    uint64_t first = 0;
    uint64_t newest = 0;
    std::chrono::steady_clock::time_point arrival;
  };
  std::map<std::string, StreamTimes> streamTimes_;
  bool sampleSpacingKnown_ = false;
  uint64_t sampleSpacing_ = 0;  // device ticks
  std::map<std::string, std::shared_ptr<OxNode>> signalBuffers_;
  // What the acquisition before the last reset grew, by path: the recording
  // buffers, whose storage the new buffers take over (makeRecordingNode),
  // and the storage of the triggers' filtered points (recordData). Dropped
  // at the first buffer end: the buffers made by then have taken theirs.
  std::map<std::string, std::shared_ptr<OxNode>> spareBuffers_;
  std::map<std::string, std::vector<CoreDouble>> sparePoints_;
  CoreNodeTree resultNodes_;
  CoreNodeTree transferNodes_;
  std::map<std::string, std::shared_ptr<oxTrigger>> triggerNodes_;
  std::deque<TriggerEvent> triggerEvents_;
  uint32_t recordFlags_ = 8;
  DeviceFamily deviceFamily_ = familyKt2;
  DeviceType deviceType_;
  double deviceTimeBase_ = 0.0;  // s per tick
  daq::MetaDataQueues metaDataQueues_;
  daq::GridAccumulatorMap gridAccumulators_;
  std::chrono::steady_clock::time_point stepTime_;
  std::chrono::steady_clock::time_point bufferStartTime_;
  std::chrono::steady_clock::time_point bufferDeadline_;
  // Set by the client's trigger call as well.
  std::atomic<bool> forcedTriggerPending_{false};
  // Whether data reached the module since its state was reset: a trigger
  // forced before that waits for it, since the last time stamp is not yet
  // one of the run's and a row cut there would never fill.
  bool runHasData_ = false;
  bool forceTrigger_ = false;
  uint64_t lastTimestamp_ = 1;
  uint64_t bufferRingIndex_ = 0;
  std::vector<uint64_t> bufferEndTimestamps_;
  // Read by the client's update check; progress_ likewise, brought up to
  // date at the end of every step.
  std::atomic<uint64_t> lastResultTimestamp_{0};
  std::atomic<double> progress_{0.0};
  uint64_t gridsEnded_ = 0;
  uint64_t rowsFilled_ = 0;
  double rowFraction_ = 0.0;
  uint64_t gridsCompleted_ = 0;
  uint64_t currentRow_ = 0;
  bool stateFlag_ = true;
  bool triggeredPending_ = false;
  bool awgControl_ = false;
  bool preview_ = false;
  bool fftAbsolute_ = false;
  uint32_t fftWindow_ = 1;
  bool spectrumEnable_ = false;
  double frequencySpan_ = 13000.0;  // Hz
  bool autoBandwidthRequest_ = false;
  bool overlapped_ = true;
  bool waterfall_ = false;
  bool overwrite_ = false;
  bool enabled_ = false;
  bool endless_ = false;
  bool gridClockStarted_ = false;
  uint64_t nextGridFrameTime_ = 0;  // ticks
  uint64_t gridFramePeriod_ = 0;    // ticks
  // A break of the frame clock is logged once per acquisition.
  bool clockBreakLogged_ = false;
  std::string device_;
  TriggerSettings triggerSettings_{0};
  bool triggerTransferActive_ = false;
  daq::DemodInfoMap demodInfos_;
  std::shared_ptr<daq::FftWorker> fftWorker_;
  std::shared_ptr<daq::TransferFunctionRepo> transferFunctions_;
  double loadFactor_ = 1.0;
  // The missing time base is logged once until one is known.
  bool timeBaseMissingLogged_ = false;

  std::shared_ptr<ModuleParamInt> enable_;
  std::shared_ptr<ModuleParamDouble> bufferSizeParam_;
  std::shared_ptr<ModuleParamInt> bufferCountParam_;
  std::shared_ptr<ModuleParamDouble> refreshRateParam_;
  std::shared_ptr<ModuleParamInt> flags_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamInt> historyLengthParam_;
  std::shared_ptr<ModuleParamInt> endlessParam_;
  std::shared_ptr<ModuleParamInt> triggered_;
  std::shared_ptr<ModuleParamInt> forceTriggerParam_;
  std::shared_ptr<ModuleParamInt> awgControlParam_;
  std::shared_ptr<ModuleParamInt> previewParam_;
  std::shared_ptr<ModuleParamInt> fftAbsoluteParam_;
  std::shared_ptr<ModuleParamInt> fftWindowParam_;
  std::shared_ptr<ModuleParamInt> spectrumEnableParam_;
  std::shared_ptr<ModuleParamDouble> frequencySpanParam_;
  std::shared_ptr<ModuleParamInt> autoBandwidthParam_;
  std::shared_ptr<ModuleParamInt> overlappedParam_;
  std::shared_ptr<ModuleParamInt> gridRowRepetitionParam_;
  std::shared_ptr<ModuleParamInt> gridWaterfallParam_;
  std::shared_ptr<ModuleParamInt> gridOverwriteParam_;

 private:
  void makeParams();

  void onChangeEnable();
  void onChangeRefreshRate();
  void onChangeFlags();
  void onChangeDevice();
  void onChangeEndless();
  void onChangeForceTrigger();
  void onChangeFftAbsolute();
  void onChangeFftWindow();
  void onChangeSpectrumEnable();
  void onChangeFrequencySpan();
  void onChangeAutoBandwidth();
  void onChangeOverlapped();
  void onChangeHysteresis();
  void onChangeDelay();
  void onChangeDuration();
  void onChangeGridMode();
  void onChangeGridCols();
  void onChangeGridRows();
  void onChangeGridRepetitions();
  void onChangeGridRowRepetition();
  void onChangeGridDirection();
  // The duration holds at least one device tick per grid column.
  void enforceMinimumDuration();
  // Every signal buffer keeps bufferCount_ chunks, and the ring of buffer
  // end stamps bufferCount_ - 1 entries.
  void resizeBuffers();
  void updateBufferDeadline();
  void discardResults();
  // Folds one signal of one node row into its result grid.
  void assembleSignal(const std::string& path, const SubscribedSignal& entry, const SubscribedNode& record,
                      daq::NodeTrigMetaData& row, uint64_t rowTime, uint64_t ticksPerColumn,
                      double delayColumns, uint64_t history, bool& newGrid);
};

}  // namespace orvex
