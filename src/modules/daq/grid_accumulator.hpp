#pragma once
// The per-cell statistics of one output grid, kept across rows and
// repetitions, and the module's map of them by output signal name.

#include "utils/numeric/running_statistics.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvex::daq {

// Cells are laid out row after row: cell index = row × cols + column. The
// sizes are fixed for the accumulator's lifetime.
class GridAccumulator {
 public:
  GridAccumulator(uint64_t rows, uint64_t cols);

  uint64_t rows() const { return rows_; }
  uint64_t cols() const { return cols_; }
  uint64_t size() const { return size_; }
  // The time stamp of the value last added to each cell.
  std::vector<uint64_t>& timestamps() { return timestamps_; }
  const std::vector<uint64_t>& timestamps() const { return timestamps_; }
  std::vector<RunningStatistics>& statistics() { return statistics_; }
  const std::vector<RunningStatistics>& statistics() const { return statistics_; }

  // Every cell back to empty; the sizes stay.
  void reset();

 private:
  uint64_t rows_;
  uint64_t cols_;
  uint64_t size_;
  std::vector<uint64_t> timestamps_;
  std::vector<RunningStatistics> statistics_;
};

using GridAccumulatorMap = std::map<std::string, GridAccumulator>;

// The accumulator of `name`, made rows × cols on first use; the sizes of
// later calls are ignored, so a grid keeps its shape until the map is
// cleared. With `reset` the accumulator (new or old) starts empty.
GridAccumulator& gridAccumulator(GridAccumulatorMap& accumulators, const std::string& name, uint64_t rows,
                                 uint64_t cols, bool reset);
void clearGridAccumulators(GridAccumulatorMap& accumulators);

}  // namespace orvex::daq
