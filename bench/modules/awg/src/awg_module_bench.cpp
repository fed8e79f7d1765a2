// The AWG module's image upload and checksum, and its idle cost.
// - Upload64MiB: a 64 MiB image uploaded by the module, timed as a user
//   times it: from the set of "elf/upload" to 1 until a poll every 200 us
//   reads "elf/upload" 0 and "elf/status" 0 (the simulated core reports
//   completion at once, so the module's wait for the device is one read),
//   against a bare oxAPISetVector of the same bytes to the same node on a
//   connection of its own, with the simulated server in a process of its
//   own. The image lies on tmpfs (/dev/shm) where there is one, as a
//   user's compiled images often do, and is read from its file in every
//   round. Five rounds a side, alternating which side goes first,
//   in the same run. Each side's fastest round is its capacity, what a
//   shared machine disturbs least: counter "ratio" = the fastest bare round
//   / the fastest module round; goal >= 0.8. "module_ms" and "bare_ms" are
//   the fastest rounds; every round's times go to stderr.
// - Crc16: the checksum the module uses (carry-less multiplication where the
//   CPU has it) over the same 64 MiB, beside the sliced and the byte-wise
//   tables and the bare transfer measured in the same run. Counters
//   "crc_vs_transfer" (bytes/s of the checksum / bytes/s of the transfer,
//   goal >= 1), "crc_vs_sliced" and "sliced_vs_bytewise".
// - IdleModule: an executed module with nothing to do: the process's CPU
//   time per second of wall time, in percent of one core, less that of the
//   same process with an idle session in place of the module's, measured
//   just before
//   (counter "module_cpu_percent", goal < 1). With argument 1 the module is
//   finished again and holds an upload request that waits for the next
//   execute: its steps are paced by the enable poll's wait of 1 ms, and must
//   not run without one.
#include "oxAPI.h"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/awg/src/awg_callbacks.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
using namespace orvex::awgmodule;
using Clock = std::chrono::steady_clock;
namespace fs = boost::filesystem;

constexpr std::size_t kImageBytes = std::size_t{64} << 20;
constexpr const char* kDevice = "dev8100";

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  options.elfProgress = simserver::SimElfProgress::complete;
  simserver::addAwgInstrument(options.tree, kDevice, simserver::awgInstrumentPreset("VRXLI"));
  return options;
}

// A client of the module functions with one AWG module on the device.
struct ModuleClient {
  explicit ModuleClient(uint16_t port) {
    if (oxAPIInit(&handle) != OX_SUCCESS ||
        oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) != OX_SUCCESS ||
        oxAPIModCreate(handle, &module, "awgModule") != OX_SUCCESS ||
        oxAPIModSetString(handle, module, "device", kDevice) != OX_SUCCESS ||
        oxAPIModSetString(handle, module, "elf/file", "bench.elf") != OX_SUCCESS ||
        oxAPIModExecute(handle, module) != OX_SUCCESS) {
      throw std::runtime_error("cannot make the AWG module");
    }
  }
  ~ModuleClient() {
    oxAPIModClear(handle, module);
    oxAPIDestroy(handle);
  }
  int64_t getInt(const char* path) {
    int64_t value = -1;
    oxAPIModGetInteger(handle, module, path, &value);
    return value;
  }
  std::string directory() {
    std::vector<char> buffer(4096);
    uint32_t needed = 0;
    oxAPIModGetString(handle, module, "directory", buffer.data(), &needed,
                      static_cast<uint32_t>(buffer.size()));
    return buffer.data();
  }
  // One upload step, to its end as a client's poll sees it.
  void upload() {
    oxAPIModSetIntegerData(handle, module, "elf/upload", 1);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (getInt("elf/upload") != 0) continue;
      if (getInt("elf/status") == 0) return;
      throw std::runtime_error("the upload failed");
    }
  }

  OXConnectionHandle handle = nullptr;
  uint64_t module = 0;
};

// A valid image padded to `bytes`, and its bytes. The padding is written,
// as a compiled image's bytes are: a hole (a file made longer by a resize)
// reads in less than half the time, copied from the kernel's one page of
// zeros.
std::vector<uint8_t> writeImage(const fs::path& path, std::size_t bytes) {
  awg::ElfWriter writer(0x00F3);
  writer.writeProgram({0x10000000u, 0x20000000u});
  const std::vector<uint32_t> record{1, 2, 1, 0};
  writer.writeSection(reinterpret_cast<const uint8_t*>(record.data()), 16, ".version_bin");
  if (!writer.save(path.string())) throw std::runtime_error("cannot write the image");
  {
    std::ofstream out(path.string(), std::ios::binary | std::ios::app);
    std::vector<char> padding(bytes - static_cast<std::size_t>(fs::file_size(path)));
    for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = static_cast<char>(i * 2654435761u >> 24);
    out.write(padding.data(), static_cast<std::streamsize>(padding.size()));
    if (!out) throw std::runtime_error("cannot pad the image");
  }
  std::ifstream in(path.string(), std::ios::binary);
  std::vector<uint8_t> data(bytes);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
  return data;
}

struct BareClient {
  explicit BareClient(uint16_t port)
      : session("127.0.0.1", port, factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6) {
    session.connect();
  }
  double upload(const std::vector<uint8_t>& data) {
    const auto start = Clock::now();
    session.setVector(NodePath("/dev8100/awgs/0/elf/data"), data.data(), OX_VECTOR_ELEMENT_UINT32,
                      data.size() / 4);
    return seconds(start);
  }
  MainClientConnectionFactory factory;
  ClientSession session;
};

// The simulated server in a process of its own, as a user's program meets
// a data server: in the benchmark's own process its threads shared the
// process with the module's readers, and the bare side came out faster.
// The child serves until the parent closes its end of the pipe.
class ServerProcess {
 public:
  ServerProcess() {
    int portPipe[2];
    int stopPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(portPipe[0]);
      ::close(stopPipe[1]);
      try {
        simserver::SimServer server(serverOptions());
        const uint16_t port = server.port();
        (void)!::write(portPipe[1], &port, sizeof port);
        char byte = 0;
        while (::read(stopPipe[0], &byte, 1) != 0 && errno == EINTR) {
        }
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    stop_ = stopPipe[1];
    const bool announced =
        pid_ > 0 && ::read(portPipe[0], &port_, sizeof port_) == static_cast<ssize_t>(sizeof port_);
    ::close(portPipe[0]);
    if (!announced) {
      end();
      throw std::runtime_error("the server did not start");
    }
  }
  ~ServerProcess() { end(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const noexcept { return port_; }

 private:
  void end() noexcept {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
};

// The bare side of a user's comparison: the vector set of the C interface.
struct BareHandle {
  explicit BareHandle(uint16_t port) {
    if (oxAPIInit(&handle) != OX_SUCCESS ||
        oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) != OX_SUCCESS) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~BareHandle() { oxAPIDestroy(handle); }
  double upload(const std::vector<uint8_t>& data) {
    const auto start = Clock::now();
    if (oxAPISetVector(handle, "/dev8100/awgs/0/elf/data", data.data(), OX_VECTOR_ELEMENT_UINT32,
                       data.size() / 4) != OX_SUCCESS) {
      throw std::runtime_error("the vector set failed");
    }
    return seconds(start);
  }
  OXConnectionHandle handle = nullptr;
};

constexpr int kRounds = 5;

void Upload64MiB(benchmark::State& state) {
  // The module's folder, with its images, on tmpfs where there is one.
  const bool tmpfs = fs::is_directory("/dev/shm");
  testing::ScopedEnv tmp("TMPDIR", tmpfs ? "/dev/shm" : std::getenv("TMPDIR"));
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.str().c_str());
  ServerProcess server;
  ModuleClient module(server.port());
  BareHandle bare(server.port());
  const std::vector<uint8_t> data =
      writeImage(fs::path(module.directory()) / "awg" / "elf" / "dev8100_0_bench.elf", kImageBytes);
  std::vector<double> moduleRounds;
  std::vector<double> bareRounds;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (round % 2 == 0)) {
          bareRounds.push_back(bare.upload(data));
        } else {
          const auto start = Clock::now();
          module.upload();
          moduleRounds.push_back(seconds(start));
        }
      }
    }
  }
  std::string text;
  for (const double r : moduleRounds) text += " " + std::to_string(r * 1e3);
  text += " | bare";
  for (const double r : bareRounds) text += " " + std::to_string(r * 1e3);
  std::fprintf(stderr, "Upload64MiB rounds, ms: module%s\n", text.c_str());
  const double moduleBest = *std::min_element(moduleRounds.begin(), moduleRounds.end());
  const double bareBest = *std::min_element(bareRounds.begin(), bareRounds.end());
  state.counters["module_ms"] = moduleBest * 1e3;
  state.counters["bare_ms"] = bareBest * 1e3;
  state.counters["ratio"] = bareBest / moduleBest;
  state.SetBytesProcessed(static_cast<int64_t>(moduleRounds.size() * kImageBytes));
}
BENCHMARK(Upload64MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Crc16(benchmark::State& state) {
  simserver::SimServer server(serverOptions());
  BareClient bare(server.port());
  std::vector<uint8_t> data(kImageBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  double transfer = 0;
  for (int r = 0; r < 2; ++r) transfer += bare.upload(data);
  transfer /= 2;
  double used = 0;
  double sliced = 0;
  double bytewise = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(crc16(0xFFFF, data.data(), data.size()));
    used += seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(crc16Sliced(0xFFFF, data.data(), data.size()));
    sliced += seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(crc16Bytewise(0xFFFF, data.data(), data.size()));
    bytewise += seconds(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["crc_MiB_per_s"] = 64.0 / (used / n);
  state.counters["transfer_MiB_per_s"] = 64.0 / transfer;
  state.counters["crc_vs_transfer"] = transfer / (used / n);
  state.counters["crc_vs_sliced"] = sliced / used;
  state.counters["sliced_vs_bytewise"] = bytewise / sliced;
}
BENCHMARK(Crc16)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU per second of wall time while the calling thread sleeps.
double idleCpuShare(std::chrono::seconds duration) {
  const double cpuStart = processCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  return (processCpuSeconds() - cpuStart) / seconds(start);
}

// Start-up work (the first touches of the buffers) ends before the
// measurement starts.
constexpr std::chrono::seconds kSettle{1};
constexpr std::chrono::seconds kMeasured{3};

void IdleModule(benchmark::State& state) {
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.str().c_str());
  simserver::SimServer server(serverOptions());
  // The baseline: the server, a connected client and one more idle
  // session, without a module, in the same process and run.
  OXConnectionHandle handle = nullptr;
  oxAPIInit(&handle);
  oxAPIConnectEx(handle, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr);
  double baseline = 0;
  double withModule = 0;
  for (auto _ : state) {
    {
      // Stands for the module's own session and its server connection.
      BareClient session(server.port());
      std::this_thread::sleep_for(kSettle);
      baseline += idleCpuShare(kMeasured);
    }
    ModuleClient module(server.port());
    if (state.range(0) == 1) {
      oxAPIModFinish(module.handle, module.module);
      oxAPIModSetIntegerData(module.handle, module.module, "elf/upload", 1);
    }
    std::this_thread::sleep_for(kSettle);
    withModule += idleCpuShare(kMeasured);
  }
  oxAPIDestroy(handle);
  const auto n = static_cast<double>(state.iterations());
  state.counters["baseline_cpu_percent"] = baseline / n * 100.0;
  state.counters["module_cpu_percent"] = (withModule - baseline) / n * 100.0;
}
BENCHMARK(IdleModule)
    ->ArgName("finished_with_request")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
