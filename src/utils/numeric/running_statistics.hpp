#pragma once

#include <cstdint>

namespace orvex {

// Running mean and variance of a stream of samples (Welford's update), plus
// the mean of the squares. Read-outs without enough samples are NaN.
class RunningStatistics {
 public:
  void reset() noexcept;
  // Returns the new count.
  uint64_t add(double x) noexcept;

  uint64_t count() const noexcept { return count_; }
  double mean() const noexcept;
  // Sample standard deviation; NaN below two samples.
  double stdDev() const noexcept;
  double meanSquare() const noexcept;

 private:
  uint64_t count_ = 0;
  double mean_ = 0.0;
  double m2_ = 0.0;
  double sumSquares_ = 0.0;
};

}  // namespace orvex
