/*
 * Rounds a gain to a multiple of its step: scale up, round, scale back, with a coarser step beyond
 * a threshold. Values below 1e-20, negative ones included, become 0, and smaller ones than one
 * step become one step.
 */
#include "modules/pid-advisor/pid_gain_steps.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::pidadvisor {

// The bounds are whole numbers of steps of the scales; where a bound is
// strict and where not is part of the unit's rule.
double pllProportionalStep(double x) {
  if (x < 1e-20) return 0.0;
  if (x < 0.0010865431629271472) return 0.0010865431629271472;
  if (x <= 142.4142989080241) return std::round(x * 920.35) / 920.35;
  // The step is 256 times coarser here: 200 becomes 719 * 256 / 920.35 = 199.993, while 1.0 on the
  // fine scale becomes 920 / 920.35 = 0.9996.
  if (x <= 36458.06052045417) return std::round(x * 920.35 * 0.00390625) * 256.0 / 920.35;
  return 36458.06052045417;
}

double pllIntegralStep(double x) {
  if (x < 1e-20) return 0.0;
  if (x < 1.4912520340200542e-05) return 1.4912520340200542e-05;
  if (x < 1.9546138660307655) return std::round(x * 1.02322 * 65536.0) / 67057.74592;
  if (x <= 128096.59701725924) return std::round(x * 1.02322) / 1.02322;
  if (x < 8198182.209104591) return std::round(x * 1.02322 * 0.015625) * 64.0 / 1.02322;
  return 8198182.209104591;
}

double pllDerivativeStep(double x) {
  if (x < 1e-20) return 0.0;
  if (x < 5.760133289152527e-13) return 5.760133289152527e-13;
  if (x < 3.774960952379e-08) return std::round(x * 6781527100.0 * 256.0) / 1736070937600.0;
  if (x <= 1.932765261676828e-05) return std::round(x * 6781527100.0) / 6781527100.0;
  return 1.932765261676828e-05;
}

double limitDerivativeTimeConstant(double t, double maxPidRate) {
  if (t == 0.0) return t;
  // At a rate of 14.0625 MHz the limits are about 0.103 us and 2.33 ms.
  t = std::max(1.4426950408889 / maxPidRate, t);
  if (t > 32767.499997457 / maxPidRate) t = 32767.499997457 / maxPidRate;
  return t;
}

}  // namespace orvex::pidadvisor
