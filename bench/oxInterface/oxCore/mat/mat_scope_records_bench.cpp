// Saving a module's history of scope records as a MAT file beside writing the
// same file image with fwrite, in the same run, without the module around
// it: the writer's own share of the scope module's save (bench/modules/scope).
// Arguments: records (one chunk each, as a module's history holds them) and
// int16 samples per channel of two channels: 3,000 short records of 1,024
// samples and 610 long ones of 16,384. Rounds alternate the save and the
// fwrite. Counters, each fwrite's over the save's: "vs_fwrite", of the wall
// time; "min_vs_fwrite", of the fastest round of each, which a busy machine
// changes least; "cpu_vs_fwrite", of the thread's processor time, user and
// kernel; and "file_MB".

#include "file_image.hpp"

#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

namespace orvex::mat {
namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CoreNodeTree scopeHistory(std::size_t records, std::size_t samples) {
  auto node = std::make_shared<oxData<CoreScopeWave>>(true);
  node->setModuleNodeFlag(true);
  for (std::size_t r = 0; r < records; ++r) {
    node->growBy(1);
    auto& chunk = *node->chunks().back();
    chunk.header->name = "shot";
    chunk.header->systemTime = 1700000000000 + r;
    chunk.header->createdTimestamp = 1000 * r;
    chunk.header->changedTimestamp = 1000 * r + 7;
    CoreScopeWave w;
    w.timestamp = 5000 + 2048 * r;
    w.triggerTimestamp = w.timestamp - 100;
    w.dt = 1.0 / 60e6;
    w.enabledChannelCount = 2;
    w.channelEnable = {1, 1, 0, 0};
    w.sampleCount = samples;
    w.totalSamples = samples;
    w.samplesInt16.resize(2 * samples);
    for (std::size_t k = 0; k < w.samplesInt16.size(); ++k)
      w.samplesInt16[k] = static_cast<int16_t>(r + 3 * k);
    chunk.data.push_back(std::move(w));
  }
  CoreNodeTree map;
  map.insert("/dev8000/scopes/0/wave", node);
  return map;
}

// Wall and processor time of a kind of round, summed and at the fastest.
struct Rounds {
  double wall = 0;
  double cpu = 0;
  double fastest = std::numeric_limits<double>::max();

  template <class Work>
  void time(Work&& work) {
    const double wallStart = wallSeconds();
    const double cpuStart = threadSeconds();
    work();
    cpu += threadSeconds() - cpuStart;
    const double taken = wallSeconds() - wallStart;
    wall += taken;
    fastest = std::min(fastest, taken);
  }
};

void BM_MatSaveScopeRecords(benchmark::State& state) {
  const CoreNodeTree map =
      scopeHistory(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  testing::TempDir dir("matscopebench");
  std::string image;
  Rounds save;
  Rounds copy;
  std::uint64_t number = 0;
  for (auto _ : state) {
    MATInterface saver(dir.str(), "bench", 0, number++);
    const std::string path = saver.filePath();
    const double before = save.wall;
    save.time([&] { saver.save(map); });
    state.SetIterationTime(save.wall - before);

    state.PauseTiming();
    if (image.empty()) image = readImage(path);
    std::remove(path.c_str());
    const std::string copyPath = dir.str() + "/image.mat";
    bool copied = false;
    copy.time([&] { copied = fwriteImage(copyPath, image); });
    if (!copied) {
      state.SkipWithError("fwrite of the file image failed");
      break;
    }
    std::remove(copyPath.c_str());
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(image.size()) / 1e6;
  state.counters["vs_fwrite"] = save.wall > 0 ? copy.wall / save.wall : 0;
  state.counters["min_vs_fwrite"] = copy.fastest / save.fastest;
  state.counters["cpu_vs_fwrite"] = save.cpu > 0 ? copy.cpu / save.cpu : 0;
}
BENCHMARK(BM_MatSaveScopeRecords)
    ->ArgNames({"records", "samples"})
    ->Args({3000, 1024})
    ->Args({610, 16384})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace orvex::mat
