#pragma once
// Counts the records of each named severity. It stands in front of the
// Boost.Log core rather than behind it, so that a record that the console and
// file thresholds drop is counted without a Boost.Log record being opened.

#include "logging/logging.hpp"

#include <array>
#include <atomic>
#include <cstdint>

namespace orvex::logging::detail {

class StatisticsLoggerBackend {
 public:
  // Records of severities outside 0..6 are not counted.
  void count(Severity severity) noexcept {
    const auto index = static_cast<int32_t>(severity);
    if (index >= 0 && index < kSeverities) counters_[index].fetch_add(1, std::memory_order_relaxed);
  }
  uint64_t counter(Severity severity) const noexcept {
    const auto index = static_cast<int32_t>(severity);
    return index >= 0 && index < kSeverities ? counters_[index].load(std::memory_order_relaxed) : 0;
  }

 private:
  static constexpr int32_t kSeverities = 7;
  std::array<std::atomic<uint64_t>, kSeverities> counters_{};
};

}  // namespace orvex::logging::detail
