#pragma once
// Resampling of records that have no arithmetic (bit words, counters,
// triggers, texts, tree changes, replies): a grid cell takes a whole source
// record, the last one at or before its column time, with that record's own
// timestamp. A column that many records crowd keeps the same rule, and an
// averaging grid only counts its placements: there is nothing to average,
// so the cell keeps what it held.

#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct RecordGrid {
  uint64_t start = 0;  // time of column 0
  uint64_t delta = 0;  // ticks between columns
  uint64_t trigger = 0;
  std::size_t columns = 0;
  int32_t operation = 0;  // 0 replaces, anything else averages
  bool forceNewChunk = false;
  std::size_t row = 0;
  std::size_t rows = 0;
  uint32_t direction = 0;  // 0 forward, 1 backward, 2 backward on odd rows
};

inline RecordGrid recordGrid(uint64_t start, uint64_t delta, uint64_t trigger, std::size_t columns,
                             int32_t operation, bool forceNewChunk, std::size_t row, std::size_t rows,
                             uint32_t direction) {
  return RecordGrid{start, delta, trigger, columns, operation, forceNewChunk, row, rows, direction};
}

// Places the records of `source` on row `grid.row` of the grid held in the
// last chunk of `chunks`; true when it started a new chunk.
template <class T>
bool placeRecordsOnGrid(std::vector<std::shared_ptr<oxDataChunk<T>>>& chunks,
                        const std::vector<std::shared_ptr<oxDataChunk<T>>>& source, GridCounters& counters,
                        const RecordGrid& grid) {
  using Traits = OxDataTraits<T>;
  using oxdata_detail::before;
  if (grid.delta == 0) OX_THROW(OXAPIException("The grid delta must be at least 1."));
  if (grid.row >= grid.rows)
    OX_THROW(OXAPIException("The grid has no row " + std::to_string(grid.row) + "."));

  const std::size_t cells = grid.rows * grid.columns;
  bool started = false;
  if (chunks.empty() || grid.forceNewChunk || counters.cellCounts.size() != cells) {
    chunks.push_back(std::make_shared<oxDataChunk<T>>());
    counters.cellCounts.clear();
    counters.rowValues.clear();
    counters.maxCount = 0;
    started = true;
  }
  oxDataChunk<T>& target = *chunks.back();
  counters.cellCounts.resize(cells, 0);
  counters.rowValues.resize(grid.rows, 0);
  target.data.resize(cells, Traits::defaultValue());
  target.timing.trigger = grid.trigger;
  // After the set-up, as the source's own accessors would fail.
  if (source.empty()) throwLastDataChunkNotFound(BOOST_CURRENT_LOCATION);
  const uint64_t sourceMinDelta = source.back()->timing.minDelta;
  const uint64_t sourceLast = source.back()->timing.lastTimestamp;

  const bool reversed = grid.direction == 1 || (grid.direction == 2 && grid.row % 2 == 1);
  const auto gridAt = [&](std::size_t column) { return grid.start + column * grid.delta; };
  const auto place = [&](std::size_t column, const T& record) {
    const std::size_t cell = grid.row * grid.columns + (reversed ? grid.columns - 1 - column : column);
    if (grid.operation == 0) target.data[cell] = record;
    uint32_t& n = counters.cellCounts[cell];
    ++n;
    counters.maxCount = std::max(counters.maxCount, n);
  };

  if (sourceMinDelta == grid.delta && (sourceLast - grid.start) % grid.delta == 0) {
    OX_LOG(logging::Severity::status) << "Ultra fast grid assignment possible";
    std::size_t column = 0;
    const uint64_t end = gridAt(grid.columns);
    for (const auto& chunk : source) {
      const auto& data = chunk->data;
      auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), grid.start);
      const auto hi = oxdata_detail::firstNotBefore(lo, data.end(), end);
      for (; lo != hi && column < grid.columns; ++lo) {
        const uint64_t ts = Traits::timestamp(*lo);
        while (column < grid.columns && before(gridAt(column), ts)) ++column;
        if (column >= grid.columns) break;
        place(column, *lo);
        ++column;
      }
    }
    return started;
  }

  const uint64_t half = grid.delta / 2;
  const uint64_t windowStart = half > grid.start ? grid.start : grid.start - half;
  const uint64_t windowEnd = windowStart + grid.columns * grid.delta;
  std::size_t column = 0;
  std::optional<T> previous;
  std::optional<uint64_t> smallestStep;
  for (const auto& chunk : source) {
    const auto& data = chunk->data;
    if (data.empty()) continue;
    auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), windowStart);
    auto hi = oxdata_detail::firstNotBefore(lo, data.end(), windowEnd);
    // One record on either side of the window; a chunk wholly before it
    // hands on its newest record as the previous one.
    if (lo != data.begin()) --lo;
    if (hi != data.end()) ++hi;
    while (column < grid.columns) {
      const uint64_t at = gridAt(column);
      const auto stepped = lo;
      while (lo != hi && !before(at, Traits::timestamp(*lo))) ++lo;
      if (lo != stepped) previous = *(lo - 1);
      // Taken up again with the next chunk, which may hold the following record.
      if (lo == hi) break;
      if (previous) {
        const uint64_t step = Traits::timestamp(*lo) - Traits::timestamp(*previous);
        if (!(smallestStep && step >= 2 * *smallestStep)) {
          place(column, *previous);
          smallestStep = smallestStep ? std::min(*smallestStep, step) : step;
        }
      }
      ++column;
    }
  }
  return started;
}

}  // namespace orvex

// Declares, in a record type's header, and defines, in its source file, the
// resampling of oxData<T> as the placement of whole records.
#define OX_DECLARE_RECORD_GRID_RESAMPLING(T)                                                               \
  template <>                                                                                              \
  bool oxData<T>::makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart, \
                                         uint64_t gridDelta, uint64_t trigger, std::size_t columns,        \
                                         int32_t interpolation, int32_t operation, bool forceNewChunk,     \
                                         std::size_t row, std::size_t rows, uint32_t direction)
#define OX_DEFINE_RECORD_GRID_RESAMPLING(T)                                                                  \
  OX_DECLARE_RECORD_GRID_RESAMPLING(T) {                                                                     \
    static_cast<void>(interpolation);                                                                        \
    return placeRecordsOnGrid(                                                                               \
        chunks_, sameType(source, BOOST_CURRENT_LOCATION).chunks_, counters,                                 \
        recordGrid(gridStart, gridDelta, trigger, columns, operation, forceNewChunk, row, rows, direction)); \
  }
