// Pass-through scope records: one block of four channels x 16384 interleaved
// int16 samples per segment, joined (de-interleaved) into a history entry by
// the segment assembler and the pass-through processor, the history held at
// three entries.
// Counters: "records/s"; "ns/sample", per sample of one channel; and
// "ratio", the time of a plain memcpy of the block's bytes divided by the
// time of one record, both measured in the same run. Goal: ratio >= 0.3.

#include "modules/scope/scope_processor.hpp"
#include "modules/scope/scope_segment_assembler.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace orvex;
using namespace orvex::scope;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChannels = 4;
constexpr uint32_t kSamples = 16384;

CoreScopeWave interleavedBlock(const std::vector<int16_t>& samples) {
  CoreScopeWave block;
  block.dt = 1e-6;
  block.enabledChannelCount = kChannels;
  block.channelEnable = {1, 1, 1, 1};
  block.totalSamples = kSamples;
  block.sampleCount = kSamples;
  block.blockMarker = 1;
  block.sampleFormat = 4;
  block.viewInt16 = samples.data();
  return block;
}

double memcpySeconds(const std::vector<int16_t>& samples) {
  std::vector<int16_t> target(samples.size());
  const int reps = 200;
  const auto start = Clock::now();
  for (int r = 0; r < reps; ++r) {
    std::memcpy(target.data(), samples.data(), samples.size() * sizeof(int16_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

void PassThroughRecord(benchmark::State& state) {
  std::vector<int16_t> samples(size_t{kChannels} * kSamples);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2000);
  ScopeSettings settings;
  settings.historyLength = 3;
  auto history = std::make_shared<ScopeHistoryNode>(true);
  ScopeSegmentAssembler assembler(std::make_shared<PassThroughScopeProcessor>(
      &settings, history, std::make_shared<ChunkNameGenerator>(), makeTimeTrackerShared()));
  CoreScopeWave block = interleavedBlock(samples);
  double seconds = 0.0;
  for (auto _ : state) {
    ++block.sequenceNumber;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(assembler.addBlock(block));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perRecord = seconds / double(state.iterations());
  state.counters["records/s"] = 1.0 / perRecord;
  state.counters["ns/sample"] = perRecord * 1e9 / kSamples;
  state.counters["ratio"] = memcpySeconds(samples) / perRecord;
}
BENCHMARK(PassThroughRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
