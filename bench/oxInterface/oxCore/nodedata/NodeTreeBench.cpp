// Costs of whole-tree operations and of deep wave copies, each beside a plain
// copy of the same bytes measured in the same run:
//   transferTo/<samples>  the oldest chunk of each of 1000 nodes moved into
//                         another tree, with <samples> records per chunk;
//                         memcpy of the bytes those chunks hold;
//                         transfer_vs_memcpy = transfer / memcpy time (chunks
//                         move by pointer: the figure falls as chunks grow,
//                         and ns_per_node stays flat).
//   copyTo/<samples>      deep copies of the same tree's chunks into an empty
//                         tree; copy_vs_memcpy = memcpy / copy time.
//   scopeWaveCopy         a deep copy of a scope shot of 2^20 16-bit samples
//                         into fresh aligned storage; memcpy of the samples
//                         into a buffer of the same size;
//                         copy_vs_memcpy = memcpy / copy time.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using DoubleNode = oxData<CoreDouble>;
constexpr std::size_t kNodes = 1000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 1000 nodes, each with `chunks` chunks of `samples` records.
CoreNodeTree treeOf(std::size_t chunks, std::size_t samples) {
  CoreNodeTree tree;
  for (std::size_t n = 0; n < kNodes; ++n) {
    auto node = std::make_shared<DoubleNode>(true);
    node->setChunkCount(chunks);
    for (const auto& chunk : node->chunks()) {
      chunk->data.resize(samples);
      for (std::size_t i = 0; i < samples; ++i) chunk->data[i] = CoreDouble(i, static_cast<double>(i));
    }
    tree.insert("/dev1/nodes/" + std::to_string(n) + "/value", node);
  }
  return tree;
}

double memcpySeconds(std::size_t bytes) {
  static std::vector<uint8_t> from;
  static std::vector<uint8_t> to;
  from.assign(bytes, 1);
  to.assign(bytes, 0);
  const auto start = Clock::now();
  std::memcpy(to.data(), from.data(), bytes);
  benchmark::DoNotOptimize(to.data());
  benchmark::ClobberMemory();
  return secondsSince(start);
}

void BM_TransferTo(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  CoreNodeTree source = treeOf(2, samples);
  CoreNodeTree dest;
  double transferSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    source.transferTo(dest, 1);
    transferSeconds += secondsSince(start);
    state.PauseTiming();
    dest.transferTo(source, 1);
    state.ResumeTiming();
  }
  // The baseline after the loop, so that its sweep through memory does not
  // leave the transfers to start from cold caches.
  double copySeconds = 0;
  for (int i = 0; i < 5; ++i) copySeconds += memcpySeconds(kNodes * samples * sizeof(CoreDouble)) / 5;
  const double perTransfer = transferSeconds / static_cast<double>(state.iterations());
  state.counters["ns_per_node"] = perTransfer * 1e9 / static_cast<double>(kNodes);
  state.counters["transfer_vs_memcpy"] = perTransfer / copySeconds;
}
BENCHMARK(BM_TransferTo)->Arg(16)->Arg(4096);

void BM_CopyTo(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const CoreNodeTree source = treeOf(1, samples);
  double copyToSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    CoreNodeTree dest;
    auto start = Clock::now();
    source.copyTo(dest);
    copyToSeconds += secondsSince(start);
    state.PauseTiming();
    dest.clear();
    copySeconds += memcpySeconds(kNodes * samples * sizeof(CoreDouble));
    state.ResumeTiming();
  }
  state.counters["ns_per_node"] = copyToSeconds * 1e9 / static_cast<double>(state.iterations() * kNodes);
  state.counters["copy_vs_memcpy"] = copySeconds / copyToSeconds;
}
BENCHMARK(BM_CopyTo)->Arg(16)->Arg(4096);

void BM_ScopeWaveCopy(benchmark::State& state) {
  constexpr std::size_t samples = std::size_t{1} << 20;
  CoreScopeWave wave;
  wave.samplesInt16.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) wave.samplesInt16[i] = static_cast<int16_t>(i);
  std::vector<int16_t> plain(samples);
  double copySeconds = 0;
  double memcpySecondsTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    CoreScopeWave copy(wave);
    benchmark::DoNotOptimize(copy.samplesInt16.data());
    benchmark::ClobberMemory();
    copySeconds += secondsSince(start);
    start = Clock::now();
    std::memcpy(plain.data(), wave.samplesInt16.data(), samples * sizeof(int16_t));
    benchmark::DoNotOptimize(plain.data());
    benchmark::ClobberMemory();
    memcpySecondsTotal += secondsSince(start);
  }
  state.counters["copy_vs_memcpy"] = memcpySecondsTotal / copySeconds;
}
BENCHMARK(BM_ScopeWaveCopy);

}  // namespace
}  // namespace orvex
