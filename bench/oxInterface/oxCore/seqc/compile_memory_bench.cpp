// The memory a compile takes beside the image it makes: the compile front
// door of the C interface (compileSeqc) on a VRXLI, for programs whose
// waveforms are long, at 10^7 and 10^8 samples in all. Baseline in the same
// run: the image itself. Counters: "image_MB", "peak_MB" (the process's
// peak resident memory during the compile above what it held before it:
// the samples' buffers are written as they are made, and the image's
// encoding is not made through operator new, so a count of its blocks would
// miss it) and "peak_x_image", their quotient.
//
// The programs: one waveform of zeros; a join of two halves; add of three
// (of one waveform given three times: the sum and its input are held); two
// channels of half the length each, interleaved by the play into one
// waveform of two channels.

#include "oxInterface/oxCore/seqc/compile_seqc.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
int64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Lowers the peak that VmHWM reports to what the process holds now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

namespace {

std::string program(int64_t kind, int64_t samples) {
  const std::string n = std::to_string(samples);
  const std::string half = std::to_string(samples / 2);
  switch (kind) {
    case 0:
      return "wave w = zeros(" + n + ");\nplayWave(w);\n";
    case 1:
      return "wave a = zeros(" + half + ");\nwave w = join(a, a);\nplayWave(w);\n";
    case 2:
      return "wave a = zeros(" + n + ");\nwave w = add(a, a, a);\nplayWave(w);\n";
    default:
      return "wave a = zeros(" + half + ");\nwave b = zeros(" + half + ");\nplayWave(a, b);\n";
  }
}

void BM_CompilePeakOverImage(benchmark::State& state) {
  const std::string text = program(state.range(0), state.range(1));
  // An empty folder of waveform files: the compile reads none of the user's.
  char folder[] = "/tmp/compile_memory_benchXXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string arguments = std::string("{\"wavepath\": \"") + folder + "\"}";
  double image = 0;
  double peak = 0;
  for (auto _ : state) {
    resetPeak();
    const int64_t before = statusBytes("VmRSS");
    const orvex::CompileSeqcResult result = orvex::compileSeqc(text, "VRXLI", "", 0, arguments);
    peak = static_cast<double>(statusBytes("VmHWM") - before);
    image = static_cast<double>(result.elf.size());
    benchmark::DoNotOptimize(result.elf.data());
  }
  rmdir(folder);
  state.counters["image_MB"] = image / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_x_image"] = peak / image;
}

void compilePrograms(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"program", "samples"});
  for (int64_t samples : {int64_t{10000000}, int64_t{100000000}}) {
    for (int64_t kind = 0; kind < 4; ++kind) bench->Args({kind, samples});
  }
}

BENCHMARK(BM_CompilePeakOverImage)->Apply(compilePrograms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
