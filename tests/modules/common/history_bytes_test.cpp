// The running count of what a module's histories hold: after every change a
// module makes to a node (an append, the newest filled, a read or a trim
// from the front, the node cleared and grown again), it is what a walk of
// every chunk gives; and what goes at the bound keeps the newest.

#include "modules/common/history_bytes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace orvex {
namespace {

using Node = oxData<CoreSpectrumWave>;

uint64_t walk(const Node& node) {
  uint64_t bytes = 0;
  for (const auto& chunk : node.chunks()) bytes += chunkMemorySize(*chunk);
  return bytes;
}

void appendSpectrum(Node& node, uint64_t points) {
  node.growBy(1);
  node.lastChunk().data.emplace_back(1, points);
}

TEST(HistoryBytes, TheCountFollowsEveryChangeOfANode) {
  Node a(true);
  Node b(true);
  HistoryBytes held;
  const auto expectWalk = [&] {
    held.follow(a);
    held.follow(b);
    EXPECT_EQ(held.held(), walk(a) + walk(b));
  };
  for (uint64_t k = 1; k <= 20; ++k) appendSpectrum(a, 100 * k);
  appendSpectrum(b, 1000);
  expectWalk();
  // The newest fills.
  a.lastChunk().data.back().resize(5000);
  expectWalk();
  // A read takes all but the newest.
  auto taken = a.cloneEmpty();
  a.transfer(taken, a.chunkCount() - 1);
  expectWalk();
  appendSpectrum(a, 10);
  expectWalk();
  // A trim to a length, then a clear and new chunks.
  a.setChunkCount(1);
  expectWalk();
  b.setChunkCount(0);
  appendSpectrum(b, 7);
  expectWalk();
  held.forget();
  EXPECT_EQ(held.held(), 0u);
  expectWalk();
}

// At the bound the oldest go down to the bound less a sixteenth of it; the
// newest stays, however large.
TEST(HistoryBytes, AtTheBoundTheOldestGoDownToABatchBelowIt) {
  Node node(true);
  HistoryBytes held;
  for (int k = 0; k < 64; ++k) appendSpectrum(node, 100);
  held.follow(node);
  const uint64_t each = held.held() / 64;
  EXPECT_EQ(held.toLetGo(node.chunkCount(), held.held()), 0u);
  const uint64_t bound = 32 * each;
  const std::size_t drop = held.toLetGo(node.chunkCount(), bound);
  EXPECT_GE(64 - drop, 29u);
  EXPECT_LE((64 - drop) * each, bound - bound / 16);
  EXPECT_EQ(held.toLetGo(node.chunkCount(), each / 2), 63u);
  EXPECT_EQ(held.toLetGo(1, 0), 0u);
}

}  // namespace
}  // namespace orvex
