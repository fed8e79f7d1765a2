// The memory a scope history holds in all: every record's entry is laid out
// whole from what its first block claims, so a stream of one-sample blocks
// each claiming the largest record must not make the history keep one such
// entry per record up to its length.

#include "modules/scope/scope_processor.hpp"
#include "scope_chain_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

uint64_t heldSampleBytes(const ScopeHistoryNode& history) {
  uint64_t bytes = 0;
  for (const auto& chunk : history.chunks()) bytes += entrySampleBytes(*chunk);
  return bytes;
}

// Block r of the stream: the first of a record that claims as much as a
// record may take, one sample of it sent.
CoreScopeWave claimingBlock(int32_t mode, uint32_t r) {
  // At most what a record may take, so that the bound of the history and
  // not that of a record refuses them.
  ScopeSegmentShape shape;
  shape.sequence = r;
  if (mode == 0) {
    // One segment of int16 samples, the rest of it never sent.
    shape.format = 0;
    CoreScopeWave b = testing::scopeSegment({{1}}, shape);
    b.totalSamples = kMaxScopeRecordBytes / sizeof(int16_t);
    b.blockMarker = 0;
    return b;
  }
  // 2^26 segments of one value in the entry. The spectra lay out their
  // entries on the same road.
  shape.totalSegments = uint32_t{1} << 26;
  return testing::scopeSegment({{1}}, shape);
}

TEST(ScopeHistory, RecordsClaimingTheLargestSizeKeepTheHistoryWithinItsBound) {
  static_assert(uint64_t{1} << 26 == kMaxScopeRecordBytes / sizeof(float));
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    ScopeChain chain(mode);
    ASSERT_EQ(chain.settings.historyLength, 100u);
    for (uint32_t r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      chain.assembler->addBlock(claimingBlock(mode, r));
      ASSERT_FALSE(chain.history->empty());
      EXPECT_LE(heldSampleBytes(*chain.history), kMaxScopeHistoryBytes);
      // The newest record and the one before it are kept.
      EXPECT_EQ(chain.history->chunkCount(), r == 0 ? 1u : 2u);
      EXPECT_EQ(chain.entry().sequenceNumber, r);
      EXPECT_GE(chain.entry().samplesFloat.size() + chain.entry().samplesInt16.size(),
                kMaxScopeRecordBytes / sizeof(float));
    }
  }
}

// Records within the bound are kept by the history length alone.
TEST(ScopeHistory, RecordsWithinTheBoundAreTrimmedByTheHistoryLengthAlone) {
  ScopeChain chain(1);
  chain.settings.historyLength = 3;
  // Each an eighth of the bound.
  ScopeSegmentShape shape;
  shape.totalSegments = kMaxScopeHistoryBytes / sizeof(float) / 8;
  for (uint32_t r = 0; r < 5; ++r) {
    shape.sequence = r;
    chain.add({{1}}, shape);
    EXPECT_EQ(chain.history->chunkCount(), std::min<std::size_t>(r + 1, 3));
  }
}

// What an append keeps, as the bound says it: the newest entries whose
// samples fit beside the new entry's claim.
std::size_t entriesThatFit(const ScopeHistoryNode& history, uint64_t claim) {
  uint64_t held = std::min(claim, kMaxScopeHistoryBytes);
  std::size_t kept = 0;
  for (auto c = history.chunks().rbegin(); c != history.chunks().rend(); ++c, ++kept) {
    const uint64_t bytes = entrySampleBytes(**c);
    if (bytes > kMaxScopeHistoryBytes - held) break;
    held += bytes;
  }
  return kept;
}

// An appender keeps the sample bytes of its history's entries from one
// append to the next. Between appends the history loses entries from its
// front (a read, a trim by length, a clear), its newest entry is filled, and
// another appender may add entries: every append still keeps what the bound
// says. The entries are small and the new ones claim nearly the whole bound.
TEST(ScopeHistory, EveryAppendKeepsWhatTheBoundSaysWhateverChangedTheHistory) {
  ScopeHistoryNode history(true);
  ScopeHistoryBytes bytes;
  ScopeHistoryBytes other;
  uint32_t sequence = 0;
  // Appends an entry that claims `claim` bytes and then holds `samples`.
  const auto append = [&](ScopeHistoryBytes& by, uint64_t claim, std::size_t samples, uint64_t length = 0) {
    SCOPED_TRACE(::testing::Message() << "entry " << sequence);
    const std::size_t fit = entriesThatFit(history, claim);
    const std::size_t lengthKeeps =
        length >= 2 ? std::min<std::size_t>(history.chunkCount(), length - 1) : history.chunkCount();
    auto entry = appendHistoryEntry(history, length, std::make_shared<ChunkHeader>(), claim, by);
    EXPECT_EQ(history.chunkCount(), std::min(fit, lengthKeeps) + 1);
    CoreScopeWave wave;
    wave.sequenceNumber = sequence++;
    wave.samplesInt16.resize(samples);
    entry->data.push_back(std::move(wave));
  };
  const uint64_t kNearlyAll = kMaxScopeHistoryBytes - 20000;
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"entries that all fit",
       [&] {
         for (int i = 0; i < 8; ++i) append(bytes, 4096, 2048);
       }},
      {"a claim that leaves room for a few", [&] { append(bytes, kNearlyAll, 2048); }},
      {"a newest entry filled after its append",
       [&] {
         history.chunks().back()->data.back().samplesInt16.resize(8000);
         append(bytes, kNearlyAll, 100);
       }},
      {"a read that took all but the newest",
       [&] {
         auto taken = history.cloneEmpty();
         history.transfer(taken, history.chunkCount() - 1);
         for (int i = 0; i < 6; ++i) append(bytes, 4096, 3000);
         append(bytes, kNearlyAll, 10);
       }},
      {"a trim by the history length",
       [&] {
         for (int i = 0; i < 5; ++i) append(bytes, kNearlyAll, 1500, 3);
       }},
      {"another appender between two",
       [&] {
         append(other, 4096, 9000);
         append(bytes, kNearlyAll, 10);
         append(other, kNearlyAll, 4000);
         append(bytes, kNearlyAll, 10);
       }},
      {"a clear",
       [&] {
         history.setChunkCount(0);
         for (int i = 0; i < 4; ++i) append(bytes, kNearlyAll, 2500);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
  }
}

}  // namespace
}  // namespace orvex
