// Costs of CSV saves, each beside a plain C loop measured in the same run that
// formats the same rows with snprintf (numbers through the same locale, the
// "'" flag for its digit grouping) and writes them with fwrite:
//   demodRows   10^6 demodulator samples in 1000 chunks; rows_per_s and
//               MB_per_s of the saver, of the loop, and speed = loop time /
//               saver time (1.0: as fast as the loop).
//   scopeWaves  64 scope waves of 16384 int16 samples, the full form's row
//               of header fields and samples; the same figures.
// Argument 0 takes the "C" locale, 1 de_DE.UTF-8.
//   demodRowsBare  the demodulator rows under the "C" locale beside the
//               plainest writer of the same bytes: std::to_chars into one row
//               buffer, written by a buffered fwrite per row. ratio = writer
//               time / saver time (1.0: as fast as the writer); identical = 1
//               when the saver's data file holds exactly the writer's bytes,
//               and the saver's byte count is that file's size.

#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include "support/file_contents.hpp"

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace orvex::csv {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* localeOf(const benchmark::State& state) { return state.range(0) == 0 ? "C" : "de_DE.UTF-8"; }

// LC_NUMERIC of the C library for the loop; restored when it ends.
class NumericLocale {
 public:
  explicit NumericLocale(const char* name) : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// The loop's number formats: grouped integers and grouped %g under a
// locale with grouping, as the stream writes them.
struct Formats {
  explicit Formats(bool grouped)
      : u(grouped ? "%'llu" : "%llu"), d(grouped ? "%'.*g" : "%.*g"), i(grouped ? "%'lld" : "%lld") {}
  const char* u;
  const char* d;
  const char* i;
};

class LoopWriter {
 public:
  LoopWriter(const std::string& path, const Formats& formats)
      : file_(std::fopen(path.c_str(), "w")), f_(formats) {}
  ~LoopWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void u(uint64_t v, bool first = false) { put(first, f_.u, static_cast<unsigned long long>(v)); }
  void i(int64_t v) { put(false, f_.i, static_cast<long long>(v)); }
  void d(double v, int precision = 6) {
    sep();
    const int n = std::snprintf(field_, sizeof field_, f_.d, precision, v);
    std::fwrite(field_, 1, static_cast<std::size_t>(n), file_);
  }
  void text(const char* t) { std::fputs(t, file_); }
  void sep() { std::fputc(';', file_); }
  void end() { std::fputc('\n', file_); }

 private:
  template <class T>
  void put(bool first, const char* format, T v) {
    if (!first) sep();
    const int n = std::snprintf(field_, sizeof field_, format, v);
    std::fwrite(field_, 1, static_cast<std::size_t>(n), file_);
  }
  FILE* file_;
  Formats f_;
  char field_[64];
};

std::shared_ptr<oxData<CoreDemodSample>> demodNode() {
  auto node = std::make_shared<oxData<CoreDemodSample>>(true);
  for (int c = 0; c < 1000; ++c) {
    node->growBy(1);
    auto& data = node->chunks().back()->data;
    for (int k = 0; k < 1000; ++k) {
      const uint64_t n = static_cast<uint64_t>(c) * 1000 + static_cast<uint64_t>(k);
      CoreDemodSample s;
      s.timestamp = 1000000000 + n * 1799;
      s.x = 1e-3 * std::sin(0.001 * static_cast<double>(n));
      s.y = -2e-4 * std::cos(0.002 * static_cast<double>(n));
      s.frequency = 1234567.890123 + static_cast<double>(k);
      s.phase = 0.001 * static_cast<double>(k);
      s.dio = static_cast<uint32_t>(n & 0xff);
      s.trigger = 0;
      s.auxIn0 = 0.5;
      s.auxIn1 = -0.25 * static_cast<double>(k);
      data.push_back(s);
    }
  }
  return node;
}

std::shared_ptr<oxData<CoreScopeWave>> scopeNode() {
  auto node = std::make_shared<oxData<CoreScopeWave>>(true);
  node->growBy(1);
  for (int w = 0; w < 64; ++w) {
    CoreScopeWave wave;
    wave.timestamp = 1000 + static_cast<uint64_t>(w) * 100000;
    wave.triggerTimestamp = wave.timestamp;
    wave.dt = 1.0 / 1.8e9;
    wave.channelEnable = {1, 0, 0, 0};
    wave.channelScaling = {1, 1, 1, 1};
    wave.channelOffset = {0, 0, 0, 0};
    wave.totalSamples = 16384;
    wave.samplesInt16.resize(16384);
    for (int k = 0; k < 16384; ++k) wave.samplesInt16[k] = static_cast<int16_t>((k * 37 + w) % 65536 - 32768);
    node->chunks().back()->data.push_back(wave);
  }
  return node;
}

// The demodulator rows as the saver writes them, through either writer.
template <class Writer>
void writeDemods(const oxData<CoreDemodSample>& node, Writer& out) {
  out.text("chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1\n");
  uint64_t chunk = 0;
  for (const auto& c : node.chunks()) {
    for (const CoreDemodSample& s : c->data) {
      out.u(chunk, true);
      out.u(s.timestamp);
      out.d(s.x);
      out.d(s.y);
      out.d(s.frequency, 14);
      out.d(s.phase);
      out.u(s.dio);
      out.u(s.trigger);
      out.d(s.auxIn0);
      out.d(s.auxIn1);
      out.end();
    }
    ++chunk;
  }
}

void loopDemods(const oxData<CoreDemodSample>& node, const std::string& path, const Formats& formats) {
  LoopWriter out(path, formats);
  writeDemods(node, out);
}

void loopScopes(const oxData<CoreScopeWave>& node, const std::string& path, const Formats& formats) {
  LoopWriter out(path, formats);
  out.text("chunk;...;wave\n");
  for (const auto& c : node.chunks()) {
    for (const CoreScopeWave& w : c->data) {
      out.u(0, true);
      out.u(w.timestamp);
      out.u(w.triggerTimestamp);
      out.d(w.dt);
      for (auto v : w.channelEnable) out.u(v);
      for (auto v : w.channelInput) out.u(v);
      out.u(w.triggerEnable);
      out.u(w.triggerInput);
      for (auto v : w.channelBWLimit) out.u(v);
      for (auto v : w.channelMath) out.u(v);
      for (auto v : w.channelScaling) out.d(static_cast<double>(v));
      for (auto v : w.channelOffset) out.d(v);
      out.u(w.sequenceNumber);
      out.u(w.segmentNumber);
      out.u(w.totalSegments);
      out.u(w.blockNumber);
      out.u(w.totalSamples);
      out.u(w.dataTransferMode);
      out.u(w.blockMarker);
      out.u(w.flags);
      out.u(w.sampleFormat);
      out.u(w.samplesInt16.size());
      for (int16_t v : w.samplesInt16) out.i(v);
      out.end();
    }
  }
}

// The bare writer: every field by std::to_chars into one row buffer, the row
// handed to stdio's buffered fwrite.
class BareWriter {
 public:
  explicit BareWriter(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}
  ~BareWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  BareWriter(const BareWriter&) = delete;
  BareWriter& operator=(const BareWriter&) = delete;
  void text(const char* t) { std::fputs(t, file_); }
  void u(uint64_t v, bool first = false) {
    if (first) {
      at_ = row_;
    } else {
      *at_++ = ';';
    }
    at_ = std::to_chars(at_, limit(), v).ptr;
  }
  void d(double v, int precision = 6) {
    *at_++ = ';';
    at_ = std::to_chars(at_, limit(), v, std::chars_format::general, precision).ptr;
  }
  void end() {
    *at_++ = '\n';
    std::fwrite(row_, 1, static_cast<std::size_t>(at_ - row_), file_);
  }

 private:
  char* limit() { return row_ + sizeof row_; }
  FILE* file_;
  char row_[512];
  char* at_ = row_;
};

void bareDemods(const oxData<CoreDemodSample>& node, const std::string& path) {
  BareWriter out(path);
  writeDemods(node, out);
}

// The one data file the saver wrote below dir.
boost::filesystem::path savedDataFile(const boost::filesystem::path& dir) {
  namespace fs = boost::filesystem;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    if (it->path().extension() == ".csv" && it->path().filename().string().rfind("loop", 0) != 0)
      return it->path();
  }
  return {};
}

// Saves the tree and runs the loop in turn, once per iteration, each timed.
struct Timings {
  double saverSeconds = 0;
  double loopSeconds = 0;
  uint64_t saverBytes = 0;
};

template <class Loop>
Timings timeRounds(benchmark::State& state, const CoreNodeTree& tree, const std::string& folder,
                   const char* localeName, Loop loop) {
  Timings t;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      CSVInterface saver(folder, "dev8", 0, 0, ";", true);
      saver.save(tree, localeName);
      t.saverBytes = saver.totalBytes();
    }
    t.saverSeconds += secondsSince(start);
    start = Clock::now();
    loop();
    t.loopSeconds += secondsSince(start);
  }
  return t;
}

void BM_DemodRowsBare(benchmark::State& state) {
  static const auto node = demodNode();
  NumericLocale numeric("C");
  orvex::testing::TempDir dir("csvbench");
  CoreNodeTree tree;
  tree.insert("/dev8/demods/0/sample", node);
  const std::string barePath = dir.str() + "/loop.csv";
  const Timings t = timeRounds(state, tree, dir.str(), "C", [&] { bareDemods(*node, barePath); });
  const boost::filesystem::path saved = savedDataFile(dir.path());
  const std::string bare = orvex::testing::fileText(barePath);
  const bool identical =
      !saved.empty() && orvex::testing::fileText(saved) == bare && t.saverBytes == bare.size();
  if (!identical) state.SkipWithError("the saver's bytes differ from the bare writer's");
  const double n = static_cast<double>(state.iterations());
  state.counters["saver_rows_per_s"] = 1e6 * n / t.saverSeconds;
  state.counters["bare_rows_per_s"] = 1e6 * n / t.loopSeconds;
  state.counters["bare_MB_per_s"] = static_cast<double>(bare.size()) * n / t.loopSeconds / 1e6;
  state.counters["ratio"] = t.loopSeconds / t.saverSeconds;
  state.counters["identical"] = identical ? 1 : 0;
}
BENCHMARK(BM_DemodRowsBare)->Unit(benchmark::kMillisecond)->Iterations(3);

template <class Node, class Loop>
void runComparison(benchmark::State& state, const std::shared_ptr<Node>& node, const std::string& stem,
                   double rowsPerSave, Loop loop) {
  const char* localeName = localeOf(state);
  NumericLocale numeric(localeName);
  if (!numeric.ok()) {
    state.SkipWithError("locale missing");
    return;
  }
  const Formats formats(state.range(0) != 0);
  orvex::testing::TempDir dir("csvbench");
  CoreNodeTree tree;
  tree.insert("/dev8/" + stem, node);
  const std::string loopPath = dir.str() + "/loop.csv";
  const Timings t = timeRounds(state, tree, dir.str(), localeName, [&] { loop(*node, loopPath, formats); });
  const double saverSeconds = t.saverSeconds;
  const double loopSeconds = t.loopSeconds;
  const uint64_t saverBytes = t.saverBytes;
  const uint64_t loopBytes = boost::filesystem::file_size(loopPath);
  const double n = static_cast<double>(state.iterations());
  state.counters["saver_rows_per_s"] = rowsPerSave * n / saverSeconds;
  state.counters["saver_MB_per_s"] = static_cast<double>(saverBytes) * n / saverSeconds / 1e6;
  state.counters["loop_rows_per_s"] = rowsPerSave * n / loopSeconds;
  state.counters["loop_MB_per_s"] = static_cast<double>(loopBytes) * n / loopSeconds / 1e6;
  state.counters["speed"] = loopSeconds / saverSeconds;
  state.counters["bytes_ratio"] = static_cast<double>(saverBytes) / static_cast<double>(loopBytes);
}

void BM_DemodRows(benchmark::State& state) {
  static const auto node = demodNode();
  runComparison(state, node, "demods/0/sample", 1e6, loopDemods);
}
BENCHMARK(BM_DemodRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScopeWaves(benchmark::State& state) {
  static const auto node = scopeNode();
  runComparison(state, node, "scopes/0/wave", 64, loopScopes);
}
BENCHMARK(BM_ScopeWaves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvex::csv
