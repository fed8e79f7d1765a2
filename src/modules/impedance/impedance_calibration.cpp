/*
 * Gives calibration traces a defined state: each point starts as missing, data arrays are brought
 * to the grid's length, and the interpolators are fitted to the result. Running
 * isCalibTraceComplete before buildInterpolators gives every fit an array as long as its non-empty
 * grid.
 */
#include "modules/impedance/impedance_calibration.hpp"

#include "logging/logging.hpp"

#include <limits>

namespace orvex::impedance {

using logging::Severity;

namespace {

const Complex kMissing{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};

void padToGrid(std::vector<Complex>& data, size_t size) {
  // An array of another length is replaced as a whole, not extended: three values on a grid of
  // five points become five missing points.
  if (data.size() != size) data.assign(size, kMissing);
}

}  // namespace

CalibTrace::CalibTrace(std::string traceName, size_t pointCount)
    : name(std::move(traceName)),
      frequency(pointCount, std::numeric_limits<double>::quiet_NaN()),
      shortData(pointCount, kMissing),
      open(pointCount, kMissing),
      load(pointCount, kMissing),
      commonMode(pointCount, kMissing),
      short2Pt(pointCount, kMissing),
      load2Pt(pointCount, kMissing) {}

bool isCalibTraceComplete(CalibTrace& trace) {
  const size_t n = trace.frequency.size();
  if (n == 0) return false;
  for (auto* data :
       {&trace.shortData, &trace.open, &trace.load, &trace.short2Pt, &trace.load2Pt, &trace.commonMode}) {
    padToGrid(*data, n);
  }
  // The arrays have been padded by now, so a trace that is turned down here has still been
  // changed.
  if (trace.voltageRanges.empty() || trace.currentRanges.empty()) {
    OX_LOG(Severity::status) << "Calib trace is invalid as some data is missing.";
    return false;
  }
  return true;
}

// commonMode has no interpolator and is not fitted.
void buildInterpolators(CalibTrace& trace) {
  trace.shortInterpolator.computeCoefficients(trace.frequency, trace.shortData);
  trace.openInterpolator.computeCoefficients(trace.frequency, trace.open);
  trace.loadInterpolator.computeCoefficients(trace.frequency, trace.load);
  trace.short2PtInterpolator.computeCoefficients(trace.frequency, trace.short2Pt);
  trace.load2PtInterpolator.computeCoefficients(trace.frequency, trace.load2Pt);
}

void writeDefaultFreqLimits(CalibHeader& calibData) {
  // Zeros fill each table up to eight entries because SetOpenFreqLimits indexes all eight.
  calibData.freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000.0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  calibData.freqLimit2T = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 50000.0}, {1e-5, 1000.0},
                           {0, 0},      {0, 0},       {0, 0},          {0, 0}};
  OX_LOG(Severity::debug) << "Wrote default frequency limits for setting min current range to calib data.";
}

}  // namespace orvex::impedance
