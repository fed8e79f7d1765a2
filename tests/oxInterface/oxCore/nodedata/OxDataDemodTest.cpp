// The demodulator container: every event through the sample-loss road,
// trimming for tree alignment, field-wise resampling and decoded batches.
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "NodeGoldenEvents.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using DemodNode = oxData<CoreDemodSample>;
using testing::goldenEvent;

// Fields not given here keep the defaults of CoreDemodSample.
CoreDemodSample sample(uint64_t timestamp, double x = 0.0, uint32_t dio = 0) {
  CoreDemodSample s;
  s.timestamp = timestamp;
  s.x = x;
  s.dio = dio;
  return s;
}

// An empty list leaves one chunk without samples. appendSamples is not called for it, as an empty
// batch writes a log message that the log checks would see.
std::shared_ptr<DemodNode> nodeWith(const std::vector<uint64_t>& timestamps) {
  auto node = std::make_shared<DemodNode>(true);
  node->setChunkCount(1);
  std::vector<CoreDemodSample> samples;
  for (uint64_t t : timestamps) samples.push_back(sample(t));
  if (!samples.empty()) node->appendSamples(samples);
  return node;
}

std::vector<uint64_t> stamps(const DemodNode& node) {
  std::vector<uint64_t> out;
  for (const auto& s : node.chunks().back()->data) out.push_back(s.timestamp);
  return out;
}

TEST(DemodNode, GoldenEventFillsEveryField) {
  auto node = nodeWith({});
  node->appendData(*goldenEvent("demod", 2));
  const auto& data = node->chunks()[0]->data;
  ASSERT_EQ(data.size(), 2u);
  const CoreDemodSample& s = data[1];
  EXPECT_EQ(s.timestamp, 200u);
  EXPECT_EQ(s.x, 3.0);
  EXPECT_EQ(s.y, -3.0);
  EXPECT_EQ(s.frequency, 1e6 + 200);
  EXPECT_EQ(s.phase, 0.5);
  EXPECT_EQ(s.dio, 6u);
  EXPECT_EQ(s.trigger, 0x10u);
  EXPECT_EQ(s.auxIn0, 0.25);
  EXPECT_EQ(s.auxIn1, -0.25);
  EXPECT_EQ(node->lastValue().timestamp, 200u);
  EXPECT_EQ(node->lastChunkTimestamp(), 200u);
  // A demodulator sample has several fields and no single number to stand for it, so the answer is
  // NaN even though samples are there.
  EXPECT_TRUE(std::isnan(node->lastDoubleValue()));
}

// The node's equisampled flag plays no part: the chunk's settings decide.
TEST(DemodNode, EveryEventTakesTheSampleLossRoad) {
  auto node = nodeWith({});
  ASSERT_FALSE(node->equisampled());
  node->setFillHoles(true);
  // Four samples arrive with 300 missing, and the hole makes five. Its measured fields are NaN,
  // but an integer such as dio has no NaN and is 0, so a hole must be recognised by x and not by
  // dio.
  node->appendData(*goldenEvent("demod_gap", 4));
  EXPECT_EQ(stamps(*node), (std::vector<uint64_t>{100, 200, 300, 400, 500}));
  const CoreDemodSample& hole = node->chunks()[0]->data[2];
  EXPECT_TRUE(std::isnan(hole.x) && std::isnan(hole.auxIn1));
  EXPECT_EQ(hole.dio, 0u);
  EXPECT_TRUE(node->chunks()[0]->timing.dataLoss);
  EXPECT_EQ(node->sampleLossState().value_or(0), 500u);

  auto unnamed = nodeWith({});
  // The event has no samples, yet it still gives the node its name in lower case.
  unnamed->appendData(*goldenEvent("demod", 0, "/DEV2/DEMODS/1/SAMPLE"));
  EXPECT_EQ(unnamed->name(), "/dev2/demods/1/sample");
  EXPECT_TRUE(unnamed->isDataEmpty());
}

// The timestamp is both input and output: `given` goes in, and `after` is what the node has made
// of it.
struct AlignCase {
  const char* what;
  bool grid;  // fillHoles with minDelta 100
  uint64_t given;
  uint64_t after;
  bool aligned;
  std::vector<uint64_t> kept;
};

// Without a grid the first sample at or after the timestamp is searched, so 150 moves to 200. With
// one the index is divided out and rounded down: (150 - 100) / 100 gives 0 and moves back to 100,
// 250 gives 1, and 400 gives 3, past the three samples. A timestamp before the data is raised to
// the first sample but reported as not aligned, and nothing is trimmed.
TEST(DemodNode, AlignToTimestampTrimsTheLastChunk) {
  const AlignCase cases[] = {
      {"before the data", false, 50, 100, false, {100, 200, 300}},
      {"at the first sample", false, 100, 100, true, {100, 200, 300}},
      {"between samples", false, 150, 200, true, {200, 300}},
      {"beyond the data", false, 301, 301, false, {100, 200, 300}},
      {"grid, index 0", true, 150, 100, true, {100, 200, 300}},
      {"grid, index 1", true, 250, 200, true, {200, 300}},
      {"grid, index past the end", true, 400, 400, false, {100, 200, 300}},
  };
  for (const auto& c : cases) {
    auto node = nodeWith({100, 200, 300});
    if (c.grid) {
      node->setFillHoles(true);
      node->chunks()[0]->timing.minDelta = 100;
    }
    uint64_t t = c.given;
    EXPECT_EQ(node->alignToTimestamp(t), c.aligned) << c.what;
    EXPECT_EQ(t, c.after) << c.what;
    EXPECT_EQ(stamps(*node), c.kept) << c.what;
  }
}

TEST(DemodNode, AlignmentSearchesWithoutAUsableGridAndKeepsEarlierChunks) {
  for (const bool invalid : {false, true}) {
    auto node = nodeWith({100, 200, 300});
    node->setFillHoles(true);
    // A step of 0 cannot be divided by, and an invalid one does not describe the samples. Dividing
    // would have given index 0 and 100, so the 200 below proves the search.
    node->chunks()[0]->timing.minDelta = invalid ? 100 : 0;
    node->chunks()[0]->timing.invalidDelta = invalid;
    uint64_t t = 150;
    EXPECT_TRUE(node->alignToTimestamp(t));
    EXPECT_EQ(t, 200u) << "searched, not divided";
  }

  auto node = nodeWith({100, 200, 300});
  node->growBy(1);
  std::vector<CoreDemodSample> later{sample(400), sample(500)};
  node->appendSamples(later);
  // Only the last chunk is trimmed to 500; the three samples of the earlier one all lie before 450
  // and stay.
  uint64_t t = 450;
  EXPECT_TRUE(node->alignToTimestamp(t));
  EXPECT_EQ(node->chunks()[0]->data.size(), 3u);
  EXPECT_EQ(stamps(*node), std::vector<uint64_t>{500});

  DemodNode empty(true);
  // A node without chunks is an error, whereas a chunk without samples only answers false and
  // leaves the timestamp alone.
  EXPECT_THROW(empty.alignToTimestamp(t), OXAPIException);
  auto noSamples = nodeWith({});
  t = 5;
  EXPECT_FALSE(noSamples->alignToTimestamp(t));
  EXPECT_EQ(t, 5u);
}

// Two nodes aligned as a tree is: two walks with one shared timestamp.
TEST(DemodNode, TwoWalksAlignATree) {
  auto a = nodeWith({100, 200, 300, 400});
  auto b = nodeWith({250, 350, 450});
  uint64_t t = 0;
  // The first walk finds the latest start: a raises 0 to 100, then b raises 100 to 250. Both
  // report false, which is expected and ignored.
  for (auto* n : {a.get(), b.get()}) n->alignToTimestamp(t);
  bool aligned = true;
  // In the second walk a moves 250 to 300 and b moves 300 to 350, so the kept samples need not
  // start at the same time. The call stands before `&& aligned` so that each node is trimmed even
  // after one has failed.
  for (auto* n : {a.get(), b.get()}) aligned = n->alignToTimestamp(t) && aligned;
  EXPECT_TRUE(aligned);
  EXPECT_EQ(stamps(*a), (std::vector<uint64_t>{300, 400}));
  EXPECT_EQ(stamps(*b), (std::vector<uint64_t>{350, 450}));
}

TEST(DemodNode, ResampledCellsInterpolateFieldsAndTakeWordsWhole) {
  auto source = std::make_shared<DemodNode>(true);
  source->setChunkCount(1);
  std::vector<CoreDemodSample> samples{sample(100, 1.0, 5), sample(200, 3.0, 6)};
  source->appendSamples(samples);
  struct Case {
    int32_t interpolation;
    uint64_t g;
    double x;
    uint32_t dio;
  };
  // Halfway between the samples, interpolation 2 gives x = (1 + 3) / 2 = 2, while 0 takes the
  // nearest sample, the earlier one on the tie at 150 and the later one at 151. dio is a word of
  // bits, where a mean of 5 and 6 would make no sense, so it comes from one sample.
  for (const Case& c : {Case{2, 150, 2.0, 5}, Case{0, 150, 1.0, 5}, Case{0, 151, 3.0, 6}}) {
    DemodNode node(true);
    GridCounters counters;
    node.makeDataChunkResampled(source.get(), counters, c.g, 100, 0, 1, c.interpolation, 0, false, 0, 1, 0);
    const CoreDemodSample& cell = node.chunks()[0]->data[0];
    EXPECT_EQ(cell.timestamp, c.g);
    EXPECT_EQ(cell.x, c.x) << c.interpolation << " " << c.g;
    EXPECT_EQ(cell.dio, c.dio) << c.interpolation << " " << c.g;
  }
}

TEST(DemodNode, AppendSamplesTakesTheBatchAsGiven) {
  testing::TempDir logFolder;
  ASSERT_TRUE(testing::startLoggingForCapture(logFolder.str()));
  testing::LogCapture logs;

  DemodNode noChunk(true);
  noChunk.setName("/dev1/demods/0/sample");
  std::vector<CoreDemodSample> none;
  // An empty batch only logs, even on a node without chunks. The single sample below needs a chunk
  // to go into and throws.
  noChunk.appendSamples(none);
  EXPECT_TRUE(logs.contains("Received empty data for path /dev1/demods/0/sample"));
  EXPECT_TRUE(noChunk.empty());
  std::vector<CoreDemodSample> one{sample(5)};
  EXPECT_THROW(noChunk.appendSamples(one), OXAPIException);

  // A gap on an equisampled node with fillHoles is kept as it is, and an
  // older last timestamp is stored without a warning.
  auto node = nodeWith({});
  node->setEquisampled(true);
  node->setFillHoles(true);
  // 1000 is later than the batch's last stamp 400, so the append moves the time back. The log is
  // cleared after this line so that the check at the end sees only what appendSamples writes.
  node->setLastChunkTimestamp(1000);
  logs.clear();
  std::vector<CoreDemodSample> batch{sample(100, 1.0), sample(400, 4.0)};
  node->appendSamples(batch);
  EXPECT_EQ(stamps(*node), (std::vector<uint64_t>{100, 400}));
  EXPECT_EQ(node->lastChunkTimestamp(), 400u);
  EXPECT_EQ(node->lastValue().x, 4.0);
  // Still unset, which shows that the batch did not pass through the sample-loss comparison
  // although hole filling is on.
  EXPECT_FALSE(node->sampleLossState());
  EXPECT_TRUE(logs.messages().empty());
}

}  // namespace
}  // namespace orvex
