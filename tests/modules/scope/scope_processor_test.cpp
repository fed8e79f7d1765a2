// The memory a scope history holds in all: every record's entry is laid out
// whole from what its first block claims, so a stream of one-sample blocks
// each claiming the largest record must not make the history keep one such
// entry per record up to its length.

#include "modules/scope/scope_processor.hpp"
#include "scope_chain_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

using testing::ScopeChain;
using testing::ScopeSegmentShape;

uint64_t heldSampleBytes(const ScopeHistoryNode& history) {
  uint64_t bytes = 0;
  for (const auto& chunk : history.chunks()) {
    for (const CoreScopeWave& w : chunk->data) bytes += w.memorySize() - sizeof(CoreScopeWave);
  }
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

}  // namespace
}  // namespace orvex
