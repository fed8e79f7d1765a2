// The scope module's save of its history as a MAT file, on a connection to
// the simulated data server, beside writing the same file image with fwrite
// in the same run.
// Save: the history of a finished module, of two histories (arguments:
// records, int16 samples per channel and record): 300 records of 16384
// samples (20 MB of samples), and 3,000 short records of 1,024 samples. The
// files go to a folder of /dev/shm where it is there (else of TMPDIR), so
// that neither side waits for a disk. Five rounds a side, alternating: a
// save round sets "save/save" to 1 and waits until it reads 0 again; an
// fwrite round writes the file the first save made with fwrite. Every
// round writes a file of its own, and all stay until the end: the pages a
// thread frees go to its processor's own lists, where a write on that
// processor takes them up faster than one on another (by about 15% for
// files of this size on tmpfs), and the fwrite runs on the thread that
// would remove the files, the save on the module's save thread. Each
// side's fastest round is its capacity, what a shared machine disturbs least:
// "vs_fwrite" is the fastest fwrite over the fastest save (goal >= 0.8).
// Counters "save_ms" and "fwrite_ms" (the fastest rounds), "file_MB",
// "data_MB", and "peak_per_data": the data held plus the resident memory
// the process added at its peak during a save, per byte of data (goal <=
// 1.2). Every round's times go to stderr.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;
namespace fs = boost::filesystem;

double dataBytes(uint32_t records, uint32_t samples) {
  return static_cast<double>(records) * samples * 2 * sizeof(int16_t);
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Kilobytes of the process's resident memory: now, or at its peak since the
// last resetPeakResident.
long residentKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

simserver::SimServerOptions serverOptions(uint32_t samples) {
  simserver::SimServerOptions options;
  options.scopeShot.bothChannels = true;
  options.scopeShot.totalFrames = 2 * samples / 512;
  options.scopeShot.dwordsPerFrame = 256;
  options.scopeShot.length = samples;
  options.scopeShotRate = 2000;
  options.tree.setInteger("/dev8000/status/time", 5000);
  options.tree.setDouble("/dev8000/system/properties/timebase", 1.0 / simserver::kSimClockBase);
  options.tree.setString("/dev8000/features/options", "");
  return options;
}

struct ScopeClient {
  explicit ScopeClient(uint16_t port) {
    if (oxAPIInit(&handle) != OX_SUCCESS ||
        oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) != OX_SUCCESS ||
        oxAPIModCreate(handle, &module, "scopeModule") != OX_SUCCESS) {
      throw std::runtime_error("cannot make the scope module");
    }
  }
  ~ScopeClient() {
    oxAPIModClear(handle, module);
    oxAPIDestroy(handle);
  }
  int64_t getInt(const char* path) {
    int64_t value = -1;
    oxAPIModGetInteger(handle, module, path, &value);
    return value;
  }
  void setInt(const char* path, int64_t value) {
    if (oxAPIModSetIntegerData(handle, module, path, value) != OX_SUCCESS)
      throw std::runtime_error(std::string("cannot set ") + path);
  }
  // Records the history and finishes the module: nothing more arrives.
  void record(uint32_t wanted) {
    setInt("historylength", wanted);
    setInt("mode", 0);
    oxAPIModSubscribe(handle, module, "/dev8000/scopes/0/wave");
    oxAPIModExecute(handle, module);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (getInt("records") < wanted && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A finished module has no processors, and so no record count.
    const int64_t records = getInt("records");
    oxAPIModFinish(handle, module);
    oxAPIModUnSubscribe(handle, module, "*");
    if (records < wanted) throw std::runtime_error("too few scope records: " + std::to_string(records));
  }
  // One save, from the request to "save/save" reading 0.
  double save() {
    const auto start = Clock::now();
    setInt("save/save", 1);
    while (getInt("save/save") != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return seconds(start);
  }

  OXConnectionHandle handle = nullptr;
  uint64_t module = 0;
};

std::string onlyMatFile(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".mat") return entry.path().string();
  }
  throw std::runtime_error("the save wrote no MAT file");
}

constexpr int kRounds = 5;

std::string roundsText(const std::vector<double>& rounds) {
  std::string text;
  for (const double r : rounds) text += " " + std::to_string(r * 1e3);
  return text;
}

void Save(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto samples = static_cast<uint32_t>(state.range(1));
  simserver::SimServer server(serverOptions(samples));
  ScopeClient client(server.port());
  client.record(records);
  const bool shm = fs::is_directory("/dev/shm");
  testing::ScopedEnv tmp("TMPDIR", shm ? "/dev/shm" : std::getenv("TMPDIR"));
  testing::TempDir folder("scopesavebench");
  oxAPIModSetString(client.handle, client.module, "save/filename", "scope");
  client.setInt("save/fileformat", 0);
  std::vector<double> saves;
  std::vector<double> fwrites;
  std::string image;
  long peakExtraKb = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const fs::path saveFolder = folder.path() / ("save" + std::to_string(round));
      oxAPIModSetString(client.handle, client.module, "save/directory", saveFolder.string().c_str());
      const long before = residentKb("VmRSS:");
      resetPeakResident();
      saves.push_back(client.save());
      peakExtraKb = std::max(peakExtraKb, residentKb("VmHWM:") - before);

      if (image.empty()) {
        // Read in one piece: a string grown as it reads frees its smaller
        // buffers on this thread.
        const std::string saved = onlyMatFile(saveFolder);
        image.resize(static_cast<std::size_t>(fs::file_size(saved)));
        std::ifstream in(saved, std::ios::binary);
        if (!in.read(image.data(), static_cast<std::streamsize>(image.size()))) {
          state.SkipWithError("cannot read the saved file");
          return;
        }
      }
      const std::string copy = (folder.path() / ("image" + std::to_string(round) + ".mat")).string();
      const auto start = Clock::now();
      std::FILE* f = std::fopen(copy.c_str(), "wb");
      if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() ||
          std::fclose(f) != 0) {
        state.SkipWithError("fwrite of the file image failed");
        return;
      }
      fwrites.push_back(seconds(start));
    }
  }
  const double fileBytes = static_cast<double>(image.size());
  const double save = *std::min_element(saves.begin(), saves.end());
  const double fwrite = *std::min_element(fwrites.begin(), fwrites.end());
  std::fprintf(stderr, "Save/%u/%u rounds, ms: save%s | fwrite%s\n", records, samples,
               roundsText(saves).c_str(), roundsText(fwrites).c_str());
  state.counters["save_ms"] = save * 1e3;
  state.counters["fwrite_ms"] = fwrite * 1e3;
  state.counters["vs_fwrite"] = save > 0 ? fwrite / save : 0;
  state.counters["file_MB"] = fileBytes / 1e6;
  const double data = dataBytes(records, samples);
  state.counters["data_MB"] = data / 1e6;
  state.counters["peak_per_data"] = (data + static_cast<double>(peakExtraKb) * 1024.0) / data;
}
BENCHMARK(Save)
    ->ArgNames({"records", "samples"})
    ->Args({300, 16384})
    ->Args({3000, 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
