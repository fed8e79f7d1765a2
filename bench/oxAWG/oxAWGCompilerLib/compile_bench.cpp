// Costs of whole compiles through the compiler facade (compileString), each
// beside the parse alone of the same text, timed in the same run: the
// counter "x_parse" is the compile time as a multiple of the parse time,
// "ms" the compile time and "us_per_line" the time per source line.
//
// - BM_CompileProgram: generated programs of 1 000 and 10 000 lines in the
//   shape of real ones (declarations, arithmetic, if/switch, loops, user
//   functions, plays and waits). The 10 000-line case also compiles the
//   1 000-line program in the same run: "x_1k" is its time as a multiple of
//   that one's, 10 when the compile grows linearly.
// - BM_CompileSwitch: one run-time switch of 1 000 cases.
// - BM_CompileCalls: 1 000 calls of a small user function (each call is
//   expanded inline).
//
// A 1 000-line program is to compile in under 100 ms. Every case runs for
// PXAWG and TRQSG (the label names the type); the VRX types' instruction
// memory of 1 024 words takes none of these programs.
//
// The reported time is the thread's CPU time in compileString alone: each
// iteration builds a fresh compiler outside the timed span, as a compile job
// does. The 10 000-line programs exceed every device's instruction memory
// and fail at the size check that follows assembly, the last step: their
// time covers every stage all the same.
//
// The parse that "x_parse" divides by is timed in the same iterations, and
// the two take turns in which goes first (compile then parse, parse then
// compile, ...): a compile leaves the heap with many freed blocks of every
// size, which slows a parse that follows it, so a parse timed only after
// compiles makes the ratio look smaller than it is. Each is run once untimed
// before the first iteration, so neither pays for first touches of the heap
// or the caches; with the order alternating, half of the timed parses follow
// a compile and half follow a parse (in the 10 000-line cases, where the
// 1 000-line compile ends each iteration, every parse follows a compile).
// "parse_ms" is the parse time so measured.
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "utils/exceptions/exceptions.hpp"

#include "../../../tests/oxAWG/oxAWGCompilerLib/AWGConfigFixture.hpp"
#include "program_generator.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
constexpr int64_t kBaseLines = 1000;

// Seconds of CPU time of the calling thread: the benchmarks run beside other
// work on a shared machine, and the compile is single-threaded.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double parseSeconds(const std::string& text) {
  const double start = threadSeconds();
  MessageTracker tracker;
  std::vector<std::string> lines;
  auto tree = parseProgram(text, tracker, lines);
  benchmark::DoNotOptimize(tree.get());
  tree.reset();
  return threadSeconds() - start;
}

// A program larger than the device's instruction memory fails only at the
// size check after assembly, when every stage has run: its time counts, any
// other failure throws.
double compileSeconds(const AWGCompilerConfig& config, const std::string& text) {
  AWGCompiler compiler(config);
  const double start = threadSeconds();
  try {
    compiler.compileString(text);
  } catch (const orvex::OXAWGCompilerException&) {
    const double seconds = threadSeconds() - start;
    if (compiler.getMessages().find("program is too large to fit into memory") == std::string::npos) throw;
    return seconds;
  }
  return threadSeconds() - start;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Times compileString of `text` per iteration, with the parse of the same
// text as its baseline, in the order the top of the file explains; with
// `smaller`, also the compile of that text, interleaved, whose time the
// counter "x_1k" divides.
void measureCompile(benchmark::State& state, const AWGCompilerConfig& config, const std::string& text,
                    const std::string* smaller = nullptr) {
  compileSeconds(config, text);
  parseSeconds(text);
  double compiled = 0.0;
  double parsed = 0.0;
  double smallerCompiled = 0.0;
  bool parseFirst = false;
  for (auto _ : state) {
    if (parseFirst) parsed += parseSeconds(text);
    const double seconds = compileSeconds(config, text);
    compiled += seconds;
    state.SetIterationTime(seconds);
    if (!parseFirst) parsed += parseSeconds(text);
    parseFirst = !parseFirst;
    if (smaller != nullptr) smallerCompiled += compileSeconds(config, *smaller);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = compiled * 1e3 / iterations;
  state.counters["parse_ms"] = parsed * 1e3 / iterations;
  state.counters["us_per_line"] = compiled * 1e6 / iterations / static_cast<double>(lineCount(text));
  state.counters["x_parse"] = compiled / parsed;
  if (smaller != nullptr) state.counters["x_1k"] = compiled / smallerCompiled;
  state.SetLabel(deviceTypeName(config.deviceType));
}

void BM_CompileProgram(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const AWGCompilerConfig config = orvex::awg::testing::configFor(static_cast<uint32_t>(state.range(1)));
  const std::string text = orvex::awg::bench::generateSeqcProgram(lines);
  if (lines == kBaseLines) {
    measureCompile(state, config, text);
  } else {
    const std::string base = orvex::awg::bench::generateSeqcProgram(kBaseLines);
    measureCompile(state, config, text, &base);
  }
}
BENCHMARK(BM_CompileProgram)
    ->Args({kBaseLines, ePXAWG})
    ->Args({kBaseLines, eTRQSG})
    ->Args({10 * kBaseLines, ePXAWG})
    ->Args({10 * kBaseLines, eTRQSG})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
      "var pulse(var a, const b) {\n  var r = a * 2 + b;\n  if (r > 10) r = r - 10;\n"
      "  wait(b);\n  return r;\n}\n"
      "var x = getUserReg(0);\n";
  for (int i = 0; i < calls; ++i) text += "x = pulse(x, " + std::to_string(i % 50 + 1) + ");\n";
  text += "setUserReg(1, x);\n";
  return text;
}

void BM_CompileSwitch(benchmark::State& state) {
  measureCompile(state, orvex::awg::testing::configFor(static_cast<uint32_t>(state.range(1))),
                 switchProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompileSwitch)
    ->Args({1000, eTRQSG})
    ->Args({1000, ePXAWG})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CompileCalls(benchmark::State& state) {
  measureCompile(state, orvex::awg::testing::configFor(static_cast<uint32_t>(state.range(1))),
                 callsProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CompileCalls)
    ->Args({1000, eTRQSG})
    ->Args({1000, ePXAWG})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
