// Costs of the streamed signal values against a plain copy of the same bytes
// measured in the same run:
//   vectorReassembly   64 MiB of doubles in 16 blocks of 4 MiB through
//                      addBlock; memcpy of the same bytes into storage
//                      allocated per round; reassembly_vs_memcpy = memcpy
//                      seconds / reassembly seconds; allocations made by
//                      blocks 1 to 15, counted by the program's operator new.
//   vectorCopy/<KiB>   copying a completed vector of 1 KiB and of 64 MiB.
//   scopeWave/<owned>  a wave from a 4 MiB float scope event, owning its
//                      samples (ratio to memcpy of the samples) or viewing
//                      them in the event.
//   lossCheck          the continuity rules on a regular batch of 524,288
//                      timestamps.

#include "../AllocationCount.hpp"
#include "oxInterface/oxCore/nodedata/SampleLossDetector.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
constexpr std::size_t kBlocks = 16;

// The blocks of one transfer of doubles, each a header with its bytes.
std::vector<std::vector<uint8_t>> doubleBlocks(std::size_t totalBytes, std::size_t blockBytes) {
  std::vector<std::vector<uint8_t>> blocks;
  const uint64_t total = totalBytes / 8;
  for (std::size_t offset = 0; offset < totalBytes; offset += blockBytes) {
    std::vector<uint8_t> area(kVectorBlockHeaderSize + blockBytes, 0x3F);
    VectorBlockHeader h;
    h.timestamp = 1;
    h.blockNumber = static_cast<uint32_t>(offset / blockBytes);
    h.totalElements = total;
    h.blockOffset = offset / 8;
    h.blockElements = static_cast<uint32_t>(blockBytes / 8);
    h.elementType = OX_VECTOR_ELEMENT_DOUBLE;
    writeVectorBlockHeader(area.data(), h);
    blocks.push_back(std::move(area));
  }
  return blocks;
}

void BM_VectorReassembly(benchmark::State& state) {
  const auto blocks = doubleBlocks(kBlockBytes * kBlocks, kBlockBytes);
  double reassemblySeconds = 0;
  double copySeconds = 0;
  uint64_t laterAllocations = 0;
  for (auto _ : state) {
    CoreVectorData staging;
    auto start = Clock::now();
    staging.addBlock(blocks[0].data(), blocks[0].size());
    const uint64_t afterFirst = bench::allocationCount();
    for (std::size_t b = 1; b < blocks.size(); ++b) staging.addBlock(blocks[b].data(), blocks[b].size());
    reassemblySeconds += secondsSince(start);
    // Completion itself makes the two shared buffer handles.
    laterAllocations += bench::allocationCount() - afterFirst - 2;
    benchmark::DoNotOptimize(staging.data()->data());

    start = Clock::now();
    std::vector<uint8_t> plain;
    plain.reserve(kBlockBytes * kBlocks);
    for (const auto& block : blocks) {
      plain.insert(plain.end(), block.begin() + kVectorBlockHeaderSize, block.end());
    }
    benchmark::DoNotOptimize(plain.data());
    copySeconds += secondsSince(start);
  }
  state.counters["reassembly_vs_memcpy"] = copySeconds / reassemblySeconds;
  state.counters["allocs_after_block0"] = static_cast<double>(laterAllocations) / state.iterations();
}
BENCHMARK(BM_VectorReassembly)->Unit(benchmark::kMillisecond);

void BM_VectorCopy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  const auto blocks = doubleBlocks(bytes, std::min(bytes, kBlockBytes));
  CoreVectorData completed;
  for (const auto& block : blocks) completed.addBlock(block.data(), block.size());
  for (auto _ : state) {
    CoreVectorData copy(completed);
    benchmark::DoNotOptimize(copy.data().get());
  }
}
BENCHMARK(BM_VectorCopy)->Arg(1)->Arg(64 * 1024)->ArgName("KiB");

void BM_ScopeWave(benchmark::State& state) {
  const bool owned = state.range(0) != 0;
  std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
  const uint32_t count = (OX_EVENT_DATA_SIZE - 88) / 4;
  area[24] = 1;  // channel 0
  area[83] = 2;  // float samples
  std::memcpy(area.data() + 84, &count, 4);
  std::vector<float> plain(count);
  double waveSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    CoreScopeWave wave(CoreScopeWave::kValueTypeV2, area.data(), owned, 1e-9);
    benchmark::DoNotOptimize(wave.samplesFloat.data());
    waveSeconds += secondsSince(start);
    if (owned) {
      start = Clock::now();
      std::vector<float> copy(count);
      std::memcpy(copy.data(), area.data() + 88, std::size_t{count} * 4);
      benchmark::DoNotOptimize(copy.data());
      copySeconds += secondsSince(start);
    }
  }
  if (owned) state.counters["wave_vs_memcpy"] = copySeconds / waveSeconds;
}
BENCHMARK(BM_ScopeWave)->Arg(1)->Arg(0)->ArgName("owned");

void BM_LossCheck(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<uint64_t> stamps(n);
  for (std::size_t i = 0; i < n; ++i) stamps[i] = 1000 + i * 10;
  ContinuousTime timing;
  timing.detectSampleLoss = true;
  timing.fillHoles = true;
  for (auto _ : state) {
    std::optional<uint64_t> lastSeen = 990;
    benchmark::DoNotOptimize(
        SampleLossDetector::check(lastSeen, TimestampView(stamps.data(), sizeof(uint64_t), n), timing));
  }
}
BENCHMARK(BM_LossCheck)->Arg(1024)->Arg(524288)->ArgName("stamps");

}  // namespace
}  // namespace orvex
