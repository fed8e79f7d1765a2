#pragma once
// The arithmetic of the automatic demodulator bandwidth: how far the pass
// band around each demodulation frequency may reach before it meets that of
// a neighbouring grid point, and the time constant that damps the
// oscillator frequency enough.

#include <cstdint>
#include <vector>

namespace orvex::detail {

// One limit per frequency, in the given order. Nearly equal frequencies
// share one limit; a gap is split in half unless the neighbour on its far
// side is already held to less by a smaller gap, in which case the rest of
// the gap is free (never less than half of it). A frequency without
// neighbours gets the largest finite double.
std::vector<double> spacingLimits(const std::vector<double>& frequencies);

// The time constant at which `order` stages damp `frequency` by `decibels`,
// held within [minimum, maximum].
double suppressionTimeConstant(double frequency, double decibels, int64_t order, double minimum,
                               double maximum);

}  // namespace orvex::detail
