// Sweeps of the simulated resonance through the module functions, against
// baselines measured in the same run:
//   DeviceBound      100 points with 10 ms settling each, samples in real
//                    time: the sweep's wall time over the planned settling
//                    and averaging time ("ratio", goal <= 1.1).
//   PointCost/fast   zero settling, one sample a point, samples as fast as
//   PointCost/sync   read: the time from one finished point to the next
//                    (p50, p99, microseconds); "ratio" is p50 over a get/set
//                    round trip of the same connection (fast: p50 below
//                    1 ms; synchronous: ratio at most 3).
//   IdleModule       the process's CPU time per second of wall time with a
//                    finished sweeper module, less the same connection
//                    without it ("cpu", fraction of one core).

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDevice = "dev2301";
constexpr const char* kSample = "/dev2301/demods/0/sample";
constexpr double kStreamRate = 10000;

orvex::simserver::SimServerOptions serverOptions(bool realTime) {
  orvex::simserver::SimServerOptions o;
  o.tree = orvex::simserver::SimNodeTree();
  o.tree.setInteger("/ox/about/revision", 230241338);
  o.branchListing = true;
  orvex::simserver::addSweepInstrument(o.tree, kDevice, "VRXLI");
  o.tree.setDouble("/dev2301/auxouts/0/offset", 0.0);
  // A short filter: its own settling stays below the sweep's.
  o.tree.setDouble("/dev2301/demods/0/timeconstant", 1e-4);
  orvex::simserver::SimResonantDevice line;
  line.centreTuning = 1e3;
  o.resonantDevices[kDevice] = line;
  if (realTime) {
    o.streamRate = kStreamRate;
  } else {
    o.streamRate = 0;
    o.stampRate = kStreamRate;
    o.streamBatch = 16;
  }
  return o;
}

// A connection with a sweeper module on it.
class Client {
 public:
  explicit Client(const orvex::simserver::SimServer& server) {
    oxAPIInit(&handle_);
    if (oxAPIConnectEx(handle_, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr) != OX_SUCCESS) return;
    ok_ = oxAPIModCreate(handle_, &module_, "sweep") == OX_SUCCESS;
  }
  ~Client() {
    if (module_) oxAPIModClear(handle_, module_);
    oxAPIDestroy(handle_);
  }
  bool ok() const { return ok_; }
  OXConnectionHandle handle() const { return handle_; }
  uint64_t module() const { return module_; }

  void sweep(bool fast, int64_t points, double settling) {
    oxAPIModSetString(handle_, module_, "device", kDevice);
    oxAPIModSetString(handle_, module_, "gridnode", fast ? "oscs/0/freq" : "auxouts/0/offset");
    oxAPIModSetDoubleData(handle_, module_, "start", fast ? 9.5e4 : -2.0);
    oxAPIModSetDoubleData(handle_, module_, "stop", fast ? 1.05e5 : 2.0);
    oxAPIModSetIntegerData(handle_, module_, "samplecount", points);
    oxAPIModSetIntegerData(handle_, module_, "bandwidthcontrol", 0);
    oxAPIModSetDoubleData(handle_, module_, "settling/time", settling);
    oxAPIModSetDoubleData(handle_, module_, "settling/inaccuracy", 0.1);
    oxAPIModSetDoubleData(handle_, module_, "averaging/tc", 0.0);
    oxAPIModSetDoubleData(handle_, module_, "averaging/time", 0.0);
    oxAPIModSetIntegerData(handle_, module_, "averaging/sample", 1);
    oxAPIModSubscribe(handle_, module_, kSample);
  }
  // A failed call ends the wait too; failed() tells it from a finished sweep.
  bool finished() {
    int64_t done = 0;
    if (oxAPIModFinished(handle_, module_, &done) != OX_SUCCESS) failed_ = true;
    return failed_ || done != 0;
  }
  bool failed() const { return failed_; }
  double progress() {
    double p = 0;
    oxAPIModProgress(handle_, module_, &p);
    return p;
  }

 private:
  OXConnectionHandle handle_ = nullptr;
  uint64_t module_ = 0;
  bool ok_ = false;
  bool failed_ = false;
};

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void DeviceBound(benchmark::State& state) {
  orvex::simserver::SimServer server(serverOptions(true));
  Client client(server);
  if (!client.ok()) return state.SkipWithError("no module");
  constexpr int64_t kPoints = 100;
  constexpr double kSettling = 0.01;
  client.sweep(true, kPoints, kSettling);
  double ratio = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    oxAPIModExecute(client.handle(), client.module());
    while (!client.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (client.failed()) {
      state.SkipWithError("the sweep failed");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    // Each point settles, then averages one sample.
    ratio = seconds / (static_cast<double>(kPoints) * (kSettling + 1 / kStreamRate));
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(DeviceBound)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The mean of a get and a set of a device node.
double roundTripSeconds(OXConnectionHandle handle) {
  constexpr int kTrips = 200;
  double value = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kTrips; ++i) {
    oxAPIGetValueD(handle, "/dev2301/auxouts/0/offset", &value);
    oxAPISetValueD(handle, "/dev2301/auxouts/0/offset", 0.0);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / (2 * kTrips);
}

void PointCost(benchmark::State& state) {
  const bool fast = state.range(0) != 0;
  orvex::simserver::SimServer server(serverOptions(false));
  Client client(server);
  if (!client.ok()) return state.SkipWithError("no module");
  constexpr int64_t kPoints = 400;
  client.sweep(fast, kPoints, 0.0);
  std::vector<double> perPoint;
  double roundTrip = 0;
  for (auto _ : state) {
    roundTrip = roundTripSeconds(client.handle());
    oxAPIModExecute(client.handle(), client.module());
    // Each step of the progress, timed as it is seen; the first point pays
    // for the set-up and is left out.
    double seen = client.progress();
    auto last = Clock::now();
    bool first = true;
    const auto t0 = last;
    while (!client.finished()) {
      const double p = client.progress();
      if (p == seen) continue;
      const auto now = Clock::now();
      const double points = std::round((p - seen) * kPoints);
      if (!first && points >= 1) {
        const double each = std::chrono::duration<double>(now - last).count() / points;
        for (int k = 0; k < static_cast<int>(points); ++k) perPoint.push_back(each);
      }
      first = false;
      seen = p;
      last = now;
    }
    if (client.failed()) {
      state.SkipWithError("the sweep failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double p50 = percentile(perPoint, 0.5);
  state.counters["p50_us"] = p50 * 1e6;
  state.counters["p99_us"] = percentile(perPoint, 0.99) * 1e6;
  state.counters["roundtrip_us"] = roundTrip * 1e6;
  state.counters["ratio"] = p50 / roundTrip;
  state.counters["points"] = static_cast<double>(perPoint.size());
}
BENCHMARK(PointCost)->ArgName("fast")->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

void IdleModule(benchmark::State& state) {
  orvex::simserver::SimServer server(serverOptions(true));
  constexpr double kWindow = 1.0;
  double cpu = 0;
  for (auto _ : state) {
    // The connection alone, then with a module that has swept and finished.
    double baseline = 0;
    {
      OXConnectionHandle handle = nullptr;
      oxAPIInit(&handle);
      oxAPIConnectEx(handle, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr);
      const double c0 = processCpuSeconds();
      std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
      baseline = processCpuSeconds() - c0;
      oxAPIDestroy(handle);
    }
    Client client(server);
    if (!client.ok()) return state.SkipWithError("no module");
    client.sweep(true, 3, 0.0);
    oxAPIModExecute(client.handle(), client.module());
    while (!client.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (client.failed()) return state.SkipWithError("the sweep failed");
    // The subscription stops streaming; what is left is the module.
    oxAPIModUnSubscribe(client.handle(), client.module(), "*");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double c0 = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    cpu = (processCpuSeconds() - c0 - baseline) / kWindow;
  }
  state.counters["cpu"] = cpu;
}
BENCHMARK(IdleModule)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
