#pragma once
// Every input of the PID advisor's loop model, as the advisor's parameters
// hold them. The loop model, the gain fit and the tuner take copies, so a
// calculation never sees a parameter change half-way.

#include <cstdint>
#include <string>

namespace orvex::pidadvisor {

struct PidAdvisorSettings {
  long long tfInput = 1;
  long long tfOutput = 1;
  long long tfClosedLoop = 1;
  std::string pidType = "pid";
  double pidP = 1.0;
  double pidI = 100000.0;
  double pidD = 0.0;
  double pidDLimitTimeConstant = 0.0;
  double pidRate = 14060000.0;
  // Selectors of the instrument PID's input and output.
  long long deviceInput = 0;
  long long deviceOutput = 0;
  bool sameInputOutputChannel = false;
  // Bits of the gains that advising optimises: 1 P, 2 I, 4 D, 8 D-limit.
  long long pidMode = 3;
  double pidTargetBw = 10000.0;
  // The target after the fit has limited it to what the loop can reach.
  double effectiveTargetBw = 10000.0;
  long long pidAutoBw = 1;
  long long pidAutoLimit = 1;
  bool modelChanged = true;
  bool pllAutoTimeConstant = false;
  long long dutSource = 0;
  double dutDelay = 0.0;
  double dutGain = 1.0;
  double dutBw = 1000.0;
  double dutFcenter = 100000.0;
  double dutDamping = 0.707;
  double dutQ = 10.0;
  long long demodHarmonic = 1;
  double demodTimeConstant = 0.0001;
  long long demodOrder = 4;
  double deviceMinTimeConstant = 1e-8;
  double displayTimeStart = 0.0;
  double displayTimeStop = 60.0;
  double displayFreqStart = 0.01;
  double displayFreqStop = 10000.0;
  bool advancedMode = false;
  long long tunerMode = 3;
  double tunerAverageTime = 0.05;
};

}  // namespace orvex::pidadvisor
