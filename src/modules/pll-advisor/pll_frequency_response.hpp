#pragma once
// What the PLL advisor publishes about its current loop: the closed loop's
// -3 dB bandwidth, the phase margin and its frequency, the stability flag,
// and the closed loop's complex response from 0.1 Hz to 200 kHz.

#include "modules/pll-advisor/pll_loop_model.hpp"

namespace orvex::plladvisor {

constexpr unsigned kBodePoints = 250;

// Reads filterOrder, rateExponent, kp, ki, kd, demodBandwidth and
// minStablePhaseMargin; writes bodeGrid, bodeReal, bodeImag, pllBandwidth,
// phaseMargin, phaseMarginFrequency and stable. An order outside 0 to 8
// throws "Illegal order for demodulator." before anything is written.
void computeFrequencyResponse(PllWorkingCopy& copy);

}  // namespace orvex::plladvisor
