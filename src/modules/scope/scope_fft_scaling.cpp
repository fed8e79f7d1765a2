/*
 * Turns a window into a float table for the samples and into the precomputed factors that scale
 * each bin.
 */
#include "modules/scope/scope_fft_scaling.hpp"

#include <cmath>
#include <utility>

namespace orvex::scope {

const FftWindow& ScopeWindowCoefficients::select(int32_t type, uint64_t length) {
  std::shared_ptr<FftWindow> window = cache_.get(type, length);
  // The held pointer keeps the old window alive, so a new one cannot reuse its address and pass
  // for it.
  if (window != window_) {
    window_ = std::move(window);
    coefficients_.resize(static_cast<std::size_t>(length));
    for (std::size_t k = 0; k < coefficients_.size(); ++k)
      coefficients_[k] = static_cast<float>(window_->value(k));
  }
  return *window_;
}

ScopeSpectrumScaling::ScopeSpectrumScaling(const FftWindow& window, uint64_t length, double dt,
                                           const ScopeSettings& settings)
    : amplitude_(static_cast<float>(1.0 / (window.coherentGain() * static_cast<double>(length)))),
      power_(settings.fftPower),
      density_(settings.fftSpectralDensity) {
  const double enbw = window.noiseEquivalentBandwidth() / (static_cast<double>(length) * dt);
  // Power divides by the bandwidth, amplitude by its root: 4 Hz gives 4 or 2.
  divisor_ = static_cast<float>(power_ ? enbw : std::sqrt(enbw));
}

}  // namespace orvex::scope
