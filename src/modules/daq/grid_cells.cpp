/*
 * Moves the values of one node row into an output grid and the statistics behind it. startRow
 * prepares the row, clearing finished statistics and shifting a waterfall, and returns the output
 * row to write; addToCell then takes one value per column. The output gets its value once a cell
 * has its repetitions, or at once when forced.
 */
#include "modules/daq/grid_cells.hpp"

#include "logging/logging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex::daq {

using logging::Severity;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Blanks the output samples [from, from + count), as far as the chunk holds
// them.
void blank(oxDataChunk<CoreDouble>& output, uint64_t from, uint64_t count) {
  const uint64_t size = output.data.size();
  // Subtracting from the index avoids an overflow of from + count.
  for (uint64_t i = from; i < size && i - from < count; ++i) output.data[i] = CoreDouble(0, kNaN);
}

void logOutOfBounds() {
  OX_LOG(Severity::error) << "Access out of bounds in data acquisition. This should never happen.";
}

}  // namespace

uint64_t startRow(bool waterfall, bool force, uint64_t row, uint64_t rows, uint64_t cols,
                  uint64_t repetitions, oxDataChunk<CoreDouble>& output, GridAccumulator& accumulator,
                  const NodeTrigMetaData& nodeRow) {
  auto& statistics = accumulator.statistics();
  const uint64_t base = row * cols;
  const bool inGrid = base < statistics.size();
  // The first cell's count stands for the whole row.
  if (inGrid && statistics[base].count() == repetitions) {
    const uint64_t end = std::min<uint64_t>(base + cols, statistics.size());
    for (uint64_t c = base; c < end; ++c) {
      statistics[c].reset();
      accumulator.timestamps()[c] = 0;
    }
    if (!waterfall) blank(output, base, cols);
  }
  if (!waterfall) return row;
  if (rows < 2 || nodeRow.preview() || force) return 0;
  // A waterfall shifts just before the last repetition: with 3 repetitions when the count is 2,
  // with 1 at every fresh row.
  if (inGrid && statistics[base].count() + 1 == repetitions) {
    // Rows 0 .. rows - 2 move to 1 .. rows - 1, within what the chunk holds.
    const uint64_t total = std::min<uint64_t>(rows * cols, output.data.size());
    if (total > cols) {
      // Source and target overlap, so copying runs from the end. With 3 rows of 4, samples 0 to 7
      // move to 4 to 11.
      std::copy_backward(output.data.begin(), output.data.begin() + static_cast<std::ptrdiff_t>(total - cols),
                         output.data.begin() + static_cast<std::ptrdiff_t>(total));
    }
    blank(output, 0, cols);
  }
  return 0;
}

bool addToCell(uint64_t outputRow, uint64_t cols, uint32_t direction, uint64_t column,
               oxDataChunk<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& nodeRow,
               const GridCellOutput& signal, uint64_t repetitions, uint64_t row, bool force, double value) {
  if (column >= cols || column >= nodeRow.timestamps().size()) {
    logOutOfBounds();
    return false;
  }
  uint64_t pos = column;
  if (direction == gridDirectionReverse || (direction == gridDirectionBidirectional && outputRow % 2 == 1)) {
    // With 5 columns, column 1 lands at position 3.
    pos = cols - 1 - column;
  }
  // Statistics go by grid row and output by output row; the two differ in a waterfall, which
  // writes to row 0.
  const uint64_t cell = row * cols + pos;
  const uint64_t sample = outputRow * cols + pos;
  if (cell >= accumulator.statistics().size() || sample >= output.data.size()) {
    logOutOfBounds();
    return false;
  }
  RunningStatistics& statistics = accumulator.statistics()[cell];
  uint64_t& cellTimestamp = accumulator.timestamps()[cell];
  double v = kNaN;
  bool complete = false;
  // A NaN leaves the cell's count and time stamp alone and cannot complete it.
  if (!std::isnan(value)) {
    cellTimestamp = nodeRow.timestamps()[column];
    v = signal.power ? value * value : value;
    const uint64_t count = statistics.add(v);
    complete = !nodeRow.preview() && count >= repetitions;
  }
  CoreDouble& out = output.data[sample];
  out.timestamp = cellTimestamp;
  if (complete || force) {
    if (signal.average) {
      out.value = statistics.mean();
    } else if (signal.stdDev) {
      out.value = statistics.stdDev();
    } else {
      out.value = v;
    }
  }
  // Preview values must not count towards the repetitions of the real data.
  if (nodeRow.preview()) statistics.reset();
  return complete;
}

}  // namespace orvex::daq
