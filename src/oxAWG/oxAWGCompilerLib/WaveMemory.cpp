#include "oxAWG/oxAWGCompilerLib/WaveMemory.hpp"

#include <algorithm>
#include <numeric>

namespace orvex::awg {
namespace {

uint64_t roundUp(uint64_t value, uint64_t multiple) {
  return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

uint64_t roundDown(uint64_t value, uint64_t multiple) {
  return multiple == 0 ? value : value / multiple * multiple;
}

// Steps of `step` bytes visit every position modulo the cache size after
// this many steps; a test that depends only on that position cannot succeed
// later if it failed for all of them.
uint64_t stepsPerPeriod(uint64_t step, uint64_t cacheSize) {
  if (step == 0 || cacheSize == 0) return 1;
  return std::lcm(step, cacheSize) / step;
}

}  // namespace

CachePageTable::CachePageTable(uint32_t cacheSize, uint32_t pageSize, uint32_t preloadPages)
    : cacheSize_(cacheSize),
      pageSize_(pageSize),
      preloadPages_(preloadPages),
      pages_(pageSize == 0 ? 0 : cacheSize / pageSize, kFree),
      freePages_(static_cast<uint32_t>(pages_.size())) {}

bool CachePageTable::claim(uint64_t address, uint64_t size) {
  const uint64_t span = std::min<uint64_t>(static_cast<uint64_t>(preloadPages_) * pageSize_, size);
  if (span == 0 || pageSize_ == 0) return false;
  const uint64_t offset = address % cacheSize_;
  if (offset + span > cacheSize_) return false;
  const uint64_t first = offset / pageSize_;
  const uint64_t last = (offset + span - 1) / pageSize_;
  for (uint64_t p = first; p <= last; ++p) {
    if (pages_[p] != kFree) return false;
  }
  const uint64_t pageStart = roundDown(address, pageSize_);
  for (uint64_t p = first; p <= last; ++p) {
    pages_[p] = static_cast<uint32_t>(pageStart + (p - first) * pageSize_);
  }
  const uint64_t claimed = last - first + 1;
  freePages_ = claimed >= freePages_ ? 0 : static_cast<uint32_t>(freePages_ - claimed);
  return true;
}

bool CachePageTable::holdsPageOf(uint64_t address) const {
  if (pages_.empty()) return false;
  return pages_[pageNumber(address)] == roundDown(address, pageSize_);
}

FifoAllocator::FifoAllocator(const DeviceConstants& deviceConstants, uint32_t low)
    : alignment_(deviceConstants.waveformAddressAlignment),
      preloadPages_(deviceConstants.auxConstantB),
      low_(low),
      pageTable_(deviceConstants.cacheSize, deviceConstants.allocationBlockSize,
                 deviceConstants.auxConstantB) {}

template <class Try>
std::optional<FifoAllocator::Placement> FifoAllocator::forEachGap(Try&& attempt) {
  if (segments_.empty()) return attempt(-1, uint64_t{low_}, uint64_t{high_});
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const uint64_t end = i + 1 < segments_.size() ? segments_[i + 1].start : high_;
    if (auto placed = attempt(static_cast<std::ptrdiff_t>(i), uint64_t{segments_[i].end}, end)) return placed;
  }
  return std::nullopt;
}

FifoAllocator::Placement FifoAllocator::insert(std::ptrdiff_t after, uint64_t start, uint32_t size,
                                               bool cached) {
  const Segment segment{static_cast<uint32_t>(start), static_cast<uint32_t>(start + size)};
  segments_.insert(segments_.begin() + (after + 1), segment);
  return Placement{segment.start, cached};
}

std::optional<FifoAllocator::Placement> FifoAllocator::placeResident(uint32_t size) {
  const uint64_t pageSize = pageTable_.pageSize();
  return forEachGap(
      [&](std::ptrdiff_t after, uint64_t gapStart, uint64_t gapEnd) -> std::optional<Placement> {
        const uint64_t a = roundUp(gapStart, alignment_);
        if (a > gapEnd || size > gapEnd - a || !pageTable_.holdsPageOf(a)) return std::nullopt;
        const uint64_t pageEnd = roundDown(a, pageSize) + pageSize;
        if (pageEnd < gapEnd && a + size > pageEnd) return std::nullopt;
        return insert(after, a, size, false);
      });
}

std::optional<FifoAllocator::Placement> FifoAllocator::placeInGap(uint32_t size) {
  const uint64_t pageSize = pageTable_.pageSize();
  uint64_t step = size <= pageSize ? pageSize : static_cast<uint64_t>(preloadPages_) * pageSize;
  if (step == 0) step = std::max<uint64_t>(pageSize, 1);
  const uint64_t period = stepsPerPeriod(step, pageTable_.cacheSize());
  return forEachGap(
      [&](std::ptrdiff_t after, uint64_t gapStart, uint64_t gapEnd) -> std::optional<Placement> {
        uint64_t a = roundUp(gapStart, step);
        for (uint64_t tried = 0; tried < period; ++tried, a += step) {
          if (a >= gapEnd || gapEnd - a < size) return std::nullopt;
          if (pageTable_.freePages() == 0) return insert(after, a, size, false);
          if (pageTable_.claim(a, size)) return insert(after, a, size, true);
        }
        return std::nullopt;
      });
}

std::optional<FifoAllocator::Placement> FifoAllocator::placeUncached(uint32_t size,
                                                                     const std::vector<bool>& reserved) {
  const uint64_t pageSize = std::max<uint64_t>(pageTable_.pageSize(), 1);
  const uint64_t period = stepsPerPeriod(pageSize, pageTable_.cacheSize());
  const uint64_t preloadSpan = static_cast<uint64_t>(preloadPages_) * pageSize;
  const auto clear = [&](uint64_t a, uint64_t gapEnd) {
    for (uint64_t k = 0; k < preloadPages_ && a + k * pageSize < gapEnd; ++k) {
      const uint32_t page = pageTable_.pageNumber(a + k * pageSize);
      if (page < reserved.size() && reserved[page]) return false;
    }
    return true;
  };
  return forEachGap(
      [&](std::ptrdiff_t after, uint64_t gapStart, uint64_t gapEnd) -> std::optional<Placement> {
        uint64_t a = roundUp(gapStart, pageSize);
        // While all preload pages of a lie inside the gap, the test repeats
        // with the cache ring; near the gap's end fewer pages are tested.
        uint64_t tried = 0;
        while (a < gapEnd && gapEnd - a >= size) {
          if (clear(a, gapEnd)) return insert(after, a, size, false);
          const bool fullTest = preloadSpan == 0 || a + preloadSpan - pageSize < gapEnd;
          if (fullTest && ++tried >= period) {
            const uint64_t tailStart = gapEnd + pageSize - preloadSpan;
            a = tailStart > a ? a + roundUp(tailStart - a, pageSize) : a + pageSize;
            tried = 0;
            continue;
          }
          a += pageSize;
        }
        return std::nullopt;
      });
}

}  // namespace orvex::awg
