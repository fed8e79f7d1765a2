// The sync and the per-path processing of demodulator vectors, fed by hand:
// what is dropped before a grid point took effect, the settle end, when a
// point completes, the restart at the next point, and the statistics sink's
// point records.

#include "modules/sweeper/trq/trq_statistics_sink.hpp"
#include "modules/sweeper/trq/trqli_node_data.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "simserver/sim_trq_sweep.hpp"
#include "support/thrown.hpp"
#include "trq_loopback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace orvex {
namespace {

using namespace detail;

using detail::makeNodeDataProcessor;
using detail::makeNodeDataSync;
using ::testing::HasSubstr;

constexpr const char* kPath = "/dev1234/demods/0/sample";

// A vector of `count` samples from `first`, `delta` ticks apart, each x =
// `x` and y = 0 counts, scaled by 1.
TrqDemodulatorVectorData vector(uint64_t first, uint64_t delta, uint64_t count, int64_t x = 3) {
  // Two words per sample, x and then y. The cast keeps the bit pattern of a negative count.
  std::vector<uint64_t> words;
  for (uint64_t i = 0; i < count; ++i) {
    words.push_back(static_cast<uint64_t>(x));
    words.push_back(0);
  }
  TrqDemodulatorVectorData v;
  // Assigns the base part only; the timestamps and the scaling belong to the derived type and are
  // filled in afterwards.
  static_cast<CoreVectorData&>(v) = CoreVectorData(words);
  v.firstTimestamp = first;
  v.timestampDelta = delta;
  v.scaling = 1;
  return v;
}

// Wraps the vectors as one delivery of a node. An empty list is allowed and gives data without any
// timestamp.
NodeDataPtr data(std::vector<TrqDemodulatorVectorData> vectors, const std::string& path = kPath) {
  return std::make_unique<detail::NodeDataHolder<TrqDemodulatorVectorData>>(path, std::move(vectors));
}

// What came out at the end of a stage: the sync test fills the first list, the processor tests the
// second.
struct Collected {
  std::vector<NodeDataPtr> data;
  std::vector<PathStatistics> statistics;
};

TEST(TrqliNodeDataSync, DropsVectorsThatStartBeforeTheGridPointTookEffect) {
  testing::TrqLoopback loop;
  data_stream::SourceDefinition<NodeDataPtr> input;
  auto synced =
      makeNodeDataSync({&input.state(), {}}, DeviceSerial("dev1234"), loop.parameters, *loop.session);
  Collected out;
  // The connection takes the stage's keep-alive handle with it. It is declared after the list its
  // callback fills, so it goes first.
  const data_stream::ScopedConnection link =
      synced.state->connect(data_stream::detail::makeConnection<NodeDataPtr>(
                                [&](NodeDataPtr d) { out.data.push_back(std::move(d)); }),
                            std::move(synced.keepAlive));

  input.emit(data({vector(simserver::simTrqDeviceNow(), 1, 2)}));
  EXPECT_TRUE(out.data.empty()) << "before the first grid point every vector is dropped";

  // The setter reads the device clock somewhere between these two readings. So before - 1 is
  // surely too early and after is surely late enough, however long the calls take.
  const uint64_t before = simserver::simTrqDeviceNow();
  loop.parameters.setGridPointIndex(0);  // reads the device's now
  const uint64_t after = simserver::simTrqDeviceNow();
  input.emit(data({vector(before - 1, 1, 2)}));
  EXPECT_TRUE(out.data.empty());
  input.emit(data({vector(after, 1, 2)}));
  input.emit(data({}));  // no timestamp: passes
  input.emit(
      std::make_unique<detail::NodeDataHolder<CoreDemodSample>>(kPath, std::vector<CoreDemodSample>(1)));
  // The vector at the later reading, the empty delivery and the plain demodulator sample. Data
  // that is not a vector is not held back by the time check.
  EXPECT_EQ(out.data.size(), 3u);
}

class TrqliNodeDataProcessorTest : public ::testing::Test {
 protected:
  // With a millisecond per tick the figures are easy to follow: settling takes 2 ticks and
  // averaging 3, and the timestamps in the tests count milliseconds.
  TrqliNodeDataProcessorTest() {
    loop.constParameters.timebase = 1e-3;  // a millisecond per tick
    loop.constParameters.averagingTime = 0.003;
    loop.constParameters.averagingSamples = 1;
    loop.constParameters.gridPoints = {1, 2};
    loop.parameters.setSettlingTime(0.002);
    auto statistics =
        makeNodeDataProcessor({&input.state(), {}}, NodePath(kPath), loop.constParameters, loop.parameters);
    link =
        statistics.state->connect(data_stream::detail::makeConnection<PathStatistics>(
                                      [this](PathStatistics s) { out.statistics.push_back(std::move(s)); }),
                                  std::move(statistics.keepAlive));
    // Comes last, when the processor is connected and the settling time is set, since connecting
    // to the index later would not report the current one.
    loop.parameters.setGridPointIndex(0);
  }
  // Needs at least one result, so the tests assert the size first. std::get throws if the
  // statistics are of another kind.
  uint64_t lastCount() const { return std::get<DemodVectorStatistics>(out.statistics.back().second).count(); }

  testing::TrqLoopback loop;
  data_stream::SourceDefinition<NodeDataPtr> input;
  Collected out;
  // The last member, so it is destroyed first, while the list its callback writes to still exists.
  data_stream::ScopedConnection link;
};

TEST_F(TrqliNodeDataProcessorTest, SettlesThenCompletesOnceTheSamplesSpanTheAveragingTime) {
  // The first vector fixes the settle end at 100 + 2; starting before it,
  // it is left out whole although its last sample lies beyond.
  input.emit(data({vector(100, 1, 4)}));
  EXPECT_TRUE(out.statistics.empty());
  input.emit(data({vector(102, 1, 2)}));  // taken: from the settle end on, spanning 1 ms
  EXPECT_TRUE(out.statistics.empty());
  // The point starts at the first sample taken, 102, not at the dropped vector's 100; the last
  // timestamp is that of the newest sample, 102 + 1.
  EXPECT_EQ(loop.parameters.pointStartTimestamp(), 102u);
  EXPECT_EQ(loop.parameters.lastTimestamp(), 103u);
  input.emit(data({vector(104, 1, 2, 5)}));  // 102 to 105: 3 ms
  ASSERT_EQ(out.statistics.size(), 1u);
  EXPECT_EQ(out.statistics[0].first.str(), kPath);
  // Two samples from each of the two vectors taken. The mean below is (3 + 3 + 5 + 5) / 4 = 4, so
  // the four dropped samples of 3 did not count.
  EXPECT_EQ(lastCount(), 4u);
  EXPECT_DOUBLE_EQ(std::get<DemodVectorStatistics>(out.statistics[0].second).x.mean(), 4.0);
  input.emit(data({vector(106, 1, 1)}));  // every later vector pushes again, over all samples
  ASSERT_EQ(out.statistics.size(), 2u);
  EXPECT_EQ(lastCount(), 5u);

  // The next grid point starts over: a new settle end from its first vector.
  loop.parameters.setGridPointIndex(1);
  // Settling ends at 200 + 2 = 202. This vector and the next start before that and are dropped,
  // although both reach well beyond it.
  input.emit(data({vector(200, 1, 10)}));
  input.emit(data({vector(201, 1, 10)}));
  EXPECT_EQ(out.statistics.size(), 2u);
  // Spans 202 to 205, the full 3 ms, so a single vector completes the point. The count of 4 shows
  // that the five samples of the previous point are gone.
  input.emit(data({vector(202, 1, 4)}));
  ASSERT_EQ(out.statistics.size(), 3u);
  EXPECT_EQ(lastCount(), 4u);
}

TEST_F(TrqliNodeDataProcessorTest, TimeConstantsOfTheDemodulatorLengthenTheAveraging) {
  // The key has to match the device and index in the path. Five time constants of 2 ms make 10 ms,
  // which outweighs the averaging time of 3 ms.
  loop.parameters.setDemodulatorProperties(
      {{DemodulatorKey{DeviceSerial("dev1234"), DemodulatorIndex(0)}, DemodulatorProperties{0.002, 50, 4}}});
  // Without settling, the first vector is taken from its first sample on.
  loop.parameters.setSettlingTime(0);
  // The fixture already set index 0, so it takes another number to notify and start a new point.
  loop.parameters.setGridPointIndex(1);
  input.emit(data({vector(100, 1, 6)}));  // 5 ms: less than 5 time constants
  EXPECT_TRUE(out.statistics.empty());
  // 100 to 110 is exactly 10 ms, so reaching the limit is enough.
  input.emit(data({vector(106, 1, 5)}));  // 10 ms
  EXPECT_EQ(out.statistics.size(), 1u);
}

TEST_F(TrqliNodeDataProcessorTest, RefusesDataWithoutDemodulatorVectorsAndPathsOfOtherNodes) {
  // The refusal passes through emit to whoever feeds the data.
  EXPECT_THAT(testing::thrownBy([&] {
                input.emit(std::make_unique<detail::NodeDataHolder<CoreDemodSample>>(
                    kPath, std::vector<CoreDemodSample>(1)));
              }).what,
              HasSubstr("Unsupported data format in the TRQLI sweeper."));
  // The index may have several digits, the case of the letters does not matter, and the first part
  // need not be a device serial.
  for (const char* path : {"/dev8/demods/12/sample", "/ox/demods/3/SAMPLE"}) {
    EXPECT_NO_THROW(detail::checkSupportedNode(NodePath(path))) << path;
  }
  // Another kind of node, a path with a part too many, and an index that is not a number.
  for (const char* path : {"/dev8/oscs/0/freq", "/dev8/demods/0/sample/x", "/dev8/demods/a/sample"}) {
    EXPECT_THAT(testing::thrownBy([&] { detail::checkSupportedNode(NodePath(path)); }).what,
                HasSubstr("The TRQLI sweeper only supports demodulator data."))
        << path;
  }
}

TEST(TrqliSettlingTicks, RoundUpAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  // 1.1 ns is 4.4 ticks and becomes 5, so settling is never cut short. 1e14 s would be 4e23 ticks,
  // beyond 64 bits, and stays at the maximum. A negative or NaN quotient gives 0.
  const struct {
    double seconds, timebase;
    uint64_t ticks;
  } cases[] = {{1e-3, 0.25e-9, 4000000}, {1e-9, 0.25e-9, 4}, {1.1e-9, 0.25e-9, 5},  {0, 0.25e-9, 0},
               {nan, 0.25e-9, 0},        {-1, 0.25e-9, 0},   {1e14, 0.25e-9, most}, {1, nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(detail::settlingTicks(c.seconds, c.timebase), c.ticks) << c.seconds;
  // A plain sum would wrap around to 3 and put the settle end in the past.
  EXPECT_EQ(detail::saturatingAdd(most - 1, 5), most);
}

TEST(TrqSweeperStatisticsSink, BinaryScanIsWrittenAtRankPositions) {
  testing::TrqLoopback loop;
  // An alias for the parameters the sink is given, filled in before the sink is built.
  ConstTrqSweeperParameters& c = loop.constParameters;
  c.timebase = 0.25e-9;
  // In the order measured. By rank, index 0 with value 3 belongs at position 2, index 1 with value
  // 1 at position 0, and index 2 with value 5 at position 4.
  c.gridPoints = {3, 1, 5, 2, 4};
  c.scanMode = 1;
  ChunkNameGenerator names;
  detail::TrqSweeperStatisticsSink sink(c, loop.parameters, names);
  loop.parameters.setSettlingTime(1e-3);
  loop.parameters.setPointStartTimestamp(1000);
  // The same statistics serve for all points, as this test looks at positions and timestamps and
  // not at measured values.
  const NodeStatistics statistics{DemodVectorStatistics(false)};
  for (uint64_t i = 0; i < c.gridPoints.size(); ++i) {
    // The index has to be set before the statistics arrive: onStatistics is handed only path and
    // figures, so the point comes from the shared parameters.
    loop.parameters.setGridPointIndex(i);
    sink.onStatistics(NodePath(kPath), statistics);
  }
  const auto node = sink.results().nodes().find(kPath);
  // Asserted, not just expected, because the lines below dereference the iterator and then the
  // pointer.
  ASSERT_NE(node, sink.results().nodes().end());
  const auto* wave = dynamic_cast<oxData<CoreSweeperWave>*>(node->second.get());
  ASSERT_NE(wave, nullptr);
  const CoreSweeperWave& w = wave->lastChunk().data.front();
  // Sorted although the points came in as 3, 1, 5, 2, 4.
  EXPECT_EQ(w.doubleSignals.at("grid"), (std::vector<double>{1, 2, 3, 4, 5}));
  // 1000 + 1 ms at 0.25 ns per tick.
  EXPECT_EQ(w.uint64Signals.at("nexttimestamp").front(), 4001000u);
  // No demodulator properties published: no filter figures.
  EXPECT_TRUE(std::isnan(w.doubleSignals.at("bandwidth").front()));
  EXPECT_TRUE(std::isnan(w.doubleSignals.at("tc").front()));
}

}  // namespace
}  // namespace orvex
