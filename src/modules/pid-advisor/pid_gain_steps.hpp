#pragma once
// The gains that the PLL unit of a KT2 instrument can hold: P, I and D are
// fixed-point numbers with a scale that coarsens above a threshold, so a gain
// meant for that unit is rounded to the nearest step it can represent and
// held within its range. The derivative filter time constant of every PID
// unit is limited by the unit's loop rate.

namespace orvex::pidadvisor {

// Each is its own fixed point: a stepped gain steps to itself. NaN gives
// the largest gain.
double pllProportionalStep(double p);
double pllIntegralStep(double i);
double pllDerivativeStep(double d);

// 0 (no filter) stays 0; otherwise within 1.4426950408889 / maxPidRate and
// 32767.499997457 / maxPidRate.
double limitDerivativeTimeConstant(double t, double maxPidRate);

}  // namespace orvex::pidadvisor
