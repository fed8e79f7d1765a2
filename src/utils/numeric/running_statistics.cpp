/*
 * Samples are folded into running totals by Welford's method and not stored; the queries derive
 * their results from those totals.
 */
#include "utils/numeric/running_statistics.hpp"

#include <cmath>
#include <limits>

namespace orvex {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

void RunningStatistics::reset() noexcept { *this = RunningStatistics(); }

uint64_t RunningStatistics::add(double x) noexcept {
  ++count_;
  const double oldMean = mean_;
  mean_ += (x - oldMean) / static_cast<double>(count_);
  // Needs both the updated and the previous mean: after 2 and 4, the mean is 3 and this adds (4 -
  // 3) * (4 - 2) = 2.
  m2_ += (x - mean_) * (x - oldMean);
  sumSquares_ += x * x;
  return count_;
}

double RunningStatistics::mean() const noexcept { return count_ == 0 ? kNaN : mean_; }

double RunningStatistics::stdDev() const noexcept {
  return count_ < 2 ? kNaN : std::sqrt(m2_ / static_cast<double>(count_ - 1));
}

double RunningStatistics::meanSquare() const noexcept {
  return count_ == 0 ? kNaN : sumSquares_ / static_cast<double>(count_);
}

}  // namespace orvex
