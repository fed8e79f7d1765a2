// Costs of the text save files, each beside a baseline measured in the same
// run that writes the same bytes:
//   ZViewImpedance  ZViewInterface::save of 10^5 impedance samples (built-in
//                   template, file replaced whole); a bare loop of snprintf
//                   and fwrite per row after the same header;
//                   zview_vs_snprintf = writer / baseline time.
//   SxmDemodGrid    SxmInterface::save of a 512 x 512 demodulator grid (16
//                   images of 2^18 values); fwrite of the file's bytes;
//                   sxm_vs_fwrite = writer / baseline time.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/textsave/sxm_writer.hpp"
#include "oxInterface/oxCore/textsave/zview_writer.hpp"
#include "support/file_contents.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ZViewImpedance(benchmark::State& state) {
  testing::TempDir home;
  testing::ScopedEnv homeEnv("HOME", home.str().c_str());
  testing::TempDir data;
  auto node = std::make_shared<oxData<CoreImpedanceSample>>(true);
  node->growBy(1);
  node->setLastChunkHeader(std::make_shared<ChunkHeader>(0, "bench"));
  auto& samples = node->lastChunk().data;
  for (int i = 0; i < 100000; ++i) {
    CoreImpedanceSample s;
    s.timestamp = 1000 + 2100u * static_cast<uint64_t>(i);
    s.frequency = 1000.0 + 0.37 * i;
    s.realZ = 50.0 + 1e-3 * i;
    s.imagZ = -3.5 + 2e-3 * i;
    s.drive = 0.1;
    s.bias = 1e-3 * (i % 17);
    samples.push_back(s);
  }
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample", node);
  const double timebase = node->timebase();
  const fs::path written = data.path() / "run_000" / "dev1_imps_0_sample_00000.txt";
  const std::string baselinePath = data.str() + "/baseline.txt";
  std::string header;
  double writerSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    ZViewInterface(data.str(), "run", 0, true).save(tree);
    writerSeconds += secondsSince(start);
    if (header.empty()) {
      const std::string bytes = orvex::testing::fileText(written);
      header = bytes.substr(0, bytes.find("End Comments\r\n") + 14);
    }
    start = Clock::now();
    std::FILE* out = std::fopen(baselinePath.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), out);
    for (const CoreImpedanceSample& s : samples) {
      char row[256];
      const double seconds =
          static_cast<double>(static_cast<int64_t>(s.timestamp - samples[0].timestamp)) * timebase;
      const int n = std::snprintf(row, sizeof row, "%e\t%e\t%e\t%e\t%e\t%e\t0.0000E+00\t0\t0\r\n",
                                  s.frequency, s.drive, s.bias, seconds, s.realZ, s.imagZ);
      std::fwrite(row, 1, static_cast<std::size_t>(n), out);
    }
    std::fclose(out);
    baselineSeconds += secondsSince(start);
  }
  if (orvex::testing::fileText(written) != orvex::testing::fileText(baselinePath))
    state.SkipWithError("the baseline wrote other bytes");
  state.counters["zview_ms"] = 1e3 * writerSeconds / static_cast<double>(state.iterations());
  state.counters["snprintf_ms"] = 1e3 * baselineSeconds / static_cast<double>(state.iterations());
  state.counters["zview_vs_snprintf"] = writerSeconds / baselineSeconds;
}
BENCHMARK(BM_ZViewImpedance)->Unit(benchmark::kMillisecond);

void BM_SxmDemodGrid(benchmark::State& state) {
  testing::TempDir data;
  const uint32_t side = 512;
  ChunkHeader header;
  header.gridRows = side;
  header.gridCols = side;
  auto node = std::make_shared<oxData<CoreDemodSample>>(true);
  node->growBy(1);
  node->setLastChunkHeader(std::make_shared<ChunkHeader>(header));
  auto& samples = node->lastChunk().data;
  for (uint32_t i = 0; i < side * side; ++i) {
    CoreDemodSample s;
    s.timestamp = i;
    s.x = 1e-3 * i;
    s.y = -2e-3 * i;
    s.frequency = 1e5 + i;
    s.phase = 0.1 * (i % 63);
    s.auxIn0 = 0.5;
    s.auxIn1 = -0.5;
    samples.push_back(s);
  }
  CoreNodeTree tree;
  tree.insert("/dev1/demods/0/sample", node);
  const fs::path written = data.path() / "grid_000" / "dev1_demods_0_sample_00000.sxm";
  const std::string baselinePath = data.str() + "/baseline.sxm";
  std::string bytes;
  double writerSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    SxmInterface(data.str(), "grid", 0, 0).save(tree);
    writerSeconds += secondsSince(start);
    if (bytes.empty()) bytes = orvex::testing::fileText(written);
    start = Clock::now();
    std::FILE* out = std::fopen(baselinePath.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    baselineSeconds += secondsSince(start);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["sxm_ms"] = 1e3 * writerSeconds / static_cast<double>(state.iterations());
  state.counters["fwrite_ms"] = 1e3 * baselineSeconds / static_cast<double>(state.iterations());
  state.counters["sxm_vs_fwrite"] = writerSeconds / baselineSeconds;
}
BENCHMARK(BM_SxmDemodGrid)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
