// setDouble writes to table nodes once the table exists, general and
// dedicated, set beside the bare table lookups of the same paths in the same
// run. Counters: "us_write" is the absolute figure per write, "x_lookup" the
// ratio to a lookup.
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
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

constexpr int kWritesPerRound = 10000;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void setDoubleWrites(benchmark::State& state) {
  AWGCompilerConfig config;
  config.deviceType = eVRXLI;
  const DeviceConstants device = getDeviceConstants(eVRXLI);
  auto ignore = [](const std::string&) {};
  auto table = std::make_shared<Wavetable>(device, 0x80000000u, 0, "");
  CustomFunctions registry(config, device, table, std::make_shared<WaveformGenerator>(table, ignore),
                           std::make_shared<AsmCommands>(config.deviceType, ignore), ignore);
  registry.ensureNodeRegisterMap();
  // General writes of every value type and dedicated ones.
  const std::vector<std::string> paths = {"mods/0/carrier/oscselect", "outputpwas/0/samplecount",
                                          "mods/1/freqdev",           "auxouts/2/preoffset",
                                          "demods/3/oscselect",       "oscs/0/freq",
                                          "demods/1/phaseshift"};
  std::vector<CustomFunctions::Arguments> calls;
  for (const std::string& path : paths) {
    calls.push_back({{eSTRING, eTAG_NONE, Value(path), -1}, {eCONST, eTAG_NONE, Value(1000.0), -1}});
  }
  double writeSeconds = 0;
  double lookupSeconds = 0;
  for (auto _ : state) {
    resetCompileNumbering();
    auto start = Clock::now();
    for (int i = 0; i < kWritesPerRound; ++i) {
      benchmark::DoNotOptimize(registry.call("setDouble", calls[i % calls.size()], nullptr));
    }
    writeSeconds += since(start);
    start = Clock::now();
    for (int i = 0; i < kWritesPerRound; ++i) {
      benchmark::DoNotOptimize(registry.lookupNodeRegister(paths[i % paths.size()]));
    }
    lookupSeconds += since(start);
  }
  const double writes = static_cast<double>(state.iterations()) * kWritesPerRound;
  state.counters["us_write"] = writeSeconds * 1e6 / writes;
  state.counters["us_lookup"] = lookupSeconds * 1e6 / writes;
  state.counters["x_lookup"] = lookupSeconds > 0 ? writeSeconds / lookupSeconds : 0;
}

BENCHMARK(setDoubleWrites)->Unit(benchmark::kMillisecond);

}  // namespace
