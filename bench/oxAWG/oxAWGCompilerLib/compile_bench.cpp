// Costs of whole compiles through the compiler facade (compileString), each
// beside the parse alone of the same text, timed in the same run: the
// counter "x_parse" is the compile time as a multiple of the parse time,
// "ms" the compile time and "us_per_line" the time per source line.
//
// - BM_CompileSwitch: one run-time switch of 1 000 cases.
// - BM_CompileCalls: 1 000 calls of a small user function (each call is
//   expanded inline).
//
// The reported time is that of compileString alone: each iteration builds
// a fresh compiler outside the timed span, as a compile job does.
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The configuration the compile front door fills for the type.
AWGCompilerConfig configFor(uint32_t type) {
  AWGCompilerConfig config;
  config.deviceType = type;
  if (type == ePXAWG) {
    config.sampleFormat = 1;
    config.waveformMemoryBase = 0x80000000u;
    config.waveformAllocationFlag = 1;
    config.fifoPlayMode = true;
  } else {
    config.waveformMemoryBase = 0xD0000000u;
  }
  return config;
}

double parseSeconds(const std::string& text) {
  const auto start = Clock::now();
  MessageTracker tracker;
  std::vector<std::string> lines;
  auto tree = parseProgram(text, tracker, lines);
  benchmark::DoNotOptimize(tree.get());
  tree.reset();
  return secondsSince(start);
}

double compileSeconds(const AWGCompilerConfig& config, const std::string& text) {
  AWGCompiler compiler(config);
  const auto start = Clock::now();
  compiler.compileString(text);
  return secondsSince(start);
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Times compileString of `text` per iteration, with the parse of the same
// text as its baseline.
void measureCompile(benchmark::State& state, const AWGCompilerConfig& config, const std::string& text) {
  double compiled = 0.0;
  double parsed = 0.0;
  for (auto _ : state) {
    const double seconds = compileSeconds(config, text);
    compiled += seconds;
    state.SetIterationTime(seconds);
    parsed += parseSeconds(text);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = compiled * 1e3 / iterations;
  state.counters["us_per_line"] = compiled * 1e6 / iterations / static_cast<double>(lineCount(text));
  state.counters["x_parse"] = compiled / parsed;
  state.SetLabel(deviceTypeName(config.deviceType));
}

// A run-time switch over a user register with `cases` cases of one wait each.
std::string switchProgram(int cases) {
  std::string text = "var x = getUserReg(0);\nswitch (x) {\n";
  for (int i = 0; i < cases; ++i) {
    text += "  case " + std::to_string(i) + ": wait(" + std::to_string(i % 97 + 1) + ");\n";
  }
  text += "  default: setTrigger(1);\n}\n";
  return text;
}

// A small user function of run-time arithmetic and a wait, called `calls`
// times with run-time and constant arguments.
std::string callsProgram(int calls) {
  std::string text =
      "var pulse(var a, const b) {\n  var r = a * 2 + b;\n  if (r > 10) r = r - 10;\n  wait(b);\n  return r;\n}\n"
      "var x = getUserReg(0);\n";
  for (int i = 0; i < calls; ++i) text += "x = pulse(x, " + std::to_string(i % 50 + 1) + ");\n";
  text += "setUserReg(1, x);\n";
  return text;
}

void BM_CompileSwitch(benchmark::State& state) {
  measureCompile(state, configFor(static_cast<uint32_t>(state.range(1))), switchProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompileSwitch)
    ->Args({1000, eTRQSG})
    ->Args({1000, ePXAWG})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CompileCalls(benchmark::State& state) {
  measureCompile(state, configFor(static_cast<uint32_t>(state.range(1))), callsProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompileCalls)
    ->Args({1000, eTRQSG})
    ->Args({1000, ePXAWG})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
