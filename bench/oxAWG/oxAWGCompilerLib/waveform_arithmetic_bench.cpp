// Costs of the waveform functions that combine or transform waveforms of
// the wavetable, on inputs of 10 000 000 samples ("a" and "b", one channel).
// Each call goes through the generator as a program makes it (argument
// reading, the result, its registration in the wavetable); every iteration
// starts from a fresh wavetable holding the inputs, made outside the timing.
// - "join", "interleave", "add", "scale", "cut" and grow: "x_memcpy" is the
//   throughput of the call beside that of `memcpy` over the result's bytes
//   (samples and markers) between two buffers touched beforehand, measured
//   in the same run (1.0 is as fast as memcpy; higher is better);
//   "x_memcpy_fresh" the same beside a memcpy into a buffer allocated for
//   it, whose page faults count as those of the call's result do.
// - "randomGauss": "samples_per_s".
// - "filter" on 10^6 samples with A + B coefficients (the argument):
//   "ns_per_term" is the time per sample and coefficient, which stays flat
//   when the cost grows as N x (A + B).
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <benchmark/benchmark.h>

#include "copy_baseline.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

constexpr uint32_t sampleCount = 10000000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Signal inputSignal(uint32_t count, double step) {
  std::vector<double> samples(count);
  for (uint32_t i = 0; i < count; ++i) samples[i] = (i % 1000) * step - 0.5;
  return Signal(std::move(samples), std::vector<uint8_t>(count, 1), {1});
}

struct Setup {
  explicit Setup(uint32_t count = sampleCount)
      : table(std::make_shared<Wavetable>(getDeviceConstants(ePXAWG), 0x80000000u, 0, "")),
        generator(table, [](const std::string&) {}) {
    table->makeGeneratedWaveform("a", inputSignal(count, 0.001), "vect", {});
    table->makeGeneratedWaveform("b", inputSignal(count, 0.0005), "vect", {});
  }
  std::shared_ptr<Wavetable> table;
  WaveformGenerator generator;
  // The result of the timed call, kept (not copied) until after the timing.
  WaveformPtr made;
  Signal grown;
};

// Runs the call, leaving its result in the setup; returns the result.
using Call = std::function<const Signal&(Setup&)>;

void againstMemcpy(benchmark::State& state, const Call& call) {
  double callTotal = 0;
  double copyTotal = 0;
  double freshTotal = 0;
  orvex::awg::bench::CopyBaseline baseline;
  for (auto _ : state) {
    state.PauseTiming();
    auto setup = std::make_unique<Setup>();
    state.ResumeTiming();
    const auto start = Clock::now();
    const Signal& result = call(*setup);
    callTotal += secondsSince(start);
    state.PauseTiming();
    const std::size_t bytes = result.samples.size() * sizeof(double) + result.markers.size();
    copyTotal += baseline.touched(bytes);
    freshTotal += baseline.fresh(bytes);
    setup.reset();
    state.ResumeTiming();
  }
  state.counters["x_memcpy"] = copyTotal / callTotal;
  state.counters["x_memcpy_fresh"] = freshTotal / callTotal;
}

Call byName(const std::string& name, WaveformGenerator::Arguments arguments) {
  return [name, arguments](Setup& setup) -> const Signal& {
    setup.made = setup.generator.call(name, arguments);
    return setup.made->signal;
  };
}

void BM_Join(benchmark::State& state) { againstMemcpy(state, byName("join", {Value("a"), Value("b")})); }
void BM_Interleave(benchmark::State& state) {
  againstMemcpy(state, byName("interleave", {Value("a"), Value("b")}));
}
void BM_Add(benchmark::State& state) { againstMemcpy(state, byName("add", {Value("a"), Value("b")})); }
void BM_Scale(benchmark::State& state) { againstMemcpy(state, byName("scale", {Value("a"), Value(0.5)})); }
void BM_Cut(benchmark::State& state) {
  againstMemcpy(state, byName("cut", {Value("a"), Value(0u), Value(sampleCount - 1)}));
}
void BM_Grow(benchmark::State& state) {
  againstMemcpy(state, [](Setup& setup) -> const Signal& {
    setup.grown = setup.generator.grow({Value("a"), Value(2 * sampleCount)});
    return setup.grown;
  });
}

void BM_RandomGauss(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    Setup setup(0);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(
        setup.generator.call("randomGauss", {Value(sampleCount), Value(0.0), Value(0.1)}));
    seconds += secondsSince(start);
  }
  state.counters["samples_per_s"] = static_cast<double>(state.iterations()) * sampleCount / seconds;
}

void BM_Filter(benchmark::State& state) {
  constexpr uint32_t n = 1000000;
  const auto terms = static_cast<uint32_t>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Setup setup(n);
    setup.table->makeGeneratedWaveform("bq", Signal(std::vector<double>(terms / 2, 0.1), 1), "vect", {});
    std::vector<double> a(terms - terms / 2, 0.01);
    a[0] = 1.0;
    setup.table->makeGeneratedWaveform("aq", Signal(std::move(a), 1), "vect", {});
    state.ResumeTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(setup.generator.call("filter", {Value("bq"), Value("aq"), Value("a")}));
    seconds += secondsSince(start);
  }
  state.counters["ns_per_term"] = seconds * 1e9 / (static_cast<double>(state.iterations()) * n * terms);
}

}  // namespace

BENCHMARK(BM_Join)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomGauss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
