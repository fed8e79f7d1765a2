#pragma once
// The input-range combinations an impedance compensation goes through per
// instrument family, the rules that derive the traces of the combinations
// it does not measure, and the family's constants of the internal
// compensation. The module holds one RangeConfiguration and rebuilds it on
// every device change.

#include "device/common/device_family.hpp"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::impedance {

struct RangeSetting {
  float voltageRange = 0.0f;        // V
  float currentRange = 0.0f;        // A
  float currentSignalRange = 0.0f;  // range of the input carrying the current signal
  int64_t currentGain = 1;          // transimpedance amplifier gains (KT2)
  int64_t voltageGain = 1;
  double currentOffset = 0.0;
  // Trace indices whose data give this trace's data; empty: measured.
  std::vector<uint64_t> short4TRule;
  std::vector<uint64_t> open4TRule;
  std::vector<uint64_t> load4TRule;
  std::vector<uint64_t> short2TRule;
  std::vector<uint64_t> open2TRule;  // carried, never applied
  std::vector<uint64_t> load2TRule;
  // Step at which the load trace is measured: LOAD, or LOAD1 for the
  // second, high-impedance load.
  uint64_t loadStep4T = 2;
  uint64_t loadStep2T = 2;
};

using RangeSettings = std::vector<RangeSetting>;

// KT2: the current signal range is the amplifier's output range in V.
void addGainRangeSetting(RangeSettings& list, int32_t currentGain, int32_t voltageGain, float voltageRange,
                         float currentRange);
// NP: no amplifier; the current signal range is the current range.
void addRangeSetting(RangeSettings& list, float voltageRange, float currentRange);

struct RangeConfiguration {
  RangeSettings internalRangeSettings;
  RangeSettings userRangeSettings;
  RangeSettings highImpedanceRangeSettings;
  // Impedance of the internal open per point of the internal sweep (NP).
  std::vector<std::complex<double>> openReference;
  double internalOpenC1 = 6.3e-14;   // F
  double internalOpenC2 = 6.57e-15;  // F, stray capacitance added to C1
  double internalShortR = 0.0;       // ohm
  double internalOpenR = 1.0e10;     // ohm
  int32_t voltageInputSelect = 0;
  int32_t currentInputSelect = 0;
  uint32_t outputChannel = 0;
  double freqStart = 1000.0;
  double freqStop = 10000.0;
  int64_t sampleCount = 21;

  // Rebuilds everything for the family; the NP board revision picks the
  // internal open's model. Other families are logged and change nothing.
  void configureForDeviceFamily(DeviceFamily deviceFamily, const std::string& hardwareRevision);
};

// The internal open of NP boards of revision 1.3 (A) and of the others (B),
// 201 points from 80 Hz to 10 MHz on a logarithmic grid.
const std::vector<std::complex<double>>& openReferenceTableA();
const std::vector<std::complex<double>>& openReferenceTableB();

}  // namespace orvex::impedance
