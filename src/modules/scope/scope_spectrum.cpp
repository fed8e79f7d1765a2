/*
 * Precomputes the factors that turn a bin's modulus into an amplitude, a power or a density, so
 * value() needs no window.
 */
#include "modules/scope/scope_spectrum.hpp"

#include <cmath>

namespace orvex {

ScopeSpectrumScaling::ScopeSpectrumScaling(const FftWindow& window, uint64_t length, double dt,
                                           const ScopeSettings& settings)
    : amplitude_(static_cast<float>(1.0 / (window.coherentGain() * static_cast<double>(length)))),
      power_(settings.fftPower),
      density_(settings.fftSpectralDensity) {
  const double enbw = window.noiseEquivalentBandwidth() / (static_cast<double>(length) * dt);
  // Amplitudes take the square root, so squaring an amplitude density gives power per hertz.
  divisor_ = static_cast<float>(power_ ? enbw : std::sqrt(enbw));
}

}  // namespace orvex
