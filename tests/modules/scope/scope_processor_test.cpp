// The memory a scope history holds for samples its records claimed and did
// not send: every record's entry is laid out whole from what its first block
// claims, so a stream of one-sample blocks each claiming the largest record
// must not make the history keep one such entry per record up to its length,
// while finished records stay as the history length says. And the trim to
// the length, made in batches, leaves readers the length.

#include "modules/scope/scope_processor.hpp"
#include "scope_chain_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

using testing::ScopeChain;
using testing::ScopeSegmentShape;

uint64_t entrySampleBytes(const ScopeChunk& entry) {
  uint64_t bytes = 0;
  for (const CoreScopeWave& w : entry.data) bytes += w.memorySize() - sizeof(CoreScopeWave);
  return bytes;
}

// Block r of the stream: the first of a record that claims `claim` bytes
// (at most what a record may take, so that the bound of the history and not
// that of a record refuses them), one sample of it sent.
CoreScopeWave claimingBlock(int32_t mode, uint32_t r, uint64_t claim = kMaxScopeRecordBytes) {
  ScopeSegmentShape shape;
  shape.sequence = r;
  if (mode == 0) {
    // One segment of int16 samples, the rest of it never sent.
    shape.format = 0;
    CoreScopeWave b = testing::scopeSegment({{1}}, shape);
    b.totalSamples = claim / sizeof(int16_t);
    b.blockMarker = 0;
    return b;
  }
  // Segments of one value in the entry, one of them sent. The spectra lay
  // out their entries on the same road.
  shape.totalSegments = static_cast<uint32_t>(claim / sizeof(float));
  return testing::scopeSegment({{1}}, shape);
}

// A finished record of 512 samples (1,024 or 2,048 bytes).
CoreScopeWave finishedRecord(int32_t mode, uint32_t r) {
  ScopeSegmentShape shape;
  shape.sequence = r;
  shape.format = mode == 0 ? 0 : 2;
  return testing::scopeSegment({std::vector<double>(512, 1.0)}, shape);
}

struct HeldRecords {
  std::size_t finished = 0;  // whole ones
  std::size_t claiming = 0;
  uint64_t claimingBytes = 0;
};

HeldRecords heldRecords(const ScopeHistoryNode& history) {
  HeldRecords held;
  for (const auto& chunk : history.chunks()) {
    const CoreScopeWave& w = chunk->data.back();
    if (w.totalSamples == 512 && chunk->header->isFinished()) {
      ++held.finished;
    } else {
      ++held.claiming;
      held.claimingBytes += entrySampleBytes(*chunk);
    }
  }
  return held;
}

// The largest claims, as they come: two fit, the third drops the oldest;
// the finished records between them all stay.
TEST(ScopeHistory, RecordsClaimingTheLargestSizeKeepTheHistoryWithinItsBound) {
  static_assert(uint64_t{1} << 26 == kMaxScopeRecordBytes / sizeof(float));
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    ScopeChain chain(mode);
    ASSERT_EQ(chain.settings.historyLength, 100u);
    uint32_t sequence = 0;
    for (uint32_t r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      chain.assembler->addBlock(claimingBlock(mode, sequence++));
      const HeldRecords held = heldRecords(*chain.history);
      EXPECT_LE(held.claimingBytes, kMaxScopeUnfilledBytes);
      EXPECT_EQ(held.claiming, r == 0 ? 1u : 2u);
      EXPECT_EQ(held.finished, 2 * r);
      EXPECT_EQ(chain.entry().sequenceNumber, sequence - 1);
      EXPECT_GE(chain.entry().samplesFloat.size() + chain.entry().samplesInt16.size(),
                kMaxScopeRecordBytes / sizeof(float));
      for (int k = 0; k < 2; ++k) chain.assembler->addBlock(finishedRecord(mode, sequence++));
    }
  }
}

// With no history length, every finished record stays, however much the
// records hold together; what the claims lay out stays within its bound
// (shrunk here, so that the records need not fill 512 MiB).
TEST(ScopeHistory, HistoryLengthZeroKeepsEveryFinishedRecordBeyondTheBound) {
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    ScopeChain chain(mode);
    chain.settings.historyLength = 0;
    chain.settings.unfilledBound = 64 << 10;
    uint32_t sequence = 0;
    for (uint32_t r = 0; r < 200; ++r) {
      if (r % 10 == 0) chain.assembler->addBlock(claimingBlock(mode, sequence++, 40 << 10));
      chain.assembler->addBlock(finishedRecord(mode, sequence++));
    }
    const HeldRecords held = heldRecords(*chain.history);
    EXPECT_EQ(held.finished, 200u);
    EXPECT_GT(200 * entrySampleBytes(*chain.history->chunks().back()), chain.settings.unfilledBound);
    // The newest claim alone: two do not fit.
    EXPECT_EQ(held.claiming, 1u);
    EXPECT_LE(held.claimingBytes, chain.settings.unfilledBound);
    // A claim that was filled since is a finished record like any other.
    chain.assembler->addBlock(claimingBlock(mode, sequence++, 40 << 10));
    CoreScopeWave rest = claimingBlock(mode, sequence - 1, 40 << 10);
    if (mode == 0) {
      rest.samplesInt16.assign(rest.totalSamples - 1, 1);
      rest.sampleCount = static_cast<uint32_t>(rest.totalSamples - 1);
      rest.blockNumber = 1;
      rest.blockMarker = 1;
      EXPECT_TRUE(chain.assembler->addBlock(rest));
    } else {
      for (uint32_t s = 1; s < rest.totalSegments; ++s) {
        rest.segmentNumber = s;
        chain.assembler->addBlock(rest);
      }
    }
    ASSERT_TRUE(chain.history->lastChunkHeader()->isFinished());
    chain.assembler->addBlock(claimingBlock(mode, sequence++, 40 << 10));
    EXPECT_EQ(heldRecords(*chain.history).claiming, 2u);
  }
}

// The trim to the history length drops the oldest entries in batches, in
// one move of the rest, so that an append's cost does not grow with the
// length; before anyone else reads (a settle), the history holds what the
// length keeps, also across a change of it, and what a batch was still to
// drop never comes back.
TEST(ScopeHistory, TheLengthsTrimIsMadeInBatchesAndSettledBeforeAnyRead) {
  ScopeChain chain(0);
  chain.settings.historyLength = 64;
  uint32_t sequence = 0;
  const auto add = [&](uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) chain.assembler->addBlock(finishedRecord(0, sequence++));
  };
  const auto expectNewest = [&](std::size_t count) {
    chain.processor->settleHistory();
    ASSERT_EQ(chain.history->chunkCount(), count);
    EXPECT_EQ(chain.history->chunks().front()->data.back().sequenceNumber, sequence - count);
    EXPECT_EQ(chain.entry().sequenceNumber, sequence - 1);
  };
  std::size_t most = 0;
  for (uint32_t r = 0; r < 300; ++r) {
    add(1);
    most = std::max(most, chain.history->chunkCount());
  }
  EXPECT_GT(most, 64u);
  EXPECT_LE(most, 64u + 64 / 16);
  expectNewest(64);
  chain.settings.historyLength = 200;
  add(1);
  expectNewest(65);
  chain.settings.historyLength = 5;
  add(1);
  expectNewest(5);
  // Short histories drop at once.
  for (uint32_t r = 0; r < 8; ++r) {
    add(1);
    EXPECT_EQ(chain.history->chunkCount(), 5u);
  }
  // The processor's end settles what it left.
  chain.settings.historyLength = 64;
  add(100);
  chain.assembler.reset();
  chain.processor.reset();
  EXPECT_EQ(chain.history->chunkCount(), 64u);
  EXPECT_EQ(chain.history->chunks().front()->data.back().sequenceNumber, sequence - 64);
}

// What a history holds in memory, as the module counts it: every entry's
// waves and what an entry costs beside them.
uint64_t heldBytes(const ScopeHistoryNode& history) {
  uint64_t bytes = 0;
  for (const auto& chunk : history.chunks()) bytes += entrySampleBytes(*chunk) + kScopeEntryOverhead;
  return bytes;
}

// At the module's memory bound a history with no length lets its oldest
// finished records go, the newest stay in order, and it goes on taking
// records; the count it keeps is what the node holds (after a read too),
// drops come in batches of a sixteenth of the bound, and the run says so
// once.
TEST(ScopeHistory, AtTheMemoryBoundTheOldestRecordsGoInBatches) {
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    ScopeChain chain(mode);
    chain.settings.historyLength = 0;
    chain.settings.memory.bound = 256 << 10;
    const uint64_t bound = chain.settings.memory.bound;
    uint32_t sequence = 0;
    std::size_t drops = 0;
    for (uint32_t r = 0; r < 2000; ++r) {
      const std::size_t before = chain.history->chunkCount();
      chain.assembler->addBlock(finishedRecord(mode, sequence++));
      if (chain.history->chunkCount() <= before) {
        ++drops;
        // A batch: a sixteenth of the bound, several records of ~2 KiB.
        EXPECT_GE(before + 1 - chain.history->chunkCount(), 4u);
      }
      // The newest entry counts from the next append on, where its size
      // was counted as claimed.
      ASSERT_LE(heldBytes(*chain.history), bound);
      ASSERT_EQ(chain.settings.memory.held + entrySampleBytes(*chain.history->chunks().back()),
                heldBytes(*chain.history));
      if (r == 1000) {
        // A read takes all but the newest: the count follows it.
        auto taken = chain.history->cloneEmpty();
        chain.history->transfer(taken, chain.history->chunkCount() - 1);
        chain.processor->settleHistory();
        ASSERT_EQ(chain.settings.memory.held + entrySampleBytes(*chain.history->chunks().back()),
                  heldBytes(*chain.history));
      }
    }
    EXPECT_GE(drops, 2u);
    // It keeps what fits: the bound less a batch at most.
    EXPECT_GT(chain.settings.memory.held, bound / 2);
    // The newest records, in order, whole.
    const auto& chunks = chain.history->chunks();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i]->data.back().sequenceNumber, sequence - chunks.size() + i);
      EXPECT_TRUE(chunks[i]->header->isFinished());
    }
    EXPECT_EQ(chain.processor->records(), 2000u);
    EXPECT_TRUE(chain.settings.memory.notice.said());
    // The processor's end takes what it counted out of the module's count.
    chain.assembler.reset();
    chain.processor.reset();
    EXPECT_EQ(chain.settings.memory.held, 0u);
  }
}

// Below the bound, neither a length nor its absence loses a record to it.
TEST(ScopeHistory, BelowTheMemoryBoundTheLengthAloneDecides) {
  for (const uint64_t length : {0u, 1u, 50u}) {
    SCOPED_TRACE(length);
    ScopeChain chain(0);
    chain.settings.historyLength = length;
    chain.settings.memory.bound = 4 << 20;
    for (uint32_t r = 0; r < 300; ++r) chain.assembler->addBlock(finishedRecord(0, r));
    chain.processor->settleHistory();
    EXPECT_EQ(chain.history->chunkCount(), length >= 2 ? length : 300u);
    EXPECT_FALSE(chain.settings.memory.notice.said());
  }
}

// The ledger of an appender follows what changed the history between its
// appends: a read that took all but the newest, another appender, a clear.
TEST(ScopeHistory, TheLedgerFollowsReadsClearsAndOtherAppenders) {
  ScopeHistoryNode history(true);
  ScopeHistoryLedger ledger;
  ScopeHistoryLedger other;
  constexpr uint64_t kBound = 1000;
  // An entry that claims `claim` bytes and has `left` of them to fill.
  const auto append = [&](ScopeHistoryLedger& by, uint64_t claim, uint64_t left) {
    auto entry = appendHistoryEntry(history, 0, std::make_shared<ChunkHeader>(), claim, by, kBound);
    CoreScopeWave wave;
    wave.samplesFloat.resize(claim / sizeof(float));
    entry->data.push_back(std::move(wave));
    by.setUnfilled(*entry, left);
    return entry.get();
  };
  const auto holds = [&](std::vector<const ScopeChunk*> expected) {
    std::vector<const ScopeChunk*> held;
    for (const auto& chunk : history.chunks()) held.push_back(chunk.get());
    EXPECT_EQ(held, expected);
  };
  const ScopeChunk* a = append(ledger, 400, 400);
  const ScopeChunk* full = append(ledger, 400, 0);
  const ScopeChunk* b = append(ledger, 400, 300);
  holds({a, full, b});
  // 400 + 300 + 400 > 1000: the oldest unfilled goes, the filled stays.
  const ScopeChunk* c = append(ledger, 400, 400);
  holds({full, b, c});
  ledger.received(*c, 100);
  // 300 + 300 + 400 = 1000.
  const ScopeChunk* d = append(ledger, 400, 400);
  holds({full, b, c, d});
  // A read takes all but the newest.
  auto taken = history.cloneEmpty();
  history.transfer(taken, history.chunkCount() - 1);
  const ScopeChunk* e = append(ledger, 600, 600);
  holds({d, e});
  // 400 + 600 + 600 > 1000: d goes, then e too.
  const ScopeChunk* f = append(ledger, 600, 600);
  holds({f});
  // After another appender, the entries count as filled.
  const ScopeChunk* g = append(other, 800, 0);
  const ScopeChunk* h = append(ledger, 400, 400);
  holds({f, g, h});
  const ScopeChunk* i = append(ledger, 700, 700);
  holds({f, g, i});
  history.setChunkCount(0);
  const ScopeChunk* j = append(ledger, 1000, 1000);
  holds({j});
}

}  // namespace
}  // namespace orvex
