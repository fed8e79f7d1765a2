// The precompensation advisor's costs:
//   ApplyFilters/<samples>   the work of one recomputation of the results
//                    with every stage enabled (8 exponentials, high-pass,
//                    bounce, 40 FIR coefficients): both chains and the two
//                    stored waves, on a step of 1500 samples (the default
//                    wave; goal under 10 ms, since parameter callbacks run
//                    it while clients wait) and of 10^7 samples.
//   DescriptorUpdate   one update of an AWG core's waveform descriptors that
//                    the module turns into a load of a 10^5-sample
//                    waveform, through the module functions against the
//                    simulated server in this process; the CPU time of
//                    the process while it waits idle (the module's
//                    polling, this benchmark's reads of the length) is
//                    measured first and taken off.
// Counters: "ms" per iteration; "ratio" the time divided by that of the
// baseline measured in the same run: for ApplyFilters a plain direct-form
// loop of the same coefficients (every backward pair, run twice, once for
// each chain) over the same samples; for DescriptorUpdate the CPU time of
// the process per update divided by that of a plain read of the same
// waveform node (a session's get, as the module's load reads it). "peakMB" is the process's peak resident
// size after the 10^7 case, "waveMB" the size of one signal of that wave.

#include "oxAPI.h"

#include "api/common/node_path.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "modules/precompensation-advisor/precomp_waves.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvex::precomp;
using Clock = std::chrono::steady_clock;

constexpr double kFs = 2.4e9;

FilterSettings everyStage() {
  FilterSettings s;
  for (std::size_t i = 0; i < kExponentialStages; ++i) {
    s.exponentials[i] = {true, 1e-8 * double(i + 1), 0.05 * double(i + 1) - 0.2};
  }
  s.highpassEnabled = true;
  s.highpassTimeConstant = 1e-6;
  s.bounceEnabled = true;
  s.bounceDelay = 5e-9;
  s.bounceAmplitude = 0.1;
  s.firEnabled = true;
  s.firCoefficients.assign(kFirCoefficientCount, 0.0);
  s.firCoefficients[0] = 0.9;
  s.firCoefficients[1] = 0.1;
  return s;
}

// Direct form I over every backward pair, without normalisation checks.
void plainDirectForm(const std::vector<FilterCoefficients>& pairs, std::vector<double>& x) {
  std::vector<double> in;
  for (const FilterCoefficients& p : pairs) {
    const std::vector<double>& b = p.numerator;
    const std::vector<double>& a = p.denominator;
    const double a0 = a[0];
    in = x;
    for (std::size_t n = 0; n < x.size(); ++n) {
      double acc = 0.0;
      for (std::size_t k = 0; k < b.size() && k <= n; ++k) acc += b[k] * in[n - k];
      for (std::size_t k = 1; k < a.size() && k <= n; ++k) acc -= a[k] * x[n - k];
      x[n] = acc / a0;
    }
  }
}

std::vector<FilterCoefficients> backwardPairs(const FilterSettings& s) {
  std::vector<FilterCoefficients> pairs;
  for (const ExponentialStage& e : s.exponentials)
    pairs.push_back(exponentialFilter(e.timeConstant, e.amplitude, kFs));
  pairs.push_back(highpassFilter(s.highpassTimeConstant, kFs));
  pairs.push_back(bounceFilter(s.bounceDelay, s.bounceAmplitude, kFs));
  FilterCoefficients fir = firFilter(s.firCoefficients);
  pairs.push_back({fir.numerator, fir.denominator});
  return pairs;
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void ApplyFilters(benchmark::State& state) {
  const auto n = state.range(0);
  const TimeWave step = stepWave(n, kFs);
  const FilterSettings settings = everyStage();
  const std::vector<FilterCoefficients> pairs = backwardPairs(settings);

  const auto baselineStart = Clock::now();
  for (int chain = 0; chain < 2; ++chain) {
    std::vector<double> x = step.x;
    plainDirectForm(pairs, x);
    benchmark::DoNotOptimize(x.data());
  }
  const double baseline = std::chrono::duration<double>(Clock::now() - baselineStart).count();

  double total = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::vector<double> zeros(step.grid.size(), 0.0);
    orvex::CoreAdvisorWave forward(1, 0, step.grid, forwardChain(step.x, settings), zeros);
    orvex::CoreAdvisorWave backward(1, 0, step.grid, backwardChain(step.x, settings), zeros);
    benchmark::DoNotOptimize(&forward);
    benchmark::DoNotOptimize(&backward);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double each = total / double(state.iterations());
  state.counters["ms"] = each * 1e3;
  state.counters["ratio"] = each / baseline;
  if (n >= 10000000) {
    state.counters["peakMB"] = peakMegabytes();
    state.counters["waveMB"] = double(n) * sizeof(double) / 1e6;
  }
}
BENCHMARK(ApplyFilters)->Arg(1500)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyFilters)->Arg(10000000)->Iterations(2)->Unit(benchmark::kMillisecond);

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::string oneWave(const char* channels) {
  return std::string(R"({"waveforms":[{"channels":")") + channels +
         R"(","length":"100000","marker_bits":"0"}]})";
}

void DescriptorUpdate(benchmark::State& state) {
  constexpr std::size_t kWords = 100000;
  orvex::simserver::SimServerOptions options;
  orvex::simserver::addAwgInstrument(options.tree, "dev8000",
                                     orvex::simserver::awgInstrumentPreset("PXAWG8"));
  orvex::simserver::setAwgWaveDescriptors(options.tree, "dev8000", 0, oneWave("1"));
  orvex::simserver::setAwgWave(options.tree, "dev8000", 0, 0, std::vector<int16_t>(kWords, 1000));
  orvex::simserver::SimServer server(options);
  OXConnectionHandle handle = nullptr;
  oxAPIInit(&handle);
  if (oxAPIConnect(handle, "127.0.0.1", server.port()) != OX_SUCCESS) {
    state.SkipWithError("no connection");
    return;
  }
  uint64_t module = 0;
  oxAPIModCreate(handle, &module, "precompensationAdvisor");
  oxAPIModSetIntegerData(handle, module, "/wave/input/source", 2);
  oxAPIModSetString(handle, module, "/device", "dev8000");
  const auto length = [&] {
    int64_t value = 0;
    oxAPIModGetInteger(handle, module, "/wave/input/length", &value);
    return value;
  };
  const auto waitForLength = [&](int64_t wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (length() != wanted && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return length() == wanted;
  };
  if (!waitForLength(kWords)) {
    state.SkipWithError("the first waveform did not load");
    return;
  }

  // Baseline: plain reads of the waveform node, as the module's load does
  // it, by a session of this benchmark.
  orvex::MainClientConnectionFactory factory;
  orvex::ClientSession reader{"127.0.0.1", server.port(),
                              factory.makeClientConnection(orvex::ServerKind::automatic), OX_API_LEVEL_6};
  reader.connect();
  constexpr int kReads = 20;
  const double baselineStart = processCpuSeconds();
  for (int i = 0; i < kReads; ++i) {
    auto nodes = reader.get(orvex::NodePaths("/dev8000/awgs/0/waveform/waves/0"), 1);
    benchmark::DoNotOptimize(nodes.data());
  }
  const double baseline = (processCpuSeconds() - baselineStart) / kReads;

  // What waiting costs without an update: the module's idle polling and
  // this loop's reads of the length, per second.
  const auto idleStart = Clock::now();
  const double idleCpuStart = processCpuSeconds();
  while (Clock::now() - idleStart < std::chrono::seconds(2)) {
    benchmark::DoNotOptimize(length());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double idlePerSecond =
      (processCpuSeconds() - idleCpuStart) / std::chrono::duration<double>(Clock::now() - idleStart).count();

  double cpu = 0.0;
  bool two = false;
  for (auto _ : state) {
    two = !two;
    const std::string json = oneWave(two ? "2" : "1");
    const auto wallStart = Clock::now();
    const double start = processCpuSeconds();
    oxAPISetVector(handle, "/dev8000/awgs/0/waveform/descriptors", json.data(), OX_VECTOR_ELEMENT_ASCIIZ,
                   json.size());
    if (!waitForLength(two ? int64_t(kWords / 2) : int64_t(kWords))) {
      state.SkipWithError("an update was not loaded");
      break;
    }
    cpu += processCpuSeconds() - start -
           idlePerSecond * std::chrono::duration<double>(Clock::now() - wallStart).count();
  }
  state.counters["cpuMs"] = cpu / double(state.iterations()) * 1e3;
  state.counters["ratio"] = cpu / double(state.iterations()) / baseline;
  oxAPIModClear(handle, module);
  oxAPIDestroy(handle);
}
BENCHMARK(DescriptorUpdate)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
