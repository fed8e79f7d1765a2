#pragma once
// The PID advisor module ("pidAdvisor"): models the loop that a PID (or the
// PLL unit of a KT2 instrument) closes through a device under test, proposes
// gains, demodulator time constant and loop rate for a target bandwidth
// ("calculate"), computes the loop's Bode plot, step response, bandwidth and
// phase margin ("response", or on every model change while "auto" is 1),
// tunes the running PID by measuring its error ("tune") and writes the
// proposal to the instrument ("todevice").
//
// The work runs on the module thread; requests are taken and results
// published under the module mutex, so a client never reads half a result
// set. "device" takes only a device name: a wildcard would reach every
// device served.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/pid-advisor/pid_advisor_settings.hpp"
#include "modules/pid-advisor/pid_device_resolver.hpp"
#include "modules/pid-advisor/pid_plot_grids.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class ClientSession;

class PidAdvisor : public BasicCoreModule, public SharedMaker<PidAdvisor> {
 public:
  enum State : int64_t {
    kIdle = 0,
    kTune = 1,
    kAdvise = 2,
    kCalculate = 3,
    kAutoCalculate = 4,
    kPublish = 5,
    kToDevice = 6,
    kFailed = 7,
  };

  PidAdvisor(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
             const std::string& directory, const std::string& subDirectory);

 protected:
  double doProgress() override;
  void onStart() override;
  void run() override;
  // An advice asked for while the connection is lost reads as asked.
  void showRequestWhileLost(ModuleParam& param, const QueuedValue& value) override;
  // A tuning subscribes its error stream and polls it within one step.
  bool takesPolledData() override { return false; }
  void resetState() override { paramChangeDetected_ = true; }

 private:
  // Change handlers, on the module thread.
  void onModelParamChanged();
  void onPidTypeChanged();
  void onDeviceChanged();
  void clampP();
  void clampI();
  void clampD();
  void clampDLimitTimeConstant();
  // Follows the instrument PID's (or PLL's) configuration; a failed read is
  // logged and keeps the values read before.
  void readDeviceSettings();

  // Each logs its failure and returns false.
  bool tune();
  bool advise();
  bool calculate();
  bool toDevice();
  // OXAPIException naming the first parameter that the transfer would write
  // and that is not a finite number.
  void checkFiniteTransfer() const;
  // Under the module mutex.
  void publish();

  bool isPll() const;
  // The `device` text; throws OXException when none is selected.
  std::string selectedDevice() const;
  const pidadvisor::PidDeviceRecord& ensureDeviceRecord();

  State state_ = kIdle;
  pidadvisor::PidDeviceResolver resolver_;
  pidadvisor::PidAdvisorSettings settings_;
  // The last device text taken: a refused one leaves it.
  std::string acceptedDevice_;
  pidadvisor::PidPlotGrids grids_;
  double resultBw_ = 0.0;
  bool resultTargetFail_ = false;
  double resultPm_ = 0.0;
  double pmThreshold_ = 60.0;
  double resultPmFreq_ = 0.0;
  bool resultStable_ = false;
  std::vector<std::complex<double>> bodeResponse_;
  std::vector<std::pair<double, double>> stepResponse_;
  bool paramChangeDetected_ = false;
  bool calculateRequested_ = false;
  bool responseRequested_ = false;

  std::shared_ptr<ModuleParamInt> tfInput_;
  std::shared_ptr<ModuleParamInt> tfOutput_;
  std::shared_ptr<ModuleParamInt> tfClosedLoop_;
  std::shared_ptr<ModuleParamString> pidType_;
  std::shared_ptr<ModuleParamDouble> pidP_;
  std::shared_ptr<ModuleParamDouble> pidI_;
  std::shared_ptr<ModuleParamDouble> pidD_;
  std::shared_ptr<ModuleParamDouble> pidDLimitTimeConstant_;
  std::shared_ptr<ModuleParamDouble> pidRate_;
  std::shared_ptr<ModuleParamInt> pidMode_;
  std::shared_ptr<ModuleParamDouble> pidTargetBw_;
  std::shared_ptr<ModuleParamInt> pidAutoBw_;
  std::shared_ptr<ModuleParamInt> pidAutoLimit_;
  std::shared_ptr<ModuleParamDouble> demodTimeConstant_;
  std::shared_ptr<ModuleParamInt> demodOrder_;
  std::shared_ptr<ModuleParamInt> demodHarmonic_;
  std::shared_ptr<ModuleParamInt> dutSource_;
  std::shared_ptr<ModuleParamDouble> dutDelay_;
  std::shared_ptr<ModuleParamDouble> dutGain_;
  std::shared_ptr<ModuleParamDouble> dutBw_;
  std::shared_ptr<ModuleParamDouble> dutFcenter_;
  std::shared_ptr<ModuleParamDouble> dutDamping_;
  std::shared_ptr<ModuleParamDouble> dutQ_;
  std::shared_ptr<ModuleParamDouble> displayFreqStart_;
  std::shared_ptr<ModuleParamDouble> displayFreqStop_;
  std::shared_ptr<ModuleParamDouble> displayTimeStart_;
  std::shared_ptr<ModuleParamDouble> displayTimeStop_;
  std::shared_ptr<ModuleParamDouble> bw_;
  std::shared_ptr<ModuleParamInt> targetFail_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bode_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> impulse_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> step_;
  std::shared_ptr<ModuleParamDouble> pm_;
  std::shared_ptr<ModuleParamDouble> pmFreq_;
  std::shared_ptr<ModuleParamInt> stable_;
  std::shared_ptr<ModuleParamInt> auto_;
  std::shared_ptr<ModuleParamInt> calculate_;
  std::shared_ptr<ModuleParamInt> tune_;
  std::shared_ptr<ModuleParamString> device_;
  std::shared_ptr<ModuleParamInt> index_;
  std::shared_ptr<ModuleParamDouble> progress_;
  std::shared_ptr<ModuleParamInt> advancedMode_;
  std::shared_ptr<ModuleParamInt> response_;
  std::shared_ptr<ModuleParamInt> toDevice_;
  std::shared_ptr<ModuleParamInt> tunerMode_;
  std::shared_ptr<ModuleParamDouble> tunerAverageTime_;
};

}  // namespace orvex
