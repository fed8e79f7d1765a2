#pragma once
// The sweep engine of the instrument families that write every grid point
// themselves (KT2, VRX, NP, PXAWG and the hardware mock): its parameters and
// their corrections, its device records and the limits they share, the
// subscribed channels, the statistics and results of each point, the
// detection of a new oscillator frequency in the data, and the hand-over of
// results to readers.
//
// Everything but reading, progress and the update check runs on the module
// thread, without locks of its own.

#include "api/common/node_path.hpp"
#include "device/common/device_family.hpp"
#include "device/common/hw_time_constant.hpp"
#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/common/module_param.hpp"
#include "modules/sweeper/event_statistics.hpp"
#include "modules/sweeper/sweep_result_tree.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class ClientSession;

namespace detail {

struct DemodRecord {
  bool active = false;  // follows the swept oscillator
  bool subscribed = false;
  bool usedByImpedance = false;
  uint64_t sinc = 0;
  uint64_t harmonic = 1;
  uint64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  double rate = std::numeric_limits<double>::quiet_NaN();
  uint64_t oscSelect = 0;
  double bandwidth = std::numeric_limits<double>::quiet_NaN();
  uint64_t sampleCount = 1;
};

// A demodulator the sweep reads: subscribed, or feeding an impedance channel.
inline bool isUsed(const DemodRecord& demod) { return demod.subscribed || demod.usedByImpedance; }

struct ImpRecord {
  bool enabled = false;
  bool controlled = false;
  bool subscribed = false;
  double rate = std::numeric_limits<double>::quiet_NaN();
  uint64_t currentDemod = 0;
};

struct BoxcarRecord {
  bool enabled = false;
  bool subscribed = false;
};

// One device of the sweep.
struct DeviceRecord {
  explicit DeviceRecord(std::string serialText) : serial(std::move(serialText)) {}

  std::string serial;
  DeviceFamily family = familyKt2;
  // Written with plain sets and an echo instead of synchronising sets.
  bool isKt2 = false;
  double timeBase = 1.0 / 210e6;  // seconds per time-stamp tick
  // The smallest oscillator step; the tolerance of frequency comparisons.
  double frequencyResolution = 210e6 / 140737488355328.0;
  std::vector<DemodRecord> demods;
  std::vector<ImpRecord> imps;
  std::vector<BoxcarRecord> boxcars;
  uint64_t suppressUntil = 0;
  bool frequencyChangeFound = false;
  bool hasControlledDemod = false;
  uint64_t frequencyChangeTimestamp = 0;
  std::string gridPath;  // the grid node on this device
};

enum class PointState : uint32_t {
  nextPoint = 0,
  applyPoint = 1,
  awaitFrequency = 2,
  awaitFirstSample = 3,
  awgTriggered = 4,
  collect = 5,
  loopEnd = 6,
};

// OXAPIException "OXEvent struct does not contain selected element.".
[[noreturn]] void throwStructValueMissing();

class GeneralSweeper : public BasicCoreModule, public SharedMaker<GeneralSweeper> {
 public:
  GeneralSweeper(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler,
                 ClientSession& session, const std::string& baseDirectory, const std::string& extraSetting);
  ~GeneralSweeper() override;

  static bool supportsFamily(DeviceFamily family);
  // The non-empty names the server lists under "/<device>/<branch>/".
  static uint64_t countChildNodes(ClientSession& session, const std::string& device,
                                  const std::string& branch);

 protected:
  void onStart() override;
  // One step of the module thread: commands, one polled event fed to its
  // statistics and the per-point state machine, then saving and reading
  // (general_sweeper_run.cpp).
  void run() override;
  double doProgress() override;
  bool doHasUpdate(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  bool handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override;
  void onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& handler,
                     bool internal) override;

  // Rebuilds the device records' state and the shared limits from `device_`.
  void deviceListChange();
  // The largest smallest time constant of demodulator `demod` over the
  // devices, found by writing a tiny one and reading back what they took.
  double probeMinTimeConstant(uint64_t demod);

  // Whether the event in pollEvent() under `path` (lower case) gets
  // statistics; true with the new entry in `entry`. Handles the filter
  // order and grid node events the engine subscribes for itself.
  bool updateStatsList(const std::string& path, std::shared_ptr<EventStatistics>& entry);
  // Writes the point at grid index `index` of `entry` into the results.
  void storePointResult(const std::string& path, uint64_t index, const EventStatistics& entry);
  // True once `event` (and, with several devices, the other devices) shows
  // the expected frequency; the current point is then scheduled.
  bool findFrequencyChange(const OXEvent& event, uint64_t index, DeviceRecord& record, double expected);

  // The sweep set-up: checks the settings, finds the channels, chooses fast
  // or synchronous mode, sets the demodulator filters and plans every grid
  // point (general_sweeper_setup.cpp).
  void resetState() override;
  void keepWithinSharedBound() override;
  // The order in which the run loop visits the grid indices.
  void buildScanOrder();

  // Writes of the relative node `relative` on every device, in list order;
  // the first failure ends the operation.
  void setDoubleOnAllDevices(const std::string& relative, double value);
  void asyncSetDoubleOnAllDevices(const std::string& relative, double value);
  void setIntOnAllDevices(const std::string& relative, int64_t value);
  void asyncSetIntOnAllDevices(const std::string& relative, int64_t value);
  // KT2 devices: a plain set, an echo and the value read back as poll data;
  // the others: a synchronising set.
  void setDoubleConfirmedOnAllDevices(const std::string& relative, double value);
  // Calls write(record, path) for every device record in list order, with
  // the device's path of `relative`.
  template <class Write>
  void onAllDevices(const std::string& relative, Write write);
  // Reprograms the AWG sweeper of every device; a failure is logged only.
  void restartAwgSweep();
  // Schedules the points whose start the AWG marked in pollEvent(); true
  // when one was scheduled.
  bool scheduleAwgTriggeredPoints(double timeBase);
  // Holds off the automatic impedance ranging of `record` for 10 s of
  // device time from `timestamp`.
  void refreshImpedanceSuppression(DeviceRecord& record, uint64_t timestamp);
  // First point of a loop: restarts the input ranging of every device.
  void resetInputRanges();
  // The impedance range step writes of the point at grid index `index`.
  void applyRangeStepping(uint64_t index);
  // Switches the low-frequency points of the plan to averaging over one
  // period, for impedance channels sampled at `rate`.
  void applyOnePeriodPoints(double rate);
  void recomputeOnePeriodPoint(uint64_t index);

  // Module thread, every pass: a save asked for through "save/save", and a
  // waiting reader's results (after a save asked for through
  // "save/saveonread").
  void handOverResults();

  // The run step's parts (general_sweeper_run.cpp).
  void dispatchEvent(const std::string& path, EventStatistics& entry);
  void startPoint(const std::string& path, EventStatistics& entry, DeviceRecord* record);
  void applyPoint(const std::string& path, EventStatistics& entry, DeviceRecord* record);
  void startSettling(const std::string& path, EventStatistics& entry, DeviceRecord* record);
  // The AWG's step starts in the event, then collecting.
  void collectAwgTriggered(const std::string& path, EventStatistics& entry, DeviceRecord* record);
  void collect(const std::string& path, EventStatistics& entry, DeviceRecord* record);
  void finishPoints(const std::string& path);
  void endLoop();
  void handleGridNodeEvent(const std::string& path);
  // The samples a point of `entry` takes (the record's demodulator's count,
  // or averagingSamples_ when the event's channel has no record).
  uint64_t pointSampleCount(const EventStatistics& entry, const DeviceRecord* record);
  DeviceRecord* recordAt(uint64_t index);
  void noteMissingRecord(const std::string& what);
  // Fails the step when the devices have not shown the written frequency
  // within the bound of the current point.
  void checkFrequencyWait();
  void noteSeenFrequency(const OXEvent& event);
  // Notes whether the newest demodulator sample of the event is NaN.
  void noteNotANumber(const std::string& path, const OXEvent& event);
  // Fails the step when the current point has waited past its bound while
  // the samples it averages were NaN, which the statistics skip: such a
  // point would never complete.
  void checkPointProgress();

  OXEvent& pollEvent() noexcept { return *pollEvent_; }
  const std::vector<DeviceRecord>& deviceRecords() const noexcept { return deviceRecords_; }
  SweepResultTree& results() noexcept { return results_; }

  // Change callbacks.
  void onChangeDevice();
  void onChangeGridNode();
  void onChangeStart();
  void onChangeStop();
  void onChangeXMapping();
  void onChangeBandwidth();
  void onChangeOrder();
  void onChangeSettlingTc();
  void onChangeSettlingInaccuracy();

  void checkStartStopOrder(bool startChanged);
  void disableAutoBandwidthForNegative();
  void forceMinimalBandwidthForNegative();
  // After a new start or stop, for a non-positive grid: linear mapping, no
  // auto bandwidth on an oscillator grid, a positive bandwidth.
  void applyGridSignRules();
  // Start or stop within the devices' range on an oscillator grid, written
  // back to its parameter with a warning when it was not.
  void clampToFrequencyRange(double& value, ModuleParamDouble& param, bool signedLowerTest,
                             const char* tooLow, const char* tooHigh);
  void switchToLinearMapping();

  // What the phases of one set-up hand on to the later ones.
  struct SetupValues {
    bool anyDemodUsed = false;
    double settlingFactor = 0;
    bool anySinc = false;
    double smallestRate = 1e6;
    uint64_t smallestHarmonic = 4294967295u;
    bool harmonicSeen = false;
    std::array<double, 8> maxBandwidthPerOrder{};
    bool boxcarControl = false;
    double boxcarPeriods = 0;
    double longestBoxcarSettling = 0;
  };
  void checkSettings();
  void sizeChannelRecords();
  void subscribeGridNodes();
  void discoverChannels();
  void readDemodOscillators(DeviceRecord& record);
  void readImpedanceChannels(DeviceRecord& record);
  void decideFastMode();
  // Outside fast mode and AWG control: reads the grid node that the run
  // loop writes at every point, so that a node the device lacks fails the
  // set-up, and with it the execute.
  void checkSynchronousGridNode();
  void findUsedDemods(SetupValues& values);
  void decideFilterOrder();
  // Filter settings per bandwidth control and their read-back. The
  // parameters that the time constants written to the demodulators come
  // from are refused first when they are not finite.
  void configureFilters(SetupValues& values);
  void configureManualFilters(SetupValues& values);
  void configureControlledFilters();
  void configureSynchronousFilters();
  void readBackFilters(SetupValues& values);
  // The frequency limit: the noise-equivalent bandwidth at which the
  // filter damps frequency f by the omega suppression.
  double frequencyLimit(double omegaFactor, double f) const;
  double omegaSuppressionFactor() const;
  void planPoints(SetupValues& values);
  void readBoxcars(SetupValues& values);
  double sincPeriod();
  void setUpImpedance();
  void readFrequencyLimits();
  void applyScanDirection();
  void resetRunLoop();
  void offsetFirstPoint();
  void prepareResults();
  bool gridIsNonPositive() const { return start_ <= 0 || stop_ <= 0; }
  void applyManualFilterValues(SweepPointRecord& record, const EventStatistics& entry) const;
  LazyDeviceType saveDeviceType() const;
  // Whether the server knows the device (its type can be read).
  bool deviceExists(const std::string& serial);
  // The smallest value "start" and "stop" take without negative frequencies.
  double lowestPositiveFrequency() const;

  std::unique_ptr<OXEvent> pollEvent_;
  uint64_t pollEventPosition_ = 0;
  std::vector<DeviceRecord> deviceRecords_;
  double minFrequency_ = 0;
  double maxFrequency_ = 100e6;
  bool negativeFrequencies_ = false;
  double minTimeConstant_ = 0;
  SweepResultTree results_;
  MemoryBoundNotice boundNotice_;
  double appliedTimeConstant_ = std::numeric_limits<double>::quiet_NaN();
  std::map<std::string, std::shared_ptr<EventStatistics>> statistics_;

  std::string device_;
  double start_ = 1000;
  double stop_ = 1e6;
  uint64_t loopCount_ = 1;
  bool endless_ = false;
  uint64_t sampleCount_ = 100;
  double settlingTime_ = 0;
  double settlingTc_ = 5;
  double settlingInaccuracy_ = 0.01;
  int64_t xMapping_ = 0;  // 0 linear, 1 logarithmic
  bool phaseUnwrap_ = false;
  long long scan_ = 0;
  uint64_t order_ = 0;  // 0: each demodulator's own
  double bandwidth_ = 100;
  double maxBandwidth_ = 1.25e6;
  bool bandwidthOverlap_ = false;
  double omegaSuppression_ = 60;
  double averagingTc_ = 5;
  uint64_t averagingSamples_ = 1;
  double averagingTime_ = 0.001;
  int64_t bandwidthControl_ = 2;  // 0 manual, 1 fixed, 2 auto
  bool bandwidthPerPoint_ = false;
  bool sincFilter_ = false;
  bool awgControl_ = false;
  bool gridIsAwgTrigger_ = false;
  uint32_t awgTriggerMask_ = 1024;
  int filterMode_ = 0;  // 0 application, 1 advanced
  // Read by clients' update checks.
  std::atomic<uint64_t> resultTimestamp_{0};

  // One entry per grid point, planned by the sweep set-up.
  std::vector<uint64_t> pointSettleEnd_;
  std::vector<uint64_t> pointSettleStart_;
  std::vector<uint8_t> pointDone_;
  std::vector<double> gridValues_;
  std::vector<double> pointBandwidth_;
  std::vector<double> pointTimeConstant_;
  std::vector<double> pointSettlingTime_;
  std::vector<uint8_t> pointSinc_;
  std::vector<uint8_t> pointOnePeriod_;
  std::vector<double> pointAveragingTc_;
  std::vector<uint64_t> scanOrder_;
  // gridValues_.size() for clients' progress reads, kept by the set-up.
  std::atomic<uint64_t> gridPointCount_{0};

  uint64_t effectiveOrder_ = 1;
  uint64_t loopIndex_ = 0;
  bool fastMode_ = false;
  bool gridIsOscFrequency_ = true;
  double currentGridValue_ = 0;
  double expectedFrequency_ = 0;
  int64_t oscillatorIndex_ = 0;
  std::atomic<uint64_t> finishedPoints_{0};
  uint64_t currentPoint_ = 0;
  bool sincActive_ = false;
  bool impAutoRange_ = false;
  bool impRangeStepping_ = false;
  bool allCurrentInputsBelow8_ = true;
  bool allVoltageInputsBelow8_ = true;
  std::vector<std::pair<double, double>> frequencyLimits_;
  bool anyImpMode1_ = false;
  bool anyImpOnePeriod_ = false;
  PointState pointState_ = PointState::nextPoint;
  uint64_t scheduledPoints_ = 0;
  uint64_t lastSampleTimestamp_ = 0;
  uint64_t referenceTimestamp_ = 0;
  uint32_t previousTriggerBits_ = 0;
  std::string gridNode_ = "oscs/0/freq";
  // The last "gridnode" taken, as set and as the sweep uses it.
  std::string acceptedGridNodeText_ = "oscs/0/freq";
  std::string acceptedGridNode_ = "oscs/0/freq";
  double pointOverhead_ = 0;
  double totalTimeEstimate_ = std::numeric_limits<double>::quiet_NaN();
  // Written by the run loop, read by clients' update checks.
  std::atomic<double> remainingTimeEstimate_{std::numeric_limits<double>::quiet_NaN()};
  uint64_t updateCallCount_ = 0;  // clients only, under the call lock
  int64_t sweepStartTime_ = 0;
  std::atomic<int64_t> lastEstimateTime_{0};  // steady clock, ns
  std::atomic<double> timeRatio_{1.0};
  std::vector<DeviceType> deviceTypes_;
  // The frequency wait of the current point: since when (steady clock, ns,
  // 0 when not waiting), and the last frequency the data showed.
  int64_t frequencyWaitStart_ = 0;
  double lastSeenFrequency_ = std::numeric_limits<double>::quiet_NaN();
  // Since when the current point runs (steady clock, ns), and the path whose
  // newest sample was NaN (empty while the samples are numbers).
  int64_t pointStart_ = 0;
  std::string notANumberPath_;
  bool missingRecordLogged_ = false;
  // Paths whose kind of data never completes a point; they do not hold the
  // sweep back. Cleared with statistics_.
  std::set<std::string> passivePaths_;
  // Paths of demodulator samples, which hold the sweep back only while
  // their demodulator is subscribed. Cleared with statistics_.
  std::set<std::string> demodSamplePaths_;
  // The device paths that onAllDevices wrote last, one a device record in
  // list order, and the relative path they expand. A fast sweep writes its
  // grid node on every device at every point, and expanding the same path
  // again each time cost more than the write.
  struct DevicePath {
    std::string serial;
    NodePath path;
  };
  std::string devicePathsRelative_;
  std::vector<DevicePath> devicePaths_;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamString> gridNodeParam_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam_;
  std::shared_ptr<ModuleParamInt> xMappingParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamDouble> maxBandwidthParam_;
  std::shared_ptr<ModuleParamDouble> omegaSuppressionParam_;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam_;
  std::shared_ptr<ModuleParamInt> awgControlParam_;
};

// The filter model of a device family; families without one of their own
// (the hardware mock) are planned with the VRX model.
HwTimeConstant hwTimeConstantFor(DeviceFamily family);

}  // namespace detail
}  // namespace orvex
