#pragma once
// The calibration data of one impedance compensation: a header that says
// how, when and on which device it was made, and one trace per input-range
// setting with its frequency grid and the complex data measured on the
// standards. A point that was not measured holds NaN + NaN·i.

#include "modules/common/interpolator_complex_pchip.hpp"
#include "modules/impedance/impedance_vocabulary.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex::impedance {

using Complex = std::complex<double>;
using DoublePair = std::pair<double, double>;
using TraceInterpolator = InterpolatorComplexPchip<double, Complex>;

struct CalibTrace {
  CalibTrace() = default;
  // n points of NaN in the grid and in every data array.
  CalibTrace(std::string traceName, size_t pointCount);

  std::string name;  // not part of any stored form
  uint32_t flags = 0;
  uint32_t voltageChannel = 0;
  uint32_t currentChannel = 0;
  uint32_t outputChannel = 0;
  std::vector<float> voltageRanges;
  std::vector<float> currentRanges;
  float extVoltageGain = 1.0f;
  float extCurrentGain = 1.0f;
  // Declared loads of the standards: resistance in ohm, capacitance in F.
  DoublePair shortRL{0.0, 0.0};
  DoublePair openRC{0.0, 0.0};
  DoublePair loadRC{0.0, 0.0};
  DoublePair short2TRL{0.0, 0.0};
  DoublePair open2TRC{0.0, 0.0};
  DoublePair load2TRC{0.0, 0.0};
  std::vector<double> frequency;
  // `short` in the stored forms; the word is taken in C++.
  std::vector<Complex> shortData;
  std::vector<Complex> open;
  std::vector<Complex> load;
  std::vector<Complex> commonMode;
  std::vector<Complex> short2Pt;
  std::vector<Complex> load2Pt;
  double voltageOffset = 0.0;
  double currentOffset = 0.0;
  TraceInterpolator shortInterpolator;
  TraceInterpolator openInterpolator;
  TraceInterpolator loadInterpolator;
  TraceInterpolator short2PtInterpolator;
  TraceInterpolator load2PtInterpolator;
};

// Everything of a CalibData but its traces; the file reader replaces it whole.
struct CalibHeader {
  uint32_t version = 1;
  std::string device;
  std::string time;
  std::string comment;
  std::string preamp;
  std::string lastInternalCalib;
  ImpedanceCalibrationMode mode = calibModeNone;
  double start = 1000.0;
  double stop = 10000.0;
  int64_t points = 2;
  std::vector<double> compDelay;
  // (current range in A, frequency limit in Hz)
  std::vector<DoublePair> freqLimit4T;
  std::vector<DoublePair> freqLimit2T;
  uint64_t currentInput = inputSignal1;
  uint64_t voltageInput = inputSignal1;
};

struct CalibData : CalibHeader {
  std::vector<CalibTrace> traces;

  CalibHeader& header() { return *this; }
  const CalibHeader& header() const { return *this; }
  // Drops traces from the end or appends default ones.
  void resizeTraces(size_t count) { traces.resize(count); }
};

// Pads every data array whose length differs from the grid with NaN to the
// grid's length; true when the trace has a grid and both range lists.
bool isCalibTraceComplete(CalibTrace& trace);

// Fits the five interpolators to the trace's grid and data.
void buildInterpolators(CalibTrace& trace);

// The frequency limits of the current ranges that hold when none were found.
void writeDefaultFreqLimits(CalibHeader& calibData);

}  // namespace orvex::impedance
