// The data acquisition module against the simulated data server, which
// streams demodulator samples as fast as they are taken.
// EdgeTriggeredFourSignals: an edge trigger, four signals of one
// demodulator and a 1024-column linear grid; counters "samples/s" of the
// module, "raw samples/s" of oxAPIPollDataEx on the same stream in the same
// run, "ratio" (module / raw; goal >= 0.5), "cpu ns/sample" and "raw cpu
// ns/sample" (process CPU time per sample the module and the poll loop took,
// the simulated server's included) and "client cpu ns/sample" and "raw
// client cpu ns/sample" (the module's threads, and the polling thread, alone)
// with "cpu ratio", module / raw of the client figures (goal <= 2).
// TenRowGrid: one grid of 10 rows (the same trigger, signals and columns,
// "endless" 0) executed six times on one module; the first grid of the new
// module is reported apart ("first ..."), the later five as their mean.
// Counters "execute ms", the time oxAPIModExecute takes; "start ms" and
// "start cpu ms", the wall and module-thread CPU time from the execute to the
// first row (progress above 0; rows are cut once per buffer period,
// 1 / "refreshrate", goal <= 50 ms); "grid ms"; "client cpu ns/sample" over
// the grid beside the raw poll's of the same run, and "cpu ratio" (goal <= 3).
// IdleModule: an executed module without data; counter "cpu s/s", CPU
// seconds of the process per wall second less the same figure of the
// process without module, measured in the same run.

#include "oxAPI.h"

#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/thread_cpu.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "dev8047";
constexpr auto kWindow = std::chrono::seconds(2);

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

simserver::SimServerOptions serverOptions(double streamRate) {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo(kDevice);
  options.tree.setString(std::string("/") + kDevice + "/features/options", "");
  simserver::addAcquisitionNodes(options.tree, kDevice, 1);
  options.streamRate = streamRate;
  options.stampRate = 100000;
  options.demodSignal.tonePeriod = 1000;
  return options;
}

struct Connection {
  explicit Connection(const simserver::SimServer& server) {
    oxAPIInit(&handle);
    oxAPIConnectEx(handle, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr);
  }
  ~Connection() { oxAPIDestroy(handle); }
  OXConnectionHandle handle = nullptr;
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The module's run thread, its FFT worker and its save thread, by name.
const std::vector<std::string> kModuleThreads = {"dataAcquisition", "FFTCalc", "SaveBackgroundD"};

struct RawPoll {
  double samplesPerSecond = 0;
  double cpuPerSample = 0;
  double clientCpuPerSample = 0;
};

// What a plain poll loop takes of the stream, and the CPU it costs.
RawPoll rawPoll() {
  simserver::SimServer server(serverOptions(0));
  Connection c(server);
  oxAPISubscribe(c.handle, "/dev8047/demods/0/sample");
  OXEvent* event = oxAPIAllocateEventEx();
  uint64_t samples = 0;
  const double cpuBefore = processCpuSeconds();
  const double threadBefore = threadCpuSeconds();
  const auto end = Clock::now() + kWindow;
  const auto start = Clock::now();
  while (Clock::now() < end) {
    if (oxAPIPollDataEx(c.handle, event, 100) == OX_SUCCESS && event->valueType == OX_VALUE_TYPE_DEMOD_SAMPLE)
      samples += event->count;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  RawPoll raw;
  const double n = samples > 0 ? static_cast<double>(samples) : 1.0;
  raw.cpuPerSample = (processCpuSeconds() - cpuBefore) / n;
  raw.clientCpuPerSample = (threadCpuSeconds() - threadBefore) / n;
  raw.samplesPerSecond = static_cast<double>(samples) / seconds;
  oxAPIDeallocateEventEx(event);
  return raw;
}

// A module with an edge trigger on x, four signals of one demodulator and a
// 1024-column linear grid of `rows` rows, subscribed, not yet executed.
uint64_t makeTriggeredModule(OXConnectionHandle handle, int64_t rows, bool endless) {
  uint64_t module = 0;
  oxAPIModCreate(handle, &module, "dataAcquisitionModule");
  oxAPIModSetString(handle, module, "device", kDevice);
  oxAPIModSetString(handle, module, "triggernode", "/dev8047/demods/0/sample.x");
  oxAPIModSetIntegerData(handle, module, "type", 1);
  oxAPIModSetDoubleData(handle, module, "level", 0.5);
  oxAPIModSetIntegerData(handle, module, "grid/mode", 2);
  oxAPIModSetIntegerData(handle, module, "grid/cols", 1024);
  oxAPIModSetIntegerData(handle, module, "grid/rows", rows);
  oxAPIModSetIntegerData(handle, module, "endless", endless ? 1 : 0);
  oxAPIModSetDoubleData(handle, module, "duration", 0.005);
  for (const char* signal : {"x", "y", "r", "theta"})
    oxAPIModSubscribe(handle, module, (std::string("/dev8047/demods/0/sample.") + signal).c_str());
  return module;
}

void EdgeTriggeredFourSignals(benchmark::State& state) {
  for (auto _ : state) {
    const RawPoll raw = rawPoll();
    simserver::SimServer server(serverOptions(0));
    Connection c(server);
    const uint64_t module = makeTriggeredModule(c.handle, 1, true);
    oxAPIModExecute(c.handle, module);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t before = server.streamedSamples();
    const double cpuBefore = processCpuSeconds();
    const double moduleBefore = testing::namedThreadsCpuSeconds(kModuleThreads);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double samples = static_cast<double>(server.streamedSamples() - before);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double moduleCpu = testing::namedThreadsCpuSeconds(kModuleThreads) - moduleBefore;
    oxAPIModClear(c.handle, module);
    const double perSample = samples > 0 ? moduleCpu / samples : 0.0;
    state.counters["samples/s"] = samples / seconds;
    state.counters["raw samples/s"] = raw.samplesPerSecond;
    state.counters["ratio"] = samples / seconds / raw.samplesPerSecond;
    state.counters["cpu ns/sample"] = samples > 0 ? cpu / samples * 1e9 : 0.0;
    state.counters["raw cpu ns/sample"] = raw.cpuPerSample * 1e9;
    state.counters["client cpu ns/sample"] = perSample * 1e9;
    state.counters["raw client cpu ns/sample"] = raw.clientCpuPerSample * 1e9;
    state.counters["cpu ratio"] = raw.clientCpuPerSample > 0 ? perSample / raw.clientCpuPerSample : 0.0;
  }
}

// One grid of a module, from its execute to its end.
struct GridRun {
  double executeSeconds = 0;
  double startSeconds = 0;
  double startCpu = 0;
  double gridSeconds = 0;
  double gridCpu = 0;
  double samples = 0;

  void add(const GridRun& other) {
    executeSeconds += other.executeSeconds;
    startSeconds += other.startSeconds;
    startCpu += other.startCpu;
    gridSeconds += other.gridSeconds;
    gridCpu += other.gridCpu;
    samples += other.samples;
  }
};

GridRun runGrid(OXConnectionHandle handle, uint64_t module, const simserver::SimServer& server) {
  GridRun run;
  const uint64_t samplesBefore = server.streamedSamples();
  const double cpuBefore = testing::namedThreadsCpuSeconds(kModuleThreads);
  const auto start = Clock::now();
  const auto since = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  oxAPIModExecute(handle, module);
  run.executeSeconds = since();
  // The progress of the previous grid until the module's next step.
  double progress = 1;
  while (oxAPIModProgress(handle, module, &progress) == OX_SUCCESS && progress > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  while (oxAPIModProgress(handle, module, &progress) == OX_SUCCESS && progress <= 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  run.startSeconds = since();
  run.startCpu = testing::namedThreadsCpuSeconds(kModuleThreads) - cpuBefore;
  int64_t finished = 0;
  while (oxAPIModFinished(handle, module, &finished) == OX_SUCCESS && finished == 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  run.gridSeconds = since();
  run.gridCpu = testing::namedThreadsCpuSeconds(kModuleThreads) - cpuBefore;
  run.samples = static_cast<double>(server.streamedSamples() - samplesBefore);
  return run;
}

void setGridCounters(benchmark::State& state, const std::string& prefix, const GridRun& sum, double runs,
                     const RawPoll& raw) {
  const double perSample = sum.samples > 0 ? sum.gridCpu / sum.samples : 0.0;
  state.counters[prefix + "execute ms"] = sum.executeSeconds / runs * 1e3;
  state.counters[prefix + "start ms"] = sum.startSeconds / runs * 1e3;
  state.counters[prefix + "start cpu ms"] = sum.startCpu / runs * 1e3;
  state.counters[prefix + "grid ms"] = sum.gridSeconds / runs * 1e3;
  state.counters[prefix + "client cpu ns/sample"] = perSample * 1e9;
  state.counters[prefix + "cpu ratio"] =
      raw.clientCpuPerSample > 0 ? perSample / raw.clientCpuPerSample : 0.0;
}

void TenRowGrid(benchmark::State& state) {
  const RawPoll raw = rawPoll();
  simserver::SimServer server(serverOptions(0));
  Connection c(server);
  const uint64_t module = makeTriggeredModule(c.handle, 10, false);
  GridRun first;
  GridRun again;
  bool isFirst = true;
  for (auto _ : state) {
    const GridRun run = runGrid(c.handle, module, server);
    if (isFirst) {
      first = run;
    } else {
      again.add(run);
    }
    isFirst = false;
  }
  oxAPIModClear(c.handle, module);
  state.counters["raw client cpu ns/sample"] = raw.clientCpuPerSample * 1e9;
  setGridCounters(state, "first ", first, 1, raw);
  setGridCounters(state, "", again, static_cast<double>(state.iterations() - 1), raw);
}

double cpuPerWallSecond() {
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kWindow);
  return (processCpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - start).count();
}

void IdleModule(benchmark::State& state) {
  for (auto _ : state) {
    simserver::SimServer server(serverOptions(1000));
    Connection c(server);
    const double baseline = cpuPerWallSecond();
    uint64_t module = 0;
    oxAPIModCreate(c.handle, &module, "dataAcquisitionModule");
    oxAPIModSetString(c.handle, module, "device", kDevice);
    oxAPIModExecute(c.handle, module);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double withModule = cpuPerWallSecond();
    oxAPIModClear(c.handle, module);
    state.counters["cpu s/s"] = withModule - baseline;
    state.counters["baseline cpu s/s"] = baseline;
  }
}

BENCHMARK(EdgeTriggeredFourSignals)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TenRowGrid)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleModule)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
