// Pass-through scope records: one block of four channels x 16384 interleaved
// int16 samples per segment, joined (de-interleaved) into a history entry by
// the segment assembler and the pass-through processor, the history held at
// three entries.
// Counters: "records/s"; "ns/sample", per sample of one channel; and
// "ratio", the time of a plain memcpy of the block's bytes divided by the
// time of one record, the copy timed after every record. Goal: ratio >= 0.5.
// Deinterleave/<variant>: the de-interleaving of the same block alone, by
// every variant this machine runs (0 the plain loop, 1 AVX2, 2 AVX-512),
// with the same "ratio" to memcpy, so that machines without the widest
// vector unit can be judged too.
// ShortRecordsIntoLongHistory/<length>: short records into a full history
// of that length beside a history of three (below).
// ShortRecordsAtTheMemoryBound/<MiB>/<modules>: the same into histories
// with no length that hold the modules' memory bound of that size together
// (one module, or two sharing it), their oldest records going in batches,
// beside a history of three.

#include "modules/common/memory_bound.hpp"
#include "modules/scope/scope_deinterleave.hpp"
#include "modules/scope/scope_processor.hpp"
#include "modules/scope/scope_segment_assembler.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace orvex;
using namespace orvex::scope;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChannels = 4;
constexpr uint32_t kSamples = 16384;

CoreScopeWave interleavedBlock(const std::vector<int16_t>& samples) {
  CoreScopeWave block;
  block.dt = 1e-6;
  block.enabledChannelCount = kChannels;
  block.channelEnable = {1, 1, 1, 1};
  block.totalSamples = kSamples;
  block.sampleCount = kSamples;
  block.blockMarker = 1;
  block.sampleFormat = 4;
  block.viewInt16 = samples.data();
  return block;
}

// The plain copy of the same bytes, timed between the measured steps so that
// both see the same load.
class MemcpyBaseline {
 public:
  explicit MemcpyBaseline(const std::vector<int16_t>& samples) : samples_(samples), target_(samples.size()) {}
  void step() {
    const auto start = Clock::now();
    std::memcpy(target_.data(), samples_.data(), samples_.size() * sizeof(int16_t));
    benchmark::DoNotOptimize(target_.data());
    benchmark::ClobberMemory();
    seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
  }
  double seconds() const { return seconds_; }

 private:
  const std::vector<int16_t>& samples_;
  std::vector<int16_t> target_;
  double seconds_ = 0.0;
};

void PassThroughRecord(benchmark::State& state) {
  std::vector<int16_t> samples(size_t{kChannels} * kSamples);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2000);
  ScopeSettings settings;
  settings.historyLength = 3;
  auto history = std::make_shared<ScopeHistoryNode>(true);
  ScopeSegmentAssembler assembler(std::make_shared<PassThroughScopeProcessor>(
      &settings, history, std::make_shared<ChunkNameGenerator>(), makeTimeTrackerShared()));
  CoreScopeWave block = interleavedBlock(samples);
  MemcpyBaseline baseline(samples);
  double seconds = 0.0;
  for (auto _ : state) {
    ++block.sequenceNumber;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(assembler.addBlock(block));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    baseline.step();
  }
  const double perRecord = seconds / double(state.iterations());
  state.counters["records/s"] = 1.0 / perRecord;
  state.counters["ns/sample"] = perRecord * 1e9 / kSamples;
  state.counters["ratio"] = baseline.seconds() / seconds;
}
BENCHMARK(PassThroughRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Short records (one channel of 1,024 samples) into a full history of
// `historylength` of them, beside the same records into a history of
// three, alternating, in the same run: "vs_three" is the time a record
// takes beside three over the time it takes beside the long history, and
// "append_us" the time of a record into the long one. An append reads the
// newest entry alone, not the whole history (at 100,000 records each append
// once took 1.5 ms), and the trim to the length drops the oldest entries in
// batches (dropping one at every append moved the pointers of all the
// others: 57 us an append at 100,000, 164 us at 200,000); what is left of
// the difference does not grow with the length (1.2 to 1.4 us at both).
class ShortRecords {
 public:
  // `shared`: the history is a module's that counts what it holds into the
  // process's sum and holds what its share allows (memory_bound.hpp).
  explicit ShortRecords(uint64_t length, uint64_t bound = 0, bool shared = false)
      : samples_(1024), block_(interleavedBlock(samples_)) {
    settings_.historyLength = length;
    settings_.memory.bound = bound;
    if (shared) settings_.memory.share = &share_;
    block_.enabledChannelCount = 1;
    block_.channelEnable = {1, 0, 0, 0};
    block_.totalSamples = block_.sampleCount = samples_.size();
    for (uint64_t r = 0; r < length; ++r) add();
    // A bound: filled until its first batch went.
    while ((bound != 0 || shared) && !settings_.memory.notice.said()) add();
  }
  std::size_t entries() const noexcept { return history_->chunkCount(); }
  double timedAdd() {
    const auto start = Clock::now();
    add();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  void add() {
    ++block_.sequenceNumber;
    benchmark::DoNotOptimize(assembler_.addBlock(block_));
  }
  // First: the history's count leaves it last.
  ModuleMemoryShare share_;
  std::vector<int16_t> samples_;
  CoreScopeWave block_;
  ScopeSettings settings_;
  std::shared_ptr<ScopeHistoryNode> history_ = std::make_shared<ScopeHistoryNode>(true);
  ScopeSegmentAssembler assembler_{std::make_shared<PassThroughScopeProcessor>(
      &settings_, history_, std::make_shared<ChunkNameGenerator>(), makeTimeTrackerShared())};
};

void ShortRecordsIntoLongHistory(benchmark::State& state) {
  ShortRecords longHistory(static_cast<uint64_t>(state.range(0)));
  ShortRecords three(3);
  double intoLong = 0.0, intoThree = 0.0;
  for (auto _ : state) {
    intoLong += longHistory.timedAdd();
    intoThree += three.timedAdd();
  }
  state.counters["append_us"] = 1e6 * intoLong / static_cast<double>(state.iterations());
  state.counters["vs_three"] = intoThree / intoLong;
}
BENCHMARK(ShortRecordsIntoLongHistory)->Arg(1000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// With "historylength" 0 the modules' memory bound alone bounds the
// histories: at it, the oldest records go a sixteenth of the bound at a
// time, in one move of the rest, so that the cost of an append beside the
// histories at their bound stays that beside three ("vs_three" the same at
// every bound), also where two modules share the bound and each appends in
// turn. "entries" is the number of records the histories hold at the bound.
void ShortRecordsAtTheMemoryBound(benchmark::State& state) {
  const uint64_t bound = static_cast<uint64_t>(state.range(0)) << 20;
  const auto modules = static_cast<std::size_t>(state.range(1));
  setModuleMemoryBoundForTesting(bound);
  std::vector<std::unique_ptr<ShortRecords>> atBound;
  for (std::size_t m = 0; m < modules; ++m) atBound.push_back(std::make_unique<ShortRecords>(0, 0, true));
  // The first filled the bound alone; an append of each lets what goes
  // beyond its share go before the timing.
  for (const auto& history : atBound) history->timedAdd();
  ShortRecords three(3);
  double intoBound = 0.0, intoThree = 0.0;
  for (auto _ : state) {
    for (const auto& history : atBound) intoBound += history->timedAdd();
    intoThree += three.timedAdd();
  }
  const auto appends = static_cast<double>(state.iterations());
  state.counters["append_us"] = 1e6 * intoBound / (appends * static_cast<double>(modules));
  state.counters["vs_three"] = intoThree * static_cast<double>(modules) / intoBound;
  std::size_t entries = 0;
  for (const auto& history : atBound) entries += history->entries();
  state.counters["entries"] = static_cast<double>(entries);
  atBound.clear();
  setModuleMemoryBoundForTesting(0);
}
BENCHMARK(ShortRecordsAtTheMemoryBound)
    ->Args({16, 1})
    ->Args({256, 1})
    ->Args({512, 1})
    ->Args({256, 2})
    ->Args({512, 2})
    ->Unit(benchmark::kMicrosecond);

void Deinterleave(benchmark::State& state) {
  const auto variant = static_cast<DeinterleaveTarget>(state.range(0));
  if (!deinterleaveTargetSupported(variant)) {
    state.SkipWithError("this machine does not run the variant");
    return;
  }
  std::vector<int16_t> samples(size_t{kChannels} * kSamples);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2000);
  std::vector<int16_t> channels(samples.size());
  const auto* from = reinterpret_cast<const uint8_t*>(samples.data());
  MemcpyBaseline baseline(samples);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    deinterleaveWith(variant, from, channels.data(), kChannels, kSamples, kSamples);
    benchmark::DoNotOptimize(channels.data());
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    baseline.step();
  }
  state.SetLabel(deinterleaveTargetName(variant));
  state.counters["ratio"] = baseline.seconds() / seconds;
}
BENCHMARK(Deinterleave)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
