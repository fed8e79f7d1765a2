#pragma once
// The impedance compensation module ("impedanceModule"). The user puts known
// loads on the terminals one after the other and asks for one compensation
// step at a time ("calibrate"); the module measures each load as frequency
// sweeps through a child sweeper module, one trace per input-range setting,
// and keeps the result in one calibration data record. A complete
// compensation goes to the instrument on "todevice"; "save" and "load" move
// the instrument's user compensation between it and a file in "path".
//
// Everything runs on the module thread; the child sweeper runs a thread of
// its own over a second session cloned from the module's, so the two never
// share a connection. A request takes two run steps: one that takes it, one
// that does the work and finishes it.

#include "api/common/node_path.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/impedance/calibration_settings.hpp"
#include "modules/impedance/impedance_calibration.hpp"
#include "modules/impedance/message_list.hpp"
#include "modules/impedance/range_settings.hpp"
#include "threading/cancel_callback.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class ClientSession;

namespace impedance {

// Load values of one compensation standard.
struct CompensationLoad {
  double r = 0.0;  // ohm
  double c = 0.0;  // F, parallel capacitance
};

// The status a complete compensation reaches in `mode` (bit n: step n);
// the high-impedance load adds step 3 to modes with a load.
int64_t expectedStatusFor(int64_t mode, bool highImpedanceLoad);
// The step to do next: the lowest expected step not yet done, else `step`.
int64_t selectNextStep(uint64_t status, int64_t expected, int64_t step);

// Cancels a running upload once a stop or a parameter set was posted for
// the module: throws OXException "File download interrupted.", never
// answers true.
class FileDownloadCancelCallback : public CancelCallback {
 public:
  explicit FileDownloadCancelCallback(const std::atomic<bool>* stopFlag) : stopFlag_(stopFlag) {}
  bool operator()() override;

 private:
  const std::atomic<bool>* stopFlag_;
};

// (index, single): the last point at or above the compare value before the
// signal falls below it for good (-1: none), and whether it crossed once.
struct CrossingIndex {
  int32_t index = -1;
  bool single = false;
};

namespace ComputeBandwidth {
CrossingIndex computeIndex(const std::vector<double>& avgVals, const std::vector<double>& origVals,
                           double compareValue, bool resolveMultiple);
}  // namespace ComputeBandwidth

// Centred moving average of `order` points, `ahead` after and `behind`
// before the point (the point itself counted behind); near the ends the
// widest centred window that fits.
class MovingAverageFilter {
 public:
  MovingAverageFilter(uint64_t order, uint64_t ahead, uint64_t behind)
      : order_(order), ahead_(ahead), behind_(behind) {}
  void filter(const std::vector<std::complex<double>>& x, std::vector<std::complex<double>>& y) const;

 private:
  uint64_t order_;
  uint64_t ahead_;
  uint64_t behind_;
};

}  // namespace impedance

class ImpedanceModule : public BasicCoreModule, public SharedMaker<ImpedanceModule> {
 public:
  // Run-loop states; a request moves from its "requested" to its "done"
  // state, a failure to kError.
  enum RunState : uint32_t {
    kIdle = 0,
    kInternalStepRequested = 1,
    kInternalStepDone = 2,
    kUserStepRequested = 3,
    kUserStepDone = 4,
    kTransferRequested = 5,
    kTransferDone = 6,
    kSaveRequested = 7,
    kSaveDone = 8,
    kLoadRequested = 9,
    kLoadDone = 10,
    kError = 11,
  };

  // Connects the sweeper's session; a refused connection fails the
  // construction.
  ImpedanceModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                  const std::string& directory, const std::string& subDirectory);
  ~ImpedanceModule() override;

  // The text of the message parameter: the entries' texts joined by line
  // feeds, with "Progress: <n>%" as a last line when asked for.
  static std::string messageText(const impedance::MessageList& messages, bool withProgress);

  // Each logs and returns `limit` (Hz) when the trace cannot tell: the
  // frequency where the smoothed magnitude of `data` falls below its maximum.
  static double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& data,
                                          const std::vector<double>& frequency, double limit);
  // Lowers the limits of the small current ranges of calibData's 4T (or 2T)
  // list to what its load traces allow; true when the list changed.
  bool findFreqLimitsMinRange(impedance::CalibData& data, bool twoTerminal);
  // The same against a compensation that ends at `stopFrequency` (Hz).
  static bool findFreqLimitsMinRange(impedance::CalibData& data, bool twoTerminal, double stopFrequency);

 protected:
  double doProgress() override { return progressValue.load(); }
  void onStart() override;
  void run() override;
  // A compensation file is subscribed and polled within one step.
  bool takesPolledData() override { return false; }

  // --- Run loop and device configuration ---
  void onDeviceChanged();
  void readImpedanceInputs();
  void applyFrequencyDefaults();
  bool checkLoadValues();
  void runCompensationStep();
  // The request of runState failed with `e`: its text goes into the
  // message list, and the request ends as a failed one.
  void failRequest(const std::exception& e);
  void configureForDeviceFamily();
  void updateAuxInputFlags();

  // --- Parameter handlers ---
  void onModeChanged();
  void onLoadChanged(size_t index);
  void onSweepSettingsChanged();
  void onPrecisionChanged();

  // --- Transfer to the instrument ---
  bool transferToDevice();
  // Uploads the device form of calibration data of `mode` to the node of
  // that mode (internal or user); false when empty.
  bool sendCalibData(const std::vector<uint8_t>& data, impedance::ImpedanceCalibrationMode mode);

  // --- User compensation files ---
  bool saveUserCompensation();
  bool loadUserCompensation();
  // Reads the device's user compensation data, block by block; false (with
  // the failure in the message list) when a block is not byte vector data.
  bool readUserCompensationData(const std::string& device, std::vector<uint8_t>& bytes);

  // --- Compensation steps -------------------------------------------------
  // One compensation step of `step` over the range settings of the mode;
  // true when it finished and no guarded setting changed while it ran. Never
  // throws: a failure is reported in messageList.
  bool runCalibrationStep(int32_t step, const std::atomic<bool>& stopFlag);
  // Snapshot of the device settings a compensation must keep.
  void saveCalibrationSettings();
  // Compares the device with the snapshot; with `restore`, writes changed
  // settings back (but the input selects) and returns false; without, true
  // when the compensation is invalidated.
  bool checkCalibrationSettings(bool restore);
  // Measures trace `index` of calibData with the child sweeper; throws
  // OXInterruptException once the stop flag is raised.
  bool measureCalibrationTrace(uint32_t step, size_t index, const impedance::RangeSetting& rangeSetting,
                               bool twoTerminal, uint64_t& traceCounter, uint64_t traceCount,
                               const std::atomic<bool>& stopFlag, bool validate);
  // Sets the device's ranges (and gains) of one trace; the drive amplitude.
  double applyRangeSetting(const impedance::RangeSetting& rangeSetting, double loadResistance);
  // Reports the load estimated from one trace; throws OXException when
  // `validate` is set and the trace is implausible.
  void validateTrace(const std::vector<double>& frequency, const std::vector<double>& realZ,
                     const std::vector<double>& imagZ, const impedance::DoublePair& declaredLoad,
                     const std::vector<uint64_t>& flags, bool twoTerminal, bool validate);
  // The child sweeper's filter and averaging settings of a compensation
  // sweep; `precision` 1 is slow and precise, anything else the standard.
  struct PrecisionSweepSettings {
    double maxBandwidth;        // Hz
    double omegaSuppression;    // dB
    double settlingInaccuracy;  // remaining proportion of a step
    double averagingTc;         // time constants
    double averagingTime;       // s
  };
  static PrecisionSweepSettings precisionSweepSettings(int32_t precision);
  // The declared load (R in ohm, C in F) of the `step` parameter in `mode`.
  impedance::DoublePair declaredLoad() const;
  // The entry of `loads` that declaredLoad takes for the current step, if any.
  std::optional<size_t> declaredLoadIndex() const;
  // OXAPIException when freq/start, freq/stop or the step's declared load,
  // which a step and a transfer write to the device, is not finite.
  void checkFiniteDeviceInputs(bool withLoad) const;
  // How long a trace's sweep may take before the step gives up on the
  // child: sweepTimeMargin times the estimate from the points, settling and
  // averaging, plus sweepTimeAllowance.
  std::chrono::milliseconds sweepTimeLimit() const;
  double sweepTimeMargin = 10.0;
  std::chrono::milliseconds sweepTimeAllowance{30000};
  // --- End of the compensation steps -------------------------------------

  // --- State (the names follow the compensation's vocabulary) ---
  uint32_t runState = kIdle;
  impedance::RangeSettings internalRangeSettings;
  impedance::RangeSettings userRangeSettings;
  impedance::RangeSettings highImpedanceRangeSettings;
  DeviceFamily deviceFamily = familyNone;
  std::string hardwareRevision;
  double maxFrequency = 1.0e12;
  impedance::MessageList messageList;
  std::string device;
  // The last device text taken: a refused one leaves it.
  std::string acceptedDevice;
  std::vector<std::complex<double>> openReference;
  bool calibrate = false;
  uint64_t status = 0;
  int32_t mode = 0;
  long long step = 0;
  std::array<impedance::CompensationLoad, 4> loads{
      {{10.0, 0.0}, {100000.0, 0.0}, {1000.0, 0.0}, {1000000.0, 0.0}}};
  bool toDevice = false;
  double freqStart = 1000.0;
  double freqStop = 10000.0;
  long long sampleCount = 21;
  double internalOpenC1 = 6.3e-14;
  double internalOpenC2 = 6.57e-15;
  double internalShortR = 0.0;
  double internalOpenR = 1.0e10;
  int32_t voltageInputSelect = 0;
  int32_t currentInputSelect = 0;
  bool currentInputIsAux = false;
  bool voltageInputIsAux = false;
  uint32_t outputChannel = 0;
  bool voltageInvert = false;
  bool currentInvert = false;
  int64_t voltageDemod = 2;
  int64_t currentDemod = 0;
  int64_t outputDemod = 0;
  int64_t outputSelect = 0;
  bool validation = true;
  int64_t lastImpedanceMode = 0;
  int32_t precision = 0;
  bool highImpedanceLoad = false;
  impedance::CalibrationSettings calibrationSettings;
  impedance::CalibData calibData;
  std::atomic<double> progressValue{0.0};
  float lastCurrentRange = 0.0f;
  float lastVoltageRange = 0.0f;
  double savedAmplitude = 0.0;
  double savedRange = 1.0;
  // When the input watcher last logged a failure while idle.
  std::chrono::steady_clock::time_point lastWatcherLog{};
  bool watcherFailing = false;
  // The watcher's nodes of `device`: impedance mode, voltage and current
  // input select; made on each device change.
  std::vector<NodePath> watcherPaths;

  // --- Parameters, in registration order ---
  std::shared_ptr<ModuleParamString> directoryParam;
  std::shared_ptr<ModuleParamInt> calibrateParam;
  std::shared_ptr<ModuleParamString> deviceParam;
  std::shared_ptr<ModuleParamInt> stepParam;
  std::shared_ptr<ModuleParamInt> modeParam;
  std::shared_ptr<ModuleParamInt> statusParam;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadRParams;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadCParams;
  std::shared_ptr<ModuleParamDouble> freqStartParam;
  std::shared_ptr<ModuleParamDouble> freqStopParam;
  std::shared_ptr<ModuleParamInt> sampleCountParam;
  std::shared_ptr<ModuleParamInt> highImpedanceLoadParam;
  std::shared_ptr<ModuleParamInt> openStepParam;
  std::shared_ptr<ModuleParamInt> expectedStatusParam;
  std::shared_ptr<ModuleParamString> messageParam;
  std::shared_ptr<ModuleParamString> commentParam;
  std::shared_ptr<ModuleParamInt> validationParam;
  std::shared_ptr<ModuleParamInt> precisionParam;
  std::shared_ptr<ModuleParamInt> toDeviceParam;
  std::shared_ptr<ModuleParamDouble> progressParam;
  std::shared_ptr<ModuleParamInt> saveParam;
  std::shared_ptr<ModuleParamInt> loadParam;
  std::shared_ptr<ModuleParamString> fileNameParam;
  std::shared_ptr<ModuleParamString> pathParam;

  std::unique_ptr<ClientSession> sweeperSession;
  std::shared_ptr<CoreModule> sweeper;
};

}  // namespace orvex
