#pragma once
// The scaling of every scope spectrum: the modulus of a windowed transform's
// bin made an amplitude (a bin-centred tone of amplitude 1 gives 1 with any
// window), optionally squared into power and divided by the window's
// equivalent noise bandwidth in hertz into a density.

#include "modules/scope/scope_settings.hpp"
#include "oxInterface/oxCore/signals/FftWindow.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::scope {

// The coefficients of the cache's window for (type, length) as floats, kept
// while the window stays the same: the transforms read one per sample.
class ScopeWindowCoefficients {
 public:
  // Throws what the window factory throws for an unknown type.
  const FftWindow& select(int32_t type, uint64_t length);
  const float* data() const noexcept { return coefficients_.data(); }

 private:
  FftWindowCache cache_;
  std::shared_ptr<FftWindow> window_;
  std::vector<float> coefficients_;
};

// |z| rounded to single precision; the squares are taken in double, which
// neither overflows nor costs the care of hypot.
inline float binModulus(std::complex<float> z) noexcept {
  const double re = z.real();
  const double im = z.imag();
  return static_cast<float>(std::sqrt(re * re + im * im));
}

class ScopeSpectrumScaling {
 public:
  // For a transform of `length` points of samples `dt` seconds apart.
  ScopeSpectrumScaling(const FftWindow& window, uint64_t length, double dt, const ScopeSettings& settings);

  // The output value of a bin of modulus `modulus` (already doubled for a
  // one-sided spectrum).
  float value(float modulus) const noexcept {
    float a = modulus * amplitude_;
    if (power_) a *= a;
    if (density_) a /= divisor_;
    return a;
  }
  // The values of the bins 0 to count - 1 of a real signal's transform, every
  // bin but bin 0 doubled into a one-sided spectrum.
  void oneSided(const std::complex<float>* bins, float* out, std::size_t count) const noexcept {
    if (count == 0) return;
    out[0] = value(binModulus(bins[0]));
    // The choices hoisted, so that each loop runs on vectors.
    const float amplitude = 2.0f * amplitude_;
    const float divisor = density_ ? divisor_ : 1.0f;
    if (power_) {
      for (std::size_t k = 1; k < count; ++k) {
        const float a = binModulus(bins[k]) * amplitude;
        out[k] = a * a / divisor;
      }
    } else {
      for (std::size_t k = 1; k < count; ++k) out[k] = binModulus(bins[k]) * amplitude / divisor;
    }
  }

 private:
  float amplitude_;
  float divisor_ = 1.0f;
  bool power_;
  bool density_;
};

}  // namespace orvex::scope
