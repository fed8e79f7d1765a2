// Costs of the waveform functions for 10 000 000 samples, each a whole call
// through the generator as a program makes it (argument reading, the samples,
// and the registration in a fresh wavetable, which keeps a copy of them):
// - "zeros", "ones" and "rect": the counter "x_memcpy" is the throughput of
//   the call beside that of `memcpy` over the result's bytes (samples and
//   markers) between two buffers touched beforehand, measured in the same run
//   (1.0 is as fast as memcpy; higher is better); "x_memcpy_fresh" is the
//   same beside a memcpy into a buffer allocated for it (its page faults
//   counted, as the call's are);
// - "sine", "gauss" and "chirp": the counter "x_bare" is the time of the call
//   beside that of a bare loop that computes the same formula into a freshly
//   reserved std::vector<double>, measured in the same run (1.0 is as fast
//   as the bare loop; lower is better).
// "ns_per_sample" is the time of the call per sample.
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <benchmark/benchmark.h>

#include "copy_baseline.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

constexpr uint32_t sampleCount = 10000000;
constexpr double twoPi = 6.283185307179586;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Setup {
  Setup()
      : table(std::make_shared<Wavetable>(getDeviceConstants(ePXAWG), 0x80000000u, 0, "")),
        generator(table, [](const std::string&) {}) {}
  std::shared_ptr<Wavetable> table;
  WaveformGenerator generator;
};

// Times one call on a fresh generator (a repeated call would be handed the
// earlier waveform); building the generator and freeing the result are not
// counted.
double callSeconds(const std::string& name, const WaveformGenerator::Arguments& arguments,
                   std::size_t* resultBytes) {
  auto setup = std::make_unique<Setup>();
  const auto start = Clock::now();
  WaveformPtr waveform = setup->generator.call(name, arguments);
  const double seconds = secondsSince(start);
  const Signal& signal = waveform->signal;
  benchmark::DoNotOptimize(signal.samples.data());
  if (resultBytes != nullptr) {
    *resultBytes = signal.samples.size() * sizeof(double) + signal.markers.size() * sizeof(uint8_t);
  }
  return seconds;
}

void constantBenchmark(benchmark::State& state, const std::string& name,
                       const WaveformGenerator::Arguments& arguments) {
  double callTotal = 0;
  double copyTotal = 0;
  double freshTotal = 0;
  orvex::awg::bench::CopyBaseline baseline;
  for (auto _ : state) {
    std::size_t bytes = 0;
    callTotal += callSeconds(name, arguments, &bytes);
    copyTotal += baseline.touched(bytes);
    freshTotal += baseline.fresh(bytes);
  }
  state.counters["x_memcpy"] = copyTotal / callTotal;
  state.counters["x_memcpy_fresh"] = freshTotal / callTotal;
  state.counters["ns_per_sample"] = callTotal * 1e9 / (static_cast<double>(state.iterations()) * sampleCount);
}

template <typename Formula>
double bareSeconds(Formula formula) {
  const auto start = Clock::now();
  std::vector<double> samples;
  samples.reserve(sampleCount);
  for (uint32_t i = 0; i < sampleCount; ++i) samples.push_back(formula(i));
  benchmark::DoNotOptimize(samples.data());
  benchmark::ClobberMemory();
  const double seconds = secondsSince(start);
  return seconds;
}

template <typename Formula>
void formulaBenchmark(benchmark::State& state, const std::string& name,
                      const WaveformGenerator::Arguments& arguments, Formula formula) {
  double callTotal = 0;
  double bareTotal = 0;
  for (auto _ : state) {
    callTotal += callSeconds(name, arguments, nullptr);
    bareTotal += bareSeconds(formula);
  }
  state.counters["x_bare"] = callTotal / bareTotal;
  state.counters["ns_per_sample"] = callTotal * 1e9 / (static_cast<double>(state.iterations()) * sampleCount);
}

void BM_Zeros(benchmark::State& state) { constantBenchmark(state, "zeros", {Value(sampleCount)}); }
void BM_Ones(benchmark::State& state) { constantBenchmark(state, "ones", {Value(sampleCount)}); }
void BM_Rect(benchmark::State& state) { constantBenchmark(state, "rect", {Value(sampleCount), Value(0.5)}); }

void BM_Sine(benchmark::State& state) {
  const double amplitude = 0.8;
  const double phase = 0.25;
  const double periods = 1000.0;
  const double w = (periods + periods) * 3.141592653589793;
  const double n = sampleCount;
  formulaBenchmark(state, "sine", {Value(sampleCount), Value(amplitude), Value(phase), Value(periods)},
                   [=](uint32_t i) { return amplitude * std::sin(((i * w) / n) + phase); });
}

void BM_Gauss(benchmark::State& state) {
  const double amplitude = 0.8;
  const double position = sampleCount / 2.0;
  const double sigma = sampleCount / 8.0;
  const double twoSigmaSquared = sigma * sigma + sigma * sigma;
  formulaBenchmark(state, "gauss", {Value(sampleCount), Value(amplitude), Value(position), Value(sigma)},
                   [=](uint32_t i) {
                     const double u = i - position;
                     return std::exp((-u * u) / twoSigmaSquared) * amplitude;
                   });
}

void BM_Chirp(benchmark::State& state) {
  const double amplitude = 0.8;
  const double f0 = 0.001;
  const double f1 = 0.01;
  const double phase = 0.5;
  const double k0 = f0 * twoPi;
  const double k1 = (((f1 - f0) / sampleCount) * twoPi) * 0.5;
  formulaBenchmark(state, "chirp", {Value(sampleCount), Value(amplitude), Value(f0), Value(f1), Value(phase)},
                   [=](uint32_t i) {
                     const double x = i;
                     return std::sin((phase + k0 * x) + k1 * (x * x)) * amplitude;
                   });
}

BENCHMARK(BM_Zeros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ones)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chirp)->Unit(benchmark::kMillisecond);

}  // namespace
