// The keep-alive writes of the multi-device synchronisation module, on real
// time against the simulated data server: a PXAWG group of three devices is
// synchronised (its loop discovery blocks the module thread for about 2 s)
// and then monitored for about 6 s, while the server notes every KEEPALIVE
// write. Not CPU-bound: one iteration.
// Counters, in seconds unless named otherwise:
//   step            the median period of the module's step sleeps, the
//                   baseline measured in the same run;
//   longest_block   the longest time between two step sleeps (a blocking
//                   step of the procedure);
//   keepalive_gap   the median gap between KEEPALIVE writes while the group
//                   is held, and keepalive_steps that gap over the step;
//   keepalive_max   the longest gap, and max_over_steps that gap over the
//                   longest time that any eleven consecutive steps took
//                   (blocking steps included).
// Goal: keepalive_steps about 11 (about every 1.1 s) and max_over_steps
// about 1: no gap longer than the blocking steps within one keep-alive
// period make it. The loop discovery ends with a sleep of 100 ms of its own,
// which counts as a step here, so the ratio may pass 1 by up to one step in
// eleven (1.1).

#include "oxAPI.h"

#include "modules/multi-device-sync/mds_strategies.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_mds.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvex::simserver::SimMds;

std::mutex gMutex;
std::vector<Clock::time_point> gSteps;

void recordingSleep(int64_t ms) {
  if (ms == 100) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSteps.push_back(Clock::now());
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<double> gaps(const std::vector<Clock::time_point>& times) {
  std::vector<double> out;
  for (std::size_t i = 1; i < times.size(); ++i) out.push_back(seconds(times[i] - times[i - 1]));
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The largest sum of `count` consecutive values.
double longestRun(const std::vector<double>& values, std::size_t count) {
  double best = 0.0;
  for (std::size_t i = 0; i + count <= values.size(); ++i) {
    double sum = 0.0;
    for (std::size_t k = i; k < i + count; ++k) sum += values[k];
    best = std::max(best, sum);
  }
  return best;
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

void BM_KeepAliveWhileHeld(benchmark::State& state) {
  auto mds = std::make_shared<SimMds>();
  orvex::simserver::SimServerOptions options;
  options.tree = orvex::simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  for (const char* device : {"dev1", "dev2", "dev3"}) {
    orvex::simserver::addMdsDevice(options.tree, device, "PXAWG8", 1.0 / 2.4e9, 100);
  }
  orvex::simserver::addMdsGroup(options.tree, 0, "", 0);
  mds->cable("dev1", "dev2");
  mds->cable("dev2", "dev3");
  mds->cable("dev3", "dev1");
  options.mds = mds;
  orvex::simserver::SimServer server(std::move(options));
  orvex::mds::setSleepFunction(recordingSleep);

  for (auto _ : state) {
    OXConnectionHandle handle = nullptr;
    uint64_t module = 0;
    oxAPIInit(&handle);
    oxAPIConnect(handle, "127.0.0.1", server.port());
    oxAPIModCreate(handle, &module, "multiDeviceSyncModule");
    oxAPIModSetIntegerData(handle, module, "/group", 0);
    oxAPIModSetString(handle, module, "/devices", "dev1,dev2,dev3");
    oxAPIModExecute(handle, module);
    oxAPIModSetIntegerData(handle, module, "/start", 1);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int64_t status = 0;
    while (status != 2 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      oxAPIModGetInteger(handle, module, "/status", &status);
    }
    std::this_thread::sleep_for(std::chrono::seconds(6));
    oxAPIModSetIntegerData(handle, module, "/start", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    oxAPIModClear(handle, module);
    oxAPIDestroy(handle);
    if (status != 2) state.SkipWithError("the group was not synchronised");
  }
  orvex::mds::setSleepFunction({});

  std::vector<Clock::time_point> steps;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    steps = gSteps;
  }
  const std::vector<double> stepGaps = gaps(steps);
  const std::vector<double> keepAliveGaps = gaps(mds->keepAlives(0));
  const double step = median(stepGaps);
  const double longestBlock = largest(stepGaps);
  const double keepAlive = median(keepAliveGaps);
  const double keepAliveMax = largest(keepAliveGaps);
  state.counters["step"] = step;
  state.counters["longest_block"] = longestBlock;
  state.counters["keepalive_gap"] = keepAlive;
  state.counters["keepalive_steps"] = step > 0 ? keepAlive / step : 0.0;
  state.counters["keepalive_max"] = keepAliveMax;
  const double longestPeriod = longestRun(stepGaps, 11);
  state.counters["max_over_steps"] = longestPeriod > 0 ? keepAliveMax / longestPeriod : 0.0;
}

BENCHMARK(BM_KeepAliveWhileHeld)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
