#include "modules/pll-advisor/pll_frequency_response.hpp"

#include "logging/logging.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>

namespace orvex::plladvisor {

using logging::Severity;

void computeFrequencyResponse(PllWorkingCopy& copy) {
  const auto order = static_cast<uint64_t>(copy.filterOrder);
  const PllLoopModel model =
      buildPllLoopModel(order, copy.rateExponent, copy.kp, copy.ki, copy.kd, copy.demodBandwidth);

  const double closedBandwidth = singleCrossing(kMinus3dBLevel, model.closedLoop);
  {
    std::ostringstream calculated;
    calculated << closedBandwidth;
    char text[128];
    std::snprintf(text, sizeof text, "BW = %f -> calc_bw = %s", copy.demodBandwidth,
                  calculated.str().c_str());
    OX_LOG(Severity::debug) << text;
  }

  const PllProduct loop = {
      {model.oscillator, 1}, {model.delay, 1}, {model.demodStage, order}, {model.controller, 1}};

  // The closed loop from its factors, not from the expanded closedLoop
  // lists: with several demodulator stages whose pole lies close to z = 1
  // the expanded polynomials lose every digit near z = 1 (order 8 at the
  // full rate is off by more than its own size at low frequencies).
  copy.bodeGrid = control::logspace(kBodePoints, -1.0, std::log10(200000.0));
  copy.bodeReal.clear();
  copy.bodeImag.clear();
  copy.bodeReal.reserve(copy.bodeGrid.size());
  copy.bodeImag.reserve(copy.bodeGrid.size());
  for (const double f : copy.bodeGrid) {
    const std::complex<double> open = productValueAt(f, loop);
    const std::complex<double> closed = open / (1.0 + open);
    copy.bodeReal.push_back(closed.real());
    copy.bodeImag.push_back(closed.imag());
  }

  copy.pllBandwidth = closedLoopCrossing(kMinus3dBLevel, loop);
  const PllMarginResult margin = productPhaseMargin(loop);
  copy.phaseMargin = margin.phaseMargins.front();
  copy.phaseMarginFrequency = margin.frequencies.front();
  copy.stable = margin.valid && copy.phaseMargin >= copy.minStablePhaseMargin;
}

}  // namespace orvex::plladvisor
