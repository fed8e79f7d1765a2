#pragma once
// The frequencies of the PID advisor's Bode plot and the times of its step
// response: the user's ranges in advanced mode, otherwise ranges derived from
// the loop's bandwidth, dead time and time constants.

#include "modules/pid-advisor/pid_advisor_settings.hpp"

#include <vector>

namespace orvex::pidadvisor {

struct PidPlotGrids {
  std::vector<double> bodeFrequencies;  // Hz, 500 points, log spaced
  std::vector<double> stepTimes;        // s, 250 points, even
};

// closedLoopBandwidth: the last calculated bandwidth in Hz (NaN or 0 when
// none); maxFrequency: the family's highest signal frequency in Hz.
void updatePlotGrids(PidPlotGrids& grids, const PidAdvisorSettings& settings, double closedLoopBandwidth,
                     double maxFrequency, double loopDelay, double sumTimeConstants);

}  // namespace orvex::pidadvisor
