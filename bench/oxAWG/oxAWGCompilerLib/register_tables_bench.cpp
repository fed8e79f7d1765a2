// The node-register table of the largest device type (1) as a registry
// meets it: the first lookup, which builds the table, set beside copying the
// finished table (the bare cost of its nodes and keys) in the same run; and
// a steady lookup set beside a bare find in the same map. Counters: "us_build"
// and "ns_lookup" are the absolute figures, "x_copy" and "x_find" the ratios.
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

constexpr int kLookupsPerRound = 1000;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A registry of device type 1 with nothing else set up.
struct Type1Registry {
  Type1Registry() {
    config.deviceType = eVRXLI;
    device = getDeviceConstants(eVRXLI);
    auto ignore = [](const std::string&) {};
    auto table = std::make_shared<Wavetable>(device, 0x80000000u, 0, "");
    registry = std::make_unique<CustomFunctions>(
        config, device, table, std::make_shared<WaveformGenerator>(table, ignore),
        std::make_shared<AsmCommands>(config.deviceType, ignore), ignore);
  }
  AWGCompilerConfig config;
  DeviceConstants device;
  std::unique_ptr<CustomFunctions> registry;
};

void firstLookupBuildsTable(benchmark::State& state) {
  const std::string path = "demods/3/timeconstant";
  double buildSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Type1Registry fresh;
    state.ResumeTiming();
    auto start = Clock::now();
    benchmark::DoNotOptimize(fresh.registry->lookupNodeRegister(path));
    buildSeconds += since(start);
    start = Clock::now();
    auto copy = std::make_unique<NodeRegisterMap>(*fresh.registry->nodeRegisterTable());
    benchmark::DoNotOptimize(copy.get());
    copySeconds += since(start);
    state.PauseTiming();
    copy.reset();
    fresh.registry.reset();
    state.ResumeTiming();
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["us_build"] = buildSeconds * 1e6 / rounds;
  state.counters["us_copy"] = copySeconds * 1e6 / rounds;
  state.counters["x_copy"] = copySeconds > 0 ? buildSeconds / copySeconds : 0;
}

void steadyLookup(benchmark::State& state) {
  Type1Registry held;
  CustomFunctions& registry = *held.registry;
  registry.ensureNodeRegisterMap();
  const NodeRegisterMap& table = *registry.nodeRegisterTable();
  // Paths from across the table, as a program's node writes would name them.
  const std::vector<std::string> paths = {"oscs/0/freq",
                                          "demods/3/timeconstant",
                                          "scopes/0/trigholdofftriggerenable",
                                          "sigouts/1/amplitudes/5",
                                          "mods/1/sidebands/0/harmonic",
                                          "pids/2/center",
                                          "awgs/0/userregs/11",
                                          "aupolars/1/ops/0/scale"};
  double lookupSeconds = 0;
  double findSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kLookupsPerRound; ++i) {
      benchmark::DoNotOptimize(registry.lookupNodeRegister(paths[i % paths.size()]));
    }
    lookupSeconds += since(start);
    start = Clock::now();
    for (int i = 0; i < kLookupsPerRound; ++i) {
      NodeRegister reg = table.find(paths[i % paths.size()])->second;
      benchmark::DoNotOptimize(reg);
    }
    findSeconds += since(start);
  }
  const double lookups = static_cast<double>(state.iterations()) * kLookupsPerRound;
  state.counters["ns_lookup"] = lookupSeconds * 1e9 / lookups;
  state.counters["ns_find"] = findSeconds * 1e9 / lookups;
  state.counters["x_find"] = findSeconds > 0 ? lookupSeconds / findSeconds : 0;
}

BENCHMARK(firstLookupBuildsTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(steadyLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
