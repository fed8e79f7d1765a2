#pragma once
// The scaling of every scope spectrum: the modulus of a windowed transform's
// bin made an amplitude (a bin-centred tone of amplitude 1 gives 1 with any
// window), optionally squared into power and divided by the window's
// equivalent noise bandwidth in hertz into a density.

#include "modules/scope/scope_settings.hpp"
#include "oxInterface/oxCore/signals/FftWindow.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvex {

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

 private:
  float amplitude_;
  float divisor_ = 1.0f;
  bool power_;
  bool density_;
};

}  // namespace orvex
