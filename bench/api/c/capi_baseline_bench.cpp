// The exported interface's streaming beside the best plain reader of the
// same stream, each baseline measured in the same run (readRawStream: the
// kernel's receive autotuning on, 8 MiB per recv; see sim_stream_peer.hpp):
// - oxAPIPollDataEx of demodulator blocks from a stream peer that writes
//   ready-made frames of 1, 4 or 8 paths as fast as the socket takes them,
//   beside a plain recv of the same stream (client_vs_raw, goal >= 0.85).
//   On loopback the peer's writes cost more than a plain read (a write also
//   runs the receiving side's protocol work), so it sets the pace of both
//   when the client keeps up: the CPU time of the reading thread per byte
//   tells them apart (cpu_raw_vs_client = raw ns per byte / client ns per
//   byte, goal >= 1 / 1.2; 1 when the client reads as cheaply as recv
//   alone), and so does how often each went to sleep waiting per MB;
// - oxAPIPollDataEx of single small values of 1000 paths in turn from the
//   same kind of peer, beside a plain recv of the same stream (client_vs_raw,
//   goal >= 0.3): messages per second against the raw read's bytes per
//   second divided by the bytes per message; as above, the reading thread's
//   CPU time per message tells them apart under load (cpu_raw_vs_client).
// The round trips of get and set are in capi_round_trip_bench.cpp.

#include "oxAPI.h"

#include "connected_handle.hpp"

#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

// User-space CPU time of the calling thread: the library's own work, apart
// from the kernel's receive copy and the loopback's hand-over.
double threadUserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

// Times the calling thread went to sleep waiting (voluntary context switches).
double threadSleeps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Arg: paths streamed in turn, 4096 samples (256 KiB) per message.
void BM_StreamPeerPathsPollDataEx(benchmark::State& state) {
  constexpr auto kTime = std::chrono::milliseconds(1500);
  constexpr uint32_t kSamples = 4096;
  std::vector<std::string> paths;
  for (int64_t i = 0; i < state.range(0); ++i)
    paths.push_back("/dev8047/demods/" + std::to_string(i) + "/sample");
  const auto ring =
      std::make_shared<const simserver::StreamRing>(simserver::demodSampleRing(paths, kSamples, 16u << 20));
  const double bytesPerSample = static_cast<double>(ring->bytes.size()) / static_cast<double>(ring->samples);
  for (auto _ : state) {
    uint64_t samples = 0;
    double seconds = 0;
    double clientCpu = 0;
    double clientSleeps = 0;
    {
      simserver::StreamPeer peer(ring);
      CHandle h(peer.port());
      if (!h.ok) return state.SkipWithError("connect failed");
      std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
      // The peer streams every path of its ring after one subscription.
      if (oxAPISubscribe(h.handle, "/dev8047/demods/*/sample") != OX_SUCCESS) {
        return state.SkipWithError("subscribe failed");
      }
      const double cpuStart = threadCpuSeconds();
      const double sleepStart = threadSleeps();
      const auto start = Clock::now();
      while (Clock::now() - start < kTime) {
        if (oxAPIPollDataEx(h.handle, event.get(), 100) != OX_SUCCESS)
          return state.SkipWithError("poll failed");
        samples += event->count;
      }
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      clientCpu = threadCpuSeconds() - cpuStart;
      clientSleeps = threadSleeps() - sleepStart;
    }
    simserver::StreamPeer rawPeer(ring);
    const double rawCpuStart = threadCpuSeconds();
    const double rawSleepStart = threadSleeps();
    const auto raw = simserver::readRawStream(rawPeer.port(), paths.front(), kTime);
    const double rawCpu = threadCpuSeconds() - rawCpuStart;
    const double rawSleeps = threadSleeps() - rawSleepStart;
    state.counters["client_sleeps_per_MB"] =
        clientSleeps * 1e6 / (static_cast<double>(samples) * bytesPerSample);
    state.counters["raw_sleeps_per_MB"] = rawSleeps * 1e6 / static_cast<double>(raw.bytes);
    const double clientNsPerByte = clientCpu * 1e9 / (static_cast<double>(samples) * bytesPerSample);
    const double rawNsPerByte = rawCpu * 1e9 / static_cast<double>(raw.bytes);
    state.counters["client_cpu_ns_per_KB"] = clientNsPerByte * 1e3;
    state.counters["raw_cpu_ns_per_KB"] = rawNsPerByte * 1e3;
    state.counters["cpu_raw_vs_client"] = samples == 0 || raw.bytes == 0 ? 0 : rawNsPerByte / clientNsPerByte;
    const double clientBytes = static_cast<double>(samples) * bytesPerSample / seconds;
    const double rawBytes = raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / raw.seconds;
    state.counters["client_MB_per_s"] = clientBytes / 1e6;
    state.counters["raw_MB_per_s"] = rawBytes / 1e6;
    state.counters["client_vs_raw"] = rawBytes == 0 ? 0 : clientBytes / rawBytes;
  }
}
BENCHMARK(BM_StreamPeerPathsPollDataEx)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg: paths whose single values are streamed in turn.
void BM_SmallValuesPollDataEx(benchmark::State& state) {
  constexpr auto kTime = std::chrono::milliseconds(1500);
  const auto ring = std::make_shared<const simserver::StreamRing>(
      simserver::smallValueRing(static_cast<uint32_t>(state.range(0)), 16u << 20));
  const double bytesPerMessage =
      static_cast<double>(ring->bytes.size()) / static_cast<double>(ring->messages);
  for (auto _ : state) {
    uint64_t messages = 0;
    double seconds = 0;
    double clientCpu = 0;
    double clientUser = 0;
    {
      simserver::StreamPeer peer(ring);
      CHandle h(peer.port());
      if (!h.ok) return state.SkipWithError("connect failed");
      std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
      // The peer streams every path of its ring after one subscription.
      if (oxAPISubscribe(h.handle, "/dev8000/sigouts/*/amplitudes/0") != OX_SUCCESS) {
        return state.SkipWithError("subscribe failed");
      }
      const double cpuStart = threadCpuSeconds();
      const double userStart = threadUserSeconds();
      const auto start = Clock::now();
      // The clock costs as much as a small message: look at it every 16th poll.
      for (uint64_t polls = 0; polls % 16 != 0 || Clock::now() - start < kTime; ++polls) {
        if (oxAPIPollDataEx(h.handle, event.get(), 100) != OX_SUCCESS)
          return state.SkipWithError("poll failed");
        if (event->count != 0) ++messages;
      }
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      clientCpu = threadCpuSeconds() - cpuStart;
      clientUser = threadUserSeconds() - userStart;
    }
    simserver::StreamPeer rawPeer(ring);
    const double rawCpuStart = threadCpuSeconds();
    const auto raw = simserver::readRawStream(rawPeer.port(), "/dev8000/sigouts/0/amplitudes/0", kTime);
    const double rawCpu = threadCpuSeconds() - rawCpuStart;
    const double clientNsPerMessage = clientCpu * 1e9 / static_cast<double>(messages);
    const double rawNsPerMessage = rawCpu * 1e9 * bytesPerMessage / static_cast<double>(raw.bytes);
    state.counters["client_cpu_ns_per_msg"] = clientNsPerMessage;
    state.counters["client_user_ns_per_msg"] = clientUser * 1e9 / static_cast<double>(messages);
    state.counters["raw_cpu_ns_per_msg"] = rawNsPerMessage;
    state.counters["cpu_raw_vs_client"] =
        messages == 0 || raw.bytes == 0 ? 0 : rawNsPerMessage / clientNsPerMessage;
    const double clientBytes = static_cast<double>(messages) * bytesPerMessage / seconds;
    const double rawBytes = raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / raw.seconds;
    state.counters["client_msgs_per_s"] = static_cast<double>(messages) / seconds;
    state.counters["raw_msgs_per_s"] = rawBytes / bytesPerMessage;
    state.counters["client_vs_raw"] = rawBytes == 0 ? 0 : clientBytes / rawBytes;
  }
}
BENCHMARK(BM_SmallValuesPollDataEx)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
