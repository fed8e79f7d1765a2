// The binary-message connection against the simulated data server on
// loopback:
// - streaming: demodulator samples streamed as fast as the server can while
//   the client polls, against a plain socket reading the same stream for the
//   same time (client_vs_raw = client samples/s / raw samples/s), with the
//   client thread's CPU time per sample;
// - round trip of get and set, p50 and p99, waiting on the socket (arg 1) or
//   in 1 ms sleeps (arg 0);
// - a 16 MiB setVector upload, both ways of waiting;
// - an idle poller: polls of 100 ms with nothing subscribed, both ways of
//   waiting, the thread's CPU time per second of polling beside the poll's
//   wall time (wall_vs_timeout = wall time per poll / its time-out).
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvex::BinmsgConnection;
using orvex::BinmsgConnectionOptions;
using orvex::NodePath;
using orvex::SetValueMode;
using orvex::simserver::SimServer;
using orvex::simserver::SimServerOptions;

constexpr auto kStreamTime = 1500ms;
constexpr double kSampleBytes = 64;
const char* const kSamplePath = "/dev8000/demods/0/sample";

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

SimServerOptions flatOut() {
  SimServerOptions options;
  options.streamRate = 0;
  options.streamBatch = 4096;
  return options;
}

// Subscribes over a plain socket and counts the bytes that arrive.
double rawSamplesPerSecond() {
  SimServer server(flatOut());
  const auto raw = orvex::simserver::readRawStream(server.port(), kSamplePath, kStreamTime);
  return raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / kSampleBytes / raw.seconds;
}

void BM_StreamDemodSamples(benchmark::State& state) {
  for (auto _ : state) {
    double clientRate = 0;
    double cpuPerSample = 0;
    {
      SimServer server(flatOut());
      BinmsgConnection connection;
      connection.connect("127.0.0.1", server.port(), 6);
      connection.subscribe(NodePath(kSamplePath));
      auto event = std::make_unique<OXEvent>();
      uint64_t samples = 0;
      const double cpuStart = threadCpuSeconds();
      const auto start = Clock::now();
      while (Clock::now() - start < kStreamTime) {
        connection.poll(*event, 100ms);
        if (event->valueType == 3) samples += event->count;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      clientRate = static_cast<double>(samples) / seconds;
      cpuPerSample = samples == 0 ? 0 : (threadCpuSeconds() - cpuStart) / static_cast<double>(samples) * 1e9;
    }
    const double rawRate = rawSamplesPerSecond();
    state.counters["client_samples_per_s"] = clientRate;
    state.counters["client_MB_per_s"] = clientRate * kSampleBytes / 1e6;
    state.counters["client_cpu_ns_per_sample"] = cpuPerSample;
    state.counters["raw_samples_per_s"] = rawRate;
    state.counters["client_vs_raw"] = rawRate == 0 ? 0 : clientRate / rawRate;
  }
}
BENCHMARK(BM_StreamDemodSamples)->Iterations(1)->Unit(benchmark::kMillisecond);

BinmsgConnectionOptions waiting(int64_t onSocket) {
  BinmsgConnectionOptions options;
  options.waitOnSocket = onSocket != 0;
  return options;
}

void reportLatencies(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Times each call of `call` on a connected connection.
template <class Call>
void roundTrip(benchmark::State& state, Call call) {
  SimServer server;
  BinmsgConnection connection(waiting(state.range(0)));
  connection.connect("127.0.0.1", server.port(), 6);
  const NodePath path("/dev8000/oscs/0/freq");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    call(connection, path);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportLatencies(state, micros);
}

void BM_GetRoundTrip(benchmark::State& state) {
  roundTrip(state,
            [](BinmsgConnection& c, const NodePath& p) { benchmark::DoNotOptimize(c.getDoubleData(p)); });
}
BENCHMARK(BM_GetRoundTrip)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_SetRoundTrip(benchmark::State& state) {
  double value = 1.0;
  roundTrip(state, [&value](BinmsgConnection& c, const NodePath& p) {
    benchmark::DoNotOptimize(c.setDoubleData(p, value += 1.0, SetValueMode::Plain));
  });
}
BENCHMARK(BM_SetRoundTrip)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_SetVector16MiB(benchmark::State& state) {
  SimServer server;
  BinmsgConnection connection(waiting(state.range(0)));
  connection.connect("127.0.0.1", server.port(), 6);
  const std::vector<double> values(16u << 17, 0.5);  // 16 MiB of doubles
  for (auto _ : state) {
    connection.setVector(NodePath("/dev8000/awgs/0/waveform/waves/0"), values.data(),
                         OX_VECTOR_ELEMENT_DOUBLE, values.size(), SetValueMode::Plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values.size() * 8));
}
BENCHMARK(BM_SetVector16MiB)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdlePoll(benchmark::State& state) {
  constexpr auto kTimeout = 100ms;
  SimServer server;
  BinmsgConnection connection(waiting(state.range(0)));
  connection.connect("127.0.0.1", server.port(), 6);
  auto event = std::make_unique<OXEvent>();
  const double cpuStart = threadCpuSeconds();
  const auto start = Clock::now();
  for (auto _ : state) connection.poll(*event, kTimeout);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double perPoll = seconds / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_s"] = (threadCpuSeconds() - cpuStart) / seconds * 1e3;
  state.counters["wall_ms_per_poll"] = perPoll * 1e3;
  state.counters["wall_vs_timeout"] = perPoll / std::chrono::duration<double>(kTimeout).count();
}
BENCHMARK(BM_IdlePoll)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
