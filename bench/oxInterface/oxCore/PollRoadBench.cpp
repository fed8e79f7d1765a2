// Costs of the poll road against plain work on the same bytes, measured in
// the same run:
//   pollToNode         64 events of 4096 demodulator samples each, polled
//                      through a session into a node tree (poll buffer,
//                      event processor, missing-sample handler, conversion,
//                      append); baseline: copying the same event bytes into
//                      an event record; node_vs_copy = copy seconds / poll
//                      seconds (samples per second as a ratio).
//   trqDemodToSamples  2^20 TRQ demodulator vector samples unpacked into
//                      demodulator samples; baseline memcpy of the vector's
//                      bytes; samples_vs_memcpy = memcpy seconds / unpack
//                      seconds.
//   trqWaveform        2^20 complex points through TrqWaveformPreprocessor;
//                      baseline a plain rounding loop into int32 pairs;
//                      preprocessor_vs_loop = loop seconds / preprocessor
//                      seconds.
//   pathLookup         exact lookups among 10^5 paths of a PathIndexNode;
//                      ns_per_lookup.

#include "nodes/common/path_index_node.hpp"
#include "oxInterface/oxCore/ClientSession.hpp"
#include "oxInterface/oxCore/EventProcessors.hpp"
#include "oxInterface/oxCore/TrqWaveformPreprocessor.hpp"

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

// Reads the clock at the call, so whatever follows in the caller, destructors at the end of a loop
// body included, stays out of the sum.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr uint32_t kSamplesPerEvent = 4096;
constexpr std::size_t kEvents = 64;

// Builds one event whose timestamps rise by 100 ticks from first, with x = i and y = -i, so a
// sample's position can be read back from its values.
testing::ScriptedEvent demodEvent(uint64_t first) {
  testing::ScriptedEvent e{OX_VALUE_TYPE_DEMOD_SAMPLE, kSamplesPerEvent, "/dev1/demods/0/sample", {}};
  e.data.resize(std::size_t{kSamplesPerEvent} * sizeof(OXDemodSample));
  for (uint32_t i = 0; i < kSamplesPerEvent; ++i) {
    OXDemodSample s{};
    s.timeStamp = first + 100 * i;
    s.x = i;
    s.y = -static_cast<double>(i);
    // Samples are copied bytewise because the payload is a plain byte buffer; sample i starts at
    // byte i * sizeof s.
    std::memcpy(e.data.data() + i * sizeof s, &s, sizeof s);
  }
  return e;
}

// Each iteration times two stretches by hand, the polls and then the copies. The time the library
// reports spans the whole loop body, refill included, so only the counters compare the two.
void BM_PollToNode(benchmark::State& state) {
  auto script = std::make_shared<testing::Script>();
  script->doubles["/dev1/system/properties/timebase"] = 1e-6;
  ClientSession session("localhost", 8004, std::make_unique<testing::ScriptedConnection>(script), OX_API_LEVEL_6);
  session.connect();
  std::vector<testing::ScriptedEvent> events;
  // Events join without a timestamp gap: event 0 ends at 1000 + 4095 * 100 = 410500 and event 1
  // starts at 1000 + 409600 = 410600, again 100 ticks later.
  for (std::size_t k = 0; k < kEvents; ++k) events.push_back(demodEvent(1000 + k * kSamplesPerEvent * 100));
  // One record is reused for all copies, which keeps its allocation out of the baseline.
  auto record = std::make_unique<OXEvent>();
  double pollSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    // The script gets its events afresh before the clock starts, so this copy is not charged to
    // the polls.
    script->events.assign(events.begin(), events.end());
    // A new tree per iteration makes the appends start from empty; it is destroyed after both
    // stretches have been timed.
    CoreNodeTree tree;
    auto start = Clock::now();
    for (std::size_t k = 0; k < kEvents; ++k) {
      PollToNodeTree poll(0, tree, 0, nullptr);
      session.execute(poll);
    }
    pollSeconds += secondsSince(start);
    // Needs a non-empty tree, since begin() is dereferenced: the polls must have inserted a node
    // by now.
    benchmark::DoNotOptimize(tree.begin()->second.get());

    start = Clock::now();
    for (const auto& e : events) e.fillInto(*record);
    copySeconds += secondsSince(start);
    benchmark::DoNotOptimize(record->data);
  }
  const double samples = double(kEvents) * kSamplesPerEvent * state.iterations();
  state.counters["samples_per_s"] = samples / pollSeconds;
  state.counters["copy_samples_per_s"] = samples / copySeconds;
  // A ratio of 0.5 means that polling took twice as long as copying.
  state.counters["node_vs_copy"] = copySeconds / pollSeconds;
}
BENCHMARK(BM_PollToNode)->Unit(benchmark::kMillisecond);

void BM_TrqDemodToSamples(benchmark::State& state) {
  constexpr std::size_t kSamples = std::size_t{1} << 20;
  // Each sample takes two 64-bit words, so 2^20 samples make 2^21 words, or 16 MiB.
  std::vector<uint64_t> words(2 * kSamples);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = i * 7;
  TrqDemodulatorVectorData vector;
  // The cast assigns the base part alone; the timestamp and scaling fields belong to the derived
  // type and are set next.
  static_cast<CoreVectorData&>(vector) = CoreVectorData(words);
  vector.firstTimestamp = 1000;
  vector.timestampDelta = 8;
  vector.scaling = 0.5;
  const std::vector<TrqDemodulatorVectorData> vectors{vector};
  // Allocated and zeroed once ahead of the loop, so the memcpy baseline pays for no allocation.
  std::vector<uint8_t> target(words.size() * sizeof(uint64_t));
  double unpackSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto samples = detail::demodVectorsToSamples(vectors);
    unpackSeconds += secondsSince(start);
    benchmark::DoNotOptimize(samples.data());

    start = Clock::now();
    std::memcpy(target.data(), vector.data()->data(), target.size());
    benchmark::DoNotOptimize(target.data());
    // Makes the copied bytes count as observed before the clock is read, so the compiler cannot
    // drop the memcpy.
    benchmark::ClobberMemory();
    copySeconds += secondsSince(start);
  }
  state.counters["samples_vs_memcpy"] = copySeconds / unpackSeconds;
}
BENCHMARK(BM_TrqDemodToSamples)->Unit(benchmark::kMillisecond);

void BM_TrqWaveform(benchmark::State& state) {
  constexpr std::size_t kPoints = std::size_t{1} << 20;
  std::vector<std::complex<double>> wave(kPoints);
  // Magnitude 0.9 bounds both parts: the largest scaled value is 0.9 * 131071, which rounds to
  // 117964 and fits an int32.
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
    // Allocated inside the timed stretch, so the loop is charged for obtaining and zeroing its
    // output.
    std::vector<int32_t> plain(2 * kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      // Output is interleaved: point i fills slots 2i (real) and 2i + 1 (imaginary).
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
        paths.push_back("/dev" + std::to_string(8000 + device) + "/demods/" + std::to_string(branch) + "/sample" +
                        std::to_string(leaf));
        // Every generated path is distinct, giving 10 * 100 * 100 = 100000 entries.
        root.getOrInsert(paths.back(), counter).payload() = leaf;
      }
    }
  }
  // The fixed seed repeats the same lookup order in every run, and drawing it up front keeps the
  // generator out of the timing. Indices may repeat.
  std::mt19937 random(7);
  std::vector<std::size_t> order(4096);
  for (auto& o : order) o = random() % paths.size();
  std::size_t lookups = 0;
  for (auto _ : state) {
    // All paths looked up were inserted above, so only hits are measured.
    for (std::size_t o : order) benchmark::DoNotOptimize(root.find(paths[o]));
    lookups += order.size();
  }
  // kIsRate divides the count by the elapsed time and kInvert takes the reciprocal, giving time
  // per lookup: 4096 lookups in 409.6 microseconds come to 100 ns each.
  state.counters["ns_per_lookup"] =
      benchmark::Counter(double(lookups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PathLookup);

}  // namespace
}  // namespace orvex
