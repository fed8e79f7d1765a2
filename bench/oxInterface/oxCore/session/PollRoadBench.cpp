// Costs of the poll road against plain work on the same bytes, measured in
// the same run:
//   pollToNode         64 events of 4096 demodulator samples each, polled
//                      through a session into a node tree (poll buffer,
//                      event processor, missing-sample handler, conversion,
//                      append); baseline: the raw copy of the same events
//                      into an event record, their bytes appended to storage
//                      grown per round as a node's is; node_vs_copy = copy
//                      seconds / poll seconds (samples per second as a ratio).
//   trqDemodToSamples  256 TRQ demodulator vectors of 4096 samples, each
//                      unpacked into demodulator samples; baseline memcpy of
//                      each vector's bytes into storage allocated per vector;
//                      samples_vs_memcpy = memcpy seconds / unpack seconds;
//                      samples_vs_memcpy_out the same against a memcpy of as
//                      many bytes as the samples take (64 per sample, four
//                      times the vector's).
//   trqWaveform        2^20 complex points through TrqWaveformPreprocessor;
//                      baseline a plain rounding loop into int32 pairs;
//                      preprocessor_vs_loop = loop seconds / preprocessor
//                      seconds.
//   pathLookup         exact lookups among 10^5 paths of a PathIndexNode;
//                      ns_per_lookup.

#include "nodes/common/path_index_node.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/EventProcessors.hpp"
#include "oxInterface/oxCore/session/TrqWaveformPreprocessor.hpp"

#include "support/scripted_connection.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr uint32_t kSamplesPerEvent = 4096;
constexpr std::size_t kEvents = 64;

testing::ScriptedEvent demodEvent(uint64_t first) {
  testing::ScriptedEvent e{OX_VALUE_TYPE_DEMOD_SAMPLE, kSamplesPerEvent, "/dev1/demods/0/sample", {}};
  e.data.resize(std::size_t{kSamplesPerEvent} * sizeof(OXDemodSample));
  for (uint32_t i = 0; i < kSamplesPerEvent; ++i) {
    OXDemodSample s{};
    s.timeStamp = first + 100 * i;
    s.x = i;
    s.y = -static_cast<double>(i);
    std::memcpy(e.data.data() + i * sizeof s, &s, sizeof s);
  }
  return e;
}

void BM_PollToNode(benchmark::State& state) {
  auto script = std::make_shared<testing::Script>();
  script->doubles["/dev1/system/properties/timebase"] = 1e-6;
  ClientSession session("localhost", 8004, std::make_unique<testing::ScriptedConnection>(script),
                        OX_API_LEVEL_6);
  session.connect();
  std::vector<testing::ScriptedEvent> events;
  for (std::size_t k = 0; k < kEvents; ++k) events.push_back(demodEvent(1000 + k * kSamplesPerEvent * 100));
  auto record = std::make_unique<OXEvent>();
  double pollSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    script->events.assign(events.begin(), events.end());
    CoreNodeTree tree;
    auto start = Clock::now();
    for (std::size_t k = 0; k < kEvents; ++k) {
      PollToNodeTree poll(0, tree, 0, nullptr);
      session.execute(poll);
    }
    pollSeconds += secondsSince(start);
    benchmark::DoNotOptimize(tree.begin()->second.get());

    start = Clock::now();
    std::vector<uint8_t> stored;
    for (const auto& e : events) {
      e.fillInto(*record);
      stored.insert(stored.end(), record->data, record->data + e.data.size());
    }
    copySeconds += secondsSince(start);
    benchmark::DoNotOptimize(stored.data());
  }
  const double samples = double(kEvents) * kSamplesPerEvent * state.iterations();
  state.counters["samples_per_s"] = samples / pollSeconds;
  state.counters["copy_samples_per_s"] = samples / copySeconds;
  state.counters["node_vs_copy"] = copySeconds / pollSeconds;
}
BENCHMARK(BM_PollToNode)->Unit(benchmark::kMillisecond);

void BM_TrqDemodToSamples(benchmark::State& state) {
  constexpr std::size_t kSamples = 4096;
  constexpr std::size_t kVectors = 256;
  std::vector<std::vector<TrqDemodulatorVectorData>> vectors;
  for (std::size_t v = 0; v < kVectors; ++v) {
    std::vector<uint64_t> words(2 * kSamples);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = i * 7 + v;
    TrqDemodulatorVectorData vector;
    static_cast<CoreVectorData&>(vector) = CoreVectorData(words);
    vector.firstTimestamp = 1000 + v * kSamples * 8;
    vector.timestampDelta = 8;
    vector.scaling = 0.5;
    vectors.push_back({vector});
  }
  double unpackSeconds = 0;
  double copySeconds = 0;
  double copyOutSeconds = 0;
  const std::vector<uint8_t> outBytes(kSamples * sizeof(CoreDemodSample), 1);
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& one : vectors) {
      auto samples = detail::demodVectorsToSamples(one);
      benchmark::DoNotOptimize(samples.data());
    }
    unpackSeconds += secondsSince(start);

    start = Clock::now();
    for (const auto& one : vectors) {
      const auto& bytes = *one.front().data();
      std::vector<uint8_t> copy(bytes.size());
      std::memcpy(copy.data(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(copy.data());
    }
    copySeconds += secondsSince(start);

    start = Clock::now();
    for (std::size_t v = 0; v < kVectors; ++v) {
      std::vector<uint8_t> copy(outBytes.size());
      std::memcpy(copy.data(), outBytes.data(), outBytes.size());
      benchmark::DoNotOptimize(copy.data());
    }
    copyOutSeconds += secondsSince(start);
  }
  state.counters["samples_vs_memcpy"] = copySeconds / unpackSeconds;
  state.counters["samples_vs_memcpy_out"] = copyOutSeconds / unpackSeconds;
}
BENCHMARK(BM_TrqDemodToSamples)->Unit(benchmark::kMillisecond);

void BM_TrqWaveform(benchmark::State& state) {
  constexpr std::size_t kPoints = std::size_t{1} << 20;
  std::vector<std::complex<double>> wave(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) wave[i] = std::polar(0.9, 0.001 * static_cast<double>(i));
  double preprocessSeconds = 0;
  double loopSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const PreprocessedValue value =
        trqWaveformPreprocessor().preprocess(wave.data(), OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, kPoints);
    preprocessSeconds += secondsSince(start);
    benchmark::DoNotOptimize(value.data());

    start = Clock::now();
    std::vector<int32_t> plain(2 * kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      plain[2 * i] = static_cast<int32_t>(std::lround(wave[i].real() * 131071.0));
      plain[2 * i + 1] = static_cast<int32_t>(std::lround(wave[i].imag() * 131071.0));
    }
    benchmark::DoNotOptimize(plain.data());
    loopSeconds += secondsSince(start);
  }
  state.counters["preprocessor_vs_loop"] = loopSeconds / preprocessSeconds;
}
BENCHMARK(BM_TrqWaveform)->Unit(benchmark::kMillisecond);

void BM_PathLookup(benchmark::State& state) {
  PathIndexNode<int> root;
  uint32_t counter = 0;
  std::vector<std::string> paths;
  for (int device = 0; device < 10; ++device) {
    for (int branch = 0; branch < 100; ++branch) {
      for (int leaf = 0; leaf < 100; ++leaf) {
        paths.push_back("/dev" + std::to_string(8000 + device) + "/demods/" + std::to_string(branch) +
                        "/sample" + std::to_string(leaf));
        root.getOrInsert(paths.back(), counter).payload() = leaf;
      }
    }
  }
  std::mt19937 random(7);
  std::vector<std::size_t> order(4096);
  for (auto& o : order) o = random() % paths.size();
  std::size_t lookups = 0;
  for (auto _ : state) {
    for (std::size_t o : order) benchmark::DoNotOptimize(root.find(paths[o]));
    lookups += order.size();
  }
  state.counters["ns_per_lookup"] =
      benchmark::Counter(double(lookups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PathLookup);

}  // namespace
}  // namespace orvex
