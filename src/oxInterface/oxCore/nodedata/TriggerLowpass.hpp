#pragma once
// The second-order Butterworth low-pass that the level triggers run over
// their signal: it smooths the signal the edge and pulse kinds trigger on,
// gives the tracking kinds their baseline, tells when its output can be
// trusted and how densely the filtered signal is published.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvex {

class TriggerLowpass {
 public:
  // `bandwidth` (Hz, 0: off) is read at every step and must outlive the
  // filter.
  TriggerLowpass(double timeBase, const double& bandwidth) : timeBase_(timeBase), bandwidth_(&bandwidth) {}

  // Takes the sample x at tick t; false while the output is not settled (after
  // a start, a bandwidth change or a change of the sample spacing).
  bool step(uint64_t t, double x);

  // Steps through n samples as step does, sample(i) giving sample i as a
  // pair (t, x); calls settled(i, t, x, y, publish) for every sample whose
  // output y is settled, publish telling that the decimation counter is 0.
  // The bandwidth is read once for the block, as nothing can change it
  // within one; the state runs in local variables and is stored back however
  // the block ends.
  template <class Sample, class Settled>
  void run(std::size_t n, const Sample& sample, const Settled& settled);

  double output() const noexcept { return y1_; }
  // 0 on the steps whose output is to be published.
  uint64_t decimationCounter() const noexcept { return decimationCounter_; }
  uint64_t decimation() const noexcept { return design_.decimation; }
  uint64_t settleCount() const noexcept { return design_.settleCount; }
  uint64_t inverseFrequency() const noexcept { return design_.inverseFrequency; }
  double b0() const noexcept { return design_.b0; }
  double b1() const noexcept { return design_.b1; }
  double b2() const noexcept { return design_.b2; }
  double a1() const noexcept { return design_.a1; }
  double a2() const noexcept { return design_.a2; }

 private:
  // What a computation of the coefficients sets.
  struct Design {
    uint64_t settleCount = 3;
    uint64_t decimation = 1;
    uint64_t inverseFrequency = 0;
    double b0 = 0;
    double b1 = 0;
    double b2 = 0;
    double a1 = 0;
    double a2 = 0;
  };
  // By value, so that the state of a block never leaves its registers.
  static Design redesign(Design current, double bandwidth, uint64_t spacing, double timeBase,
                         uint64_t coeffAt);
  template <class Sample, class Settled>
  void passThrough(std::size_t n, const Sample& sample, const Settled& settled);
  template <class Sample, class Settled>
  void filter(std::size_t n, double bandwidth, const Sample& sample, const Settled& settled);

  double timeBase_;
  uint64_t coeffAt_ = 3;
  uint64_t stepCount_ = 0;
  uint64_t lastStepTimestamp_ = 0;
  uint64_t sampleSpacing_ = 1;
  int64_t spacingTolerance_ = 16;
  double lastBandwidth_ = 0;
  uint64_t decimationCounter_ = 0;
  Design design_;
  double x1_ = 0;
  double x2_ = 0;
  double y1_ = 0;
  double y2_ = 0;
  const double* bandwidth_;
};

inline bool TriggerLowpass::step(uint64_t t, double x) {
  bool settled = false;
  run(
      1, [&](std::size_t /*i*/) { return std::pair<uint64_t, double>(t, x); },
      [&](std::size_t /*i*/, uint64_t /*t*/, double /*x*/, double /*y*/, bool /*publish*/) {
        settled = true;
      });
  return settled;
}

template <class Sample, class Settled>
void TriggerLowpass::run(std::size_t n, const Sample& sample, const Settled& settled) {
  if (n == 0) return;
  const double bandwidth = *bandwidth_;
  if (!(bandwidth > 0)) {
    passThrough(n, sample, settled);
  } else {
    filter(n, bandwidth, sample, settled);
  }
}

// Off: every sample is its own output and restarts the history.
template <class Sample, class Settled>
void TriggerLowpass::passThrough(std::size_t n, const Sample& sample, const Settled& settled) {
  const uint64_t decimation = design_.decimation;
  uint64_t counter = decimationCounter_;
  double x1 = x1_;
  double y1 = y1_;
  double x2 = x2_;
  double y2 = y2_;
  const auto keep = [&] {
    decimationCounter_ = counter;
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
    stepCount_ = 0;
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      const auto [t, x] = sample(i);
      counter = counter + 1 < decimation ? counter + 1 : 0;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = x;
      settled(i, t, x, x, counter == 0);
    }
  } catch (...) {
    keep();
    throw;
  }
  keep();
}

template <class Sample, class Settled>
void TriggerLowpass::filter(std::size_t n, double bandwidth, const Sample& sample, const Settled& settled) {
  uint64_t counter = decimationCounter_;
  uint64_t stepCount = stepCount_;
  uint64_t lastStep = lastStepTimestamp_;
  uint64_t spacingOf = sampleSpacing_;
  Design d = design_;
  double x1 = x1_;
  double x2 = x2_;
  double y1 = y1_;
  double y2 = y2_;
  const auto tolerance = static_cast<uint64_t>(spacingTolerance_);
  const uint64_t coeffAt = coeffAt_;
  // A changed bandwidth restarts the filter at its first step.
  if (bandwidth != lastBandwidth_) {
    stepCount = 0;
    lastBandwidth_ = bandwidth;
  }
  const auto keep = [&] {
    decimationCounter_ = counter;
    stepCount_ = stepCount;
    lastStepTimestamp_ = lastStep;
    sampleSpacing_ = spacingOf;
    design_ = d;
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      const auto [t, x] = sample(i);
      counter = counter + 1 < d.decimation ? counter + 1 : 0;
      const uint64_t spacing = t - lastStep;
      lastStep = t;
      // The difference as a signed number, its magnitude taken unsigned so
      // that the most negative difference cannot overflow.
      const auto deviation = static_cast<int64_t>(spacingOf - spacing);
      const uint64_t magnitude =
          deviation < 0 ? uint64_t{0} - static_cast<uint64_t>(deviation) : static_cast<uint64_t>(deviation);
      if (magnitude >= tolerance) {
        spacingOf = spacing;
        stepCount = 0;
        continue;
      }
      if (stepCount == coeffAt) {
        d = redesign(d, bandwidth, spacingOf, timeBase_, coeffAt);
        ++stepCount;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = x;
        continue;
      }
      const bool isSettled = stepCount > d.settleCount;
      if (!isSettled) ++stepCount;
      const double y = d.b0 * x + d.b1 * x1 + d.b2 * x2 - d.a1 * y1 - d.a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      if (isSettled) settled(i, t, x, y, counter == 0);
    }
  } catch (...) {
    keep();
    throw;
  }
  keep();
}

}  // namespace orvex
