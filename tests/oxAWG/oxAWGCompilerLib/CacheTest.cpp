#include "oxAWG/oxAWGCompilerLib/Cache.hpp"

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

class WaveformCacheTest : public ::testing::Test {
 protected:
  WaveformPtr wave(const std::string& name) {
    return std::make_shared<Waveform>(name, Waveform::generated, constants);
  }

  // Fills the cache with whole allocations of the sizes, one waveform each.
  std::vector<Cache::PointerPtr> fill(Cache& cache, const std::vector<uint32_t>& sizes) {
    std::vector<Cache::PointerPtr> out;
    for (uint32_t size : sizes)
      out.push_back(cache.allocate(wave("w" + std::to_string(out.size())), size, 1, true));
    return out;
  }

  std::vector<std::pair<uint32_t, uint32_t>> layout(const Cache& cache) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& p : cache.pointers()) out.emplace_back(p->position, p->size);
    return out;
  }

  DeviceConstants constants = getDeviceConstants(ePXAWG);
};

TEST_F(WaveformCacheTest, AppendsBehindTheLastAllocationWhileTheTailHoldsIt) {
  Cache cache(1024, 32, false);
  const auto p = fill(cache, {100, 64, 1});
  // 100 rounds up to 128, 64 is kept, 1 byte takes a whole unit.
  EXPECT_EQ(layout(cache), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 128}, {128, 64}, {192, 32}}));
  EXPECT_EQ(p[0]->state, Cache::Resident);
  EXPECT_EQ(p[0]->segmentCount, 1u);
  // Exactly the rest of the tail still fits.
  const auto last = cache.allocate(wave("tail"), 1024 - 224, 1, true);
  EXPECT_EQ(last->position, 224u);
  EXPECT_EQ(cache.pointers().size(), 4u);
}

TEST_F(WaveformCacheTest, SecondPassTakesAnExactGapElseTheSmallestLargerOne) {
  // Gaps left by Free pointers: 256 bytes at 128, then 128 bytes at 512.
  struct Case {
    uint32_t need;
    uint32_t position;
  };
  for (const Case c : {Case{128, 512}, Case{64, 512}, Case{192, 128}}) {
    Cache cache(1024, 32, false);
    const auto p = fill(cache, {128, 256, 128, 128, 128, 256});
    p[1]->state = Cache::Free;
    p[3]->state = Cache::Free;
    const auto got = cache.allocate(wave("new"), c.need, 1, true);
    EXPECT_EQ(got->position, c.position) << c.need;
    // The Free pointer that the new allocation overlaps is gone.
    for (const auto& q : cache.pointers()) {
      if (q == got) continue;
      EXPECT_FALSE(q->position < got->position + got->size && q->position + q->size > got->position);
    }
  }
}

TEST_F(WaveformCacheTest, OfEqualGapsTheFirstWinsAndLockedWaveformsCountAsSpace) {
  Cache cache(1024, 32, false);
  const auto p = fill(cache, {128, 128, 128, 128, 512});
  p[1]->state = Cache::Free;
  p[3]->waveform->cacheHeld = true;
  EXPECT_EQ(cache.allocate(wave("a"), 64, 1, true)->position, 128u);
  // The locked waveform's place is the only gap left that holds 128 bytes.
  const auto b = cache.allocate(wave("b"), 128, 1, true);
  EXPECT_EQ(b->position, 384u);
  EXPECT_FALSE(cache.contains(p[3]));
}

TEST_F(WaveformCacheTest, FullCacheAndTooSmallShareRaiseCacheFullAndChangeNothing) {
  Cache cache(1024, 32, false);
  fill(cache, {512, 512});
  const auto before = layout(cache);
  EXPECT_EQ(thrownBy<CacheException>([&] { cache.allocate(wave("x"), 64, 1, true); }).what,
            "cache memory full");
  EXPECT_EQ(layout(cache), before);

  // Nothing free: a streaming split would divide by a zero share.
  EXPECT_EQ(thrownBy<CacheException>([&] { cache.allocate(wave("y"), 64, 1, false); }).what,
            "cache memory full");
  Cache almostFull(1024, 32, false);
  fill(almostFull, {992});
  almostFull.pointers()[0]->size = 1023;
  EXPECT_EQ(thrownBy<CacheException>([&] { almostFull.allocate(wave("z"), 64, 1, false); }).what,
            "cache memory full");
  EXPECT_EQ(thrownBy<CacheException>([&] { cache.setPlaying(nullptr, 3); }).what,
            "tried to play a NULL pointer");
  EXPECT_EQ(std::string(CacheException("").what()), "Cache Exception");
}

TEST_F(WaveformCacheTest, StreamingSplitOfTheWorkedExample) {
  Cache cache(1048576, 64, false);
  const auto p = cache.allocate(wave("big"), 1048576, 1, false);
  EXPECT_EQ(p->position, 0u);
  EXPECT_EQ(p->size, 524288u);
  EXPECT_EQ(p->toggleMask, ~(1u << 18));
  EXPECT_EQ(p->segmentCount, 5u);

  // A share equal to the size already streams; the buffer rounds to twice
  // the granularity.
  Cache small(1024, 32, false);
  const auto q = small.allocate(wave("s"), 512, 2, false);
  EXPECT_EQ(q->size, 256u);
  EXPECT_EQ(q->segmentCount, 512u / 128 + 1);
  EXPECT_EQ(small.allocate(wave("t"), 1, 1, false)->size, 32u);  // share > size: whole
}

TEST_F(WaveformCacheTest, AnEmptyAllocationInAnEmptyCacheIsListedOnce) {
  Cache cache(1024, 32, false);
  const auto p = cache.allocate(wave("empty"), 0, 1, true);
  ASSERT_EQ(cache.pointers().size(), 1u);
  EXPECT_EQ(cache.pointers()[0], p);
}

TEST_F(WaveformCacheTest, SingleSlotPlacesEverythingAtZeroAndEvictsWhatItOverlaps) {
  Cache cache(1024, 32, true);
  const auto a = cache.allocate(wave("a"), 64, 1, true);
  const auto b = cache.allocate(wave("b"), 128, 1, true);
  const auto c = cache.allocate(wave("c"), 32, 1, true);
  EXPECT_EQ(a->position, 0u);
  EXPECT_EQ(b->position, 0u);
  EXPECT_EQ(c->position, 0u);
  ASSERT_EQ(cache.pointers().size(), 1u);
  EXPECT_EQ(cache.pointers()[0], c);
}

TEST_F(WaveformCacheTest, PlayingStatesAdvanceAndCopiesShareThem) {
  Cache cache(1024, 32, false);
  const auto p = fill(cache, {64, 64});
  cache.setPlaying(p[0], 3);
  EXPECT_EQ(p[0]->state, Cache::PlayingThenFree);
  cache.setPlaying(p[1], 3);
  EXPECT_EQ(p[0]->state, Cache::Free);
  EXPECT_EQ(p[1]->state, Cache::PlayingThenFree);

  // A pointer that is not listed only demotes the one playing.
  auto stranger = std::make_shared<Cache::Pointer>();
  stranger->position = 900;
  stranger->size = 32;
  cache.setPlaying(p[0], 0);
  EXPECT_EQ(p[0]->state, Cache::Playing);
  cache.setPlaying(stranger, 0);
  EXPECT_EQ(p[0]->state, Cache::Resident);

  const auto copy = cache.copy();
  copy->setPlaying(p[0], 0);
  EXPECT_EQ(p[0]->state, Cache::Playing);  // seen through the original
  copy->allocate(wave("only-in-copy"), 64, 1, true);
  EXPECT_EQ(copy->pointers().size(), 3u);
  EXPECT_EQ(cache.pointers().size(), 2u);

  // Same place and size with a waveform of the same name.
  auto twin = std::make_shared<Cache::Pointer>(*p[1]);
  twin->waveform = wave(p[1]->waveform->name);
  twin->state = Cache::Free;
  p[1]->state = Cache::Free;
  EXPECT_TRUE(cache.contains(twin));
  cache.markResident(twin);
  EXPECT_EQ(p[1]->state, Cache::Resident);
  twin->waveform = wave("other");
  EXPECT_FALSE(cache.contains(twin));
  EXPECT_FALSE(cache.contains(nullptr));
}

}  // namespace
}  // namespace orvex::awg
