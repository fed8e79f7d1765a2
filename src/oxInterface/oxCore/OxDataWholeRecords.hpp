#pragma once
// What the containers of whole records share: records that are never built
// from single event elements, never averaged and never interpolated
// (vectors, module waves). A resampling grid receives such a record as it is,
// with its own timestamp.

#include "oxAPI.h"
#include "oxInterface/oxCore/OxData.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// The traits of a record type whose timestamp lies behind accessors. The
// event readers only exist for the template's sample road, which these
// containers never take.
template <class T>
struct WholeRecordTraits {
  static constexpr bool alwaysEquisampled = false;
  static T defaultValue() { return T(); }
  static T holeSample(uint64_t timestamp) {
    T r;
    OxDataTraits<T>::setTimestamp(r, timestamp);
    return r;
  }
  static uint64_t timestamp(const T& r) { return r.timestamp(); }
  static void setTimestamp(T& r, uint64_t timestamp) { r.setTimestamp(timestamp); }
  static double lastDouble(const T&) { return std::numeric_limits<double>::quiet_NaN(); }
  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return OX_EVENT_DATA_SIZE; }
  static T fromEvent(const OXEvent&, std::size_t) { return T(); }
  static T fromUntimedEvent(const OXEvent&, std::size_t) { return T(); }
  static void blend(T&, double, const T&, double) {}
  static T interpolateLinear(const T& prev, const T&, uint64_t) { return prev; }
};

namespace whole_records {

// The grid placement of the template with whole records: replace (operation
// 0) assigns the record at or before the column time, dense columns
// included, and keeps its timestamp; averaging counts the placement and
// leaves the cell as it is.
template <class T>
bool resample(std::vector<std::shared_ptr<oxDataChunk<T>>>& chunks, const oxData<T>& from, GridCounters& counters,
              uint64_t gridStart, uint64_t gridDelta, uint64_t trigger, std::size_t columns, int32_t operation,
              bool forceNewChunk, std::size_t row, std::size_t rows, uint32_t direction) {
  using Traits = OxDataTraits<T>;
  using oxdata_detail::before;
  if (gridDelta == 0) OX_THROW(OXAPIException("The grid delta must be at least 1."));
  if (row >= rows) OX_THROW(OXAPIException("The grid has no row " + std::to_string(row) + "."));
  const uint64_t sourceMinDelta = from.lastChunkMinDelta();
  const uint64_t sourceLast = from.lastChunkTimestamp();

  const std::size_t cells = rows * columns;
  bool started = false;
  if (chunks.empty() || forceNewChunk || counters.cellCounts.size() != cells) {
    chunks.push_back(std::make_shared<oxDataChunk<T>>());
    counters.cellCounts.clear();
    counters.rowValues.clear();
    counters.maxCount = 0;
    started = true;
  }
  oxDataChunk<T>& target = *chunks.back();
  counters.cellCounts.resize(cells, 0);
  counters.rowValues.resize(rows, 0);
  target.data.resize(cells, Traits::defaultValue());
  target.timing.trigger = trigger;

  const bool reversed = direction == 1 || (direction == 2 && row % 2 == 1);
  const auto cellOf = [&](std::size_t column) { return row * columns + (reversed ? columns - 1 - column : column); };
  const auto gridAt = [&](std::size_t column) { return gridStart + column * gridDelta; };
  const auto place = [&](std::size_t column, const T& record) {
    const std::size_t cell = cellOf(column);
    if (operation == 0) target.data[cell] = record;
    uint32_t& n = counters.cellCounts[cell];
    ++n;
    counters.maxCount = std::max(counters.maxCount, n);
  };

  if (sourceMinDelta == gridDelta && (sourceLast - gridStart) % gridDelta == 0) {
    OX_LOG(logging::Severity::status) << "Ultra fast grid assignment possible";
    std::size_t column = 0;
    const uint64_t gridEnd = gridStart + columns * gridDelta;
    for (const auto& sourceChunk : from.chunks()) {
      const auto& data = sourceChunk->data;
      auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), gridAt(column));
      const auto hi = oxdata_detail::firstNotBefore(lo, data.end(), gridEnd);
      for (; lo != hi; ++lo) {
        const uint64_t ts = Traits::timestamp(*lo);
        while (column < columns && before(gridAt(column), ts)) ++column;
        if (column >= columns) break;
        place(column, *lo);
        ++column;
      }
    }
    return started;
  }

  const uint64_t half = gridDelta / 2;
  const uint64_t windowStart = half > gridStart ? gridStart : gridStart - half;
  const uint64_t windowEnd = windowStart + columns * gridDelta;
  std::size_t column = 0;
  // Records are not copied while the columns step over them.
  const T* prev = nullptr;
  std::optional<uint64_t> smallestStep;
  for (const auto& sourceChunk : from.chunks()) {
    const auto& data = sourceChunk->data;
    auto lo = oxdata_detail::firstNotBefore(data.begin(), data.end(), windowStart);
    auto hi = oxdata_detail::firstNotBefore(lo, data.end(), windowEnd);
    if (lo != data.begin() && lo != data.end()) --lo;
    if (hi != data.begin() && hi != data.end()) ++hi;
    while (column < columns) {
      const uint64_t g = gridAt(column);
      for (; lo != hi && !before(g, Traits::timestamp(*lo)); ++lo) prev = &*lo;
      if (lo == hi) break;
      const bool usable = prev != nullptr && !before(g, Traits::timestamp(*prev));
      const uint64_t step = usable ? Traits::timestamp(*lo) - Traits::timestamp(*prev) : 0;
      if (usable && !(smallestStep && step >= 2 * *smallestStep)) {
        place(column, *prev);
        smallestStep = smallestStep ? std::min(*smallestStep, step) : step;
      }
      ++column;
    }
  }
  return started;
}

}  // namespace whole_records
}  // namespace orvex
