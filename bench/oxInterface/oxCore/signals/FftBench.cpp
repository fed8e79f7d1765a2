// FFT plans against bare FFTW calls of the same size, measured in the same run:
//   fftReuse/<n>      single-precision real transforms of length n through
//                     RealToComplexFloatFft (resize to the current length,
//                     then execute: the plan is reused, no planning); the
//                     baseline is fftwf_execute of a plan made directly on
//                     buffers of the same length; plan_vs_bare = bare
//                     seconds / plan seconds.
//   fftPlanning/<n>   the first resize of a length (planning) against a
//                     later resize of the same length: second_resize_ns.

#include "oxInterface/oxCore/signals/FftwPlan.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FftReuse(benchmark::State& state) {
  const auto n = static_cast<uint64_t>(state.range(0));
  RealToComplexFloatFft fft;
  fft.resize(n);
  for (uint64_t i = 0; i < n; ++i) fft.setInput(i, static_cast<float>(i % 17));

  std::vector<float> in(n);
  std::vector<fftwf_complex> out(n / 2 + 1);
  for (uint64_t i = 0; i < n; ++i) in[i] = static_cast<float>(i % 17);
  fftwf_plan bare;
  {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex(static_cast<fftwf_plan*>(nullptr)));
    bare = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE);
  }
  constexpr int kRounds = 64;
  double planSeconds = 0;
  double bareSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      fft.resize(n);
      fft.execute();
    }
    planSeconds += secondsSince(start);
    benchmark::DoNotOptimize(fft.output());

    start = Clock::now();
    for (int r = 0; r < kRounds; ++r) fftwf_execute(bare);
    bareSeconds += secondsSince(start);
    benchmark::DoNotOptimize(out.data());
  }
  {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex(static_cast<fftwf_plan*>(nullptr)));
    fftwf_destroy_plan(bare);
  }
  state.counters["plan_vs_bare"] = bareSeconds / planSeconds;
}
BENCHMARK(BM_FftReuse)->Arg(1024)->Arg(16384)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_FftPlanning(benchmark::State& state) {
  const auto n = static_cast<uint64_t>(state.range(0));
  double firstSeconds = 0;
  double secondSeconds = 0;
  for (auto _ : state) {
    RealToComplexFloatFft fft;
    auto start = Clock::now();
    fft.resize(n);
    firstSeconds += secondsSince(start);
    start = Clock::now();
    fft.resize(n);
    secondSeconds += secondsSince(start);
    benchmark::DoNotOptimize(fft.size());
  }
  state.counters["first_resize_us"] = 1e6 * firstSeconds / double(state.iterations());
  state.counters["second_resize_ns"] = 1e9 * secondSeconds / double(state.iterations());
}
BENCHMARK(BM_FftPlanning)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvex
