// Polling at the wire's limit: a stream peer writes ready-made frames as fast
// as the socket takes them, so the client sets the pace; a plain socket
// reading the same stream from an identical peer for the same time is the
// baseline (client_vs_raw = client bytes/s / raw bytes/s).
// - demodulator sample blocks (arg: samples per message): samples/s, MB/s;
// - single small values of many paths: messages/s;
// both with the operator-new calls per poll of the polling thread once the
// stream runs (allocs_per_poll, goal 0);
// - a consumer slower than the stream: growth of the resident set while it
//   polls (rss_growth_MB), bounded by the session's receive pipeline;
// - the plain reader itself, which every streaming benchmark takes as its
//   baseline, at read sizes of 256 KiB to 8 MiB per recv with the kernel's
//   receive autotuning on, and as the benchmarks read before (SO_RCVBUF of
//   1 MiB, which turns autotuning off, and 1 MiB reads), each in turns with
//   the default reader: MB/s and the reading thread's CPU time per KB
//   (vs_default = MB/s / MB/s of the default reader, cpu_default_vs_this =
//   the default's CPU per byte / this one's; above 1 this reader is the
//   better). The default of readRawStream is the size that came out best.
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace {

// Counts operator-new calls of the thread that switched counting on.
thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;

}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
  if (tCounting) ++tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using orvex::BinmsgConnection;
using orvex::NodePath;
using orvex::simserver::StreamPeer;
using orvex::simserver::StreamRing;

constexpr auto kStreamTime = 1500ms;
constexpr auto kWarmUp = 200ms;
constexpr std::size_t kRingBytes = 16u << 20;
const char* const kSamplePath = "/dev8000/demods/0/sample";

struct PollFigures {
  uint64_t values = 0;
  uint64_t messages = 0;
  uint64_t polls = 0;
  uint64_t allocations = 0;
  double seconds = 0;
};

// Subscribes and polls for kStreamTime after a warm-up; allocations are
// counted after the warm-up only.
template <class Consume>
PollFigures pollPeer(const std::shared_ptr<const StreamRing>& ring, Consume consume) {
  StreamPeer peer(ring);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port(), 6);
  connection.subscribe(NodePath(kSamplePath));
  auto event = std::make_unique<OXEvent>();
  const auto warm = Clock::now();
  while (Clock::now() - warm < kWarmUp) connection.poll(*event, 100ms);
  PollFigures figures;
  tAllocations = 0;
  tCounting = true;
  const auto start = Clock::now();
  // The clock costs as much as a small message: look at it every 16th poll.
  while ((figures.polls % 16 != 0 || Clock::now() - start < kStreamTime)) {
    connection.poll(*event, 100ms);
    ++figures.polls;
    if (event->valueType != 0) {
      ++figures.messages;
      figures.values += event->count;
    }
    consume(*event);
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  tCounting = false;
  figures.allocations = tAllocations;
  return figures;
}

double rawBytesPerSecond(const std::shared_ptr<const StreamRing>& ring) {
  StreamPeer peer(ring);
  const auto raw = orvex::simserver::readRawStream(peer.port(), kSamplePath, kStreamTime);
  return raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / raw.seconds;
}

void report(benchmark::State& state, const StreamRing& ring, const PollFigures& client, double rawBytes) {
  const double bytesPerMessage = static_cast<double>(ring.bytes.size()) / static_cast<double>(ring.messages);
  const double clientBytes = static_cast<double>(client.messages) * bytesPerMessage / client.seconds;
  state.counters["client_values_per_s"] = static_cast<double>(client.values) / client.seconds;
  state.counters["client_msgs_per_s"] = static_cast<double>(client.messages) / client.seconds;
  state.counters["client_MB_per_s"] = clientBytes / 1e6;
  state.counters["raw_MB_per_s"] = rawBytes / 1e6;
  state.counters["raw_msgs_per_s"] = rawBytes / bytesPerMessage;
  state.counters["client_vs_raw"] = rawBytes == 0 ? 0 : clientBytes / rawBytes;
  state.counters["allocs_per_poll"] =
      client.polls == 0 ? 0 : static_cast<double>(client.allocations) / static_cast<double>(client.polls);
}

void BM_PollDemodBlocks(benchmark::State& state) {
  const auto ring = std::make_shared<const StreamRing>(
      orvex::simserver::demodSampleRing(kSamplePath, static_cast<uint32_t>(state.range(0)), kRingBytes));
  for (auto _ : state) {
    const PollFigures client = pollPeer(ring, [](const OXEvent& e) { benchmark::DoNotOptimize(e.data[0]); });
    report(state, *ring, client, rawBytesPerSecond(ring));
  }
}
BENCHMARK(BM_PollDemodBlocks)->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PollSmallValues(benchmark::State& state) {
  const auto ring = std::make_shared<const StreamRing>(
      orvex::simserver::smallValueRing(static_cast<uint32_t>(state.range(0)), kRingBytes));
  for (auto _ : state) {
    const PollFigures client = pollPeer(ring, [](const OXEvent& e) { benchmark::DoNotOptimize(e.data[0]); });
    report(state, *ring, client, rawBytesPerSecond(ring));
  }
}
BENCHMARK(BM_PollSmallValues)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes, seconds and CPU seconds of the reading thread, summed over reads.
struct RawReads {
  double bytes = 0;
  double seconds = 0;
  double cpuSeconds = 0;

  void add(const std::shared_ptr<const StreamRing>& ring, const orvex::simserver::RawReadOptions& options,
           std::chrono::milliseconds duration) {
    StreamPeer peer(ring);
    const double cpuStart = threadCpuSeconds();
    const auto raw = orvex::simserver::readRawStream(peer.port(), kSamplePath, duration, options);
    cpuSeconds += threadCpuSeconds() - cpuStart;
    bytes += static_cast<double>(raw.bytes);
    seconds += raw.seconds;
  }
  double bytesPerSecond() const { return seconds == 0 ? 0 : bytes / seconds; }
  double cpuNsPerKB() const { return bytes == 0 ? 0 : cpuSeconds * 1e12 / bytes; }
};

// Arg: KiB per recv; 0 is the earlier reader (SO_RCVBUF of 1 MiB, 1 MiB
// reads). Short reads of this reader and of the default one alternate, so
// that a change of load hits both alike.
void BM_RawReadSize(benchmark::State& state) {
  constexpr int kTurns = 10;
  constexpr auto kTurn = std::chrono::milliseconds(300);
  const auto ring =
      std::make_shared<const StreamRing>(orvex::simserver::demodSampleRing(kSamplePath, 4096, kRingBytes));
  orvex::simserver::RawReadOptions options;
  if (state.range(0) == 0) {
    options.readBytes = 1u << 20;
    options.receiveBuffer = 1 << 20;
  } else {
    options.readBytes = static_cast<std::size_t>(state.range(0)) << 10;
  }
  for (auto _ : state) {
    RawReads read;
    RawReads reference;
    for (int turn = 0; turn < kTurns; ++turn) {
      read.add(ring, options, kTurn);
      reference.add(ring, orvex::simserver::RawReadOptions{}, kTurn);
    }
    state.counters["raw_MB_per_s"] = read.bytesPerSecond() / 1e6;
    state.counters["raw_cpu_ns_per_KB"] = read.cpuNsPerKB();
    state.counters["default_MB_per_s"] = reference.bytesPerSecond() / 1e6;
    state.counters["default_cpu_ns_per_KB"] = reference.cpuNsPerKB();
    state.counters["vs_default"] =
        reference.bytesPerSecond() == 0 ? 0 : read.bytesPerSecond() / reference.bytesPerSecond();
    state.counters["cpu_default_vs_this"] =
        read.cpuNsPerKB() == 0 ? 0 : reference.cpuNsPerKB() / read.cpuNsPerKB();
  }
}
BENCHMARK(BM_RawReadSize)
    ->Arg(0)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(8192)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

uint64_t residentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<uint64_t>(resident) * 4096u;
}

// The consumer spends 1 ms on every event of 4096 samples (256 KiB): about
// 260 MB/s, a fraction of what the stream delivers.
void BM_PollSlowConsumer(benchmark::State& state) {
  const auto ring =
      std::make_shared<const StreamRing>(orvex::simserver::demodSampleRing(kSamplePath, 4096, kRingBytes));
  for (auto _ : state) {
    // Earlier benchmarks leave freed memory resident, where the session
    // would grow unseen: hand it back first.
    malloc_trim(0);
    const uint64_t before = residentBytes();
    uint64_t peak = before;
    uint64_t polls = 0;
    const PollFigures client = pollPeer(ring, [&](const OXEvent&) {
      const auto until = Clock::now() + 1ms;
      while (Clock::now() < until) {
      }
      if (++polls % 4 == 0) peak = std::max(peak, residentBytes());
    });
    state.counters["rss_growth_MB"] = static_cast<double>(peak - before) / 1e6;
    state.counters["client_MB_per_s"] = static_cast<double>(client.values) * 64 / client.seconds / 1e6;
  }
}
BENCHMARK(BM_PollSlowConsumer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
