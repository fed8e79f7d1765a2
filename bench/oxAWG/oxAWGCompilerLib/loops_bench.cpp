// Costs of loops unrolled at compile time, with the evaluator's real
// operators:
// - one cvar loop run to the unroll limit (131 072 bodies of one var
//   assignment), beside evaluating the same number of straight-line
//   assignments and copying the resulting instruction list, both in the
//   same run: "x_straight" and "x_copy" are the loop's time as multiples of
//   them;
// - two nested unrolled loops of 1 000 x 1 000 bodies, beside a 1 000-line
//   straight-line program evaluated 1 000 times and the list's copy.
// Memory: "kept_MB" is the heap still held after the evaluation (the
// instructions and the scopes of every iteration), "bytes_per_body" the
// same per body, "peak_rss_MB" the growth of the process's peak resident
// size over the first run (meaningful when the benchmark runs alone, e.g.
// --benchmark_filter=Unrolled); "entries" and "scopes" count what is kept.
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double heapInUse() { return static_cast<double>(mallinfo2().uordblks); }

double peakResident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

std::size_t scopeCount(const Resources& scope) {
  std::size_t n = 1;
  for (const auto& child : scope.children) n += scopeCount(*child);
  return n;
}

std::shared_ptr<Expression> parse(const std::string& text) {
  MessageTracker tracker;
  std::vector<std::string> lines;
  return parseProgram(text, tracker, lines);
}

// One evaluator, driven as the test fixtures drive it: the compiler alone
// over a fresh global scope, no pipeline around it.
struct Evaluator {
  Evaluator() : device(getDeviceConstants(ePXAWG)), table(std::make_shared<Wavetable>(device, 0, 0, "")) {
    config.deviceType = ePXAWG;
    compiler = std::make_unique<Compiler>(config, device, table);
  }

  EvalResultsPtr evaluate(const std::shared_ptr<Expression>& root) {
    auto staticScope = std::make_shared<StaticResources>([](const std::string&) {});
    scope = std::make_shared<GlobalResources>(staticScope);
    setAsmIdCounter(0);
    compiler->setDepth(0);
    return compiler->evaluate(root, scope);
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  std::shared_ptr<Wavetable> table;
  std::unique_ptr<Compiler> compiler;
  std::shared_ptr<GlobalResources> scope;
};

std::string assignments(int lines) {
  std::string text = "var x;\n";
  for (int i = 0; i < lines; ++i) text += "x = 1;\n";
  return text;
}

// Times `program` against `baseline`, evaluated `baselineRuns` times with
// its results kept alive together, as the loop keeps its bodies' code.
void measure(benchmark::State& state, const std::string& program, const std::string& baseline,
             int baselineRuns, std::size_t bodies) {
  const auto loopRoot = parse(program);
  const auto baselineRoot = parse(baseline);
  Evaluator evaluator;
  double loopSeconds = 0;
  double straightSeconds = 0;
  double copySeconds = 0;
  double kept = 0;
  double peak = 0;
  std::size_t entries = 0;
  std::size_t scopes = 0;
  bool first = true;
  for (auto _ : state) {
    const double heapBefore = heapInUse();
    const double rssBefore = peakResident();
    auto start = Clock::now();
    EvalResultsPtr result = evaluator.evaluate(loopRoot);
    loopSeconds += since(start);
    benchmark::DoNotOptimize(result);

    state.PauseTiming();
    kept = heapInUse() - heapBefore;
    if (first) peak = peakResident() - rssBefore;
    first = false;
    entries = result->asmList.size();
    scopes = scopeCount(*evaluator.scope);
    if (!evaluator.compiler->getMessages().empty()) state.SkipWithError("the loop reported messages");
    state.ResumeTiming();

    start = Clock::now();
    std::vector<AsmEntry> copy = result->asmList;
    copySeconds += since(start);
    benchmark::DoNotOptimize(copy.data());

    state.PauseTiming();
    copy = {};
    result.reset();
    evaluator.scope.reset();
    std::vector<EvalResultsPtr> straight;
    straight.reserve(static_cast<std::size_t>(baselineRuns));
    state.ResumeTiming();

    start = Clock::now();
    for (int i = 0; i < baselineRuns; ++i) straight.push_back(evaluator.evaluate(baselineRoot));
    straightSeconds += since(start);
    benchmark::DoNotOptimize(straight.data());

    state.PauseTiming();
    straight.clear();
    evaluator.scope.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["loop_ms"] = loopSeconds * 1e3 / runs;
  state.counters["x_straight"] = loopSeconds / straightSeconds;
  state.counters["x_copy"] = loopSeconds / copySeconds;
  state.counters["kept_MB"] = kept / 1e6;
  state.counters["bytes_per_body"] = kept / static_cast<double>(bodies);
  state.counters["peak_rss_MB"] = peak / 1e6;
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["scopes"] = static_cast<double>(scopes);
}

void BM_UnrolledToTheLimit(benchmark::State& state) {
  constexpr int kBodies = 131072;
  measure(state, "var x;\nfor (cvar i = 0; i < 131072; i = i + 1) x = 1;\n", assignments(kBodies), 1,
          kBodies);
}
BENCHMARK(BM_UnrolledToTheLimit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnrolledNested(benchmark::State& state) {
  measure(state,
          "var x;\nfor (cvar i = 0; i < 1000; i = i + 1) for (cvar j = 0; j < 1000; j = j + 1) x = 1;\n",
          assignments(1000), 1000, 1000000);
}
BENCHMARK(BM_UnrolledNested)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
