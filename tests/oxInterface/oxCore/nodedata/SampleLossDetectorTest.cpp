#include "oxInterface/oxCore/nodedata/SampleLossDetector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvex {
namespace {

std::vector<uint64_t> check(std::optional<uint64_t>& lastSeen, const std::vector<uint64_t>& batch,
                            ContinuousTime& state) {
  return SampleLossDetector::check(lastSeen, TimestampView(batch.data(), sizeof(uint64_t), batch.size()),
                                   state);
}

TEST(SampleLossDetector, LearnsTheStepAndFillsWholeGaps) {
  ContinuousTime state;
  state.fillHoles = true;
  std::optional<uint64_t> lastSeen;
  EXPECT_TRUE(check(lastSeen, {}, state).empty());
  EXPECT_FALSE(lastSeen);
  EXPECT_TRUE(check(lastSeen, {100, 200, 300}, state).empty());
  EXPECT_EQ(state.minDelta, 100u);
  EXPECT_FALSE(state.dataLoss);
  EXPECT_EQ(lastSeen.value_or(0), 300u);
  // A deviation followed by regular steps is loss; the whole gap is filled.
  EXPECT_EQ(check(lastSeen, {600, 700}, state), (std::vector<uint64_t>{400, 500}));
  EXPECT_TRUE(state.dataLoss);
  EXPECT_TRUE(state.blockLoss);
  EXPECT_FALSE(state.pendingDeviation);
}

TEST(SampleLossDetector, AShiftedGridIsMarkedAndPassed) {
  ContinuousTime state;
  state.fillHoles = true;
  std::optional<uint64_t> lastSeen;
  check(lastSeen, {100, 200, 300}, state);
  EXPECT_TRUE(check(lastSeen, {515, 615}, state).empty());
  EXPECT_TRUE(state.dataLoss);
  EXPECT_TRUE(state.invalidDelta);
  EXPECT_EQ(lastSeen.value_or(0), 615u) << "the stream goes on from its newest timestamp";
  // The next loss on the shifted grid is filled again.
  EXPECT_EQ(check(lastSeen, {815, 915}, state), (std::vector<uint64_t>{715}));
}

TEST(SampleLossDetector, TolerancesAndRateChange) {
  ContinuousTime state;
  state.detectSampleLoss = true;
  state.minDelta = 100;
  std::optional<uint64_t> lastSeen = 1000;
  check(lastSeen, {1116}, state);
  EXPECT_TRUE(state.pendingDeviation) << "116 deviates from the remembered timestamp";
  state.pendingDeviation = false;
  check(lastSeen, {1216, 1332, 1448}, state);
  EXPECT_FALSE(state.pendingDeviation) << "116 within a batch is jitter";
  EXPECT_FALSE(state.rateChange);
  check(lastSeen, {1548, 1748, 1948, 2148}, state);
  EXPECT_TRUE(state.rateChange);
  EXPECT_EQ(state.minDelta, 200u);
  state.fillHoles = true;
  state.dataLoss = true;
  EXPECT_TRUE(check(lastSeen, {2748}, state).empty());
  EXPECT_TRUE(state.invalidDelta) << "after a rate change nothing is filled";
}

TEST(SampleLossDetector, GapFillIsCapped) {
  ContinuousTime state;
  state.fillHoles = true;
  state.dataLoss = true;
  state.minDelta = 1;
  std::optional<uint64_t> lastSeen = 0;
  EXPECT_EQ(check(lastSeen, {20000}, state).size(), 9999u);
}

TEST(SampleLossDetector, ABackwardTimestampIsNoGap) {
  ContinuousTime state;
  state.fillHoles = true;
  state.dataLoss = true;
  state.minDelta = 64;  // the wrapped difference is a whole multiple of it
  std::optional<uint64_t> lastSeen = 1024;
  EXPECT_TRUE(check(lastSeen, {512, 576}, state).empty());
  EXPECT_FALSE(state.invalidDelta);
  EXPECT_EQ(lastSeen.value_or(0), 576u);
}

TEST(SampleLossDetector, VectorBlocks) {
  struct Block {
    uint64_t first, delta, count;
    bool loss, rateChange;
    uint64_t expectedNext;
  };
  const Block blocks[] = {
      {1000, 10, 50, false, false, 1500}, {1500, 10, 50, false, false, 2000},
      {2000, 10, 0, false, false, 2000},  // an empty block changes nothing
      {2010, 10, 50, true, false, 2510},  {2510, 20, 10, true, true, 2710},
  };
  ContinuousTime state;
  state.detectSampleLoss = true;
  std::optional<uint64_t> expectedNext;
  for (const Block& b : blocks) {
    SampleLossDetector::checkVectorBlock(expectedNext, b.first, b.delta, b.count, state);
    EXPECT_EQ(state.dataLoss, b.loss) << b.first;
    EXPECT_EQ(state.blockLoss, b.loss) << b.first;
    EXPECT_EQ(state.rateChange, b.rateChange) << b.first;
    EXPECT_EQ(expectedNext.value_or(0), b.expectedNext) << b.first;
  }
  EXPECT_EQ(state.minDelta, 20u);
  // Without detection only the position is followed.
  ContinuousTime quiet;
  SampleLossDetector::checkVectorBlock(expectedNext, 5, 1, 3, quiet);
  EXPECT_FALSE(quiet.dataLoss);
  EXPECT_EQ(quiet.minDelta, 0u);
  EXPECT_EQ(expectedNext.value_or(0), 8u);
}

}  // namespace
}  // namespace orvex
