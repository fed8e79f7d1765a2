// A compile-time math call through the built-in registry, set beside the
// same call made directly on a MathCompiler in the same run. The counter
// "x_direct" is the registry's time over the direct call's; the registry
// should add only its name lookups and the one result it hands back.
#include "registry_rig.hpp"

#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;

constexpr int kCallsPerRound = 1000;

void mathCallBenchmark(benchmark::State& state) {
  orvex::awg::bench::RegistryRig rig;
  CustomFunctions& registry = *rig.registry;
  std::shared_ptr<Resources> scope;
  MathCompiler direct;
  const std::string name = "sqrt";
  const CustomFunctions::Arguments args = {{eCONST, eTAG_NONE, Value(0.25), -1}};

  double registrySeconds = 0;
  double directSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) {
      benchmark::DoNotOptimize(registry.call(name, args, scope));
    }
    registrySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) {
      // The direct caller still has to make its list of numbers.
      std::vector<double> numbers{args[0].value.toDouble()};
      benchmark::DoNotOptimize(direct.call(name, numbers));
    }
    directSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_direct"] = directSeconds > 0 ? registrySeconds / directSeconds : 0;
  state.counters["ns_registry"] =
      registrySeconds * 1e9 / (static_cast<double>(state.iterations()) * kCallsPerRound);
  state.counters["ns_direct"] =
      directSeconds * 1e9 / (static_cast<double>(state.iterations()) * kCallsPerRound);
}

BENCHMARK(mathCallBenchmark)->Unit(benchmark::kMicrosecond);

}  // namespace
