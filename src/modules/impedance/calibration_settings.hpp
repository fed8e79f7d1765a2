#pragma once
// The device settings that must stay as they are while a compensation is
// under way; the compensation takes a snapshot and compares against it.

#include "modules/impedance/impedance_vocabulary.hpp"

#include <cstdint>

namespace orvex::impedance {

struct CalibrationSettings {
  int64_t impedanceMode = 0;   // 0 four-terminal, 1 two-terminal
  int64_t autoInputRange = 0;  // 0 manual, 1 auto, 2 zone
  int64_t internalCalibEnable = 1;
  int64_t userCalibEnable = 0;
  int64_t cableLength = 0;  // 0 off, 1 to 3 m
  bool voltageInvert = false;
  bool currentInvert = false;
  ImpedanceInputNumber voltageInputSelect = inputSignal1;
  ImpedanceInputNumber currentInputSelect = inputSignal1;
};

}  // namespace orvex::impedance
