// playWave of two waveforms, called again and again with the same pair, set
// beside playWave of one waveform in the same run. The pair is interleaved
// once and then found again: "x_single" is the pair call's time over the
// single call's, "waveforms_added" how many waveforms all the pair calls of
// the run left in the program's wavetable (one when the result is reused).
// The argument is the number of other generated waveforms in the table, so
// that a reuse search that grows with the table shows.
#include "registry_rig.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;

constexpr int kCallsPerRound = 10000;

EvalResultValue wave(const std::string& name) { return {eWAVE, eTAG_NONE, Value(name), -1}; }

void playWavePairBenchmark(benchmark::State& state) {
  orvex::awg::bench::RegistryRig rig(true);
  CustomFunctions& registry = *rig.registry;
  Wavetable& table = *rig.table;
  std::shared_ptr<Resources> scope;
  for (const char* name : {"w1", "w2"}) {
    table.makeGeneratedWaveform(name, Signal(std::vector<double>(1024, 0.5), 1), "vect", {Value(name)});
  }
  for (int64_t i = 0; i < state.range(0); ++i) {
    rig.generator->call("ones", {Value(static_cast<uint32_t>(64 + i))});
  }
  const CustomFunctions::Arguments pair = {wave("w1"), wave("w2")};
  const CustomFunctions::Arguments single = {wave("w1")};
  registry.call("playWave", pair, scope);
  const std::size_t before = table.waveforms().size();

  double pairSeconds = 0;
  double singleSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) {
      benchmark::DoNotOptimize(registry.call("playWave", pair, scope));
    }
    pairSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) {
      benchmark::DoNotOptimize(registry.call("playWave", single, scope));
    }
    singleSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double calls = static_cast<double>(state.iterations()) * kCallsPerRound;
  state.counters["x_single"] = singleSeconds > 0 ? pairSeconds / singleSeconds : 0;
  state.counters["ns_pair"] = pairSeconds * 1e9 / calls;
  state.counters["ns_single"] = singleSeconds * 1e9 / calls;
  // The first pair call before the loop made the one shared waveform.
  state.counters["waveforms_added"] = static_cast<double>(table.waveforms().size() - before + 1);
}

BENCHMARK(playWavePairBenchmark)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
