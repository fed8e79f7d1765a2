// The averaging and spectral scope processing: one segment of one float
// channel of 16384 samples per record, joined by the segment assembler and
// processed into the record's history entry, the history held at three
// entries.
// - FftRecord (mode 3, Hann window, averaged): "ratio" is the time of one
//   record divided by the time of a raw single-precision fftwf_execute of
//   the same length on the same samples, both measured in the same run.
//   Goal: ratio <= 2.
// - MovingAverageRecord/0 (linear) and /1 (PCHIP), averaged with the trigger
//   between two samples so that every record is resampled: "ns/sample" per
//   sample, and "ratio", the time of one record divided by that of a plain
//   scaled copy (y = x * scale + offset) of the same samples in the same run.

#include "modules/scope/general_event_processor.hpp"
#include "modules/scope/scope_segment_assembler.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace orvex;
using namespace orvex::scope;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSamples = 16384;
constexpr double kTimeBase = 1.0 / 1048576;

std::vector<float> signal() {
  std::vector<float> x(kSamples);
  for (uint32_t k = 0; k < kSamples; ++k) x[k] = static_cast<float>(std::sin(0.01 * k) + 0.001 * (k % 7));
  return x;
}

CoreScopeWave floatBlock(const std::vector<float>& samples) {
  CoreScopeWave block(kTimeBase);
  block.dt = 10 * kTimeBase;
  block.enabledChannelCount = 1;
  block.channelEnable = {1, 0, 0, 0};
  block.channelScaling = {0.5f, 0, 0, 0};
  block.channelOffset = {0.25, 0, 0, 0};
  block.totalSamples = kSamples;
  block.sampleCount = kSamples;
  block.blockMarker = 1;
  block.sampleFormat = 2;
  block.startTimestamp = 1000;
  block.timestamp = 1000 + 10 * kSamples;
  block.triggerTimestamp = 1000 + 23;  // 2.3 samples: f = 0.3
  block.viewFloat = samples.data();
  return block;
}

// Seconds of one record through a chain of `mode`.
template <class Configure>
double recordSeconds(benchmark::State& state, int32_t mode, Configure configure) {
  const std::vector<float> samples = signal();
  ScopeSettings settings;
  settings.mode = mode;
  settings.historyLength = 3;
  configure(settings);
  auto history = std::make_shared<ScopeHistoryNode>(true);
  ScopeSegmentAssembler assembler(makeScopeProcessorFor(
      mode, &settings, history, std::make_shared<ChunkNameGenerator>(), makeTimeTrackerShared()));
  CoreScopeWave block = floatBlock(samples);
  double seconds = 0.0;
  for (auto _ : state) {
    ++block.sequenceNumber;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(assembler.addBlock(block));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  return seconds / double(state.iterations());
}

double rawFftSeconds() {
  const std::vector<float> samples = signal();
  float* in = fftwf_alloc_real(kSamples);
  fftwf_complex* out = fftwf_alloc_complex(kSamples / 2 + 1);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kSamples), in, out, FFTW_ESTIMATE);
  for (uint32_t k = 0; k < kSamples; ++k) in[k] = samples[k];
  const int reps = 200;
  const auto start = Clock::now();
  for (int r = 0; r < reps; ++r) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / reps;
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
  return seconds;
}

double scaledCopySeconds() {
  const std::vector<float> samples = signal();
  std::vector<float> target(kSamples);
  const int reps = 2000;
  const auto start = Clock::now();
  for (int r = 0; r < reps; ++r) {
    for (uint32_t k = 0; k < kSamples; ++k) target[k] = samples[k] * 0.5f + 0.25f;
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

void FftRecord(benchmark::State& state) {
  const double perRecord = recordSeconds(state, 3, [](ScopeSettings& s) {
    s.fftWindow = 1;
    s.averagerWeight = 10;
  });
  state.counters["records/s"] = 1.0 / perRecord;
  state.counters["ratio"] = perRecord / rawFftSeconds();
}
BENCHMARK(FftRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

void MovingAverageRecord(benchmark::State& state) {
  const auto resampling = static_cast<uint32_t>(state.range(0));
  const double perRecord = recordSeconds(state, 1, [resampling](ScopeSettings& s) {
    s.resamplingMode = resampling;
    s.averagerWeight = 10;
  });
  state.counters["ns/sample"] = perRecord * 1e9 / kSamples;
  state.counters["ratio"] = perRecord / scaledCopySeconds();
}
BENCHMARK(MovingAverageRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
