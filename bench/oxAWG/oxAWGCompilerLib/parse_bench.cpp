// Costs of the sequencer compiler's front end:
// - parsing a generated program of about 1 MB, beside the scanner alone on
//   the same text in the same run (the counter "x_scan" is the parse time as
//   a multiple of the scan time; bytes_per_second is the parse rate);
// - parsing and releasing left-associative chains of 10^5 and 10^6 terms,
//   with the time and the heap held by the tree per term, which stay flat
//   when both grow linearly.
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "oxAWG/oxAWGCompilerLib/Scanner.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;

// A program in the shape of real ones: declarations, functions, loops,
// conditions, calls with string arguments and comments.
std::string generatedProgram(size_t bytes) {
  std::mt19937 random(7);
  std::string text =
      "// generated sequencer program\nconst AMPLITUDE = 0.5;\nwave w = gauss(1024, 512, 100);\n";
  int block = 0;
  while (text.size() < bytes) {
    const std::string n = std::to_string(block++);
    switch (random() % 4) {
      case 0:
        text += "var f" + n +
                "(var a, const b) {\n  var r = a * 2 + b - (a >> 1);\n  if (r > 10) { r = r % 7; }"
                "\n  else r += 3;\n  return r;\n}\n";
        break;
      case 1:
        text += "/* block " + n + " plays a pulse train */\nrepeat (" + std::to_string(random() % 100) +
                ") {\n  playWave(1, w, 2, w);\n  waitWave();\n  setDouble(\"oscs/0/freq\", 1.5e6 + " + n +
                ");\n}\n";
        break;
      case 2:
        text += "for (var i" + n + " = 0; i" + n + " < 16; i" + n + "++) {\n  switch (i" + n +
                ") {\n    case 0: wait(10); break;\n    default: setTrigger(0x1 | 0b10);\n  }\n}\n";
        break;
      default:
        text += "cvar c" + n + " = " + std::to_string(random() % 1000) + ";\nwhile (c" + n +
                " != 0 && !done) { c" + n + " -= 1; x = c" + n + " ? 1 : 2; } // countdown\n";
        break;
    }
  }
  return text;
}

const std::string& program() {
  static const std::string text = generatedProgram(1 << 20);
  return text;
}

size_t scanAll(const std::string& text) {
  MessageTracker tracker;
  Scanner scanner(tracker, text);
  TokenValue value;
  size_t tokens = 0;
  while (scanner.next(value) != 0) ++tokens;
  return tokens;
}

void BM_Scan_Baseline(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) benchmark::DoNotOptimize(scanAll(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Scan_Baseline)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& text = program();
  using Clock = std::chrono::steady_clock;
  // The scanner alone, timed here too so that the ratio comes from one run.
  const auto scanStart = Clock::now();
  constexpr int kScans = 5;
  for (int i = 0; i < kScans; ++i) benchmark::DoNotOptimize(scanAll(text));
  const double scanSeconds = std::chrono::duration<double>(Clock::now() - scanStart).count() / kScans;

  double parseSeconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    MessageTracker tracker;
    std::vector<std::string> lines;
    auto tree = parseProgram(text, tracker, lines);
    benchmark::DoNotOptimize(tree.get());
    tree.reset();
    parseSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["x_scan"] = parseSeconds / static_cast<double>(state.iterations()) / scanSeconds;
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ChainParseRelease(benchmark::State& state) {
  const int64_t terms = state.range(0);
  std::string text = "x = 1";
  for (int64_t i = 0; i < terms; ++i) text += "+1";
  text += ";";
  size_t heldBytes = 0;
  double seconds = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    const size_t before = mallinfo2().uordblks;
    MessageTracker tracker;
    std::vector<std::string> lines;
    auto tree = parseProgram(text, tracker, lines);
    heldBytes = mallinfo2().uordblks - before;
    tree.reset();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ns_per_term"] = seconds * 1e9 / static_cast<double>(state.iterations() * terms);
  state.counters["bytes_per_term"] = static_cast<double>(heldBytes) / static_cast<double>(terms);
}
BENCHMARK(BM_ChainParseRelease)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
