// The exported interface against the simulated data server on loopback,
// beside the same calls through a client session of its own: calls per
// second of oxAPIGetValueD and oxAPISetValueD, and samples per second of
// oxAPIPollDataEx while the server streams demodulator samples as fast as
// they are taken; and both polls against a stream peer that writes
// ready-made demodulator blocks as fast as the socket takes them, beside a
// plain socket reading the same stream (client_vs_raw).

#include "oxAPI.h"

#include "connected_handle.hpp"

#include "api/common/node_path.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace orvex {
namespace {

// Each interface benchmark and its session counterpart use the same path, so that a pair differs
// only in the route the call takes.
constexpr const char* kSetting = "/dev8047/oscs/0/freq";
// Besides the subscriptions, this path goes into the ready-made frames of demodRing and into the
// raw read, so all three must name the same node.
constexpr const char* kStream = "/dev8047/demods/0/sample";

// Every benchmark starts a server of its own, so no setting or subscription carries over from one
// to the next.
std::unique_ptr<simserver::SimServer> startServer() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  options.streamRate = 0;
  return std::make_unique<simserver::SimServer>(options);
}

// Returns a session that is already connected, so the connect stays outside the timed loops. The
// factory may be local because the session takes over the connection it made.
std::unique_ptr<ClientSession> directSession(uint16_t port) {
  MainClientConnectionFactory factory;
  auto session = std::make_unique<ClientSession>(
      "127.0.0.1", port, factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
  session->connect();
  return session;
}

void BM_LoopbackCApiGetValueD(benchmark::State& state) {
  auto server = startServer();
  // Declared after the server and so destroyed before it: the client goes away while its server
  // still runs. The other benchmarks here keep the same order.
  CHandle h(server->port());
  if (!h.ok) return state.SkipWithError("connect failed");
  double value = 0;
  for (auto _ : state) {
    if (oxAPIGetValueD(h.handle, kSetting, &value) != OX_SUCCESS) return state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackSessionGetDouble(benchmark::State& state) {
  auto server = startServer();
  auto session = directSession(server->port());
  // The path is built inside the loop on purpose: the interface receives plain text and has to
  // convert it on each call, so a path made once beforehand would favour the session.
  for (auto _ : state) benchmark::DoNotOptimize(session->getDouble(NodePath(kSetting)));
  state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackCApiSetValueD(benchmark::State& state) {
  auto server = startServer();
  CHandle h(server->port());
  if (!h.ok) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    // The value is the same as in BM_LoopbackSessionSetDouble, so both send equal requests.
    if (oxAPISetValueD(h.handle, kSetting, 1.0e6) != OX_SUCCESS) return state.SkipWithError("set failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackSessionSetDouble(benchmark::State& state) {
  auto server = startServer();
  auto session = directSession(server->port());
  for (auto _ : state) session->setDouble(NodePath(kSetting), 1.0e6);
  state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackCApiPollDataEx(benchmark::State& state) {
  auto server = startServer();
  CHandle h(server->port());
  if (!h.ok) return state.SkipWithError("connect failed");
  // Allocated once and reused by every poll, so the loop does not time the allocation.
  std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
  oxAPISubscribe(h.handle, kStream);
  uint64_t samples = 0;
  for (auto _ : state) {
    if (oxAPIPollDataEx(h.handle, event.get(), 100) != OX_SUCCESS) return state.SkipWithError("poll failed");
    samples += event->count;
  }
  oxAPIUnSubscribe(h.handle, kStream);
  // Items are samples and not polls, because one poll may deliver any number of them: 1000 polls
  // of 256 samples count as 256000 items.
  state.SetItemsProcessed(static_cast<int64_t>(samples));
}

void BM_LoopbackSessionPoll(benchmark::State& state) {
  auto server = startServer();
  auto session = directSession(server->port());
  auto event = std::make_unique<OXEvent>();
  session->subscribe(NodePath(kStream));
  uint64_t samples = 0;
  for (auto _ : state) {
    session->poll(*event, std::chrono::milliseconds(100));
    samples += event->count;
  }
  session->unsubscribe(NodePath(kStream));
  state.SetItemsProcessed(static_cast<int64_t>(samples));
}

// Polls the stream peer for a fixed time with `poll` (returns the samples of
// one event) and sets samples/s, MB/s and the ratio to a raw read.
template <class Poll>
void pollStreamPeer(benchmark::State& state, const std::shared_ptr<const simserver::StreamRing>& ring,
                    Poll poll) {
  using Clock = std::chrono::steady_clock;
  // The client and the raw read each get this long, so one call of pollStreamPeer takes about 3 s.
  constexpr auto kTime = std::chrono::milliseconds(1500);
  uint64_t samples = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kTime) samples += poll();
  // The time is measured again and not taken as kTime, since the last poll may overrun: one that
  // starts at 1499 ms and waits its full 100 ms ends near 1599 ms.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The raw read follows the client's loop and has a peer of its own on the same ring, so the two
  // readers get the same bytes without sharing the calling thread's time.
  simserver::StreamPeer rawPeer(ring);
  const auto raw = simserver::readRawStream(rawPeer.port(), kStream, kTime);
  // Taken from the whole ring, so a sample carries its share of the framing. Samples can then be
  // turned into stream bytes and compared with the raw read: 30 million samples at 65 bytes in 1.5
  // s are 1300 MB/s, and beside a raw 1500 MB/s client_vs_raw is 0.87.
  const double bytesPerSample = static_cast<double>(ring->bytes.size()) / static_cast<double>(ring->samples);
  const double clientBytes = static_cast<double>(samples) * bytesPerSample / seconds;
  // A raw read that took no time gives a rate of 0, and client_vs_raw then becomes 0 instead of a
  // division by zero.
  const double rawBytes = raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / raw.seconds;
  state.counters["client_samples_per_s"] = static_cast<double>(samples) / seconds;
  state.counters["client_MB_per_s"] = clientBytes / 1e6;
  state.counters["raw_MB_per_s"] = rawBytes / 1e6;
  state.counters["client_vs_raw"] = rawBytes == 0 ? 0 : clientBytes / rawBytes;
}

// The benchmark's argument is the number of samples per message. The ring is built once, before
// the loop, and shared as const, so the client's peer and the raw peer send from the same memory.
std::shared_ptr<const simserver::StreamRing> demodRing(benchmark::State& state) {
  return std::make_shared<const simserver::StreamRing>(
      simserver::demodSampleRing(kStream, static_cast<uint32_t>(state.range(0)), 16u << 20));
}

void BM_StreamPeerCApiPollDataEx(benchmark::State& state) {
  const auto ring = demodRing(state);
  for (auto _ : state) {
    simserver::StreamPeer peer(ring);
    CHandle h(peer.port());
    if (!h.ok) return state.SkipWithError("connect failed");
    std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
    if (oxAPISubscribe(h.handle, kStream) != OX_SUCCESS) return state.SkipWithError("subscribe failed");
    pollStreamPeer(state, ring, [&] {
      // A failed poll counts as no samples and the loop goes on to its time limit, so failures
      // show as a lower rate and not as an error.
      return oxAPIPollDataEx(h.handle, event.get(), 100) == OX_SUCCESS ? uint64_t{event->count} : 0;
    });
  }
}

void BM_StreamPeerSessionPoll(benchmark::State& state) {
  const auto ring = demodRing(state);
  for (auto _ : state) {
    simserver::StreamPeer peer(ring);
    auto session = directSession(peer.port());
    auto event = std::make_unique<OXEvent>();
    session->subscribe(NodePath(kStream));
    pollStreamPeer(state, ring, [&] {
      session->poll(*event, std::chrono::milliseconds(100));
      return uint64_t{event->count};
    });
  }
}

// One iteration is enough because pollStreamPeer runs for a fixed time itself. It also sets the
// counters anew at each call, so of several iterations only the last would be reported.
BENCHMARK(BM_StreamPeerCApiPollDataEx)->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPeerSessionPoll)->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
// Real time is needed for these rates: the calling thread sleeps while the server works, and its
// CPU time alone would leave that wait out and make the calls look faster.
BENCHMARK(BM_LoopbackCApiGetValueD)->UseRealTime();
BENCHMARK(BM_LoopbackSessionGetDouble)->UseRealTime();
BENCHMARK(BM_LoopbackCApiSetValueD)->UseRealTime();
BENCHMARK(BM_LoopbackSessionSetDouble)->UseRealTime();
BENCHMARK(BM_LoopbackCApiPollDataEx)->UseRealTime();
BENCHMARK(BM_LoopbackSessionPoll)->UseRealTime();

}  // namespace
}  // namespace orvex
