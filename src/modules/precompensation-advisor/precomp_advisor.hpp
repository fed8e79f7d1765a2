#pragma once
// The precompensation advisor module ("precompensationAdvisor"): lets a
// client try the output precompensation filters of an AWG channel before
// programming them. From a test wave (a step, a pulse, a waveform read from
// the instrument's AWG or a vector of the client's) it computes the wave as
// the AWG would put it out with precompensation on (forward), the response
// of a signal path these settings would compensate (backward) and the delay
// the enabled stages add; the filter settings a client writes are moved to
// the values the instrument's fixed-point filters realise.
//
// All work is done by the parameters' change callbacks and a short run step
// on the module thread. The module reads the device's sample clock and the
// AWG's waveform descriptors and waveforms; it writes nothing to the device.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_param_vector.hpp"
#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "modules/precompensation-advisor/precomp_waves.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;

class PrecompAdvisor : public BasicCoreModule, public SharedMaker<PrecompAdvisor> {
 public:
  PrecompAdvisor(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                 const std::string& directory, const std::string& subDirectory);

  // One descriptor update as the run step hands it on: the polled node of
  // the selected AWG core's descriptors. Public for the benchmark.
  void readAwgWaveDescriptors(const CoreNodeTree& polled);

 protected:
  double doProgress() override { return 0.5; }
  void onStart() override;
  void run() override;
  // Every pass polls once a device is set, finished or not.
  bool takesPolledData() override { return !device_.empty(); }

 private:
  // Change callbacks.
  void onFilterEnableChanged();
  void onExponentialChanged();
  void onHighpassTimeConstantChanged();
  void onBounceChanged();
  void onFirCoefficientsChanged();
  void onWaveInputChanged();
  void onAwgIndexChanged();
  void onWaveIndexChanged();
  void onLatencyEnableChanged();
  void onSamplingFreqChanged();
  void onDeviceChanged();

  void storeRealised(ModuleParamDouble& param, double realised, const ModuleParamInt& enable);
  precomp::FilterSettings filterSettings() const;
  void applyFilters();
  void updateLatency();
  void applyLatency();
  void storeInitialWave(const precomp::TimeWave& wave);
  void storeForwardWave(const std::vector<double>& grid, std::vector<double> x);
  void limitLengthSilently();

  bool resampleInputVector();
  void requestWaveDescriptors();
  void loadAwgWave(uint64_t channels, bool marker);
  void makeAwgInitialWave();
  std::string descriptorPath() const;
  void refuseDescriptors(const std::string& what);

  // The device name the subscriptions follow, lower-cased; empty while no
  // valid device is set.
  std::string device_;
  std::vector<double> awgWaveSamples_;

  std::array<std::shared_ptr<ModuleParamInt>, precomp::kExponentialStages> expEnable_;
  std::array<std::shared_ptr<ModuleParamDouble>, precomp::kExponentialStages> expTimeConstant_;
  std::array<std::shared_ptr<ModuleParamDouble>, precomp::kExponentialStages> expAmplitude_;
  std::shared_ptr<ModuleParamInt> highpassEnable_;
  std::shared_ptr<ModuleParamDouble> highpassTimeConstant_;
  std::shared_ptr<ModuleParamInt> bounceEnable_;
  std::shared_ptr<ModuleParamDouble> bounceDelay_;
  std::shared_ptr<ModuleParamDouble> bounceAmplitude_;
  std::shared_ptr<ModuleParamInt> firEnable_;
  std::shared_ptr<ModuleParamVector<double>> firCoefficients_;
  std::shared_ptr<ModuleParamVector<double>> inputVector_;
  std::shared_ptr<ModuleParamDouble> inputSamplingFreq_;
  std::shared_ptr<ModuleParamDouble> inputDelay_;
  std::shared_ptr<ModuleParamDouble> inputGain_;
  std::shared_ptr<ModuleParamDouble> inputOffset_;
  std::shared_ptr<ModuleParamString> status_;
  std::shared_ptr<ModuleParamInt> length_;
  std::shared_ptr<ModuleParamInt> source_;
  std::shared_ptr<ModuleParamInt> awgIndex_;
  std::shared_ptr<ModuleParamInt> waveIndex_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> initialWave_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> forwardWave_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> backwardWave_;
  std::shared_ptr<ModuleParamInt> latencyEnable_;
  std::shared_ptr<ModuleParamDouble> latencyValue_;
  std::shared_ptr<ModuleParamDouble> samplingFreq_;
  std::shared_ptr<ModuleParamString> deviceParam_;
};

}  // namespace orvex
