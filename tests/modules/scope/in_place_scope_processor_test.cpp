// The moving-average chain (mode 1) on hand-made segments: one entry per
// record, the order of the segments and what breaks it, the averaging and
// the alignment of every record to its trigger, with PCHIP resampling
// checked against scipy's PchipInterpolator.

#include "modules/scope/in_place_scope_processor.hpp"
#include "scope_chain_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/file_contents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

using testing::ScopeChain;
using testing::ScopeSegmentShape;
using Channels = std::vector<std::vector<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kGap = "Averager: data continuity violation, filling missing data with NaNs";

ScopeSegmentShape segment(uint32_t number, uint32_t total, uint32_t sequence = 0) {
  ScopeSegmentShape s;
  s.segment = number;
  s.totalSegments = total;
  s.sequence = sequence;
  return s;
}

TEST(MovingAverageScopeProcessor, EveryRecordFillsOneEntryAveragedWithTheRecordsBefore) {
  ScopeChain chain(1);
  chain.settings.averagerWeight = 3;
  const double values[] = {1, 3, 5};
  const float expected[] = {1, 2, 3.5f};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(chain.add({{values[r], 10}, {-values[r], 20}}, segment(0, 2, r)));
    EXPECT_FALSE(chain.history->lastChunkHeader()->isFinished());
    EXPECT_DOUBLE_EQ(chain.processor->progress(), r == 0 ? 0.5 : 1.0);
    EXPECT_TRUE(chain.add({{values[r] * 2, 30}, {0, 40}}, segment(1, 2, r)));
    EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished());
    const CoreScopeWave& e = chain.entry();
    EXPECT_EQ(e.sampleFormat, 2);
    EXPECT_EQ(e.flags, 8);
    EXPECT_EQ(e.totalSamples, 4u);
    EXPECT_EQ(e.sampleCount, 0u);
    EXPECT_EQ(e.channelMath[0], 1);
    EXPECT_EQ(e.channelMath[1], 1);
    EXPECT_EQ(e.channelScaling[0], 1.0f);
    EXPECT_EQ(e.channelOffset[1], 0.0);
    EXPECT_EQ(chain.history->lastChunkHeader()->gridRows, 2u);
    EXPECT_EQ(chain.history->lastChunkHeader()->gridCols, 2u);
    EXPECT_EQ(chain.channel(0), (std::vector<float>{expected[r], 10, expected[r] * 2, 30}));
    EXPECT_EQ(chain.channel(1), (std::vector<float>{-expected[r], 20, 0, 40}));
  }
  EXPECT_EQ(chain.history->chunkCount(), 3u);
  EXPECT_EQ(chain.processor->records(), 3u);
}

TEST(MovingAverageScopeProcessor, WeightsZeroAndOnePassTheScaledSamplesUnaligned) {
  for (const long long weight : {0LL, 1LL}) {
    SCOPED_TRACE(weight);
    ScopeChain chain(1);
    chain.settings.averagerWeight = weight;
    for (int r = 0; r < 2; ++r) {
      CoreScopeWave b = testing::scopeSegment({{100, -200, 300}}, segment(0, 1, r));
      b.sampleFormat = 0;
      b.samplesFloat.clear();
      b.samplesInt16 = {int16_t(100 * (r + 1)), -200, 300};
      b.channelScaling[0] = 0.5f;
      b.channelOffset[0] = 1.0;
      b.triggerTimestamp = b.startTimestamp + 26;  // 2.6 samples: no shift without averaging
      ASSERT_TRUE(chain.assembler->addBlock(b));
      EXPECT_EQ(chain.channel(0), (std::vector<float>{50.0f * (r + 1) + 1, -99, 151}));
      EXPECT_EQ(chain.entry().startTimestamp, b.startTimestamp);
      EXPECT_EQ(chain.entry().timestamp, b.timestamp);
      EXPECT_EQ(chain.entry().channelMath[0], 0);
    }
  }
}

TEST(MovingAverageScopeProcessor, ARestartOrAResetStartsTheAverageAfresh) {
  ScopeChain chain(1);
  chain.settings.averagerWeight = 3;
  chain.add({{1, 1}}, segment(0, 1));
  chain.settings.averagerRestart = true;
  chain.add({{9, 9}}, segment(0, 1));
  EXPECT_EQ(chain.channel(0), (std::vector<float>{9, 9}));
  chain.settings.averagerRestart = false;
  // Another sample interval: new settings, a reset of the chain.
  ScopeSegmentShape other = segment(0, 1);
  other.ticks = 20;
  chain.add({{5, 5}}, other);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{5, 5}));
  EXPECT_EQ(chain.processor->records(), 1u);
  chain.add({{7, 7}}, other);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{6, 6}));
  // A NaN sample keeps the average of its position.
  chain.add({{kNaN, 8}}, other);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{6, 7}));
}

TEST(MovingAverageScopeProcessor, ALostSegmentIsReportedAndItsPlaceFilledWithNaN) {
  ScopeChain chain(1);
  chain.settings.averagerWeight = 3;
  testing::CapturedLog log;
  chain.add({{1, 1}}, segment(0, 3));
  chain.add({{3, 3}}, segment(2, 3));
  EXPECT_EQ(log.count("Segments lost: received segment 2, expected 1"), 1u);
  EXPECT_EQ(log.count(kGap), 1u);
  EXPECT_EQ(chain.entry().flags & 1, 1);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{1, 1, 0, 0, 3, 3}));
  EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished());
  // The next record's segment 1 replaces the NaNs instead of averaging.
  for (uint32_t s = 0; s < 3; ++s) chain.add({{5, 5}}, segment(s, 3, 1));
  EXPECT_EQ(chain.channel(0), (std::vector<float>{3, 3, 5, 5, 4, 4}));
  EXPECT_EQ(chain.entry().flags, 8);
}

TEST(MovingAverageScopeProcessor, TooHighASegmentNumberSkipsTheRestOfTheRecord) {
  ScopeChain chain(1);
  testing::CapturedLog log;
  chain.add({{1, 1}}, segment(0, 4));
  chain.add({{2, 2}}, segment(5, 4));
  EXPECT_EQ(
      log.count("Scope segment number higher than configured segments - skipping until next record. Using "
                "API level larger than 4 may resolve this issue."),
      1u);
  for (uint32_t s = 1; s < 4; ++s) chain.add({{3, 3}}, segment(s, 4));
  EXPECT_EQ(log.count("Segments lost"), 1u);  // for segment 5 only
  EXPECT_EQ(chain.channel(0), (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(chain.history->lastChunkHeader()->isFinished());
  for (uint32_t s = 0; s < 4; ++s) chain.add({{4, 4}}, segment(s, 4, 1));
  EXPECT_EQ(chain.history->chunkCount(), 2u);
  EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished());
  EXPECT_EQ(log.count("Segments lost"), 1u);
}

// The entry holds every segment a record's header declares: up to the
// bound it is laid out, past it the record is dropped, the segments after
// its first too, before anything is allocated. The FFT lays out its bins
// the same way.
TEST(MovingAverageScopeProcessor, ARecordDeclaringMoreThanARecordMayTakeIsDropped) {
  constexpr uint32_t kFits = kMaxScopeRecordBytes / sizeof(float) / 4;  // segments of 2 channels of 2
  struct Case {
    int32_t mode;
    uint32_t segments;
    bool fits;
  };
  for (const Case& c : {Case{1, kFits, true}, Case{1, kFits + 1, false},
                        Case{1, std::numeric_limits<uint32_t>::max(), false}, Case{3, kFits + 2, false}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << c.segments << " segments");
    ScopeChain chain(c.mode);
    testing::CapturedLog log;
    // Two values per channel in the entry: the samples in time, or the bins
    // of four.
    const Channels samples = c.mode == 1 ? Channels{{1, 2}, {3, 4}} : Channels{{1, 2, 3, 4}, {5, 6, 7, 8}};
    chain.add(samples, segment(0, c.segments));
    chain.add(samples, segment(1, c.segments));
    const std::string refusal = "Scope record of " + std::to_string(c.segments) +
                                " segments of 2 values by 2 "
                                "channels exceeds the " +
                                std::to_string(kMaxScopeRecordBytes) +
                                " bytes a record may take. Record dropped.";
    EXPECT_EQ(log.contains(refusal), !c.fits);
    if (!c.fits) {
      EXPECT_TRUE(chain.history->empty());
      // The next record that fits is laid out.
      chain.add(samples, segment(0, 1, 1));
      ASSERT_FALSE(chain.history->empty());
      EXPECT_EQ(chain.entry().samplesFloat.size(), 4u);
      continue;
    }
    ASSERT_FALSE(chain.history->empty());
    EXPECT_EQ(chain.entry().samplesFloat.size(), uint64_t{c.segments} * 4);
  }
}

TEST(MovingAverageScopeProcessor, AWaveWithoutASegmentCountIsARecordOfOneSegment) {
  ScopeChain chain(1);
  testing::CapturedLog log;
  for (uint32_t r = 0; r < 2; ++r) EXPECT_TRUE(chain.add({{1, 2}}, segment(0, 0, r)));
  EXPECT_FALSE(log.contains("Scope segment number higher"));
  EXPECT_EQ(chain.processor->records(), 2u);
  EXPECT_EQ(chain.entry().totalSegments, 1u);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{1, 2}));
}

TEST(MovingAverageScopeProcessor, ASegmentThatFindsNoEntryOpensOne) {
  ScopeChain chain(1);
  chain.settings.averagerWeight = 1;
  chain.add({{1, 1}}, segment(0, 2));
  chain.add({{2, 2}}, segment(1, 2));
  // A read took the finished entry; the next record's segment 0 is lost.
  chain.history->setChunkCount(0);
  EXPECT_TRUE(chain.add({{3, 3}}, segment(1, 2, 1)));
  ASSERT_EQ(chain.history->chunkCount(), 1u);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{0, 0, 3, 3}));
}

TEST(MovingAverageScopeProcessor, AnInvalidSegmentIsDroppedAndSetsTheError) {
  ScopeChain chain(1);
  testing::CapturedLog log;
  chain.add({{1, 1}}, segment(0, 2));
  ScopeSegmentShape bad = segment(1, 2);
  bad.flags = 2;
  chain.add({{9, 9}}, bad);
  EXPECT_EQ(log.count("Invalid scope segment - skipping"), 1u);
  EXPECT_EQ(chain.settings.error, 2u);
  EXPECT_TRUE(chain.settings.errorChanged);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{1, 1, 0, 0}));
  EXPECT_EQ(chain.entry().flags, 8 | 2 | 1);
  EXPECT_FALSE(chain.history->lastChunkHeader()->isFinished());
  // The next record starts a new entry, and its error is its own.
  chain.add({{1, 1}}, segment(0, 2, 1));
  EXPECT_EQ(chain.settings.error, 0u);
  EXPECT_EQ(chain.history->chunkCount(), 2u);
}

TEST(MovingAverageScopeProcessor, LastReplaceFillsTheOneEntryAgainWithEveryRecord) {
  ScopeChain chain(1);
  chain.settings.averagerWeight = 3;
  chain.settings.lastReplace = true;
  for (int r = 0; r < 2; ++r) {
    chain.add({{1.0 + 2 * r}}, segment(0, 2, r));
    EXPECT_FALSE(chain.history->lastChunkHeader()->isFinished()) << r;
    chain.add({{10.0 + 2 * r}}, segment(1, 2, r));
    EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished()) << r;
  }
  EXPECT_EQ(chain.history->chunkCount(), 1u);
  EXPECT_EQ(chain.processor->records(), 2u);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{2, 11}));
}

TEST(MovingAverageScopeProcessor, AveragedRecordsAreAlignedToTheirTrigger) {
  struct Case {
    uint32_t ticks;
    int64_t distance;  // trigger after the first sample, in ticks
    uint32_t resampling;
    std::vector<float> expected;
    int64_t shift;
  };
  // clang-format off
  const Case cases[] = {
      {4, 1, 0, {1, 5, 9}, 1},           // f = 0.25
      {4, 3, 0, {-1, 3, 7}, -1},         // f = -0.25
      {10, 26, 0, {-1.6f, 2.4f, 6.4f}, -4},  // 2.6 samples: f = -0.4
      {4, 2, 0, {2, 6, 10}, 2},          // a half sample: f = 0.5, not -0.5
      {4, 0, 0, {0, 4, 8}, 0},
      {4, 1, 1, {1, 5, 9}, 1},           // PCHIP on a straight line
      {4, 1, 2, {0, 0, 0}, 1},           // no such resampling: unwritten
      {0, 1, 0, {0, 4, 8}, 0},           // no whole tick per sample: unaligned
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ticks << " " << c.distance << " " << c.resampling);
    ScopeChain chain(1);
    chain.settings.averagerWeight = 3;
    chain.settings.resamplingMode = c.resampling;
    ScopeSegmentShape s = segment(0, 1);
    s.ticks = c.ticks;
    s.triggerDistance = c.distance;
    ASSERT_TRUE(chain.add({{0, 4, 8}}, s));
    const std::vector<float> got = chain.channel(0);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-5) << k;
    EXPECT_EQ(static_cast<int64_t>(chain.entry().startTimestamp - s.firstSample), c.shift);
    EXPECT_EQ(static_cast<int64_t>(chain.entry().timestamp - (s.firstSample + 3 * c.ticks)), c.shift);
  }
}

struct PchipCase {
  std::string name;
  float f;
  std::vector<double> y;
  std::vector<double> expected;
};

std::vector<PchipCase> pchipCases() {
  std::istringstream in(testing::fileText(std::string(OX_TEST_DATA_DIR) + "/scope/pchip_golden.txt"));
  std::vector<PchipCase> cases;
  PchipCase c;
  std::size_t n = 0;
  while (in >> c.name >> c.f >> n) {
    c.y.resize(n);
    c.expected.resize(n);
    for (double& v : c.y) in >> v;
    for (double& v : c.expected) in >> v;
    cases.push_back(c);
  }
  return cases;
}

// The ticks and trigger distance that make the offset f.
ScopeSegmentShape offsetBy(float f) {
  ScopeSegmentShape s;
  if (f == 0.25f) s.ticks = 4, s.triggerDistance = 1;
  if (f == 0.5f) s.ticks = 2, s.triggerDistance = 1;
  if (f == -0.4f) s.ticks = 10, s.triggerDistance = 6;
  return s;
}

TEST(MovingAverageScopeProcessor, PchipResamplingMatchesScipyAndDoesNotOvershoot) {
  const std::vector<PchipCase> cases = pchipCases();
  ASSERT_EQ(cases.size(), 12u);
  for (const PchipCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.f);
    ScopeChain chain(1);
    chain.settings.averagerWeight = 2;
    chain.settings.resamplingMode = 1;
    ASSERT_TRUE(chain.add({c.y}, offsetBy(c.f)));
    const std::vector<float> got = chain.channel(0);
    double scale = 1;
    for (double v : c.y) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k], c.expected[k], 4e-6 * scale) << k;
      // Between two samples the curve stays within them where the data
      // are monotone.
      const double p = static_cast<double>(k) + c.f;
      if (c.name != "steps" || p < 0) continue;
      const auto i = static_cast<std::size_t>(std::floor(p));
      if (i + 1 < c.y.size()) {
        EXPECT_GE(got[k], std::min(c.y[i], c.y[i + 1])) << k;
        EXPECT_LE(got[k], std::max(c.y[i], c.y[i + 1])) << k;
      }
    }
  }
  // Two samples: one slope, a line.
  ScopeChain two(1);
  two.settings.averagerWeight = 2;
  two.settings.resamplingMode = 1;
  two.add({{2, 6}}, offsetBy(0.25f));
  EXPECT_EQ(two.channel(0), (std::vector<float>{3, 7}));
}

}  // namespace
}  // namespace orvex
