#include "simserver/sim_resonance.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::simserver {

std::complex<double> SimResonance::response(double frequency) const {
  const std::complex<double> detuning(1.0, 2.0 * (frequency - centre) / width);
  return amplitude / detuning;
}

void SimLowPass::settle(std::complex<double> value) { stages_.fill(value); }

std::complex<double> SimLowPass::step(std::complex<double> input, double dt, double timeConstant, int order) {
  const int newOrder = std::clamp(order, 1, kSimLowPassMaxOrder);
  if (newOrder > order_) {
    // Stages that join start where the old output stood.
    for (int i = order_; i < newOrder; ++i) stages_[i] = stages_[order_ - 1];
  }
  order_ = newOrder;
  // A stage that was driven by a NaN (an oscillator written with one) holds
  // nothing a finite input could decay, so once the input is a number again
  // it starts from rest, as the filter of an instrument would after a reset.
  if (std::isfinite(input.real()) && std::isfinite(input.imag())) {
    for (auto& stage : stages_) {
      if (!std::isfinite(stage.real()) || !std::isfinite(stage.imag())) stage = 0.0;
    }
  }
  if (!(timeConstant > 0.0) || !std::isfinite(timeConstant)) {
    stages_.fill(input);
    return input;
  }
  // With a constant input u the deviations e_i = y_i - u of a chain of
  // equal stages evolve as e_i(t) = e^(-t/tc) sum_{j <= i} e_j(0)
  // (t/tc)^(i-j) / (i-j)!.
  const double x = std::max(dt, 0.0) / timeConstant;
  const double decay = std::exp(-x);
  std::array<std::complex<double>, kSimLowPassMaxOrder> deviation{};
  for (int i = 0; i < order_; ++i) deviation[i] = stages_[i] - input;
  for (int i = 0; i < order_; ++i) {
    std::complex<double> sum = 0.0;
    double term = 1.0;  // x^(i-j) / (i-j)!, built from j = i downwards
    for (int j = i; j >= 0; --j) {
      sum += deviation[j] * term;
      term *= x / static_cast<double>(i - j + 1);
    }
    stages_[i] = input + decay * sum;
  }
  return stages_[order_ - 1];
}

std::complex<double> lowPassStep(std::complex<double> from, std::complex<double> to, double t,
                                 double timeConstant, int order) {
  if (!(timeConstant > 0.0)) return to;
  const double x = std::max(t, 0.0) / timeConstant;
  double sum = 0.0;
  double term = 1.0;
  for (int k = 0; k < std::clamp(order, 1, kSimLowPassMaxOrder); ++k) {
    sum += term;
    term *= x / static_cast<double>(k + 1);
  }
  return to + (from - to) * std::exp(-x) * sum;
}

}  // namespace orvex::simserver
