#include "oxInterface/oxCore/nodedata/TriggerLowpass.hpp"

#include "logging/logging.hpp"
#include "utils/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

using logging::Severity;

TriggerLowpass::Design TriggerLowpass::redesign(Design current, double bandwidth, uint64_t spacing,
                                                double timeBase, uint64_t coeffAt) {
  Design d = current;
  if (!(bandwidth > 0)) {
    d.decimation = 1;
    return d;
  }
  // The cut-off relative to the Nyquist frequency of the learned sample rate.
  double wn = bandwidth * 2 * static_cast<double>(spacing) * timeBase;
  if (wn >= 0.8) {
    OX_LOG(Severity::warning) << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid "
                                 "instabilities.Will clamp the value.";
    wn = 0.8;
  }
  if (wn > 0) {
    d.inverseFrequency = truncateToUint64(1 / wn);
    const double k = 1 / std::tan(M_PI * wn / 2);
    const double n = k * k + M_SQRT2 * k + 1;
    d.b0 = 1 / n;
    d.b1 = 2 / n;
    d.b2 = 1 / n;
    d.a1 = 2 * (1 - k * k) / n;
    d.a2 = (k * k - M_SQRT2 * k + 1) / n;
  }
  d.settleCount = std::max({coeffAt, d.inverseFrequency, uint64_t{5}});
  const uint64_t decimation = wn > 0 ? truncateToUint64(std::floor(0.25 / wn)) : 0;
  d.decimation = decimation == 0 ? 1 : decimation;
  return d;
}

}  // namespace orvex
