// Assembling instruction lists of 10^3, 10^4 and 10^5 entries, one label
// per ten entries and branches to labels before and after them. The counter
// "x_copy" sets each assembly beside a deep copy of the same list measured
// in the same run: the cost of merely touching every record once. The
// reported time is the assembly's alone.
#include "oxAWG/oxAWGCompilerLib/AWGAssembler.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;

std::vector<Assembler> program(size_t entries) {
  std::vector<Assembler> records;
  records.reserve(entries + 1);
  for (size_t i = 0; i < entries; ++i) {
    const size_t block = i / 10;
    Assembler record(op::nop);
    switch (i % 10) {
      case 0:
        record = Assembler(op::labelRecord);
        record.label = "L" + std::to_string(block);
        break;
      case 3:
        record = Assembler(op::brnz);
        record.regC = 1;
        record.label = "L" + std::to_string(block == 0 ? 0 : block - 1);
        break;
      case 7:
        record = Assembler(op::brz);
        record.regC = 2;
        record.label = "L" + std::to_string(block + 1);
        break;
      case 5:
        record = Assembler(op::st);
        record.regC = 3;
        record.values = {static_cast<int32_t>(i % 1024)};
        break;
      default:
        record = Assembler(op::addi);
        record.regA = 1;
        record.regC = 1;
        record.values = {-1};
        break;
    }
    records.push_back(std::move(record));
  }
  Assembler last(op::labelRecord);
  // The target of the last block's forward branch.
  last.label = "L" + std::to_string((entries + 9) / 10);
  records.push_back(std::move(last));
  return records;
}

void BM_Assemble(benchmark::State& state) {
  const auto records = program(static_cast<size_t>(state.range(0)));
  const DeviceConstants constants = getDeviceConstants(eTRQSG);
  AWGAssembler assembler(constants);
  double assembleSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    assembler.assemble(records);
    benchmark::DoNotOptimize(assembler.getMachineCode().data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    assembleSeconds += seconds;

    start = std::chrono::steady_clock::now();
    std::vector<Assembler> copy(records);
    benchmark::DoNotOptimize(copy.data());
    copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_copy"] = assembleSeconds / copySeconds;
  state.counters["ns_per_entry"] =
      assembleSeconds * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(records.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}

BENCHMARK(BM_Assemble)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
