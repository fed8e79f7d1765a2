#pragma once
// The memcpy baselines that the waveform benchmarks set their figures
// beside: a copy of the same number of bytes between two buffers touched
// beforehand, and a copy into a buffer allocated for it (its page faults
// counted, as a result's are).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex::awg::bench {

class CopyBaseline {
 public:
  // Seconds of a memcpy of `bytes` between touched buffers.
  double touched(std::size_t bytes) {
    if (source_.size() != bytes) {
      source_.assign(bytes, 1);
      destination_.assign(bytes, 0);
    }
    const auto start = Clock::now();
    std::memcpy(destination_.data(), source_.data(), bytes);
    benchmark::ClobberMemory();
    const double seconds = since(start);
    benchmark::DoNotOptimize(destination_.data());
    return seconds;
  }

  // Seconds of allocating `bytes` and copying into them; call after
  // touched() for the same size.
  double fresh(std::size_t bytes) {
    const auto start = Clock::now();
    std::unique_ptr<char[]> target(new char[bytes]);
    std::memcpy(target.get(), source_.data(), bytes);
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
    return since(start);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::vector<char> source_;
  std::vector<char> destination_;
};

}  // namespace orvex::awg::bench
