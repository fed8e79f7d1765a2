// The containers of whole waves: PWA waves, scope shots and advisor waves.
// One wave per event, sizes checked against the value area, deep copies
// everywhere, whole waves on resampling grids.
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "NodeGoldenEvents.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using PwaNode = oxData<CorePwaWave>;
using ScopeNode = oxData<CoreScopeWave>;
using AdvisorNode = oxData<CoreAdvisorWave>;
using testing::goldenEvent;

// Each node starts with one chunk to append into and a last time of 77. No golden event used here
// is expected to leave that time, so a node that still answers 77 shows that an append did not
// touch it.
template <class Node>
std::shared_ptr<Node> freshNode() {
  auto node = std::make_shared<Node>(true);
  node->setChunkCount(1);
  node->setLastChunkTimestamp(77);
  return node;
}

// An empty sample vector may return a null pointer from data(), which converts to 0 and so counts
// as aligned. The check therefore also holds for the sample column a shot does not use.
template <class T>
bool aligned16(const T* p) {
  return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

// GoogleTest builds a new fixture object for each test, so the capture is running before the test
// body starts and the warning count begins at zero.
struct LoggingFixture : ::testing::Test {
  testing::CapturedLog logs;
  std::size_t illegalTimestampWarnings() const { return logs.count("Illegal timestamp"); }
};

using PwaNodeTest = LoggingFixture;

TEST_F(PwaNodeTest, OneWavePerEventInArrivalOrder) {
  auto node = freshNode<PwaNode>();
  // Both switches are on before the first append. If they acted on waves, the later step from 200
  // back to 100 would show up as extra elements or as a changed count.
  node->setFillHoles(true);
  node->setDetectSampleLoss(true);
  // The event is built with a count of 3, yet one wave must come out of it.
  node->appendData(*goldenEvent("pwa", 3));
  ASSERT_EQ(node->chunks()[0]->data.size(), 1u) << "only the first record of an event is read";
  const CorePwaWave& wave = node->chunks()[0]->data[0];
  EXPECT_EQ(wave.timestamp, 200u);
  EXPECT_EQ(wave.sampleCount, 4096u);
  EXPECT_EQ(wave.frequency, 1.5e6);
  EXPECT_EQ(wave.harmonic, 3u);
  EXPECT_EQ(wave.commensurable, 1u);
  ASSERT_EQ(wave.bins.size(), 2u);
  EXPECT_EQ(wave.bins[1].binPhase, 3.14);
  EXPECT_EQ(wave.bins[1].y, -2.0);
  EXPECT_EQ(wave.bins[1].countBin, 20u);
  // NaN compares unequal to itself, so this field needs isnan where the others can use EXPECT_EQ.
  EXPECT_TRUE(std::isnan(wave.bins[1].binExtra0));
  EXPECT_EQ(node->lastValue().bins.size(), 2u);
  EXPECT_EQ(node->lastChunkTimestamp(), 200u);
  // The first append moved the time forwards, from 77 to 200, which is no reason for a warning.
  EXPECT_EQ(illegalTimestampWarnings(), 0u);

  // An older wave is stored all the same, with one warning; no filler
  // waves, whatever the chunk's sample-loss settings.
  node->appendData(*goldenEvent("pwa_older", 1));
  ASSERT_EQ(node->chunks()[0]->data.size(), 2u);
  EXPECT_EQ(node->chunks()[0]->data[1].timestamp, 100u);
  // The last time follows the order of arrival and not the largest value, so it drops from 200 to
  // 100 here.
  EXPECT_EQ(node->lastChunkTimestamp(), 100u);
  EXPECT_EQ(illegalTimestampWarnings(), 1u);
  EXPECT_TRUE(std::isnan(node->lastDoubleValue()));
  // The argument is passed by reference and could be moved. 150 lies between the two stored times,
  // and neither it nor the stored waves may change.
  uint64_t t = 150;
  EXPECT_TRUE(node->alignToTimestamp(t));
  EXPECT_EQ(t, 150u);
  EXPECT_EQ(node->chunks()[0]->data.size(), 2u);
}

// Three ways of copying are checked: the clone, copyTo and the value kept by clearLastBuffer. The
// clone and the copy are changed in different bins, so a shared bin vector would show up as 99 in
// one of the others.
TEST(PwaNode, CopiesOwnTheirBins) {
  auto node = freshNode<PwaNode>();
  node->appendData(*goldenEvent("pwa", 1));
  auto clone = std::dynamic_pointer_cast<PwaNode>(node->cloneWithLastChunk());
  clone->chunks()[0]->data[0].bins[0].x = 99.0;
  auto copy = std::dynamic_pointer_cast<PwaNode>(node->cloneEmpty());
  node->copyTo(copy, 1);
  copy->chunks()[0]->data[0].bins[1].y = 99.0;
  // The checks read lastValue after the buffer is cleared, so it must hold bins of its own and not
  // refer to the chunk's wave.
  node->clearLastBuffer();
  EXPECT_EQ(node->lastValue().bins[0].x, 1.0);
  EXPECT_EQ(node->lastValue().bins[1].y, -2.0);
  EXPECT_EQ(clone->chunks()[0]->data[0].bins[1].y, -2.0);
}

TEST(PwaNode, OversizedWaveIsRefused) {
  auto node = freshNode<PwaNode>();
  // The message must quote the path as the event gives it, in upper case. The wave has to be
  // refused before anything is stored, which is why the chunk is still empty afterwards and its
  // time is still 77.
  EXPECT_THAT(testing::thrownBy<OXException>(
                  [&] { node->appendData(*goldenEvent("pwa_oversized", 1, "/DEV1/PWAS/0/WAVE")); }),
              testing::Threw<OXException>(::testing::HasSubstr("'/DEV1/PWAS/0/WAVE'")));
  EXPECT_TRUE(node->isDataEmpty());
  EXPECT_EQ(node->lastChunkTimestamp(), 77u);
}

using ScopeNodeTest = LoggingFixture;

// What one golden scope record should turn into. In the cases below one of the two sample vectors
// is filled and the other stays empty. lastTimestamp is kept apart from timestamp because a shot
// without a time is stored with 0 while the chunk keeps its 77.
struct ScopeCase {
  const char* event;
  uint64_t timestamp;
  uint64_t triggerTimestamp;
  std::vector<int16_t> int16s;
  std::vector<float> floats;
  uint64_t lastTimestamp;
};

TEST(ScopeNode, EachRecordFormGivesOneShot) {
  const ScopeCase cases[] = {
      {"scope_v1", 0, 0, {1, -2, 3, -4, 5}, {}, 77},
      {"scope_v2", 5000, 4990, {10, 20, 30, 40}, {}, 5000},
      {"scope_v3", 9000, 8990, {-1, 2, -3, 4, -5, 6}, {}, 9000},
      {"scope_v3_float", 9100, 9090, {}, {0.5f, -0.25f, 1.0f}, 9100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // A new node for each case keeps the expected size at one and restores the starting time of
    // 77, which the scope_v1 case relies on.
    auto node = freshNode<ScopeNode>();
    node->setTimebase(1.0 / 60e6);
    node->appendData(*goldenEvent(c.event, 3));
    const auto& data = node->chunks()[0]->data;
    ASSERT_EQ(data.size(), 1u);
    const CoreScopeWave& wave = data[0];
    EXPECT_EQ(wave.timestamp, c.timestamp);
    EXPECT_EQ(wave.triggerTimestamp, c.triggerTimestamp);
    // The samples are copied into plain vectors first, so the comparison does not depend on the
    // container type the wave uses for them.
    EXPECT_EQ(std::vector<int16_t>(wave.samplesInt16.begin(), wave.samplesInt16.end()), c.int16s);
    EXPECT_EQ(std::vector<float>(wave.samplesFloat.begin(), wave.samplesFloat.end()), c.floats);
    EXPECT_TRUE(aligned16(wave.samplesInt16.data()) && aligned16(wave.samplesFloat.data()));
    EXPECT_EQ(wave.viewInt16, nullptr) << "the shot owns its samples";
    EXPECT_EQ(node->lastChunkTimestamp(), c.lastTimestamp);
    // One shot is stored, but room for at least 100 is expected, so the append reserves ahead and
    // does not grow the chunk shot by shot.
    EXPECT_GE(node->chunks()[0]->data.capacity(), 100u);
    // The newest shot is not copied into lastValue.
    EXPECT_TRUE(node->lastValue().samplesInt16.empty());
    // A whole wave has no single number to report, so the answer is NaN even though a shot has
    // just been stored.
    EXPECT_TRUE(std::isnan(node->lastDoubleValue()));
  }
}

// The shots arrive with times 9000 and 5000. The second is stored, sets the chunk's time back to
// 5000 and causes the single warning.
TEST_F(ScopeNodeTest, ShotsOutOfOrderAreKeptWithOneWarning) {
  auto node = freshNode<ScopeNode>();
  node->appendData(*goldenEvent("scope_v3", 1));
  node->appendData(*goldenEvent("scope_v2", 1));
  EXPECT_EQ(node->chunks()[0]->data.size(), 2u);
  EXPECT_EQ(node->lastChunkTimestamp(), 5000u);
  EXPECT_EQ(illegalTimestampWarnings(), 1u);
  // The first record form carries no time: the chunk's stays.
  node->appendData(*goldenEvent("scope_v1", 1));
  // The stored shot has time 0, which is older than 5000. It must neither replace the chunk's time
  // nor count as out of order, so the warning count stays at one.
  EXPECT_EQ(node->lastChunkTimestamp(), 5000u);
  EXPECT_EQ(illegalTimestampWarnings(), 1u);
}

TEST(ScopeNode, RefusedEventsAppendNothing) {
  ScopeNode noChunk(true);
  // The missing chunk is reported even though the event has a count of zero, so that check comes
  // before the one for an empty event.
  EXPECT_THROW(noChunk.appendData(*goldenEvent("scope_v2", 0)), OXAPIException);

  auto node = freshNode<ScopeNode>();
  // With a chunk in place, an event with a count of zero adds no shot, but it still reserves the
  // space and gives the node its name.
  node->appendData(*goldenEvent("scope_v2", 0));
  EXPECT_TRUE(node->isDataEmpty());
  EXPECT_GE(node->chunks()[0]->data.capacity(), 100u);
  EXPECT_EQ(node->name(), "/dev1/n");

  // A count of one with the wrong value type throws. The same type with a count of zero, appended
  // just below, passes, so the count is looked at before the type.
  EXPECT_THAT(testing::thrownBy<OXException>(
                  [&] { node->appendData(*testing::makeEvent(OX_VALUE_TYPE_DOUBLE, 1, {}, "/DEV1/N")); }),
              testing::Threw<OXException>(0x8000, "Attempt to append non-scope event to scope data"));
  node->appendData(*testing::makeEvent(OX_VALUE_TYPE_DOUBLE, 0, {}, "/DEV1/N"));

  // Both record forms have to check the declared size against the value area, and neither may
  // leave a partly filled shot behind.
  for (const char* oversized : {"scope_v3_oversized", "scope_v1_oversized"}) {
    EXPECT_THAT(
        testing::thrownBy<OXException>([&] { node->appendData(*goldenEvent(oversized, 1, "/DEV1/N")); }),
        testing::Threw<OXException>(::testing::HasSubstr("'/DEV1/N' declares")))
        << oversized;
  }
  EXPECT_TRUE(node->isDataEmpty());
}

TEST(ScopeNode, SetLastTimestampStampsTheNewestShot) {
  auto node = freshNode<ScopeNode>();
  node->appendData(*goldenEvent("scope_v2", 1));
  // The header gets a value of its own first, so the last check can tell that setLastTimestamp
  // leaves changedTimestamp alone.
  node->lastChunkHeader()->changedTimestamp = 3;
  node->setLastTimestamp(500);
  const CoreScopeWave& wave = node->chunks()[0]->data[0];
  // All three times of the shot become 500. The record had different ones, 5000 for the shot and
  // 4990 for its trigger, and that distance is lost.
  EXPECT_EQ(wave.timestamp, 500u);
  EXPECT_EQ(wave.startTimestamp, 500u);
  EXPECT_EQ(wave.triggerTimestamp, 500u);
  EXPECT_EQ(node->lastChunkTimestamp(), 500u);
  EXPECT_EQ(node->lastChunkHeader()->changedTimestamp, 3u);
}

// Each copy is written at a different index, 0 for copyTo, 1 for split and 2 for lastValue, so an
// earlier write cannot hide a later case of shared samples.
TEST(ScopeNode, CopiesOwnAlignedSamples) {
  auto node = freshNode<ScopeNode>();
  node->appendData(*goldenEvent("scope_v3", 1));
  auto copy = std::dynamic_pointer_cast<ScopeNode>(node->cloneEmpty());
  node->copyTo(copy, 1);
  auto& copied = copy->chunks()[0]->data[0];
  const auto& stored = node->chunks()[0]->data[0];
  EXPECT_NE(copied.samplesInt16.data(), stored.samplesInt16.data());
  // Alignment is checked again on the copy because its samples sit in a new allocation, which has
  // to meet the same 16 byte rule.
  EXPECT_TRUE(aligned16(copied.samplesInt16.data()));
  copied.samplesInt16[0] = 1234;
  EXPECT_EQ(stored.samplesInt16[0], -1);

  std::vector<OxNodePtr> pieces;
  SplitMark open;
  // The mark at 8000 lies before the shot at 9000, so the shot belongs to the segment that the
  // mark opens, and one piece is expected.
  open.timestamps = {{"", 8000}};
  open.opensSegment = true;
  node->split(pieces, {open}, "");
  ASSERT_EQ(pieces.size(), 1u);
  auto& piece = std::dynamic_pointer_cast<ScopeNode>(pieces[0])->chunks()[0]->data.at(0);
  piece.samplesInt16[1] = 4321;
  EXPECT_EQ(stored.samplesInt16[1], 2);
  EXPECT_TRUE(aligned16(piece.samplesInt16.data()));

  node->clearLastBuffer();
  // lastValue returns a const reference. The cast is allowed because the node itself is not const,
  // and the write is needed to show that this copy shares nothing with the one made by copyTo.
  auto& last = const_cast<CoreScopeWave&>(node->lastValue());
  ASSERT_EQ(last.samplesInt16.size(), 6u);
  last.samplesInt16[2] = 99;
  EXPECT_EQ(copied.samplesInt16[2], -3);
}

// Waves are placed whole: a cell holds the last wave at or before its time
// with that wave's own timestamp (dense columns too), and averaging leaves
// the cell while its count rises.
TEST(WaveNodes, ResamplingPlacesWholeWaves) {
  auto source = freshNode<ScopeNode>();
  // The source holds shots at 5000, 9000 and 9100, in rising order, and the one at 9000 is the one
  // with six int16 samples.
  for (const char* e : {"scope_v2", "scope_v3", "scope_v3_float"}) source->appendData(*goldenEvent(e, 1));
  struct Case {
    int32_t interpolation;
    int32_t operation;
    uint64_t gridStart;
    uint64_t expectedTimestamp;  // 0: the default wave
  };
  // At 9050 the shot at 9000 wins, since 9100 is still ahead and 5000 is older. A grid time of
  // exactly 9000 also takes it, so the limit is inclusive. The last case averages and must leave a
  // default wave.
  for (const Case& c :
       {Case{2, 0, 9050, 9000}, Case{0, 0, 9050, 9000}, Case{2, 0, 9000, 9000}, Case{2, 1, 9050, 0}}) {
    ScopeNode node(true);
    GridCounters counters;
    node.makeDataChunkResampled(source.get(), counters, c.gridStart, 7, 0, 1, c.interpolation, c.operation,
                                false, 0, 1, 0);
    const CoreScopeWave& cell = node.chunks()[0]->data[0];
    EXPECT_EQ(cell.timestamp, c.expectedTimestamp)
        << c.interpolation << " " << c.operation << " " << c.gridStart;
    EXPECT_EQ(cell.samplesInt16.size(), c.expectedTimestamp == 0 ? 0u : 6u);
    EXPECT_EQ(counters.cellCounts, std::vector<uint32_t>{1});
  }

  // A dense column: many waves within half a step of the grid time.
  auto dense = freshNode<PwaNode>();
  for (uint64_t t = 100; t <= 1000; t += 100) {
    auto event = goldenEvent("pwa", 1);
    // The first eight bytes of the value area hold the wave's time. Overwriting them turns one
    // golden event into ten waves at 100, 200 and so on up to 1000.
    std::memcpy(event->data, &t, 8);
    dense->appendData(*event);
  }
  PwaNode node(true);
  GridCounters counters;
  // With a step of 1000, the waves from 300 to 1000 lie within 500 of the grid time 800. The cell
  // must still take the wave at 800, with its two bins, and not the newest or a mean.
  node.makeDataChunkResampled(dense.get(), counters, 800, 1000, 0, 1, 2, 0, false, 0, 1, 0);
  EXPECT_EQ(node.chunks()[0]->data[0].timestamp, 800u);
  EXPECT_EQ(node.chunks()[0]->data[0].bins.size(), 2u);

  // The aligned grid: the source's step is the grid's.
  dense->chunks()[0]->timing.minDelta = 100;
  for (const int32_t operation : {0, 1}) {
    PwaNode aligned(true);
    GridCounters alignedCounters;
    aligned.makeDataChunkResampled(dense.get(), alignedCounters, 300, 100, 0, 3, 2, operation, false, 0, 1,
                                   0);
    for (std::size_t column = 0; column < 3; ++column) {
      const CorePwaWave& cell = aligned.chunks()[0]->data[column];
      // The three columns expect the waves at 300, 400 and 500. When averaging they stay default
      // waves with time 0 and no bins, although each cell is counted once.
      EXPECT_EQ(cell.timestamp, operation == 0 ? 300 + 100 * column : 0u) << operation << " " << column;
      EXPECT_EQ(cell.bins.size(), operation == 0 ? 2u : 0u);
    }
    EXPECT_EQ(alignedCounters.cellCounts, (std::vector<uint32_t>{1, 1, 1}));
  }
}

TEST(AdvisorWave, ColumnsByName) {
  testing::CapturedLog logs;

  // A default wave already has its three columns, each empty, so looking one up finds it and logs
  // nothing.
  CoreAdvisorWave empty;
  std::vector<std::string> names;
  for (const auto& [name, column] : empty.signals()) {
    names.push_back(name);
    EXPECT_TRUE(column.empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"grid", "x", "y"}));
  EXPECT_TRUE(empty.getSignal("x").empty());
  EXPECT_TRUE(logs.messages().empty());

  const std::vector<double> grid{1, 2, 3}, x{4, 5, 6}, y{7, 8, 9};
  CoreAdvisorWave wave(1, 0, grid, x, y);
  // The sample count is not passed in; it comes from the length of the columns.
  EXPECT_EQ(wave.sampleCount, 3u);
  EXPECT_EQ(wave.sampleFormat, 1u);
  EXPECT_EQ(wave.flags, 0u);
  EXPECT_EQ(wave.getSignal("y"), y);
  EXPECT_EQ(grid, (std::vector<double>{1, 2, 3}));

  // The last column has two values against three in the others. Unequal lengths are refused in the
  // constructor, while three empty columns are equal and pass.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] {
                CoreAdvisorWave bad(0, 0, grid, x, {1, 2});
              }),
              testing::Threw<OXAPIException>("Illegal size of vectors in CoreAdvisorWave."));
  EXPECT_NO_THROW(CoreAdvisorWave(0, 0, {}, {}, {}));

  CoreAdvisorWave five(0, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5});
  // The second call shows that a failed lookup is not remembered as a new column: the message is
  // logged again, and signals() still has three entries at the end. The answer is as long as the
  // wave, five NaN values.
  for (int call = 0; call < 2; ++call) {
    logs.clear();
    const auto& missing = five.getSignal("phase");
    ASSERT_EQ(missing.size(), 5u);
    for (double v : missing) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(logs.contains("Signal 'phase' not found.")) << call;
  }
  EXPECT_EQ(five.getSignal("Grid").size(), 5u);
  EXPECT_TRUE(std::isnan(five.getSignal("Grid")[0])) << "names are case-sensitive";
  EXPECT_EQ(five.signals().size(), 3u);

  CoreAdvisorWave copy = wave;
  // getSignal gives write access to the stored column, so this changes the copy in place and would
  // reach the original if the two shared it.
  copy.getSignal("x")[0] = 99;
  EXPECT_EQ(wave.getSignal("x")[0], 4);
}

TEST(AdvisorNode, ParameterNodeAndIgnoredEvents) {
  std::vector<double> points(100);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = static_cast<double>(i);
  const CoreAdvisorWave wave(0, 0, points, points, points);
  // Building the node from a wave also creates its chunk, so setChunkCount is not needed here as
  // it is in freshNode.
  AdvisorNode node(true, wave);
  ASSERT_EQ(node.chunkCount(), 1u);
  ASSERT_EQ(node.chunks()[0]->data.size(), 1u);
  EXPECT_EQ(node.chunks()[0]->data[0].sampleCount, 100u);
  EXPECT_EQ(node.lastValue().sampleCount, 0u) << "lastValue stays the default wave";
  EXPECT_TRUE(node.timestamped());
  EXPECT_TRUE(std::isnan(node.lastDoubleValue()));

  // The event is ignored completely: not even its path is taken as the node's name.
  node.appendData(*goldenEvent("int_timed", 2, "/DEV9/ANY"));
  EXPECT_EQ(node.name(), "");
  EXPECT_EQ(node.chunks()[0]->data.size(), 1u);
  AdvisorNode noChunk(true);
  // A missing chunk is no error here, unlike for scope nodes, because the event is dropped before
  // a chunk is needed.
  EXPECT_NO_THROW(noChunk.appendData(*goldenEvent("pwa", 1)));
  EXPECT_TRUE(noChunk.empty());
}

}  // namespace
}  // namespace orvex
