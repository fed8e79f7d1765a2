#include "oxInterface/oxCore/nodedata/TriggerLowpass.hpp"

#include "logging/logging.hpp"
#include "utils/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

using logging::Severity;

void TriggerLowpass::computeCoefficients() {
  const double bandwidth = *bandwidth_;
  if (!(bandwidth > 0)) {
    decimation_ = 1;
    return;
  }
  // The cut-off relative to the Nyquist frequency of the learned sample rate.
  double wn = bandwidth * 2 * static_cast<double>(sampleSpacing_) * timeBase_;
  if (wn >= 0.8) {
    OX_LOG(Severity::warning) << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid "
                                 "instabilities.Will clamp the value.";
    wn = 0.8;
  }
  if (wn > 0) {
    inverseFrequency_ = truncateToUint64(1 / wn);
    const double k = 1 / std::tan(M_PI * wn / 2);
    const double n = k * k + M_SQRT2 * k + 1;
    b0_ = 1 / n;
    b1_ = 2 / n;
    b2_ = 1 / n;
    a1_ = 2 * (1 - k * k) / n;
    a2_ = (k * k - M_SQRT2 * k + 1) / n;
  }
  settleCount_ = std::max({coeffAt_, inverseFrequency_, uint64_t{5}});
  const uint64_t decimation = wn > 0 ? truncateToUint64(std::floor(0.25 / wn)) : 0;
  decimation_ = decimation == 0 ? 1 : decimation;
}

}  // namespace orvex
