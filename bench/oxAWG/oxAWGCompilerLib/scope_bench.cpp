// Costs of the compiler's scope tree: 10^4 names declared and read back in
// one scope, and read through a chain of 100 nested scopes. Lookups scan in
// declaration order (the first record of a name wins and every lookup
// rewrites the lookahead marks on its way), so the counter "x_scan" sets
// each time beside a bare scan of the same names in a std::vector of
// strings, measured in the same run.
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;

constexpr size_t kNames = 10000;

std::vector<std::string> names() {
  std::vector<std::string> all;
  for (size_t i = 0; i < kNames; ++i) all.push_back("name" + std::to_string(i));
  return all;
}

// Append-then-find for every name, as the declarations' "already defined"
// test followed by one read does.
double bareScanSeconds(const std::vector<std::string>& all) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> seen;
  size_t found = 0;
  for (const auto& name : all) {
    found += std::find(seen.begin(), seen.end(), name) != seen.end();
    seen.push_back(name);
  }
  for (const auto& name : all) found += std::find(seen.begin(), seen.end(), name) != seen.end();
  benchmark::DoNotOptimize(found);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void scopeBenchmark(benchmark::State& state, size_t depth) {
  const auto all = names();
  AWGCompilerConfig config;
  config.deviceType = eVRXLI;
  double scopeSeconds = 0;
  double scanSeconds = 0;
  for (auto _ : state) {
    auto staticScope = std::make_shared<StaticResources>([](const std::string&) {});
    staticScope->definePredefinedConstants(config, getDeviceConstants(eVRXLI));
    auto global = std::make_shared<GlobalResources>(staticScope);
    std::shared_ptr<Resources> reader = global;
    for (size_t i = 0; i < depth; ++i) reader = reader->createChild("s");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& name : all) global->declareConst(name, 1.0, eTAG_NONE);
    double sum = 0;
    for (const auto& name : all) sum += reader->readConst(name, 1).value.toDouble();
    benchmark::DoNotOptimize(sum);
    scopeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    scanSeconds += bareScanSeconds(all);
  }
  state.counters["x_scan"] = scopeSeconds / scanSeconds;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNames));
}

void BM_ScopeOneScope(benchmark::State& state) { scopeBenchmark(state, 0); }
void BM_ScopeChainOf100(benchmark::State& state) { scopeBenchmark(state, 100); }

BENCHMARK(BM_ScopeOneScope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScopeChainOf100)->Unit(benchmark::kMillisecond);

}  // namespace
