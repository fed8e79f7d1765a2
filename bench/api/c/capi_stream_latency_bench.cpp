// The delay of one streamed value through oxAPIPollDataEx beside a plain
// poll+recv reader of the same bytes, both reading at the same time from
// identical peers (simserver::StampPeer) that write one demodulator sample
// per message at a fixed rate (the argument, samples per second), each
// stamped with its send time:
//   lib_p50_us, raw_p50_us, lib_p99_us, raw_p99_us  delay from the stamp to
//       the poll (or recv) that handed the sample over;
//   p50_over_raw_us = lib_p50_us - raw_p50_us (goal <= 50);
//   p99_ratio = lib_p99_us / raw_p99_us (goal <= 2);
//   lib_cpu_us_per_sample, raw_cpu_us_per_sample: CPU time of each reading
//       thread per sample, and cpu_ratio = lib / raw.
// At 1 sample/s the p99 is the largest of few samples.
// Run: build/dev/bench/bench_api_c --benchmark_filter=BM_StreamSampleLatency

#include "oxAPI.h"

#include "connected_handle.hpp"

#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace orvex {
namespace {

const char* const kPath = "/dev8047/demods/0/sample";

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

struct LibraryRead {
  std::vector<double> delays;
  double cpuSeconds = 0;
  bool ok = false;
};

LibraryRead readThroughLibrary(uint16_t port, uint32_t samples, std::chrono::milliseconds limit) {
  LibraryRead read;
  CHandle h(port);
  if (!h.ok) return read;
  std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
  if (oxAPISubscribe(h.handle, kPath) != OX_SUCCESS) return read;
  read.delays.reserve(samples);
  const double cpuStart = threadCpuSeconds();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (read.delays.size() < samples && std::chrono::steady_clock::now() < deadline) {
    if (oxAPIPollDataEx(h.handle, event.get(), 100) != OX_SUCCESS) return read;
    if (event->count == 0) continue;
    const uint64_t now = simserver::steadyStamp();
    const auto* sample = reinterpret_cast<const OXDemodSample*>(event->data);
    for (uint32_t k = 0; k < event->count; ++k)
      read.delays.push_back(static_cast<double>(now - sample[k].timeStamp));
  }
  read.cpuSeconds = threadCpuSeconds() - cpuStart;
  read.ok = read.delays.size() == samples;
  return read;
}

void BM_StreamSampleLatency(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  // About 8 s at 1/s, 2 s and more above.
  const auto samples = static_cast<uint32_t>(std::clamp(rate * 2, 8.0, 20000.0));
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
  const auto limit =
      std::chrono::milliseconds(static_cast<int64_t>(1e3 * samples / rate)) + std::chrono::seconds(10);
  for (auto _ : state) {
    simserver::StampPeer libraryPeer(kPath, period, samples);
    simserver::StampPeer rawPeer(kPath, period, samples);
    simserver::StampedRead raw;
    std::thread plain([&] { raw = simserver::readStampedStream(rawPeer.port(), kPath, samples, limit); });
    const LibraryRead library = readThroughLibrary(libraryPeer.port(), samples, limit);
    plain.join();
    if (!library.ok || raw.delays.size() != samples) return state.SkipWithError("samples missing");
    const double libP50 = percentile(library.delays, 0.5) / 1e3;
    const double rawP50 = percentile(raw.delays, 0.5) / 1e3;
    const double libP99 = percentile(library.delays, 0.99) / 1e3;
    const double rawP99 = percentile(raw.delays, 0.99) / 1e3;
    state.counters["lib_p50_us"] = libP50;
    state.counters["raw_p50_us"] = rawP50;
    state.counters["lib_p99_us"] = libP99;
    state.counters["raw_p99_us"] = rawP99;
    state.counters["p50_over_raw_us"] = libP50 - rawP50;
    state.counters["p99_ratio"] = rawP99 > 0 ? libP99 / rawP99 : 0;
    const double libCpu = library.cpuSeconds * 1e6 / samples;
    const double rawCpu = raw.cpuSeconds * 1e6 / samples;
    state.counters["lib_cpu_us_per_sample"] = libCpu;
    state.counters["raw_cpu_us_per_sample"] = rawCpu;
    state.counters["cpu_ratio"] = rawCpu > 0 ? libCpu / rawCpu : 0;
  }
}
BENCHMARK(BM_StreamSampleLatency)
    ->ArgName("per_s")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
