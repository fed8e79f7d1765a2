#pragma once
// Folding one node row into a signal's output grid: each cell collects its
// values over the repetitions of its row (mean, spread, latest value) and
// writes its result into the grid's output chunk, row after row.

#include "modules/daq/grid_accumulator.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <cstdint>

namespace orvex::daq {

// What a signal's output cells show: with `average` the mean of the cell,
// else with `stdDev` its standard deviation, else the latest value; with
// `power` the values are squared before they are added.
struct GridCellOutput {
  bool average = false;
  bool stdDev = false;
  bool power = false;
};

enum GridDirection : uint32_t {
  gridDirectionForward = 0,
  gridDirectionReverse = 1,
  gridDirectionBidirectional = 2,
};

// Called once before the columns of a row are added. A row whose first cell
// already holds `repetitions` values starts collecting anew (outside
// waterfall mode its output is blanked too). Answers the output row to
// write into: `row` itself, or 0 in waterfall mode, where the output rows
// move down by one before the addition that completes row 0 (never for
// previews, with `force` or with fewer than two rows).
uint64_t startRow(bool waterfall, bool force, uint64_t row, uint64_t rows, uint64_t cols,
                  uint64_t repetitions, oxDataChunk<CoreDouble>& output, GridAccumulator& accumulator,
                  const NodeTrigMetaData& nodeRow);

// Adds `value` of the row's column `column` to its cell (accumulator row
// `row`, output row `outputRow`, position by `direction`) and writes the
// cell's result when it is complete or `force` is set. NaN values are not
// added. A preview row never adds to the repetitions: its cell is emptied
// after the write. Answers whether the cell became complete; a cell outside
// the grid is logged and answers false, nothing written.
bool addToCell(uint64_t outputRow, uint64_t cols, uint32_t direction, uint64_t column,
               oxDataChunk<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& nodeRow,
               const GridCellOutput& signal, uint64_t repetitions, uint64_t row, bool force, double value);

}  // namespace orvex::daq
