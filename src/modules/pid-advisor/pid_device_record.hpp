#pragma once
// What the PID advisor's loop model needs to know about an instrument family:
// stage delays and bandwidths, the PID loop rate, and which PID input and
// output selectors are supported with the kind of signal each carries.

#include <cstdint>
#include <map>
#include <string>

namespace orvex::pidadvisor {

struct PidDeviceRecord {
  // Fills the record for the family that the device-type text names; throws
  // OXAPIException "Unknown device type." for a text no family knows.
  void setDeviceType(const std::string& type);

  // Throw OXException for a selector the family does not support.
  int32_t getInputSignalType(int64_t selector) const;
  int32_t getOutputSignalType(int64_t selector) const;

  // Until a family is set: values of no family in particular.
  double auxInputDelay = 1e-06;
  double auxInputBandwidth = 100000.0;
  double auxOutputDelay = 1.1e-06;
  double auxOutputBandwidth = 7000000.0;
  double inputDelay = 2e-07;
  double demodulatorDelay = 1.2e-06;
  double outputDelay = 4.6e-07;
  double harmonicOutputDelay = 1e-07;
  double maxDerivativeBandwidth = 14000000.0;
  double maxPidRate = 14062500.0;
  double maxSignalFrequency = 600000000.0;
  // Whether the phase-producing DUT models count -360 rather than +360
  // degrees per cycle.
  bool invertPhase = true;
  std::string typeName;
  std::map<int64_t, int32_t> inputKinds;
  std::map<int64_t, int32_t> outputKinds;
};

}  // namespace orvex::pidadvisor
