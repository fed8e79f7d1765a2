#pragma once
// Per-iteration wall times and their medians, for figures set beside a
// baseline timed in the same iterations.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace orvex::bench {

using Clock = std::chrono::steady_clock;

inline double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

inline double median(std::vector<double>& samples) {
  if (samples.empty()) return 0.0;
  auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), mid, samples.end());
  return *mid;
}

}  // namespace orvex::bench
