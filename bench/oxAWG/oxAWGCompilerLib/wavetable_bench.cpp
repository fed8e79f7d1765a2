// Costs of the wavetable's steps after a program has been evaluated: wave
// indices (with explicit ones), length alignment, allocation sizes and the
// placement in wave memory, for 1 000, 4 000 and 16 000 used waveforms (the
// most a table holds):
// - the normal placement, mapped and with the directory area;
// - the FIFO placement, and the FIFO placement with a nearly full cache
//   (one free cache page that no waveform can use, so that every placement
//   searches every gap before it falls back to an uncached place).
// The counter "x_visit" sets the time beside a bare ordered visit of the
// same waveforms (a stable sort of their positions by index and one pass
// that reads their sizes) measured in the same run; "ns_per_waveform" stays
// flat when the steps grow linearly.
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

enum class Scenario { normalMapped, normalDirectory, fifo, fifoNearlyFull };

struct Setup {
  explicit Setup(uint32_t deviceType) : device(getDeviceConstants(deviceType)), table(device, 0, 0, "") {}
  DeviceConstants device;
  Wavetable table;
  std::vector<WaveformPtr> used;
};

// Waveforms in the shapes programs use: short ones with samples on one or
// two channels, and long placeholders of up to 20 pages.
std::unique_ptr<Setup> makeSetup(Scenario scenario, std::size_t count) {
  auto setup = std::make_unique<Setup>(scenario == Scenario::fifoNearlyFull ? eTRQSG : ePXAWG);
  std::mt19937 random(11);
  for (std::size_t i = 0; i < count; ++i) {
    Signal signal;
    if (scenario == Scenario::fifoNearlyFull) {
      // One page, then waveforms that need two cache pages each.
      signal = Signal::makePlaceholder(i == 0 ? 2048 : 4128, {0});
    } else if (i % 4 == 3) {
      signal = Signal::makePlaceholder(32 + random() % 40000, {0});
    } else {
      const uint16_t channels = 1 + random() % 2;
      signal = Signal(std::vector<double>(channels * (1 + random() % 300), 0.5), channels);
    }
    auto w = setup->table.addGeneratedWaveform("w", signal, {});
    w->markedForLoad = true;
    w->fixedAllocation = scenario == Scenario::fifoNearlyFull ? i == 0 : i % 50 == 0;
    if (i % 10 == 5) setup->table.assignWaveIndex(w, static_cast<int32_t>(count - 1 - i));
    setup->used.push_back(w);
  }
  return setup;
}

void runSteps(Setup& setup, Scenario scenario) {
  Wavetable& table = setup.table;
  table.setUsedWaveforms(setup.used);
  table.assignWaveIndexImplicit();
  table.alignWaveformSizes();
  table.assignWaveformAllocationSizes();
  const bool fifo = scenario == Scenario::fifo || scenario == Scenario::fifoNearlyFull;
  table.allocate(fifo, scenario != Scenario::normalDirectory);
}

double bareVisitSeconds(const std::vector<WaveformPtr>& used) {
  const auto start = Clock::now();
  std::vector<std::size_t> positions(used.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::stable_sort(positions.begin(), positions.end(),
                   [&used](std::size_t a, std::size_t b) { return used[a]->index < used[b]->index; });
  uint64_t bytes = 0;
  for (std::size_t p : positions) bytes += used[p]->signal.samples.size() + used[p]->signal.length;
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void wavetableBenchmark(benchmark::State& state, Scenario scenario) {
  const auto count = static_cast<std::size_t>(state.range(0));
  double stepSeconds = 0;
  double visitSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto setup = makeSetup(scenario, count);
    state.ResumeTiming();
    const auto start = Clock::now();
    runSteps(*setup, scenario);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    stepSeconds += seconds;
    visitSeconds += bareVisitSeconds(setup->used);
    benchmark::DoNotOptimize(setup->table.nextAddress());
    setup.reset();
    state.ResumeTiming();
  }
  state.counters["x_visit"] = stepSeconds / visitSeconds;
  state.counters["ns_per_waveform"] = stepSeconds * 1e9 / static_cast<double>(state.iterations() * count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_WavetableNormalMapped(benchmark::State& state) { wavetableBenchmark(state, Scenario::normalMapped); }
void BM_WavetableNormalDirectory(benchmark::State& state) {
  wavetableBenchmark(state, Scenario::normalDirectory);
}
void BM_WavetableFifo(benchmark::State& state) { wavetableBenchmark(state, Scenario::fifo); }
void BM_WavetableFifoNearlyFullCache(benchmark::State& state) {
  wavetableBenchmark(state, Scenario::fifoNearlyFull);
}

BENCHMARK(BM_WavetableNormalMapped)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavetableNormalDirectory)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavetableFifo)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavetableFifoNearlyFullCache)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
