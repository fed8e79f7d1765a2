#pragma once
// What the PID advisor publishes for one loop model: the closed loop's
// bandwidth, the phase margin of the open loop and the frequency it is
// taken at, whether the loop counts as stable, whether the target bandwidth
// is missed, and the Bode plot and step response of the selected transfer
// function on the plot grids.

#include "modules/pid-advisor/pid_advisor_settings.hpp"
#include "modules/pid-advisor/pid_device_record.hpp"
#include "modules/pid-advisor/pid_plot_grids.hpp"

#include <atomic>
#include <complex>
#include <utility>
#include <vector>

namespace orvex::pidadvisor {

struct PidLoopResponse {
  double bw = 0.0;  // Hz
  bool targetFail = false;
  // False when the open loop has no phase margin: pm, pmFreq and stable are
  // then 0, 0 and false, and pmThreshold is not set.
  bool hasMargins = false;
  double pm = 0.0;      // degrees
  double pmFreq = 0.0;  // Hz
  double pmThreshold = 60.0;
  bool stable = false;
  std::vector<std::complex<double>> bode;
  std::vector<std::pair<double, double>> step;
};

// Updates `grids` for this loop (they keep the user's ranges in advanced
// mode) and computes the response on them. The step response's simulation
// throws OXInterruptException when `stop` (may be null) is raised.
PidLoopResponse calculateLoopResponse(const PidDeviceRecord& record, const PidAdvisorSettings& settings,
                                      PidPlotGrids& grids, const std::atomic<bool>* stop);

}  // namespace orvex::pidadvisor
