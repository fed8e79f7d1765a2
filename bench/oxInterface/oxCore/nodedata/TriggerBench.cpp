// What a software trigger costs per sample, beside what polling a sample
// costs, measured in the same run:
//   poll baseline   a client polling the demodulator sample blocks of a
//                   simulated data server that streams at the wire's limit
//                   (4096 samples per message): ns per polled sample;
//   trigger/<value type>/<trigger type>/<bandwidth Hz>
//                   the trigger a module selects for that value type and
//                   trigger type, fed events of 4096 samples (scope waves:
//                   4096 samples per wave) with a crossing every 100 samples;
//                   bandwidth 0 runs without the low-pass.
//   ns_per_sample, poll_ns_per_sample and poll_vs_trigger = poll / trigger
//   time per sample (goal >= 10: a trigger never limits a module).

#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "oxInterface/oxCore/nodedata/TriggerSelection.hpp"
#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kSamples = 4096;
constexpr uint64_t kSpacing = 1000;  // ticks between samples
constexpr double kTimeBase = 1.0 / 60e6;
constexpr std::size_t kEvents = 16;

// ns per demodulator sample polled from a stream that outruns the client.
double pollNsPerSample() {
  static const double figure = [] {
    const char* const path = "/dev8000/demods/0/sample";
    const auto ring =
        std::make_shared<const simserver::StreamRing>(simserver::demodSampleRing(path, kSamples, 16u << 20));
    simserver::StreamPeer peer(ring);
    BinmsgConnection connection;
    connection.connect("127.0.0.1", peer.port(), 6);
    connection.subscribe(NodePath(path));
    auto event = std::make_unique<OXEvent>();
    const auto warm = Clock::now();
    while (Clock::now() - warm < 200ms) connection.poll(*event, 100ms);
    uint64_t samples = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < 1500ms) {
      connection.poll(*event, 100ms);
      if (event->valueType != 0) samples += event->count;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return samples == 0 ? 0.0 : ns / static_cast<double>(samples);
  }();
  return figure;
}

// A sine with a period of 100 samples, as the value of every sample kind.
double signal(uint64_t i) { return std::sin(2 * M_PI * static_cast<double>(i % 100) / 100.0); }

template <class V>
void put(OXEvent& e, std::size_t at, V v) {
  std::memcpy(e.data + at, &v, sizeof v);
}

// Consecutive events of one value type; time stamps run on across them.
std::vector<std::unique_ptr<OXEvent>> makeEvents(uint32_t valueType) {
  std::vector<std::unique_ptr<OXEvent>> events;
  uint64_t i = 0;
  for (std::size_t n = 0; n < kEvents; ++n) {
    auto e = std::make_unique<OXEvent>();
    e->valueType = valueType;
    e->count = kSamples;
    for (uint32_t k = 0; k < kSamples; ++k, ++i) {
      const uint64_t t = 1000000 + i * kSpacing;
      const double v = signal(i);
      const auto bits = static_cast<uint32_t>(v > 0 ? 5 : 0);
      switch (valueType) {
        case OX_VALUE_TYPE_DOUBLE:
          put(*e, k * 16, t);
          put(*e, k * 16 + 8, v);
          break;
        case OX_VALUE_TYPE_DEMOD_SAMPLE:
          put(*e, k * 64, t);
          put(*e, k * 64 + 8, v);
          put(*e, k * 64 + 16, 0.0);
          put(*e, k * 64 + 40, bits);
          put(*e, k * 64 + 44, bits);
          break;
        case OX_VALUE_TYPE_AUXIN_SAMPLE:
          put(*e, k * 24, t);
          put(*e, k * 24 + 8, v);
          break;
        case OX_VALUE_TYPE_DIO_SAMPLE:
          put(*e, k * 16, t);
          put(*e, k * 16 + 8, bits);
          break;
        case OX_VALUE_TYPE_COUNTER_SAMPLE:
          put(*e, k * 16, t);
          put(*e, k * 16 + 8, static_cast<int32_t>(i / 50));
          put(*e, k * 16 + 12, bits);
          break;
        case OX_VALUE_TYPE_IMPEDANCE_SAMPLE:
          put(*e, k * 80, t);
          put(*e, k * 80 + 8, v);
          break;
        case 47:
          put(*e, k * 40, t);
          put(*e, k * 40 + 16, bits);
          break;
        default:
          break;
      }
    }
    if (valueType == 36) {
      // One wave of float samples per event.
      e->count = 1;
      put(*e, 16, kSpacing * kTimeBase);
      put(*e, 24, uint8_t{1});
      put(*e, 83, uint8_t{2});
      put(*e, 84, kSamples);
      for (uint32_t k = 0; k < kSamples; ++k) put(*e, 376 + k * 4, static_cast<float>(signal(k)));
    }
    events.push_back(std::move(e));
  }
  return events;
}

void BM_Trigger(benchmark::State& state) {
  const auto valueType = static_cast<uint32_t>(state.range(0));
  TriggerSettings settings(0);
  settings.type = static_cast<uint64_t>(state.range(1));
  settings.bandwidth = static_cast<double>(state.range(2));
  settings.source = valueType == OX_VALUE_TYPE_AUXIN_SAMPLE ? 6 : 0;
  settings.holdoffTime = 0;
  settings.auxFlag = true;
  settings.eventCountMode = 2;
  settings.hwTrigSource = 4;
  settings.bits = 5;
  settings.bitmask = 7;
  settings.pulseMax = 1;
  settings.edge = 3;
  const auto events = makeEvents(valueType);
  const auto trigger = makeTrigger(valueType, TriggerHost::dataAcquisition, settings, kTimeBase);
  std::deque<TriggerEvent> queue;
  oxDataChunk<CoreDouble> points;
  std::size_t n = 0;
  uint64_t fired = 0;
  // Values without time stamps of their own take the event's.
  uint64_t eventTick = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    trigger->process(*events[n], queue, 0, eventTick += kSpacing);
    n = (n + 1) % kEvents;
    fired += queue.size();
    queue.clear();
    trigger->drainEvents(points);
    points.data.clear();
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const double samples = static_cast<double>(state.iterations()) * kSamples;
  const double perSample = ns / samples;
  const double poll = pollNsPerSample();
  state.counters["fired_per_1000"] = 1000.0 * static_cast<double>(fired) / samples;
  state.counters["ns_per_sample"] = perSample;
  state.counters["poll_ns_per_sample"] = poll;
  state.counters["poll_vs_trigger"] = perSample == 0 ? 0 : poll / perSample;
}

// value type, trigger type, bandwidth
BENCHMARK(BM_Trigger)
    ->ArgNames({"vt", "type", "bw"})
    ->Args({3, 1, 0})
    ->Args({3, 1, 100})
    ->Args({3, 3, 0})
    ->Args({3, 3, 100})
    ->Args({3, 4, 100})
    ->Args({3, 7, 100})
    ->Args({3, 2, 0})
    ->Args({3, 6, 0})
    ->Args({5, 1, 0})
    ->Args({5, 1, 100})
    ->Args({68, 1, 0})
    ->Args({68, 1, 100})
    ->Args({32, 1, 0})
    ->Args({32, 1, 100})
    ->Args({32, 5, 0})
    ->Args({6, 2, 0})
    ->Args({46, 8, 0})
    ->Args({46, 6, 0})
    ->Args({47, 6, 0})
    ->Args({36, 1, 0});

}  // namespace
}  // namespace orvex
