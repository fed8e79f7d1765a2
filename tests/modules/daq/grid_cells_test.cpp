/*
 * Drives addToCell and startRow on small grids and checks both places they work on: the output
 * chunk that shows values and the accumulator that counts repetitions. The Grid fixture holds both
 * along with the node row that supplies time stamps, and its add() has defaults so that a test
 * names just what it varies. Samples lie row by row in the output and in the accumulator alike, so
 * row r, position p is index r * cols + p.
 */
#include "modules/daq/grid_cells.hpp"

#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvex::daq {
namespace {

// NaN compares unequal even to itself, so the tests look for it with std::isnan and never with an
// equality check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kOutOfBounds = "Access out of bounds in data acquisition. This should never happen.";

// One signal's grid: the accumulator, the output chunk (all (0, NaN)) and a
// node row whose column c carries the time stamp 100 + c.
struct Grid {
  Grid(uint64_t rows, uint64_t cols) : cols(cols), accumulator(rows, cols), row(1, cols) {
    output.data.assign(rows * cols, CoreDouble(0, kNaN));
    for (uint64_t c = 0; c < cols; ++c) row.timestamps()[c] = 100 + c;
  }
  // The tests expect true when the value completes its cell and false while repetitions are still
  // due. With the default of one repetition, a single accepted value completes the cell.
  bool add(uint64_t column, double value, const GridCellOutput& signal = {}, uint64_t repetitions = 1,
           bool force = false, uint64_t accumulatorRow = 0, uint64_t outputRow = 0,
           uint32_t direction = gridDirectionForward) {
    return addToCell(outputRow, cols, direction, column, output, accumulator, row, signal, repetitions,
                     accumulatorRow, force, value);
  }
  double value(uint64_t sample) const { return output.data[sample].value; }

  uint64_t cols;
  GridAccumulator accumulator;
  NodeTrigMetaData row;
  oxDataChunk<CoreDouble> output;
};

TEST(GridCells, RepetitionsShowTheLatestValueTheMeanOrTheSpreadOnceComplete) {
  struct Case {
    const char* name;
    GridCellOutput signal;
    double complete;
  };
  // The values 1, 2 and 3 leave 3 as the latest and 2 as the mean. The spread is sqrt((1 + 0 + 1)
  // / 2) = 1, so it divides by n - 1; dividing by n would give about 0.816.
  const Case cases[] = {
      {"latest", {}, 3.0},
      {"avg", {true, false, false}, 2.0},
      {"std", {false, true, false}, 1.0},
  };
  for (const auto& c : cases) {
    Grid grid(1, 2);
    EXPECT_FALSE(grid.add(1, 1.0, c.signal, 3)) << c.name;
    EXPECT_FALSE(grid.add(1, 2.0, c.signal, 3)) << c.name;
    // After two of three repetitions the value is still held back, although the time stamp of
    // column 1 is already in place.
    EXPECT_TRUE(std::isnan(grid.value(1))) << c.name;
    EXPECT_EQ(grid.output.data[1].timestamp, 101u) << c.name;
    EXPECT_TRUE(grid.add(1, 3.0, c.signal, 3)) << c.name;
    EXPECT_DOUBLE_EQ(grid.value(1), c.complete) << c.name;
    EXPECT_TRUE(std::isnan(grid.value(0))) << c.name;
  }
}

TEST(GridCells, ForcePowerNaNAndPreviews) {
  Grid power(1, 1);
  EXPECT_TRUE(power.add(0, -2.0, {false, false, true}, 1, true));
  EXPECT_DOUBLE_EQ(power.value(0), 4.0);

  // A NaN is not added; with force it still shows, at the cell's old time.
  Grid nan(1, 2);
  // Force shows the 5 at once, although it is the first of three repetitions.
  nan.add(0, 5.0, {}, 3, true);
  // A changed column time reveals whether the NaN below also moves the time stamp: it would then
  // read 999 and not 100.
  nan.row.timestamps()[0] = 999;
  EXPECT_FALSE(nan.add(0, kNaN, {}, 3, true));
  EXPECT_TRUE(std::isnan(nan.value(0)));
  EXPECT_EQ(nan.output.data[0].timestamp, 100u);
  EXPECT_EQ(nan.accumulator.statistics()[0].count(), 1u);

  // A preview is shown but never counts towards the repetitions.
  Grid preview(1, 1);
  preview.row.setPreview(true);
  EXPECT_FALSE(preview.add(0, 7.0, {}, 1, true));
  EXPECT_DOUBLE_EQ(preview.value(0), 7.0);
  EXPECT_EQ(preview.accumulator.statistics()[0].count(), 0u);
  EXPECT_FALSE(preview.add(0, 8.0, {}, 1, false));
}

TEST(GridCells, DirectionMapsColumnsToPositions) {
  struct Case {
    const char* name;
    uint32_t direction;
    uint64_t outputRow;
    uint64_t column;
    uint64_t position;
  };
  // With four columns a reversed column c lands at 3 - c, so column 0 goes to 3 and column 1 to 2.
  // Bidirectional reverses odd output rows and leaves even ones as they are.
  const Case cases[] = {
      {"forward", gridDirectionForward, 1, 0, 0},
      {"unknown is forward", 7, 1, 1, 1},
      {"reverse, even row", gridDirectionReverse, 0, 0, 3},
      {"reverse, odd row", gridDirectionReverse, 1, 1, 2},
      {"bidirectional, odd row, first column", gridDirectionBidirectional, 1, 0, 3},
      {"bidirectional, odd row, last column", gridDirectionBidirectional, 1, 3, 0},
      {"bidirectional, even row", gridDirectionBidirectional, 0, 0, 0},
      {"bidirectional, even row, last column", gridDirectionBidirectional, 0, 3, 3},
  };
  for (const auto& c : cases) {
    Grid grid(2, 4);
    // The accumulator row stays 1 while the output row varies, so the two indices cannot be mixed
    // up unnoticed. The accumulator cell is therefore at 4 + position in every case.
    EXPECT_TRUE(grid.add(c.column, 1.0, {}, 1, false, 1, c.outputRow, c.direction)) << c.name;
    const uint64_t sample = c.outputRow * 4 + c.position;
    EXPECT_DOUBLE_EQ(grid.value(sample), 1.0) << c.name;
    // The cell follows the position; the time stamp the unmapped column.
    EXPECT_EQ(grid.accumulator.statistics()[4 + c.position].count(), 1u) << c.name;
    EXPECT_EQ(grid.output.data[sample].timestamp, 100 + c.column) << c.name;
  }
}

TEST(GridCells, CellsOutsideTheGridAreRefused) {
  testing::CapturedLog log;
  Grid grid(2, 4);
  // Each of the three calls breaks a single bound, and force is on so that a value wrongly let
  // through would show in the output.
  EXPECT_FALSE(grid.add(0, 1.0, {}, 1, true, 2));     // accumulator row 2 of 2
  EXPECT_FALSE(grid.add(0, 1.0, {}, 1, true, 0, 2));  // output row 2 of 2
  EXPECT_FALSE(grid.add(4, 1.0, {}, 1, true));        // column 4 of 4
  EXPECT_EQ(log.count(kOutOfBounds), 3u);
  for (const auto& sample : grid.output.data) EXPECT_TRUE(std::isnan(sample.value));
  for (const auto& cell : grid.accumulator.statistics()) EXPECT_EQ(cell.count(), 0u);
}

TEST(GridCells, StartRowRestartsACompleteRow) {
  Grid grid(2, 3);
  for (uint64_t c = 0; c < 3; ++c) {
    grid.add(c, 1.0, {}, 2, false, 1, 1);
    grid.add(c, 2.0, {}, 2, false, 1, 1);
  }
  EXPECT_DOUBLE_EQ(grid.value(3), 2.0);
  // Row 1 of this 2 by 3 grid is samples 3 to 5. Its cells hold both of their two repetitions, so
  // the row is emptied for a new pass, in the output and in the accumulator.
  EXPECT_EQ(startRow(false, false, 1, 2, 3, 2, grid.output, grid.accumulator, grid.row), 1u);
  for (uint64_t s = 3; s < 6; ++s) {
    EXPECT_EQ(grid.output.data[s].timestamp, 0u);
    EXPECT_TRUE(std::isnan(grid.value(s)));
    EXPECT_EQ(grid.accumulator.statistics()[s].count(), 0u);
    EXPECT_EQ(grid.accumulator.timestamps()[s], 0u);
  }
  // An incomplete row goes on collecting.
  grid.add(0, 5.0, {}, 2, false, 1, 1);
  EXPECT_EQ(startRow(false, false, 1, 2, 3, 2, grid.output, grid.accumulator, grid.row), 1u);
  EXPECT_EQ(grid.accumulator.statistics()[3].count(), 1u);
}

TEST(GridCells, WaterfallMovesRowsDownBeforeTheNewestRow) {
  auto filled = [] {
    Grid grid(3, 2);
    // Sample s holds s + 1, which makes the rows {1, 2}, {3, 4} and {5, 6}.
    for (uint64_t s = 0; s < 6; ++s) grid.output.data[s] = CoreDouble(s + 1, static_cast<double>(s + 1));
    return grid;
  };
  Grid moved = filled();
  EXPECT_EQ(startRow(true, false, 0, 3, 2, 1, moved.output, moved.accumulator, moved.row), 0u);
  // Each row moves down by one: {5, 6} drops off the end, and row 0 is blank for the newest data.
  const std::vector<double> expected{kNaN, kNaN, 1, 2, 3, 4};
  for (uint64_t s = 0; s < 6; ++s) {
    EXPECT_EQ(std::isnan(moved.value(s)), std::isnan(expected[s])) << s;
    if (!std::isnan(expected[s])) {
      EXPECT_DOUBLE_EQ(moved.value(s), expected[s]) << s;
    }
  }
  EXPECT_EQ(moved.output.data[0].timestamp, 0u);

  struct Case {
    const char* name;
    bool force;
    bool preview;
    uint64_t rows;
  };
  // Each case has one reason to leave the output where it is. The call passes row 2 and still gets
  // 0 back, since a waterfall writes to row 0 whether or not it moved.
  const Case still[] = {{"force", true, false, 3}, {"preview", false, true, 3}, {"one row", false, false, 1}};
  for (const auto& c : still) {
    Grid grid = filled();
    grid.row.setPreview(c.preview);
    EXPECT_EQ(startRow(true, c.force, 2, c.rows, 2, 1, grid.output, grid.accumulator, grid.row), 0u)
        << c.name;
    for (uint64_t s = 0; s < 6; ++s) EXPECT_DOUBLE_EQ(grid.value(s), s + 1.0) << c.name;
  }
}

}  // namespace
}  // namespace orvex::daq
