#pragma once
// The PLL advisor's gain design: from a target loop bandwidth and the
// demodulator filter order, the demodulator bandwidth (fitted tables), the
// controller's sample rate, a proportional gain that puts the gain
// crossover where the plant leaves the wanted phase margin, and an integral
// gain searched so that the margin stays just above a floor. The derivative
// gain is always 0.

#include "modules/pll-advisor/pll_loop_model.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::plladvisor {

// The demodulator bandwidth for a target bandwidth B up to `limit`:
// c2 B^2 + c1 B + c0.
struct PllDemodBandwidthRow {
  int64_t order;
  double limit;
  double bandwidthAtLimit;
  double c2;
  double c1;
  double c0;
};

// Every row, grouped by order 1 to 8 in ascending limits.
const std::vector<PllDemodBandwidthRow>& pllDemodBandwidthFit();
// The rows of one order; orders outside 2 to 8 take those of order 1.
std::vector<PllDemodBandwidthRow> pllDemodBandwidthRows(int64_t order);

struct PllPhaseMarginGoal {
  double target;     // degrees
  double tolerance;  // degrees below the target that still count
};

// 68.8 degrees without tolerance for an order outside 1 to 8.
PllPhaseMarginGoal pllPhaseMarginGoal(int64_t order);

// The demodulator bandwidth that step 1 of the design picks (times 1.02).
double designedDemodBandwidth(int64_t order, double targetBandwidth);
// The smallest n in 0..7 with 14062500 / 2^n at most 256 times the
// demodulator bandwidth; 7 when none.
int64_t designedRateExponent(double demodBandwidth);

// Reads targetBandwidth and filterOrder; writes filterOrder (an order
// outside 1 to 8 becomes 1, with a warning), demodBandwidth, kd, kp, ki,
// rateExponent and rate. Gains that it cannot place keep their values.
void designLoopFilter(PllWorkingCopy& copy);

}  // namespace orvex::plladvisor
