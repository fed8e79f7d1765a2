#pragma once
// The words of impedance compensation: modes, steps and input numbers with
// the texts under which users see them and calibration files store them.

#include <cstdint>
#include <string>

namespace orvex::impedance {

// Bits 0, 1 and 2 stand for short, open and load; three loads and the
// internal calibration are modes of their own.
using ImpedanceCalibrationMode = uint32_t;
constexpr ImpedanceCalibrationMode calibModeNone = 0;
constexpr ImpedanceCalibrationMode calibModeShort = 1;
constexpr ImpedanceCalibrationMode calibModeOpen = 2;
constexpr ImpedanceCalibrationMode calibModeLoad = 4;
constexpr ImpedanceCalibrationMode calibModeShortOpenLoad = 7;
constexpr ImpedanceCalibrationMode calibModeLoadLoadLoad = 8;
constexpr ImpedanceCalibrationMode calibModeInternal = 16;

// A compensation step, which is also the number of a trace's data array.
using ImpedanceStep = uint64_t;
constexpr ImpedanceStep stepShort = 0;
constexpr ImpedanceStep stepOpen = 1;
constexpr ImpedanceStep stepLoad = 2;
constexpr ImpedanceStep stepLoad1 = 3;
constexpr ImpedanceStep stepLoad2 = 4;
constexpr ImpedanceStep stepCommonMode = 8;
constexpr ImpedanceStep stepShort2Pt = 9;
constexpr ImpedanceStep stepLoad2Pt = 10;

// The input select value of the current and voltage measurement.
using ImpedanceInputNumber = uint32_t;
constexpr ImpedanceInputNumber inputSignal1 = 0;
constexpr ImpedanceInputNumber inputAux1 = 8;
constexpr ImpedanceInputNumber inputAux2 = 9;

// Each throws OXException (0x8000) for a value without text.
std::string impedanceCalibrationModeToString(ImpedanceCalibrationMode mode);
std::string impedanceCurrentInputNumberToString(uint64_t number);
std::string impedanceVoltageInputNumberToString(uint64_t number);
// In mode LLL the first three steps are named as the three loads.
std::string impedanceStep2String(ImpedanceCalibrationMode mode, ImpedanceStep step);

}  // namespace orvex::impedance
