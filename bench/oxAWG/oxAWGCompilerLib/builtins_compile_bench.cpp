// A whole compile (compileString and writeElf into memory) of a generated
// 1000-line program of mixed built-in calls on a PXAWG: plays of three
// reused waveforms, node writes, waits, DIO and sine-phase writes, user
// registers. Target: under 100 ms. Baseline in the same run: the same
// program with every built-in call replaced by one line of plain run-time
// arithmetic, so that both programs have the same lines, declarations and
// waveforms. Counters: "ms" per compile, "x_plain" the built-in program's
// time over the baseline's, "builtin_share" the part of the built-in
// program's time that its built-in calls add (everything they cause
// downstream, from the registry's dispatch to the assembled words).

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLines = 1000;

// One statement per line after a five-line head. With `builtins` false each
// built-in call becomes arithmetic on the same variables.
std::string generateProgram(bool builtins) {
  std::string text =
      "wave pulse = gauss(256, 0.5, 128, 32);\n"
      "wave tone = sine(256, 0.5, 0, 4);\n"
      "wave edge = ramp(128, -0.5, 0.5);\n"
      "var x = 1;\n"
      "var r = 0;\n";
  static const char* const kWaves[] = {"pulse", "tone", "edge"};
  for (std::size_t i = 5; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    const std::string reg = std::to_string(i % 16);
    switch (i % 10) {
      case 0:
        text += builtins ? std::string("playWave(") + kWaves[i % 3] + ");\n" : "x = x + 1;\n";
        break;
      case 1:
        text += builtins ? "playWave(1, pulse, 2, tone);\n" : "x = x - 2;\n";
        break;
      case 2:
        text += builtins ? "wait(" + std::to_string(10 + i % 50) + ");\n"
                         : "r = x + " + std::to_string(i % 50) + ";\n";
        break;
      case 3:
        text += builtins ? "setDouble(\"sigouts/" + std::to_string(i % 4) + "/offset\", 0.0" +
                               std::to_string(i % 10) + ");\n"
                         : "x = r + 3;\n";
        break;
      case 4:
        text += builtins ? "setUserReg(" + reg + ", x);\n" : "r = x & 255;\n";
        break;
      case 5:
        text += builtins ? "r = getUserReg(" + reg + ");\n" : "r = x | " + reg + ";\n";
        break;
      case 6:
        text += builtins ? "setDIO(r);\n" : "x = r - 1;\n";
        break;
      case 7:
        text += builtins ? "setInt(\"sigouts/" + std::to_string(i % 4) + "/on\", 1);\n" : "x = x + r;\n";
        break;
      case 8:
        text += builtins ? "setSinePhase(" + std::to_string(i % 2) + ", " + std::to_string(i % 360) + ");\n"
                         : "r = r + " + n + ";\n";
        break;
      default:
        text += builtins ? "waitWave();\n" : "x = x - r;\n";
        break;
    }
  }
  return text;
}

const std::string& program(bool builtins) {
  static const std::string withBuiltins = generateProgram(true);
  static const std::string plain = generateProgram(false);
  return builtins ? withBuiltins : plain;
}

AWGCompilerConfig pxawgConfig() {
  AWGCompilerConfig config;
  config.deviceType = ePXAWG;
  config.sampleFormat = 1;
  config.sampleRate = 2.0e9;
  config.waveformMemoryBase = 0x80000000u;
  config.waveformAllocationFlag = 1;
  config.fifoPlayMode = true;
  return config;
}

// Seconds of one whole compile: the compile job, the program and its image.
double compileSeconds(const AWGCompilerConfig& config, const std::string& text) {
  const auto start = Clock::now();
  AWGCompiler compiler(config);
  compiler.compileString(text);
  std::ostringstream image;
  compiler.writeElf(image, "bench.elf");
  benchmark::DoNotOptimize(image.str().size());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CompilePlainArithmetic(benchmark::State& state) {
  const AWGCompilerConfig config = pxawgConfig();
  for (auto _ : state) compileSeconds(config, program(false));
}
BENCHMARK(BM_CompilePlainArithmetic)->Unit(benchmark::kMillisecond);

void BM_CompileBuiltinCalls(benchmark::State& state) {
  const AWGCompilerConfig config = pxawgConfig();
  // Alternating the two programs spreads the machine's load over both.
  double builtinSeconds = 0.0;
  double plainSeconds = 0.0;
  for (auto _ : state) {
    builtinSeconds += compileSeconds(config, program(true));
    state.PauseTiming();
    plainSeconds += compileSeconds(config, program(false));
    state.ResumeTiming();
  }
  state.counters["ms"] = builtinSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["x_plain"] = builtinSeconds / plainSeconds;
  state.counters["builtin_share"] = (builtinSeconds - plainSeconds) / builtinSeconds;
}
BENCHMARK(BM_CompileBuiltinCalls)->Unit(benchmark::kMillisecond);

}  // namespace
