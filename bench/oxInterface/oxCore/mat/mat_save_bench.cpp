// Saving a node map (10^6 demodulator samples and 10^5 texts, in 100 chunks
// of a module's nodes) as a MAT file beside writing the same file image with
// fwrite, in the same run, and the heap the save needs at its peak.
// Counters: "vs_fwrite", fwrite's time over the save's (goal >= 0.6), and
// "peak_per_data", the heap the save held at its peak beyond what was held
// before, per byte of the file (goal <= 1.2), with "peak_heap_MB" and
// "file_MB" beside it.

#include "file_image.hpp"

#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAllocated(void* p) {
  const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Heap accounting through the global allocation functions; GCC cannot see
// that they pair with each other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  noteAllocated(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace orvex::mat {
namespace {

constexpr std::size_t kChunks = 100;
constexpr std::size_t kDemodSamples = 1000000;
constexpr std::size_t kStrings = 100000;

CoreNodeTree makeMap() {
  CoreNodeTree map;
  auto demod = std::make_shared<oxData<CoreDemodSample>>(true);
  demod->setModuleNodeFlag(true);
  auto strings = std::make_shared<oxData<CoreString>>(true);
  strings->setModuleNodeFlag(true);
  std::uint64_t t = 0;
  for (std::size_t c = 0; c < kChunks; ++c) {
    demod->growBy(1);
    auto& samples = demod->chunks().back()->data;
    samples.resize(kDemodSamples / kChunks);
    for (auto& s : samples) {
      s.timestamp = ++t;
      s.x = 1e-3 * static_cast<double>(t);
      s.y = -s.x;
      s.frequency = 1e6;
      s.phase = 0.25;
      s.dio = static_cast<std::uint32_t>(t);
      s.auxIn0 = 0.5;
      s.auxIn1 = 0;
    }
    strings->growBy(1);
    auto& texts = strings->chunks().back()->data;
    texts.resize(kStrings / kChunks);
    for (auto& s : texts) {
      s.timestamp = ++t;
      s.value = "value " + std::to_string(t);
    }
  }
  map.insert("/dev1/demods/0/sample", demod);
  map.insert("/dev1/status/text", strings);
  return map;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_MatSaveAgainstFwrite(benchmark::State& state) {
  const CoreNodeTree map = makeMap();
  testing::TempDir dir;
  std::string image;
  double saveSeconds = 0;
  double fwriteSeconds = 0;
  long long peakOverBase = 0;
  std::uint64_t number = 0;
  for (auto _ : state) {
    MATInterface saver(dir.str(), "bench", 0, number);
    const std::string path = saver.filePath();
    const long long base = liveBytes.load();
    peakBytes.store(base);
    const auto start = std::chrono::steady_clock::now();
    saver.save(map);
    const auto saved = std::chrono::steady_clock::now();
    state.SetIterationTime(seconds(saved - start));
    saveSeconds += seconds(saved - start);
    peakOverBase = std::max(peakOverBase, peakBytes.load() - base);

    state.PauseTiming();
    if (image.empty()) image = readImage(path);
    std::remove(path.c_str());
    const std::string copy = dir.str() + "/image.mat";
    const auto copyStart = std::chrono::steady_clock::now();
    if (!fwriteImage(copy, image)) {
      state.SkipWithError("fwrite of the file image failed");
      break;
    }
    fwriteSeconds += seconds(std::chrono::steady_clock::now() - copyStart);
    std::remove(copy.c_str());
    ++number;
    state.ResumeTiming();
  }
  const double fileBytes = static_cast<double>(image.size());
  state.SetBytesProcessed(static_cast<int64_t>(fileBytes) * state.iterations());
  state.counters["file_MB"] = fileBytes / 1e6;
  // Throughput of the save as a fraction of fwrite's for the same bytes.
  state.counters["vs_fwrite"] = saveSeconds > 0 ? fwriteSeconds / saveSeconds : 0;
  // Heap the save held at its peak beyond what was held before, per byte of
  // the file (the data written).
  state.counters["peak_heap_MB"] = static_cast<double>(peakOverBase) / 1e6;
  state.counters["peak_per_data"] = fileBytes > 0 ? static_cast<double>(peakOverBase) / fileBytes : 0;
}
BENCHMARK(BM_MatSaveAgainstFwrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orvex::mat
