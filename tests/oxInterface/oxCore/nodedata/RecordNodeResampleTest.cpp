// Resampling of the record nodes: whole records (DIO, counter, trigger,
// string, tree change, reply) are placed as they are, the two aux inputs and
// the eight impedance quantities are interpolated and averaged one by one.
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"

#include "RecordNodeEvents.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::sameRecord;

constexpr int32_t linear = 2;
constexpr int32_t nearest = 0;
constexpr int32_t replace = 0;
constexpr int32_t average = 1;

// Records told apart by k.
CoreDioSample recordOf(CoreDioSample*, uint64_t ts, uint32_t k) { return {ts, k}; }
CoreCounterSample recordOf(CoreCounterSample*, uint64_t ts, uint32_t k) {
  return {ts, static_cast<int32_t>(k), k + 1};
}
CoreTriggerSample recordOf(CoreTriggerSample*, uint64_t ts, uint32_t k) {
  return {ts, ts * 2, k, k, k, k, k};
}
CoreString recordOf(CoreString*, uint64_t ts, uint32_t k) { return {ts, "text " + std::to_string(k)}; }
CoreTreeChange recordOf(CoreTreeChange*, uint64_t ts, uint32_t k) {
  return {ts, k, "/dev1/n" + std::to_string(k)};
}
CoreAsyncReply recordOf(CoreAsyncReply*, uint64_t ts, uint32_t k) {
  return {ts, ts + 1, static_cast<uint16_t>(k), k, k};
}

template <class T>
T recordAt(uint64_t ts) {
  return recordOf(static_cast<T*>(nullptr), ts, static_cast<uint32_t>(ts / 10));
}

template <class T>
std::shared_ptr<oxData<T>> sourceOf(const std::vector<uint64_t>& stamps, uint64_t minDelta) {
  auto node = std::make_shared<oxData<T>>(true);
  node->setChunkCount(1);
  auto& chunk = *node->chunks().back();
  for (uint64_t ts : stamps) chunk.data.push_back(recordAt<T>(ts));
  chunk.timing.minDelta = minDelta;
  chunk.timing.lastTimestamp = stamps.empty() ? 0 : stamps.back();
  return node;
}

// Each cell: the timestamp of the record it holds (nullopt: the default
// record), and the count of placements.
struct Cells {
  std::vector<std::optional<uint64_t>> records;
  std::vector<uint32_t> counts;
};

template <class T>
void expectCells(const oxData<T>& grid, const GridCounters& counters, const Cells& expected,
                 const char* what) {
  SCOPED_TRACE(what);
  const auto& data = grid.chunks().back()->data;
  ASSERT_EQ(data.size(), expected.records.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const T want = expected.records[i] ? recordAt<T>(*expected.records[i]) : OxDataTraits<T>::defaultValue();
    EXPECT_TRUE(sameRecord(data[i], want)) << "cell " << i;
  }
  EXPECT_EQ(counters.cellCounts, expected.counts);
}

template <class T>
void checkWholeRecordPlacement() {
  const auto none = std::nullopt;
  // 100 ticks apart with a hole from 400 to 1000.
  const auto source = sourceOf<T>({100, 200, 300, 400, 1000, 1100}, 0);
  for (const int32_t interpolation : {linear, nearest}) {
    oxData<T> grid(true);
    GridCounters counters;
    // Columns at 150 ... 1050: a column takes the last record at or before
    // it; columns inside the hole stay empty and uncounted.
    EXPECT_TRUE(grid.makeDataChunkResampled(source.get(), counters, 150, 100, 9, 10, interpolation, replace,
                                            false, 0, 1, 0));
    expectCells(grid, counters,
                {{100, 200, 300, none, none, none, none, none, none, 1000}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 1}},
                "between records");
    EXPECT_EQ(grid.chunks().back()->timing.trigger, 9u);
    // Columns on the records themselves take them; backwards this time.
    EXPECT_TRUE(grid.makeDataChunkResampled(source.get(), counters, 100, 100, 9, 3, interpolation, replace,
                                            false, 0, 1, 1));
    expectCells(grid, counters, {{300, 200, 100}, {1, 1, 1}}, "on the records, backwards");
  }
}

TEST(RecordNodeResample, WholeRecordsTakeTheLastRecordAtOrBeforeTheColumn) {
  checkWholeRecordPlacement<CoreDioSample>();
  checkWholeRecordPlacement<CoreCounterSample>();
  checkWholeRecordPlacement<CoreTriggerSample>();
  checkWholeRecordPlacement<CoreString>();
  checkWholeRecordPlacement<CoreTreeChange>();
  checkWholeRecordPlacement<CoreAsyncReply>();
}

template <class T>
void checkCrowdedAndAveragedColumns() {
  const auto none = std::nullopt;
  // Eleven records crowd the column at 200.
  const auto crowded = sourceOf<T>({100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 210}, 0);
  oxData<T> grid(true);
  GridCounters counters;
  grid.makeDataChunkResampled(crowded.get(), counters, 100, 100, 0, 2, linear, replace, false, 0, 1, 0);
  expectCells(grid, counters, {{100, 200}, {1, 1}}, "crowded");

  // Averaging has nothing to average: it counts and leaves the cells.
  const auto source = sourceOf<T>({100, 200, 300, 400}, 0);
  GridCounters averaged;
  EXPECT_TRUE(
      grid.makeDataChunkResampled(source.get(), averaged, 150, 100, 0, 3, linear, average, false, 0, 2, 0));
  EXPECT_FALSE(
      grid.makeDataChunkResampled(source.get(), averaged, 150, 100, 0, 3, linear, average, false, 1, 2, 2));
  EXPECT_FALSE(
      grid.makeDataChunkResampled(source.get(), averaged, 150, 100, 0, 3, linear, average, false, 1, 2, 2));
  expectCells(grid, averaged, {{none, none, none, none, none, none}, {1, 1, 1, 2, 2, 2}}, "averaged");
  EXPECT_EQ(averaged.maxCount, 2u);
  EXPECT_EQ(averaged.rowValues.size(), 2u);
  // A forced new chunk starts the counts afresh.
  EXPECT_TRUE(
      grid.makeDataChunkResampled(source.get(), averaged, 150, 100, 0, 3, linear, replace, true, 1, 2, 0));
  expectCells(grid, averaged, {{none, none, none, 100, 200, 300}, {0, 0, 0, 1, 1, 1}}, "fresh");
  EXPECT_EQ(grid.chunkCount(), 3u);
}

TEST(RecordNodeResample, CrowdedColumnsKeepTheRecordAndAveragingOnlyCounts) {
  checkCrowdedAndAveragedColumns<CoreDioSample>();
  checkCrowdedAndAveragedColumns<CoreCounterSample>();
  checkCrowdedAndAveragedColumns<CoreTriggerSample>();
  checkCrowdedAndAveragedColumns<CoreString>();
  checkCrowdedAndAveragedColumns<CoreTreeChange>();
  checkCrowdedAndAveragedColumns<CoreAsyncReply>();
}

TEST(RecordNodeResample, AlignedGridCopiesRecordsWhole) {
  const auto none = std::nullopt;
  // The source's step is the grid's and its last record lies on the grid.
  const auto source = sourceOf<CoreTreeChange>({100, 200, 300, 400, 500}, 100);
  oxData<CoreTreeChange> grid(false);
  GridCounters counters;
  grid.makeDataChunkResampled(source.get(), counters, 200, 100, 0, 3, linear, replace, false, 0, 1, 0);
  expectCells(grid, counters, {{200, 300, 400}, {1, 1, 1}}, "aligned");
  grid.makeDataChunkResampled(source.get(), counters, 200, 100, 0, 3, linear, average, false, 0, 1, 0);
  expectCells(grid, counters, {{200, 300, 400}, {2, 2, 2}}, "aligned, averaged");
  GridCounters fresh;
  grid.makeDataChunkResampled(source.get(), fresh, 200, 100, 0, 3, linear, average, true, 0, 1, 0);
  expectCells(grid, fresh, {{none, none, none}, {1, 1, 1}}, "aligned, averaged afresh");
}

TEST(RecordNodeResample, ASourceWithoutChunksFailsAfterTheSetUp) {
  oxData<CoreDioSample> grid(true);
  oxData<CoreDioSample> empty(true);
  GridCounters counters;
  counters.cellCounts = {5};
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] {
                grid.makeDataChunkResampled(&empty, counters, 0, 10, 0, 4, linear, replace, false, 0, 1, 0);
              }),
              testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
  EXPECT_EQ(grid.chunkCount(), 1u);
  EXPECT_EQ(counters.cellCounts, std::vector<uint32_t>(4, 0));
  oxData<CoreCounterSample> other(true);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] {
                grid.makeDataChunkResampled(&other, counters, 0, 10, 0, 4, linear, replace, false, 0, 1, 0);
              }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));
}

TEST(RecordNodeResample, AuxInputsInterpolateBothChannels) {
  auto source = std::make_shared<oxData<CoreAuxInSample>>(true);
  source->setChunkCount(1);
  source->chunks().back()->data = {{1000, 1.0, 10.0}, {1100, 3.0, 30.0}, {1200, 5.0, 50.0}};
  oxData<CoreAuxInSample> grid(true);
  GridCounters counters;
  grid.makeDataChunkResampled(source.get(), counters, 1050, 100, 0, 2, linear, replace, false, 0, 1, 0);
  const auto& cells = grid.chunks().back()->data;
  EXPECT_TRUE(sameRecord(cells[0], {1050, 2.0, 20.0}));
  EXPECT_TRUE(sameRecord(cells[1], {1150, 4.0, 40.0}));
  grid.makeDataChunkResampled(source.get(), counters, 1060, 100, 0, 2, nearest, replace, true, 0, 1, 0);
  EXPECT_TRUE(sameRecord(grid.chunks().back()->data[0], {1060, 3.0, 30.0}));
}

CoreImpedanceSample impedance(uint64_t ts, double base, uint32_t flags, double phase) {
  return {ts, base, base + 1, base + 2, phase, flags, flags + 1, base + 3, base + 4, base + 5, base + 6};
}

TEST(RecordNodeResample, ImpedanceQuantitiesAreResampledOneByOne) {
  auto source = std::make_shared<oxData<CoreImpedanceSample>>(true);
  source->setChunkCount(1);
  source->chunks().back()->data = {impedance(1000, 0.0, 7, 3.1), impedance(1100, 10.0, 9, -3.1),
                                   impedance(1200, 20.0, 11, 0.0)};
  oxData<CoreImpedanceSample> grid(true);
  GridCounters counters;
  // Half-way: the means, and the flags and trigger of the earlier sample.
  grid.makeDataChunkResampled(source.get(), counters, 1050, 100, 0, 1, linear, replace, false, 0, 1, 0);
  EXPECT_TRUE(sameRecord(grid.chunks().back()->data[0], impedance(1050, 5.0, 7, 0.0)));
  // Nearest: exactly half-way is the earlier sample, just past it the later.
  grid.makeDataChunkResampled(source.get(), counters, 1050, 100, 0, 1, nearest, replace, true, 0, 1, 0);
  EXPECT_TRUE(sameRecord(grid.chunks().back()->data[0], impedance(1050, 0.0, 7, 3.1)));
  grid.makeDataChunkResampled(source.get(), counters, 1051, 100, 0, 1, nearest, replace, true, 0, 1, 0);
  EXPECT_TRUE(sameRecord(grid.chunks().back()->data[0], impedance(1051, 10.0, 9, -3.1)));

  // Three aligned placements averaged into one cell: the means, with the
  // timestamp, flags and trigger of the first.
  GridCounters averaged;
  oxData<CoreImpedanceSample> mean(true);
  for (const double base : {1.0, 2.0, 6.0}) {
    auto one = std::make_shared<oxData<CoreImpedanceSample>>(true);
    one->setChunkCount(1);
    one->chunks().back()->data = {impedance(500, base, static_cast<uint32_t>(base), base)};
    one->chunks().back()->timing = {false, false, false, 100, false, false, false, false, false, 0, 500};
    mean.makeDataChunkResampled(one.get(), averaged, 500, 100, 0, 1, linear, average, false, 0, 1, 0);
  }
  EXPECT_EQ(averaged.cellCounts, std::vector<uint32_t>{3});
  const CoreImpedanceSample& cell = mean.chunks().back()->data[0];
  const CoreImpedanceSample want = impedance(500, 3.0, 1, 3.0);
  EXPECT_EQ(cell.timestamp, want.timestamp);
  EXPECT_EQ(cell.flags, want.flags);
  EXPECT_EQ(cell.trigger, want.trigger);
  const double got[] = {cell.realZ,  cell.imagZ,  cell.frequency, cell.phase,
                        cell.param0, cell.param1, cell.drive,     cell.bias};
  const double expected[] = {want.realZ,  want.imagZ,  want.frequency, want.phase,
                             want.param0, want.param1, want.drive,     want.bias};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << "quantity " << i;
}

}  // namespace
}  // namespace orvex
