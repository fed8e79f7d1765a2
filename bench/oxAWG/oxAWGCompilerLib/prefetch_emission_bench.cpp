// Cost of emitting the planned waveform code of generated programs of
// 1 000, 10 000 and 100 000 list entries: plays of one- and two-channel
// waveforms (so the play settings change now and then and the decision
// where to send them runs), loops and two-armed branches with their labels
// and branch instructions, variable writes and trigger waits. The tree is
// prepared and planned untimed, as a compile does before the emission; in
// plain mode every waveform is loaded at the start, in cache mode loads sit
// before their plays.
// The counter "x_copy" sets the emission beside a bare copy of the same
// instruction list measured in the same run (the emission returns a new
// list); "ns_per_entry" stays flat where the emission grows linearly.
#include "prefetch_program.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace orvex::awg;
using orvex::awg::bench::PrefetchProgram;
using Clock = std::chrono::steady_clock;

// About `count` list entries. Waveforms of 64 samples fit a PXAWG cache by
// the hundreds; of 40 000 samples they do not.
std::unique_ptr<PrefetchProgram> makeProgram(std::size_t count, bool fitting) {
  auto program = std::make_unique<PrefetchProgram>(ePXAWG);
  PrefetchProgram& p = *program;
  std::mt19937 random(11);
  const std::size_t pool = std::max<std::size_t>(count / 20, 4);
  const std::vector<WaveformPtr> waves = p.waveforms(pool, fitting ? 64 : 40000);
  const auto plain = [&p](AsmEntry entry) { p.list.push_back(std::move(entry)); };
  const auto play = [&]() { return p.play(waves[random() % pool]); };
  const auto sequence = [&](std::size_t plays) { return PrefetchProgram::sequence(plays, play); };
  std::size_t labels = 0;
  while (p.list.size() < count) {
    const auto kind = random() % 20;
    NodePtr n;
    if (kind < 12) {
      n = play();
    } else if (kind < 15) {
      const std::string label = "loop" + std::to_string(labels++);
      n = p.keep(p.builders->loopPlaceholder());
      plain(p.builders->label(label));
      n->loopBody = sequence(1 + random() % 4);
      n->runsAtLeastOnce = random() % 2 == 0;
      plain(p.builders->brnz(1, label));
    } else if (kind < 18) {
      const std::string other = "else" + std::to_string(labels++);
      const std::string done = "end" + std::to_string(labels++);
      n = p.keep(p.builders->branchPlaceholder());
      plain(p.builders->brz(1, other));
      NodePtr first = sequence(1 + random() % 3);
      plain(p.builders->jmp(done));
      plain(p.builders->label(other));
      NodePtr second = sequence(1 + random() % 3);
      plain(p.builders->label(done));
      n->branches = {first, second};
    } else if (kind < 19) {
      n = p.keep(p.builders->setvarPlaceholder(1 + static_cast<int32_t>(random() % 8)));
    } else {
      n = p.keep(p.builders->wtrigPlaceholder(1));
    }
    p.append(n);
  }
  return program;
}

double copySeconds(const std::vector<AsmEntry>& list) {
  const auto start = Clock::now();
  std::vector<AsmEntry> copy(list);
  benchmark::DoNotOptimize(copy.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void emissionBenchmark(benchmark::State& state, bool fitting) {
  const auto count = static_cast<std::size_t>(state.range(0));
  double emitSeconds = 0;
  double baseSeconds = 0;
  std::size_t entries = 0;
  std::size_t emitted = 0;
  bool wrongMode = false;
  for (auto _ : state) {
    resetCompileNumbering();
    setAsmIdCounter(1);
    auto program = makeProgram(count, fitting);
    const auto planner = program->planner();
    planner->prepare();
    planner->plan();
    wrongMode = wrongMode || planner->plainMode() != fitting;
    const auto start = Clock::now();
    auto out = planner->emit(program->list);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    emitSeconds += seconds;
    baseSeconds += copySeconds(program->list);
    entries = program->list.size();
    emitted = out.size();
    out.clear();
    program.reset();
  }
  if (wrongMode) state.SkipWithError("the program was planned in the other mode");
  state.counters["x_copy"] = emitSeconds / baseSeconds;
  state.counters["ns_per_entry"] = emitSeconds * 1e9 / static_cast<double>(state.iterations() * entries);
  state.counters["entries_out"] = static_cast<double>(emitted);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}

void BM_EmissionPlainMode(benchmark::State& state) { emissionBenchmark(state, true); }
void BM_EmissionCacheMode(benchmark::State& state) { emissionBenchmark(state, false); }

// The time is the emission's alone: generating and planning each program
// takes far longer and is left out.
BENCHMARK(BM_EmissionPlainMode)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmissionCacheMode)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
