// The recorder module through the exported module functions, on the
// simulated data server streaming demodulator samples as fast as the client
// takes them (time stamps on a 10 kHz grid, a tone of 100 samples).
//
// EdgeTriggeredFrames: edge triggers once a tone period cut frames of 0.01 s,
// which cover the whole stream. Counters: "samples/s", the stream's samples
// the frames reached per second; "lost", triggers missing between
// consecutive frames (goal 0); "ratio", that rate divided by the rate a
// plain oxAPIPollDataEx loop reads of the same stream in the same run
// (goal >= 0.5).
// IdleModule: a running recorder without subscriptions. Counter: "cpu", the
// process CPU time per wall second while it idles (a fraction of one core).
// ProcessingBlock/grid:0 and /grid:1: edge-triggered frames of 0.01 s, or
// grid rows of 512 columns (linear, 100 rows), of the same stream (fast:1),
// or of the stream at the 10 kHz of its time stamps (fast:0), read five
// times a buffer period. The module thread
// runs the processing block once per buffer period (1 s) inside one run
// step, which is that period's longest step. Counters: "block", the longest
// step of each period after the first, averaged (seconds); "ratio", block
// divided by the buffer period (goal well below 1); "chunks", the frames or
// grids read in the whole run.

#include "oxAPI.h"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/recorder/recorder_module.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/temp_dir.hpp"
#include "threading/exception_handler.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

constexpr const char* kDemod = "/dev8000/demods/0/sample";
constexpr double kSeconds = 3.0;
constexpr uint64_t kStep = 6000;  // ticks between samples on the 10 kHz grid
constexpr uint64_t kTone = 100;   // samples a trigger

simserver::SimServerOptions fastStream() {
  simserver::SimServerOptions options;
  options.streamRate = 0;
  options.stampRate = 10000;
  options.demodSignal.tonePeriod = kTone;
  options.tree.setString("/dev8000/features/options", "");
  return options;
}

struct Connection {
  explicit Connection(uint16_t port) {
    oxAPIInit(&handle);
    ok = oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) == OX_SUCCESS;
  }
  ~Connection() { oxAPIDestroy(handle); }
  OXConnectionHandle handle = nullptr;
  bool ok = false;
};

// Samples per second that a plain poll loop reads.
double rawPollRate(uint16_t port) {
  Connection c(port);
  if (!c.ok || oxAPISubscribe(c.handle, kDemod) != OX_SUCCESS) return 0.0;
  OXEvent* event = oxAPIAllocateEventEx();
  uint64_t samples = 0;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < kSeconds) {
    if (oxAPIPollDataEx(c.handle, event, 100) == OX_SUCCESS) samples += event->count;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  oxAPIDeallocateEventEx(event);
  return static_cast<double>(samples) / seconds;
}

void EdgeTriggeredFrames(benchmark::State& state) {
  simserver::SimServer server(fastStream());
  const double raw = rawPollRate(server.port());
  double rate = 0.0;
  uint64_t lost = 0;
  for (auto _ : state) {
    Connection c(server.port());
    uint64_t module = 0;
    oxAPIModCreate(c.handle, &module, "record");
    oxAPIModSetString(c.handle, module, "device", "dev8000");
    oxAPIModSetDoubleData(c.handle, module, "0/holdoff/time", 0.0);
    oxAPIModSetDoubleData(c.handle, module, "0/hysteresis", 0.01);
    oxAPIModSetIntegerData(c.handle, module, "endless", 1);
    oxAPIModSetString(c.handle, module, "0/triggernode", "/dev8000/demods/0/sample.x");
    oxAPIModSubscribe(c.handle, module, kDemod);
    oxAPIModExecute(c.handle, module);
    uint64_t firstTrigger = 0;
    uint64_t lastTrigger = 0;
    uint64_t frames = 0;
    OXModuleEvent* event = nullptr;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < kSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      oxAPIModRead(c.handle, module, "");
      char name[256];
      uint32_t type = 0;
      uint64_t chunks = 0;
      while (oxAPIModNextNode(c.handle, module, name, sizeof name, &type, &chunks) == OX_SUCCESS) {
        if (std::string(name) != kDemod) continue;
        for (uint64_t k = 0; k < chunks; ++k) {
          if (oxAPIModGetChunk(c.handle, module, k, &event) != OX_SUCCESS || event->count == 0) continue;
          const uint64_t first = static_cast<const OXDemodSample*>(event->value)[0].timeStamp;
          if (frames > 0 && first > lastTrigger + kTone * kStep + kStep)
            lost += (first - lastTrigger) / (kTone * kStep) - 1;
          if (frames == 0) firstTrigger = first;
          lastTrigger = first;
          ++frames;
        }
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (event) oxAPIModEventDeallocate(c.handle, module, event);
    oxAPIModClear(c.handle, module);
    rate = static_cast<double>((lastTrigger - firstTrigger) / kStep + kTone) / seconds;
  }
  state.counters["samples/s"] = rate;
  state.counters["raw samples/s"] = raw;
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["ratio"] = raw > 0 ? rate / raw : 0.0;
}
BENCHMARK(EdgeTriggeredFrames)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void IdleModule(benchmark::State& state) {
  simserver::SimServer server(fastStream());
  double cpu = 0.0;
  for (auto _ : state) {
    Connection c(server.port());
    uint64_t module = 0;
    oxAPIModCreate(c.handle, &module, "record");
    oxAPIModExecute(c.handle, module);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu = (cpuSeconds() - cpuStart) / std::chrono::duration<double>(Clock::now() - start).count();
    oxAPIModClear(c.handle, module);
  }
  state.counters["cpu"] = cpu;
}
BENCHMARK(IdleModule)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Times every run step, keeping the longest of each buffer period.
class TimedRecorder : public RecorderModule {
 public:
  using RecorderModule::RecorderModule;
  static constexpr double kPeriod = 1.0;  // the default buffer size, s

  std::map<int64_t, double> longestSteps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return longest_;
  }

 protected:
  void run() override {
    const auto start = Clock::now();
    RecorderModule::run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto period =
        static_cast<int64_t>(std::chrono::duration<double>(start - origin_).count() / kPeriod);
    std::lock_guard<std::mutex> lock(mutex_);
    double& longest = longest_[period];
    longest = std::max(longest, seconds);
  }

 private:
  const Clock::time_point origin_ = Clock::now();
  std::mutex mutex_;
  std::map<int64_t, double> longest_;
};

void ProcessingBlock(benchmark::State& state) {
  const bool grid = state.range(0) != 0;
  simserver::SimServerOptions options = fastStream();
  // 1: samples as fast as the client takes them; 0: at the 10 kHz of
  // their time stamps.
  if (state.range(1) == 0) options.streamRate = 10000;
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6);
  session.connect();
  testing::TempDir folder("recorderbench");
  double block = 0.0;
  double chunks = 0.0;
  for (auto _ : state) {
    auto module = makeShared<TimedRecorder>(std::make_shared<threading::ExceptionCarrier>(16), session,
                                            folder.str(), "", 1, 0.0);
    module->start();
    module->setString("device", "dev8000");
    module->setDouble("0/holdoff/time", 0.0);
    module->setDouble("0/hysteresis", 0.01);
    module->setInt("endless", 1);
    if (grid) {
      module->setInt("0/grid/mode", 2);
      module->setInt("0/grid/cols", 512);
      module->setInt("0/grid/rows", 100);
    }
    module->setString("0/triggernode", std::string(kDemod) + ".x");
    module->subscribe(kDemod);
    module->execute();
    // Read five times a period, as a client would, so that the frames do
    // not pile up in memory.
    const int periods = 6;
    const auto start = Clock::now();
    chunks = 0.0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < periods * TimedRecorder::kPeriod) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      CoreNodeTree results;
      module->readInto(results);
      const auto found = results.find(kDemod);
      if (found != results.end()) chunks += static_cast<double>(found->second->chunkCount());
    }
    module->stop();
    module->join();
    const std::map<int64_t, double> steps = module->longestSteps();
    double sum = 0.0;
    int counted = 0;
    for (const auto& [period, seconds] : steps) {
      if (period == 0 || period >= periods) continue;  // start-up and the period cut short
      sum += seconds;
      ++counted;
    }
    block = counted > 0 ? sum / counted : 0.0;
  }
  state.counters["block"] = block;
  state.counters["ratio"] = block / TimedRecorder::kPeriod;
  state.counters["chunks"] = chunks;
}
BENCHMARK(ProcessingBlock)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"grid", "fast"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
