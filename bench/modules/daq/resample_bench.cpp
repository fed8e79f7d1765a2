// One buffer period of the acquisition's row cutting: 8 nodes × 100 rows of
// 16,384 columns, each row resampled from the node's recorded samples (a
// sample every 10 ticks in two chunks), in ms per period. The same samples
// go onto the same columns through the node container's own resampling
// (OxNode::makeDataChunkResampled into a grid chunk) in the same run;
// "ratio" is its time divided by the resampler's. Exact: the columns lie on
// the samples; linear and nearest: 3 ticks after them. The LinearCols runs
// halve and double the columns with the samples: time should follow them
// linearly (ms_per_period roughly halving and doubling).

#include "modules/daq/data_resampler.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvex::CoreDouble;
using orvex::GridCounters;
using orvex::oxData;
using orvex::daq::DataResampler;
using orvex::daq::NodeTrigMetaData;

constexpr std::size_t kNodes = 8;
constexpr std::size_t kRows = 100;
constexpr uint64_t kStep = 10;
constexpr uint64_t kStart = 1000;
// Row r starts at one of this many places within the recorded samples.
constexpr std::size_t kRowStarts = 3;

std::shared_ptr<oxData<CoreDouble>> recorded(std::size_t cols, uint64_t seed) {
  auto node = std::make_shared<oxData<CoreDouble>>(true);
  const std::size_t total = (kRowStarts + 1) * cols + 2;
  node->growBy(2);
  for (std::size_t c = 0; c < 2; ++c) {
    auto& chunk = *node->chunks()[c];
    for (std::size_t i = c * total / 2; i < (c + 1) * total / 2; ++i) {
      chunk.data.emplace_back(kStart + i * kStep, static_cast<double>((i * 7919 + seed) % 1000) * 1e-3);
    }
    chunk.timing.minDelta = kStep;
    chunk.timing.lastTimestamp = chunk.data.back().timestamp;
  }
  return node;
}

void Period(benchmark::State& state, uint32_t mode, uint64_t offset) {
  const auto cols = static_cast<std::size_t>(state.range(0));
  std::vector<std::shared_ptr<oxData<CoreDouble>>> sources;
  std::vector<std::shared_ptr<oxData<CoreDouble>>> grids;
  std::vector<GridCounters> counters(kNodes);
  for (std::size_t n = 0; n < kNodes; ++n) {
    sources.push_back(recorded(cols, n));
    grids.push_back(std::make_shared<oxData<CoreDouble>>(true));
  }
  const std::vector<uint64_t> selectors{0};
  const int32_t interpolation = mode == orvex::daq::gridModeNearest ? 1 : 2;
  auto gridStart = [&](std::size_t row) { return kStart + offset + (row % kRowStarts) * cols * kStep; };

  double resamplerSeconds = 0;
  double nodeSeconds = 0;
  uint64_t placed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (std::size_t n = 0; n < kNodes; ++n) {
      for (std::size_t row = 0; row < kRows; ++row) {
        NodeTrigMetaData cut(selectors.size(), cols);
        double frequency = 0.0;
        DataResampler resampler(cut, selectors, gridStart(row), kStep, cols, mode, frequency, false);
        sources[n]->accept(resampler);
        placed += cut.sampleCount();
        benchmark::DoNotOptimize(cut.signals()[0].data());
      }
    }
    const auto t1 = Clock::now();
    for (std::size_t n = 0; n < kNodes; ++n) {
      for (std::size_t row = 0; row < kRows; ++row) {
        benchmark::DoNotOptimize(grids[n]->makeDataChunkResampled(sources[n].get(), counters[n],
                                                                  gridStart(row), kStep, gridStart(row), cols,
                                                                  interpolation, 0, false, row, kRows, 0));
      }
    }
    const auto t2 = Clock::now();
    resamplerSeconds += std::chrono::duration<double>(t1 - t0).count();
    nodeSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  if (placed != static_cast<uint64_t>(iterations) * kNodes * kRows * cols)
    state.SkipWithError("columns left empty");
  state.counters["ms_per_period"] = 1e3 * resamplerSeconds / iterations;
  state.counters["node_ms_per_period"] = 1e3 * nodeSeconds / iterations;
  state.counters["ratio"] = nodeSeconds / resamplerSeconds;
}

void Exact(benchmark::State& state) { Period(state, orvex::daq::gridModeExact, 0); }
void Linear(benchmark::State& state) { Period(state, orvex::daq::gridModeLinear, 3); }
void Nearest(benchmark::State& state) { Period(state, orvex::daq::gridModeNearest, 3); }
BENCHMARK(Exact)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(Linear)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(Nearest)->Arg(16384)->Unit(benchmark::kMillisecond);
void LinearCols(benchmark::State& state) { Period(state, orvex::daq::gridModeLinear, 3); }
BENCHMARK(LinearCols)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace
