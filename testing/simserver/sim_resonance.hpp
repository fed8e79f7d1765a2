#pragma once
// A resonance as a lock-in amplifier sees it, for sweeps to measure: the
// complex response of a Lorentzian line at the demodulation frequency, and
// the demodulator's low-pass filter (equal first-order stages in a row),
// through which a change of that response reaches the samples late. A sweep
// that measures a point before it has settled sees the filter's step
// response instead of the line, so a test can tell whether settling was
// honoured. Shared by the simulated instruments of every family.

#include <array>
#include <complex>

namespace orvex::simserver {

struct SimResonance {
  double centre = 1.0e5;      // Hz
  double width = 2.0e3;       // Hz, full width of |H|^2 at half its peak
  double amplitude = 1.0e-3;  // V, the response at the centre (real)

  // H(f) = amplitude / (1 + 2i (f - centre) / width).
  std::complex<double> response(double frequency) const;
};

// The most stages the filter models; instruments offer up to eight.
constexpr int kSimLowPassMaxOrder = 8;

// The filter's state: one complex value per stage. Steps are exact for an
// input that stays constant over the step, so the result does not depend on
// how a stream cuts time into samples.
class SimLowPass {
 public:
  // Every stage at `value`, as after a long time at a constant input.
  void settle(std::complex<double> value);
  // Advances by `dt` seconds at the constant `input` and returns the last
  // stage. `order` (clamped to 1 … kSimLowPassMaxOrder) and `timeConstant`
  // (s; 0 or below passes the input straight through) may change between
  // steps.
  std::complex<double> step(std::complex<double> input, double dt, double timeConstant, int order);
  std::complex<double> output() const { return stages_[order_ - 1]; }

 private:
  std::array<std::complex<double>, kSimLowPassMaxOrder> stages_{};
  int order_ = 1;
};

// The closed form a test compares with: the output of a settled filter of
// `order` stages `t` seconds after its input stepped from `from` to `to`:
// to + (from - to) e^(-t/tc) sum_{k < order} (t/tc)^k / k!.
std::complex<double> lowPassStep(std::complex<double> from, std::complex<double> to, double t,
                                 double timeConstant, int order);

}  // namespace orvex::simserver
