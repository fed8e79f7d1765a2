// Cost of tidying generated instruction lists of 1 000, 10 000 and 100 000
// entries as a compile leaves them after emission: counted loops that play
// waveforms, two-armed branches on loaded values, split constant loads,
// jumps to the next entry, adjacent labels and now and then a message.
// Every block draws fresh virtual registers, so the allocation maps tens of
// thousands of them onto the register file.
// - "x_copy" sets the time of Optimizer::optimize beside a copy of the same
//   list, and "x_scan" beside one bare read of every entry's opcode and
//   register fields, both measured in the same run (optimize itself copies
//   the list in); "ns_per_entry" stays flat where the passes grow linearly
//   and the list stays in the caches. A list of 100 000 entries (about
//   17 MB) does not: "scan_ns_per_entry" shows what that alone costs.
// - The timing analysis simulates the optimised lists (no flow-graph nodes)
//   and, in its own benchmark, an endless playing loop that only its step
//   limit ends: "ns_per_step" is its cost per simulated instruction.
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/TimingAnalysis.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

AsmEntry entry(uint32_t opcode, int32_t a, int32_t b, int32_t c, std::vector<int32_t> values = {},
               std::string label = {}) {
  Assembler record(opcode);
  record.regA = a;
  record.regB = b;
  record.regC = c;
  record.values = std::move(values);
  record.label = std::move(label);
  return AsmEntry(nextAsmId(), std::move(record), 1);
}

std::vector<AsmEntry> makeList(std::size_t count) {
  resetCompileNumbering();
  setAsmIdCounter(0);
  std::vector<AsmEntry> list;
  list.reserve(count + 32);
  list.push_back(entry(op::nop, -1, -1, -1));
  for (std::size_t block = 0; list.size() < count; ++block) {
    const std::string k = std::to_string(block);
    const int32_t counter = newRegister();
    const int32_t length = newRegister();
    const int32_t condition = newRegister();
    list.push_back(entry(op::addi, counter, -1, 0, {4}));
    list.push_back(entry(op::labelRecord, -1, -1, -1, {}, "loop" + k));
    list.push_back(entry(op::addi, length, -1, 0, {0}));
    list.push_back(entry(op::addiu, length, -1, length, {3}));
    list.push_back(entry(op::cwvf, -1, -1, -1, {1}));
    list.push_back(entry(op::wvfs, length, 0, -1, {64}));
    list.push_back(entry(op::ld, condition, -1, -1, {static_cast<int32_t>(block % 1024)}));
    list.push_back(entry(op::brz, -1, -1, condition, {}, "else" + k));
    list.push_back(entry(op::wvf, -1, 0, -1, {128}));
    list.push_back(entry(op::jmp, -1, -1, -1, {}, "end" + k));
    list.push_back(entry(op::labelRecord, -1, -1, -1, {}, "else" + k));
    list.push_back(entry(op::wvfi, -1, 0, -1, {256}));
    list.push_back(entry(op::labelRecord, -1, -1, -1, {}, "end" + k));
    list.push_back(entry(op::labelRecord, -1, -1, -1, {}, "join" + k));
    list.push_back(entry(op::wwvf, -1, -1, -1));
    list.push_back(entry(op::addi, counter, -1, counter, {-1}));
    list.push_back(entry(op::brnz, -1, -1, counter, {}, "loop" + k));
    list.push_back(entry(op::jmp, -1, -1, -1, {}, "next" + k));
    list.push_back(entry(op::labelRecord, -1, -1, -1, {}, "next" + k));
    if (block % 50 == 0) list.push_back(entry(op::messageRecord, -1, -1, -1, {}, "iblock " + k));
  }
  return list;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_Optimize(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<AsmEntry> list = makeList(count);
  const DeviceConstants constants = getDeviceConstants(ePXAWG);
  const auto ignore = [](const std::string&, int32_t) {};
  double optimizeSeconds = 0;
  double copySeconds = 0;
  double scanSeconds = 0;
  for (auto _ : state) {
    Optimizer optimizer(constants, 255, ignore, ignore);
    auto start = Clock::now();
    std::vector<AsmEntry> result = optimizer.optimize(list);
    optimizeSeconds += since(start);
    benchmark::DoNotOptimize(result.data());
    state.PauseTiming();
    start = Clock::now();
    std::vector<AsmEntry> copy = list;
    benchmark::DoNotOptimize(copy.data());
    copySeconds += since(start);
    start = Clock::now();
    int64_t sum = 0;
    for (const AsmEntry& e : list) {
      sum += e.instruction.opcode + e.instruction.regA + e.instruction.regB + e.instruction.regC;
    }
    benchmark::DoNotOptimize(sum);
    scanSeconds += since(start);
    state.ResumeTiming();
  }
  state.counters["x_copy"] = optimizeSeconds / copySeconds;
  state.counters["x_scan"] = optimizeSeconds / scanSeconds;
  state.counters["scan_ns_per_entry"] =
      scanSeconds * 1e9 / static_cast<double>(state.iterations() * list.size());
  state.counters["ns_per_entry"] =
      optimizeSeconds * 1e9 / static_cast<double>(state.iterations() * list.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}

void BM_TimingAnalysis(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const DeviceConstants constants = getDeviceConstants(ePXAWG);
  const auto ignore = [](const std::string&, int32_t) {};
  const std::vector<AsmEntry> list = Optimizer(constants, 255, ignore, ignore).optimize(makeList(count));
  uint64_t steps = 0;
  for (auto _ : state) {
    FlowGraph graph(constants);
    TimingAnalysis analysis(constants, list);
    // Every branch on a loaded value doubles the paths behind it: long
    // lists end at the step limit.
    try {
      analysis.run(graph, 0, Delay{0, 0, eDELAY_EXACT}, -1);
    } catch (const TimingAnalysisException&) {
    }
    steps += analysis.steps();
  }
  state.counters["ns_per_step"] = benchmark::Counter(
      static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

// An endless loop that plays: neither the branch budget nor the flow graph
// ends it, only the step limit.
void BM_TimingAnalysisStepLimit(benchmark::State& state) {
  const DeviceConstants constants = getDeviceConstants(ePXAWG);
  std::vector<AsmEntry> list;
  list.push_back(entry(op::labelRecord, -1, -1, -1, {}, "forever"));
  list.push_back(entry(op::wvfi, -1, 0, -1, {32}));
  list.push_back(entry(op::jmp, -1, -1, -1, {}, "forever"));
  for (AsmEntry& e : list) e.groupId = 1;
  uint64_t steps = 0;
  for (auto _ : state) {
    FlowGraph graph(constants);
    TimingAnalysis analysis(constants, list);
    try {
      analysis.run(graph, 0, Delay{0, 0, eDELAY_EXACT}, 1);
    } catch (const TimingAnalysisException&) {
      steps += analysis.steps();
    }
  }
  state.counters["ns_per_step"] = benchmark::Counter(
      static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Optimize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimingAnalysis)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimingAnalysisStepLimit)->Unit(benchmark::kMillisecond);
