#pragma once
// The waveform cache seen as a ring over wave memory, and the free address
// ranges of the FIFO placement. Both live for one placement run.

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvex::awg {

// The smallest multiple of `multiple` at or above `value` (64-bit, so that
// rounding 32-bit addresses cannot wrap); a multiple of 0 changes nothing.
inline uint64_t roundUpTo(uint64_t value, uint64_t multiple) {
  return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// One entry per cache page: the start address of the wave memory page it
// holds, or kFree. Byte a of wave memory maps to page (a mod cacheSize) /
// pageSize.
class CachePageTable {
 public:
  static constexpr uint32_t kFree = 0xFFFFFFFF;

  CachePageTable(uint32_t cacheSize, uint32_t pageSize, uint32_t preloadPages);

  // Claims the cache pages of the first min(preloadPages x pageSize, size)
  // bytes from `address` when they do not run past the end of the cache and
  // are all free; false leaves the table unchanged. `size` must not be 0.
  bool claim(uint64_t address, uint64_t size);
  // True when the cache page of `address` holds that address's own page.
  bool holdsPageOf(uint64_t address) const;
  uint32_t pageNumber(uint64_t address) const {
    return static_cast<uint32_t>((address % cacheSize_) / pageSize_);
  }

  uint32_t cacheSize() const { return cacheSize_; }
  uint32_t pageSize() const { return pageSize_; }
  uint32_t preloadPages() const { return preloadPages_; }
  uint32_t freePages() const { return freePages_; }
  const std::vector<uint32_t>& pages() const { return pages_; }

 private:
  uint32_t cacheSize_;
  uint32_t pageSize_;
  uint32_t preloadPages_;
  std::vector<uint32_t> pages_;
  uint32_t freePages_;
};

// Places address ranges [start, end) into [low, high). Each placement tries
// the gaps in order: after every placed segment, in ascending address
// order, up to the next segment (the last up to `high`); with no segment
// the whole range. The room before the first segment is never used.
//
// The gaps are kept in address order in blocks that know the most room any
// of their gaps offers to each placement, so that a placement passes over
// whole blocks of gaps too small for it: every placement needs at least its
// size between its (aligned) start and the gap's end, and a resident one a
// start in a wave memory page the cache holds.
class FifoAllocator {
 public:
  struct Placement {
    uint32_t start;
    // Whether the placement claimed cache pages.
    bool cached;
  };

  FifoAllocator(const DeviceConstants& deviceConstants, uint32_t low);

  // A waveform smaller than a page that fits into a wave memory page the
  // cache already holds, at the waveform alignment; claims no pages.
  std::optional<Placement> placeResident(uint32_t size);
  // At page (or preload-span) steps through every gap, claiming the cache
  // pages of the first preload span; a full cache places at the first step.
  std::optional<Placement> placeInGap(uint32_t size);
  // At page steps, where none of the first preload pages maps onto a cache
  // page in `reserved` (flags by cache page number); claims no pages.
  std::optional<Placement> placeUncached(uint32_t size, const std::vector<bool>& reserved);

  // The end of the highest placed segment; empty while nothing is placed.
  std::optional<uint32_t> highestEnd() const { return highestEnd_; }
  const CachePageTable& pageTable() const { return pageTable_; }

 private:
  struct Gap {
    uint64_t start;
    uint64_t end;
  };
  enum Room { alignedRoom, pageRoom, residentRoom, roomKinds };
  struct Block {
    std::vector<Gap> gaps;
    uint64_t most[roomKinds] = {};
  };

  uint64_t room(const Gap& gap, Room kind) const;
  void refresh(Block& block) const;
  // Recomputes the resident room of the gaps that start in [from, to).
  void refreshAddresses(uint64_t from, uint64_t to);
  // Calls attempt(gap) -> optional start, cached for the gaps in order that
  // offer at least `size` of the given room; places the first success.
  template <class Try>
  std::optional<Placement> firstGap(uint32_t size, Room kind, Try&& attempt);
  void split(std::size_t block, std::size_t gap, uint64_t start, uint32_t size);

  uint32_t alignment_;
  uint32_t preloadPages_;
  CachePageTable pageTable_;
  std::vector<Block> blocks_;
  bool placedAny_ = false;
  std::optional<uint32_t> highestEnd_;
};

}  // namespace orvex::awg
