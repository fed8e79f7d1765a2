#pragma once
// The second-order Butterworth low-pass that the level triggers run over
// their signal: it smooths the signal the edge and pulse kinds trigger on,
// gives the tracking kinds their baseline, tells when its output can be
// trusted and how densely the filtered signal is published.

#include <cstdint>

namespace orvex {

class TriggerLowpass {
 public:
  // `bandwidth` (Hz, 0: off) is read at every step and must outlive the
  // filter.
  TriggerLowpass(double timeBase, const double& bandwidth) : timeBase_(timeBase), bandwidth_(&bandwidth) {}

  // Takes the sample x at tick t; false while the output is not settled (after
  // a start, a bandwidth change or a change of the sample spacing).
  bool step(uint64_t t, double x);

  double output() const noexcept { return y1_; }
  // 0 on the steps whose output is to be published.
  uint64_t decimationCounter() const noexcept { return decimationCounter_; }
  uint64_t decimation() const noexcept { return decimation_; }
  uint64_t settleCount() const noexcept { return settleCount_; }
  uint64_t inverseFrequency() const noexcept { return inverseFrequency_; }
  double b0() const noexcept { return b0_; }
  double b1() const noexcept { return b1_; }
  double b2() const noexcept { return b2_; }
  double a1() const noexcept { return a1_; }
  double a2() const noexcept { return a2_; }

 private:
  void computeCoefficients();
  void restartHistory(double x);

  double timeBase_;
  uint64_t coeffAt_ = 3;
  uint64_t settleCount_ = 3;
  uint64_t stepCount_ = 0;
  uint64_t lastStepTimestamp_ = 0;
  uint64_t sampleSpacing_ = 1;
  int64_t spacingTolerance_ = 16;
  double lastBandwidth_ = 0;
  uint64_t decimation_ = 1;
  uint64_t decimationCounter_ = 0;
  uint64_t inverseFrequency_ = 0;
  double b0_ = 0;
  double b1_ = 0;
  double b2_ = 0;
  double a1_ = 0;
  double a2_ = 0;
  double x1_ = 0;
  double x2_ = 0;
  double y1_ = 0;
  double y2_ = 0;
  const double* bandwidth_;
};

// Inline: it runs once per sample of every level trigger.
inline void TriggerLowpass::restartHistory(double x) {
  x2_ = x1_;
  x1_ = x;
  y2_ = y1_;
  y1_ = x;
}

inline bool TriggerLowpass::step(uint64_t t, double x) {
  decimationCounter_ = decimationCounter_ + 1 < decimation_ ? decimationCounter_ + 1 : 0;
  const double bandwidth = *bandwidth_;
  if (!(bandwidth > 0)) {
    restartHistory(x);
    stepCount_ = 0;
    return true;
  }
  if (bandwidth != lastBandwidth_) {
    stepCount_ = 0;
    lastBandwidth_ = bandwidth;
  }
  const uint64_t spacing = t - lastStepTimestamp_;
  lastStepTimestamp_ = t;
  // The difference as a signed number, its magnitude taken unsigned so that
  // the most negative difference cannot overflow.
  const auto deviation = static_cast<int64_t>(sampleSpacing_ - spacing);
  const uint64_t magnitude =
      deviation < 0 ? uint64_t{0} - static_cast<uint64_t>(deviation) : static_cast<uint64_t>(deviation);
  if (magnitude >= static_cast<uint64_t>(spacingTolerance_)) {
    sampleSpacing_ = spacing;
    stepCount_ = 0;
    return false;
  }
  if (stepCount_ == coeffAt_) {
    computeCoefficients();
    ++stepCount_;
    restartHistory(x);
    return false;
  }
  const bool settled = stepCount_ > settleCount_;
  if (!settled) ++stepCount_;
  const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
  x2_ = x1_;
  x1_ = x;
  y2_ = y1_;
  y1_ = y;
  return settled;
}

}  // namespace orvex
