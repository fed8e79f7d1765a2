// Cost of planning the waveform loads of generated programs of 1 000,
// 10 000 and 100 000 tree nodes (preparation and planning, as a compile
// runs them): plays of many waveforms, now and then the same waveform twice
// in a row, loops and two-armed branches of a few plays, variable writes and
// trigger waits.
// - plain mode: all waveforms fit into the cache and are loaded at the start;
// - cache mode: they do not, and every load climbs the tree as far as the
//   cache lets it; the placement walk goes on where each move or merge
//   leaves it, so this mode too grows with the nodes.
// The counter "x_walk" sets the time beside a bare walk over the same tree
// (linking the parents of every node) measured in the same run;
// "ns_per_node" stays flat where planning grows linearly.
#include "prefetch_program.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace orvex::awg;
using orvex::awg::bench::PrefetchProgram;
using Clock = std::chrono::steady_clock;

struct Program : PrefetchProgram {
  Program() : PrefetchProgram(ePXAWG) {}
  std::size_t nodes = 0;
};

// About `count` nodes once every play has its load. Waveforms of 64 samples
// fit a PXAWG cache (1 MiB) by the hundreds; of 16 000 samples they do not.
std::unique_ptr<Program> makeProgram(std::size_t count, bool fitting) {
  auto program = std::make_unique<Program>();
  Program& p = *program;
  std::mt19937 random(7);
  const std::size_t pool = std::max<std::size_t>(count / 20, 4);
  const std::vector<WaveformPtr> waves = p.waveforms(pool, fitting ? 64 : 16000);
  std::size_t last = 0;
  const auto play = [&](bool repeat) {
    if (!repeat) last = random() % pool;
    p.nodes += 2;
    return p.play(waves[last]);
  };
  const auto sequence = [&](std::size_t plays) {
    return Program::sequence(plays, [&] { return play(false); });
  };
  while (p.nodes < count) {
    const auto kind = random() % 20;
    NodePtr n;
    if (kind < 12) {
      n = play(false);
    } else if (kind < 14) {
      n = play(true);
    } else if (kind < 16) {
      n = p.keep(p.builders->loopPlaceholder());
      n->loopBody = sequence(1 + random() % 4);
    } else if (kind < 18) {
      n = p.keep(p.builders->branchPlaceholder());
      n->branches = {sequence(1 + random() % 3), sequence(1 + random() % 3)};
    } else if (kind < 19) {
      n = p.keep(p.builders->setvarPlaceholder(1 + static_cast<int32_t>(random() % 8)));
    } else {
      n = p.keep(p.builders->wtrigPlaceholder(1));
    }
    ++p.nodes;
    p.append(n);
  }
  return program;
}

double bareWalkSeconds(const NodePtr& root) {
  const auto start = Clock::now();
  linkParents(root);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void prefetchBenchmark(benchmark::State& state, bool fitting) {
  const auto count = static_cast<std::size_t>(state.range(0));
  double planSeconds = 0;
  double walkSeconds = 0;
  std::size_t nodes = 0;
  bool wrongMode = false;
  for (auto _ : state) {
    state.PauseTiming();
    resetCompileNumbering();
    setAsmIdCounter(1);
    auto program = makeProgram(count, fitting);
    const auto planner = program->planner();
    state.ResumeTiming();
    const auto start = Clock::now();
    planner->prepare();
    planner->plan();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    wrongMode = wrongMode || planner->plainMode() != fitting;
    planSeconds += seconds;
    walkSeconds += bareWalkSeconds(planner->root());
    nodes = program->nodes;
    program.reset();
    state.ResumeTiming();
  }
  if (wrongMode) state.SkipWithError("the program was planned in the other mode");
  state.counters["x_walk"] = planSeconds / walkSeconds;
  state.counters["ns_per_node"] = planSeconds * 1e9 / static_cast<double>(state.iterations() * nodes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}

void BM_PrefetchPlainMode(benchmark::State& state) { prefetchBenchmark(state, true); }
void BM_PrefetchCacheMode(benchmark::State& state) { prefetchBenchmark(state, false); }

BENCHMARK(BM_PrefetchPlainMode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefetchCacheMode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
