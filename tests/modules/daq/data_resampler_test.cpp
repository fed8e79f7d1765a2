/*
 * Checks how recorded samples are put on a fixed grid of columns. Nodes are built in memory from
 * chunk descriptions, a DataResampler visits them, and the tests read the row it was given: time
 * stamps, values, sample count and flags. When timing and grid agree, samples are copied
 * unchanged; otherwise columns are interpolated, averaged or taken from the nearest sample. The
 * resampler writes into the row and frequency passed to its constructor, so both have to outlive
 * the visit. Log captures are created before the visit whose messages they examine.
 */
#include "modules/daq/data_resampler.hpp"

#include "golden_values.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvex::daq {
namespace {

// Marks a column that received no value; its time stamp stays 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kMissed = "Missed samples in on grid sampling.";
const char* const kOutOfBound = "Out of bound access in exact mode due to sudden step size change.";
const char* const kLoss = "DataResampler detected sample loss ";

// A chunk of samples with its timing; the newest time stamp is the last
// sample's unless given.
template <class T>
struct ChunkSpec {
  std::vector<T> data;
  // The spacing in ticks that the chunk claims. Tests may let it disagree with the data, and with
  // 0 the spacing has to be learned from the samples.
  uint64_t minDelta = 0;
  bool rateChange = false;
  // 0 stands for not given, so a time stamp of 0 cannot be asked for explicitly.
  uint64_t lastTimestamp = 0;
};

template <class T>
std::shared_ptr<oxData<T>> nodeOf(const std::vector<ChunkSpec<T>>& specs) {
  auto node = std::make_shared<oxData<T>>(true);
  // The chunks are created first and then filled by index, oldest first.
  node->growBy(specs.size());
  for (std::size_t c = 0; c < specs.size(); ++c) {
    auto& chunk = *node->chunks()[c];
    chunk.data = specs[c].data;
    chunk.timing.minDelta = specs[c].minDelta;
    chunk.timing.rateChange = specs[c].rateChange;
    // An empty chunk has no last sample to take the stamp from, and calling back() on it would be
    // undefined, so it keeps the given value.
    chunk.timing.lastTimestamp = specs[c].lastTimestamp != 0 || specs[c].data.empty()
                                     ? specs[c].lastTimestamp
                                     : OxDataTraits<T>::timestamp(specs[c].data.back());
  }
  return node;
}

// Samples from `from` to `to` every `step` ticks, leaving out `missing`; the
// value is given by `f` of the time stamp.
std::vector<CoreDouble> doubles(
    uint64_t from, uint64_t to, uint64_t step, std::set<uint64_t> missing = {},
    std::function<double(uint64_t)> f = [](uint64_t t) { return t / 10.0; }) {
  // The end is included: 1000 to 1090 in steps of 10 makes ten samples, and with the default
  // function the one at 1000 is worth 100. The step must not be 0, or the loop would not end.
  std::vector<CoreDouble> out;
  for (uint64_t t = from; t <= to; t += step) {
    if (missing.count(t) == 0) out.emplace_back(t, f(t));
  }
  return out;
}

// Column i lies at start + i * step, so {1000, 10, 5} means the columns 1000, 1010, 1020, 1030 and
// 1040.
struct Grid {
  uint64_t start;
  uint64_t step;
  uint64_t cols;
  uint32_t mode = gridModeLinear;
  bool preview = false;
};

NodeTrigMetaData resample(OxNode& node, const Grid& grid, std::vector<uint64_t> selectors = {0},
                          double* lastFrequency = nullptr) {
  // One signal per selector, each as long as the grid has columns.
  NodeTrigMetaData row(selectors.size(), grid.cols);
  // Takes the reported frequency for the tests that do not ask for it, since the resampler needs
  // somewhere to write it.
  double frequency = 0.0;
  DataResampler resampler(row, selectors, grid.start, grid.step, grid.cols, grid.mode,
                          lastFrequency ? *lastFrequency : frequency, grid.preview);
  node.accept(resampler);
  return row;
}

// NaN for an empty column, so that expectations read as the columns do.
std::vector<double> valuesOf(const NodeTrigMetaData& row, std::size_t signal = 0) {
  return row.signals()[signal];
}

MATCHER_P(ValuesAre, expected, "") {
  if (arg.size() != expected.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const bool bothNan = std::isnan(arg[i]) && std::isnan(expected[i]);
    if (!bothNan && std::abs(arg[i] - expected[i]) > 1e-12) {
      *result_listener << "column " << i << " is " << arg[i];
      return false;
    }
  }
  return true;
}

TEST(DataResampler, ExactAssignmentCopiesSamplesOnTheGrid) {
  struct Case {
    const char* name;
    std::set<uint64_t> missing;
    bool preview;
    std::vector<uint64_t> timestamps;
    std::vector<double> values;
    uint64_t count;
    bool warned;
  };
  // The sample at 1030 goes to column (1030 - 1000) / 10 = 3 even when 1020 is absent. Later
  // samples therefore keep their place and column 2 stays empty. A preview gives the same row but
  // no warning, because a recording in progress is expected to have gaps.
  const Case cases[] = {
      {"all there", {}, false, {1000, 1010, 1020, 1030, 1040}, {100, 101, 102, 103, 104}, 5, false},
      {"1020 missing", {1020}, false, {1000, 1010, 0, 1030, 1040}, {100, 101, kNaN, 103, 104}, 4, true},
      {"1020 missing in a preview",
       {1020},
       true,
       {1000, 1010, 0, 1030, 1040},
       {100, 101, kNaN, 103, 104},
       4,
       false},
  };
  testing::CapturedLog log;
  for (const auto& c : cases) {
    log.clear();
    auto node = nodeOf<CoreDouble>({{doubles(1000, 1090, 10, c.missing), 10}});
    Grid grid{1000, 10, 5};
    grid.preview = c.preview;
    const auto row = resample(*node, grid);
    EXPECT_EQ(row.timestamps(), c.timestamps) << c.name;
    EXPECT_THAT(valuesOf(row), ValuesAre(c.values)) << c.name;
    EXPECT_TRUE(row.exact()) << c.name;
    EXPECT_EQ(row.preview(), c.preview) << c.name;
    EXPECT_EQ(row.sampleCount(), c.count) << c.name;
    // The warning carries both numbers, 4 samples for 5 columns, and must be absent in the other
    // two cases.
    EXPECT_EQ(log.contains(std::string(kMissed) + " Number of samples: 4, cols: 5"), c.warned) << c.name;
  }
}

TEST(DataResampler, ExactAssignmentStopsAtTheLastColumnAndCountsEverySample) {
  testing::CapturedLog log;
  // An older chunk twice as dense as the grid: its early samples fill the
  // next free columns until none is left.
  auto node = nodeOf<CoreDouble>({{doubles(1000, 1045, 5), 5}, {doubles(1050, 1090, 10), 10}});
  const auto row = resample(*node, {1000, 10, 5});
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{1000, 1005, 1010, 1015, 1020}));
  EXPECT_TRUE(row.exact());
  // Five columns of 10 ticks cover 1000 up to but not including 1050. The ten samples of the older
  // chunk lie in that range and are counted, although five of them found no column.
  EXPECT_EQ(row.sampleCount(), 10u);
  // One message for the visit, not one for each sample that had no column left.
  EXPECT_EQ(log.count(kOutOfBound), 1u);
  EXPECT_TRUE(log.contains(std::string(kMissed) + " Number of samples: 10, cols: 5"));
}

TEST(DataResampler, ExactAssignmentNeverWritesPastASmallerRow) {
  testing::CapturedLog log;
  auto node = nodeOf<CoreDouble>({{doubles(1000, 1090, 10), 10}});
  // The row has three columns while the resampler is told five, so writing must be bounded by the
  // row's own size.
  NodeTrigMetaData row(1, 3);
  const std::vector<uint64_t> selectors{0};
  double frequency = 0;
  DataResampler resampler(row, selectors, 1000, 10, 5, gridModeLinear, frequency, false);
  node->accept(resampler);
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{1000, 1010, 1020}));
  EXPECT_EQ(log.count(kOutOfBound), 1u);
  // Counting goes by the grid's range and not by the row: five samples lie between 1000 and 1040.
  EXPECT_EQ(row.sampleCount(), 5u);
}

TEST(DataResampler, AlignmentTestChoosesWindowResampling) {
  struct Case {
    const char* name;
    ChunkSpec<CoreDouble> chunk;
    uint64_t gridStart;
    uint64_t gridStep;
  };
  // Each case breaks one condition of plain copying. In the third the samples really are 10 ticks
  // apart, but the chunk claims 5, and the claim decides. A step of 0 must be turned away before
  // anything divides by it.
  const Case cases[] = {
      {"start off the grid", {doubles(1000, 1090, 10), 10}, 1005, 10},
      {"rate change", {doubles(1000, 1090, 10), 10, true}, 1000, 10},
      {"other spacing", {doubles(1000, 1090, 10), 5}, 1000, 10},
      {"zero step", {doubles(1000, 1090, 10), 0}, 1000, 0},
  };
  for (const auto& c : cases) {
    auto node = nodeOf<CoreDouble>({c.chunk});
    const auto row = resample(*node, {c.gridStart, c.gridStep, 5});
    EXPECT_FALSE(row.exact()) << c.name;
  }
  // Off the grid by half a step, every column lies halfway between two
  // samples and gets their mean.
  auto node = nodeOf<CoreDouble>({{doubles(1000, 1090, 10), 10}});
  const auto row = resample(*node, {1005, 10, 5});
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{1005, 1015, 1025, 1035, 1045}));
  // The column at 1005 lies between 1000, worth 100, and 1010, worth 101, which gives 100.5.
  EXPECT_THAT(valuesOf(row), ValuesAre(std::vector<double>{100.5, 101.5, 102.5, 103.5, 104.5}));
  EXPECT_EQ(row.sampleCount(), 5u);
}

TEST(DataResampler, LinearAndNearestBetweenTwoSamples) {
  struct Case {
    const char* name;
    uint64_t second;
    uint64_t t;
    uint32_t mode;
    double value;
  };
  // Linear at 104 is 1 + (104 - 100) / 10 = 1.4. A tie goes to the earlier sample, so 105 between
  // 100 and 110 gives 1. With the odd gap of 11 ticks half is 5.5, so 105 still takes the first
  // sample and 106 the second.
  const Case cases[] = {
      {"linear", 110, 104, gridModeLinear, 1.4},
      {"exact mode off the grid is linear", 110, 104, gridModeExact, 1.4},
      {"nearest halfway takes the earlier", 110, 105, gridModeNearest, 1.0},
      {"nearest past halfway", 110, 106, gridModeNearest, 2.0},
      {"nearest, odd gap, below half", 111, 105, gridModeNearest, 1.0},
      {"nearest, odd gap, above half", 111, 106, gridModeNearest, 2.0},
      {"mode 3 is nearest", 110, 106, 3, 2.0},
  };
  for (const auto& c : cases) {
    auto node = nodeOf<CoreDouble>({{{CoreDouble(100, 1.0), CoreDouble(c.second, 2.0)}, c.second - 100}});
    Grid grid{c.t, 10, 1};
    grid.mode = c.mode;
    const auto row = resample(*node, grid);
    EXPECT_EQ(row.timestamps()[0], c.t) << c.name;
    EXPECT_NEAR(row.signals()[0][0], c.value, 1e-12) << c.name;
    EXPECT_EQ(row.sampleCount(), 1u) << c.name;
  }
}

TEST(DataResampler, ColumnsInAGapAreSkippedAndCountedAsLoss) {
  testing::CapturedLog log;
  // The first grid lies between the samples and the second on them, which changes the columns that
  // are lost.
  for (const uint64_t start : {105u, 100u}) {
    log.clear();
    // The spacing is learned from the data, not from the chunk's timing.
    auto node = nodeOf<CoreDouble>({{doubles(100, 200, 10, {160}), 0}});
    const auto row = resample(*node, {start, 10, 9});
    std::vector<double> expected;
    for (uint64_t i = 0; i < 9; ++i) {
      const uint64_t t = start + 10 * i;
      // From 105 the columns 155 and 165 fall into the hole between 150 and 170. From 100 it is
      // 160 and also 150: that column has a sample of its own but waits for the following one,
      // which is 20 ticks away instead of 10.
      const bool lost = t > 150 - (start == 100 ? 1 : 0) && t < 170;
      expected.push_back(lost ? kNaN : t / 10.0);
    }
    EXPECT_THAT(valuesOf(row), ValuesAre(expected)) << start;
    EXPECT_EQ(row.sampleCount(), 7u) << start;
    EXPECT_TRUE(log.contains(std::string(kLoss) + "2 times.")) << start;
  }
}

TEST(DataResampler, DenseDataIsAveragedInLinearModeOnly) {
  // A sample every tick, twenty to a column, each worth its own time stamp.
  auto node = nodeOf<CoreDouble>(
      {{doubles(1000, 1200, 1, {}, [](uint64_t t) { return static_cast<double>(t); }), 1}});
  const auto linear = resample(*node, {1020, 20, 8});
  Grid nearestGrid{1020, 20, 8};
  nearestGrid.mode = gridModeNearest;
  const auto nearest = resample(*node, nearestGrid);
  // Starts at the second column; the first one is not compared.
  for (uint64_t i = 1; i < 8; ++i) {
    const uint64_t t = 1020 + 20 * i;
    // An averaged column is stamped with the start of its window, half a step before the grid
    // point. For t = 1040 the samples 1030 to 1049 are averaged, the stamp is 1030 and the value
    // 1039.5. Nearest mode keeps the grid point and a single sample.
    EXPECT_EQ(linear.timestamps()[i], t - 10) << i;
    EXPECT_DOUBLE_EQ(linear.signals()[0][i], t - 0.5) << i;  // mean of t - 10 .. t + 9
    EXPECT_EQ(nearest.timestamps()[i], t) << i;
    EXPECT_DOUBLE_EQ(nearest.signals()[0][i], static_cast<double>(t)) << i;
  }
}

TEST(DataResampler, EmptyColumnsBeforeAndAfterTheData) {
  testing::CapturedLog log;
  auto node = nodeOf<CoreDouble>({{doubles(200, 300, 10), 0}});
  const auto row = resample(*node, {150, 10, 20});
  for (uint64_t i = 0; i < 20; ++i) {
    const uint64_t t = 150 + 10 * i;
    // The column at the last sample waits for the sample after it.
    const bool inside = t >= 200 && t < 300;
    EXPECT_EQ(row.timestamps()[i], inside ? t : 0) << t;
    EXPECT_EQ(std::isnan(row.signals()[0][i]), !inside) << t;
  }
  EXPECT_EQ(row.sampleCount(), 10u);
  // Columns outside the data are neither a loss nor missed samples; a loss needs data on both
  // sides of the hole.
  EXPECT_FALSE(log.contains(kLoss));
  EXPECT_FALSE(log.contains(kMissed));
}

TEST(DataResampler, ColumnsAcrossChunkBoundaries) {
  struct Case {
    const char* name;
    std::vector<ChunkSpec<CoreDouble>> chunks;
    uint64_t start;
    uint64_t cols;
    std::vector<double> values;
  };
  // In the third case the column 155 lies between 150 and 165, a gap of 15 ticks, and gets 15 +
  // 1.5 x 5 / 15 = 15.5. In the fourth the next sample comes 150 ticks later, so the column stays
  // empty. The last sample of a chunk has to be remembered across the boundary, and across an
  // empty chunk as well.
  const Case cases[] = {
      {"bracketed by the chunks' neighbours",
       {{doubles(100, 150, 10), 0}, {doubles(160, 200, 10), 0}},
       105,
       9,
       {10.5, 11.5, 12.5, 13.5, 14.5, 15.5, 16.5, 17.5, 18.5}},
      {"a scan finished in the next chunk",
       {{doubles(100, 150, 10), 0}, {doubles(160, 200, 10), 0}},
       100,
       10,
       {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"a later chunk beyond the range closes the gap",
       {{doubles(100, 150, 10), 0}, {doubles(165, 195, 10), 0}},
       105,
       6,
       {10.5, 11.5, 12.5, 13.5, 14.5, 15.0 + 1.5 * 5 / 15}},
      {"a later chunk too far away is a loss",
       {{doubles(100, 150, 10), 0}, {doubles(300, 400, 10), 0}},
       105,
       6,
       {10.5, 11.5, 12.5, 13.5, 14.5, kNaN}},
      {"an empty chunk between",
       {{doubles(100, 150, 10), 0}, {{}, 0}, {doubles(160, 200, 10), 0}},
       105,
       6,
       {10.5, 11.5, 12.5, 13.5, 14.5, 15.5}},
  };
  for (const auto& c : cases) {
    auto node = nodeOf<CoreDouble>(c.chunks);
    const auto row = resample(*node, {c.start, 10, c.cols});
    EXPECT_THAT(valuesOf(row), ValuesAre(c.values)) << c.name;
  }
}

TEST(DataResampler, LinearMatchesNumpyInterpAcrossTwoChunks) {
  // The golden lists hold doubles, so time stamps and grid numbers are cast back to ticks. The
  // grid list is start, step and number of columns.
  const auto& times = golden::values("linear_times");
  const auto& grid = golden::values("linear_grid");
  std::vector<CoreComplex> samples(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    samples[i].timestamp = static_cast<uint64_t>(times[i]);
    samples[i].real = golden::values("linear_values_0")[i];
    samples[i].imag = golden::values("linear_values_1")[i];
  }
  // Splitting the samples in the middle makes some columns depend on the last sample of one chunk
  // and the first of the next.
  const std::size_t half = samples.size() / 2;
  auto node = nodeOf<CoreComplex>(
      {{{samples.begin(), samples.begin() + half}, 9}, {{samples.begin() + half, samples.end()}, 9}});
  const auto row = resample(
      *node, {static_cast<uint64_t>(grid[0]), static_cast<uint64_t>(grid[1]), static_cast<uint64_t>(grid[2])},
      {0, 1});
  // The comparison with interpolated values means something only if the samples were not simply
  // copied.
  EXPECT_FALSE(row.exact());
  EXPECT_EQ(row.sampleCount(), static_cast<uint64_t>(grid[2]));
  for (std::size_t j = 0; j < 2; ++j) {
    const auto& expected = golden::values("linear_expected_" + std::to_string(j));
    ASSERT_EQ(row.signals()[j].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(row.signals()[j][i], expected[i], 1e-12) << "signal " << j << " column " << i;
      EXPECT_EQ(row.timestamps()[i], static_cast<uint64_t>(grid[0] + grid[1] * i));
    }
  }
}

TEST(DataResampler, RecordTypesWithoutValuesGiveTimesAndNaN) {
  std::vector<CoreScopeWave> waves(5);
  for (std::size_t i = 0; i < waves.size(); ++i) waves[i].timestamp = 1000 + 10 * i;
  auto scope = nodeOf<CoreScopeWave>({{waves, 10}});
  const auto row = resample(*scope, {1000, 10, 5}, {0, 3});
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{1000, 1010, 1020, 1030, 1040}));
  // The waves are on the grid and count as samples although they have no single value to store.
  // Selector 3 is accepted for the same reason, and its signal stays NaN.
  EXPECT_EQ(row.sampleCount(), 5u);
  for (const auto& signal : row.signals()) {
    for (double v : signal) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(DataResampler, VectorNodesLeaveTheRowUntouched) {
  auto node = std::make_shared<oxData<TrqDemodulatorVectorData>>(true);
  node->growBy(1);
  node->chunks()[0]->data.resize(3);
  NodeTrigMetaData row(1, 4);
  // 7 here and 5.0 below are planted so that any write by the visit would show.
  row.setSampleCount(7);
  const std::vector<uint64_t> selectors{0};
  double frequency = 5.0;
  DataResampler resampler(row, selectors, 0, 10, 4, gridModeLinear, frequency, true);
  node->accept(resampler);
  // True is what a new row starts with, and preview stays false although the resampler was asked
  // for one: the visit returned without writing to the row.
  EXPECT_TRUE(row.exact());
  EXPECT_FALSE(row.preview());
  EXPECT_EQ(row.sampleCount(), 7u);
  EXPECT_EQ(frequency, 5.0);
}

TEST(DataResampler, DemodulatorNodesReportTheFrequencyOfTheFirstChunkWithData) {
  std::vector<CoreDemodSample> older(3);
  std::vector<CoreDemodSample> newer(3);
  for (std::size_t i = 0; i < 3; ++i) {
    older[i].timestamp = 100 + 10 * i;
    older[i].x = 1.0;
    older[i].y = 0.0;
    older[i].frequency = 1000.0 + i;
    // Copies x and y as well, then moves the stamps to 130, 140 and 150, so the two chunks
    // together give one sample per column from 100 to 150.
    newer[i] = older[i];
    newer[i].timestamp += 30;
    newer[i].frequency = 2000.0;
  }
  auto node = nodeOf<CoreDemodSample>({{{}, 0}, {older, 10}, {newer, 10}});
  double frequency = 0.0;
  const auto row = resample(*node, {100, 10, 6}, {0}, &frequency);
  // The empty chunk is passed over. The older chunk has 1000, 1001 and 1002, and its last sample
  // is the one reported, not the 2000 of the newest chunk.
  EXPECT_EQ(frequency, 1002.0);
  EXPECT_EQ(row.sampleCount(), 6u);

  // A signal the record does not have ends the visit with the record's
  // error; the count and the frequency are not set.
  double untouched = -1.0;
  NodeTrigMetaData partial(1, 6);
  const std::vector<uint64_t> bad{99};
  DataResampler resampler(partial, bad, 100, 10, 6, gridModeLinear, untouched, false);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { node->accept(resampler); }),
              testing::Threw<OXAPIException>(::testing::HasSubstr("99")));
  // Count and frequency are written at the end of a visit, so one that throws leaves the caller's
  // values as they were.
  EXPECT_EQ(untouched, -1.0);
  EXPECT_EQ(partial.sampleCount(), 0u);
}

TEST(DataResampler, NoDataLeavesTheRowAndCountsNothing) {
  auto empty = std::make_shared<oxData<CoreDouble>>(true);
  NodeTrigMetaData row(1, 3);
  // Planted to show that the time stamps are not cleared when there is nothing to resample.
  row.timestamps()[1] = 42;
  const std::vector<uint64_t> selectors{0};
  double frequency = 0;
  DataResampler resampler(row, selectors, 0, 10, 3, gridModeLinear, frequency, false);
  empty->accept(resampler);
  // The exact flag is the one thing the visit changes here, since a new row starts with true.
  EXPECT_FALSE(row.exact());
  EXPECT_EQ(row.sampleCount(), 0u);
  EXPECT_EQ(row.timestamps(), (std::vector<uint64_t>{0, 42, 0}));
}

}  // namespace
}  // namespace orvex::daq
