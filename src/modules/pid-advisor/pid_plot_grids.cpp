/*
 * Chooses the frequency and time ranges of the plots and refills both grids, 500 logarithmic
 * frequencies and 250 evenly spaced times. Advanced mode takes the user's ranges; otherwise they
 * follow the closed loop's bandwidth, delay and time constants.
 */
#include "modules/pid-advisor/pid_plot_grids.hpp"

#include "oxControlSystems/TransferFn.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvex::pidadvisor {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr unsigned kFrequencyCount = 500;
constexpr unsigned kTimeCount = 250;

// Reversed bounds are swapped; equal ones get a range of 10 % above.
std::pair<double, double> userRange(double start, double stop) {
  if (start > stop) return {stop, start};
  // 200 to 200 becomes 200 to 220.
  if (start == stop) return {start, 1.1 * start};
  return {start, stop};
}

}  // namespace

void updatePlotGrids(PidPlotGrids& grids, const PidAdvisorSettings& settings, double closedLoopBandwidth,
                     double maxFrequency, double loopDelay, double sumTimeConstants) {
  std::pair<double, double> frequencies;
  std::pair<double, double> times;
  if (settings.advancedMode) {
    frequencies = userRange(settings.displayFreqStart, settings.displayFreqStop);
    times = userRange(settings.displayTimeStart, settings.displayTimeStop);
  } else {
    double tau = 10.0;
    if (std::isfinite(closedLoopBandwidth) && closedLoopBandwidth != 0.0) {
      // A 1 kHz bandwidth gives 1 Hz to 100 kHz, five decades; the upper end stays within
      // maxFrequency.
      const double high = 100.0 * std::min(closedLoopBandwidth, maxFrequency / 100.0);
      frequencies = {high / 100000.0, high};
      tau = 1.0 / (2.0 * kPi * closedLoopBandwidth);
    } else {
      frequencies = {0.01, maxFrequency};
    }
    // The cap keeps a very slow loop from asking for more than 20 * 60 = 1200 s beyond its delays.
    const double settle = std::min(60.0, std::max(sumTimeConstants / 100.0, tau));
    times = {0.0, std::max(3e-5, 2.0 * loopDelay + 20.0 * (loopDelay + settle))};
  }
  grids.bodeFrequencies.clear();
  grids.bodeFrequencies.shrink_to_fit();
  grids.stepTimes.clear();
  grids.stepTimes.shrink_to_fit();
  // The range is passed as powers of ten: 1 Hz to 100 kHz become 0 and 5.
  grids.bodeFrequencies =
      control::logspace(kFrequencyCount, std::log10(frequencies.first), std::log10(frequencies.second));
  grids.stepTimes = control::linspace(kTimeCount, times.first, times.second);
}

}  // namespace orvex::pidadvisor
