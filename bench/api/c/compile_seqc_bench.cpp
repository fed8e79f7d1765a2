// A whole compile through the exported function: oxAPICompileSeqC on a
// generated program of 1000 lines (keyword arguments read, waves loaded from
// an empty folder, compiled, the image written, padded and copied into the
// record). Target: under 100 ms. Baseline in the same run: the compiler
// facade alone (compileString and writeElf with the same configuration); the
// counter "x_facade" is the exported call's time as a multiple of it, and
// "ms" its time per compile.

#include "../../oxAWG/oxAWGCompilerLib/program_generator.hpp"
#include "oxAPI.h"
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxInterface/oxCore/seqc/compile_seqc.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const std::string& program() {
  static const std::string text = orvex::awg::bench::generateSeqcProgram(1000);
  return text;
}

const orvex::testing::TempDir& waveFolder() {
  static const orvex::testing::TempDir folder("seqcbench");
  return folder;
}

// A PXAWG8: the VRX types' instruction memory is too small for the program.
const char* const kDeviceType = "PXAWG8";

std::string keywordArguments() {
  return "{\"samplerate\": 2.4e9, \"wavepath\": \"" + waveFolder().str() + "\"}";
}

// The facade's share: one compile and one image, nothing else.
void facadeCompile(const orvex::awg::AWGCompilerConfig& config) {
  orvex::awg::AWGCompiler compiler(config);
  compiler.compileString(program());
  std::ostringstream image;
  compiler.writeElf(image, "output");
  benchmark::DoNotOptimize(image.str().size());
}

void BM_CompileSeqc_FacadeBaseline(benchmark::State& state) {
  const orvex::SeqcCompileJob job = orvex::prepareSeqcCompile(kDeviceType, "", 0, keywordArguments());
  for (auto _ : state) facadeCompile(job.config);
}
BENCHMARK(BM_CompileSeqc_FacadeBaseline)->Unit(benchmark::kMillisecond);

void BM_OxAPICompileSeqC(benchmark::State& state) {
  const std::string arguments = keywordArguments();
  const orvex::SeqcCompileJob job = orvex::prepareSeqcCompile(kDeviceType, "", 0, arguments);
  constexpr int kBaselineRuns = 10;
  const auto baselineStart = Clock::now();
  for (int i = 0; i < kBaselineRuns; ++i) facadeCompile(job.config);
  const double baselineSeconds =
      std::chrono::duration<double>(Clock::now() - baselineStart).count() / kBaselineRuns;

  OXCompileResult* result = oxAPIAllocateCompileResult();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (oxAPICompileSeqC(program().c_str(), kDeviceType, nullptr, 0, arguments.c_str(), result) !=
        OX_SUCCESS) {
      state.SkipWithError(result->messages != nullptr ? result->messages : "compile failed");
      break;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  oxAPIDeallocateCompileResult(result);
  const double perCompile = seconds / static_cast<double>(state.iterations());
  state.counters["ms"] = perCompile * 1e3;
  state.counters["x_facade"] = perCompile / baselineSeconds;
}
BENCHMARK(BM_OxAPICompileSeqC)->Unit(benchmark::kMillisecond);

}  // namespace
