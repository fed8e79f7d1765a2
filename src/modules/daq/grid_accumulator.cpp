/*
 * Builds, finds and empties the per-cell statistics of output grids, with time stamps and
 * statistics sized alike so that one index serves both.
 */
#include "modules/daq/grid_accumulator.hpp"

namespace orvex::daq {

GridAccumulator::GridAccumulator(uint64_t rows, uint64_t cols)
    : rows_(rows), cols_(cols), size_(rows * cols), timestamps_(size_, 0), statistics_(size_) {}

void GridAccumulator::reset() {
  timestamps_.assign(size_, 0);
  statistics_.assign(size_, RunningStatistics());
}

GridAccumulator& gridAccumulator(GridAccumulatorMap& accumulators, const std::string& name, uint64_t rows,
                                 uint64_t cols, bool reset) {
  auto found = accumulators.find(name);
  if (found == accumulators.end()) {
    // Only a grid found in the map needs the reset, as a new one is already empty.
    found = accumulators.emplace(name, GridAccumulator(rows, cols)).first;
  } else if (reset) {
    found->second.reset();
  }
  return found->second;
}

void clearGridAccumulators(GridAccumulatorMap& accumulators) { accumulators.clear(); }

}  // namespace orvex::daq
