/*
 * Hands out wave memory addresses from an ordered list of free gaps while tracking which memory
 * page each cache page holds. The three placements differ only in the test they pass to firstGap,
 * which skips blocks without enough room, runs the test on each remaining gap and lets split cut
 * the placed range out. Claiming cache pages changes which gaps can take a resident waveform, so
 * placeInGap refreshes the affected blocks afterwards. Gaps stay disjoint and ascending, no block
 * is left empty, and each block's cached maxima must be refreshed whenever its gaps or the pages
 * behind them change.
 */
#include "oxAWG/oxAWGCompilerLib/WaveMemory.hpp"

#include <algorithm>
#include <numeric>

namespace orvex::awg {
namespace {

uint64_t roundDown(uint64_t value, uint64_t multiple) {
  return multiple == 0 ? value : value / multiple * multiple;
}

// Steps of `step` bytes visit every position modulo the cache size after
// this many steps; a test that depends only on that position cannot succeed
// later if it failed for all of them.
uint64_t stepsPerPeriod(uint64_t step, uint64_t cacheSize) {
  // With steps of 12288 and a cache of 32768 the common multiple is 98304, so positions repeat
  // after 8 steps.
  if (step == 0 || cacheSize == 0) return 1;
  return std::lcm(step, cacheSize) / step;
}

}  // namespace

// The free count is taken from pages_, which must therefore stay declared before it. A page size
// of 0 gives an empty table.
CachePageTable::CachePageTable(uint32_t cacheSize, uint32_t pageSize, uint32_t preloadPages)
    : cacheSize_(cacheSize),
      pageSize_(pageSize),
      preloadPages_(preloadPages),
      pages_(pageSize == 0 ? 0 : cacheSize / pageSize, kFree),
      freePages_(static_cast<uint32_t>(pages_.size())) {}

bool CachePageTable::claim(uint64_t address, uint64_t size) {
  // Only the preloaded head of a waveform needs cache pages. With pages of 4096, two preload pages
  // and a cache of 16384, 10000 bytes at 20480 give a span of 8192 at offset 4096, so pages 1 and
  // 2 are claimed and store 20480 and 24576.
  const uint64_t span = std::min<uint64_t>(static_cast<uint64_t>(preloadPages_) * pageSize_, size);
  if (span == 0 || pageSize_ == 0) return false;
  const uint64_t offset = address % cacheSize_;
  if (offset + span > cacheSize_) return false;
  const uint64_t first = offset / pageSize_;
  // The last byte decides, so a span that ends on a page boundary does not take the next page.
  const uint64_t last = (offset + span - 1) / pageSize_;
  // All pages are tested before any is written, which is what leaves the table unchanged on
  // failure.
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
  // Also keeps pageNumber from dividing by a page or cache size of 0.
  if (pages_.empty()) return false;
  return pages_[pageNumber(address)] == roundDown(address, pageSize_);
}

namespace {
// Gaps per block: a placement walks the block maxima and the gaps of the
// blocks that may hold it.
constexpr std::size_t kBlockGaps = 64;
}  // namespace

FifoAllocator::FifoAllocator(const DeviceConstants& deviceConstants, uint32_t low)
    : alignment_(deviceConstants.waveformAddressAlignment),
      preloadPages_(deviceConstants.auxConstantB),
      pageTable_(deviceConstants.cacheSize, deviceConstants.allocationBlockSize,
                 deviceConstants.auxConstantB) {
  // One gap covers everything from low upwards. refresh reads alignment_ and pageTable_, which are
  // initialized by now.
  blocks_.emplace_back();
  blocks_.back().gaps.push_back(Gap{low, 0xFFFFFFFF});
  refresh(blocks_.back());
}

// An upper bound used for skipping, not a promise that a placement fits. With pages of 4096 the
// gap from 100 to 5000 offers 904 bytes of page room, counted from 4096.
uint64_t FifoAllocator::room(const Gap& gap, Room kind) const {
  const uint64_t start = roundUpTo(gap.start, kind == pageRoom ? pageTable_.pageSize() : alignment_);
  if (start >= gap.end) return 0;
  if (kind == residentRoom && !pageTable_.holdsPageOf(start)) return 0;
  return gap.end - start;
}

void FifoAllocator::refresh(Block& block) const {
  for (int kind = 0; kind < roomKinds; ++kind) {
    uint64_t most = 0;
    for (const Gap& gap : block.gaps) most = std::max(most, room(gap, static_cast<Room>(kind)));
    block.most[kind] = most;
  }
}

// Works on whole blocks, picked by where their gaps start, because resident room depends on the
// page of a gap's aligned start. The search relies on blocks in address order without an empty
// one.
void FifoAllocator::refreshAddresses(uint64_t from, uint64_t to) {
  // The first block whose last gap starts at or after `from`.
  auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                    [from](const Block& b) { return b.gaps.back().start < from; });
  for (; block != blocks_.end() && block->gaps.front().start < to; ++block) refresh(*block);
}

template <class Try>
std::optional<FifoAllocator::Placement> FifoAllocator::firstGap(uint32_t size, Room kind, Try&& attempt) {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (blocks_[b].most[kind] < size) continue;
    for (std::size_t g = 0; g < blocks_[b].gaps.size(); ++g) {
      const Gap gap = blocks_[b].gaps[g];
      if (room(gap, kind) < size) continue;
      // A successful attempt may already have claimed cache pages, so it is final and the range is
      // cut out at once. Return directly after split, which changes the vectors being walked.
      if (const std::optional<Placement> placed = attempt(gap.start, gap.end)) {
        split(b, g, placed->start, size);
        return placed;
      }
    }
  }
  return std::nullopt;
}

// Replaces one gap by what is left on either side. Placing 1000 bytes at 4096 in the gap from 0 to
// 10000 leaves 0 to 4096 and 5096 to 10000; the very first placement drops the lower part.
void FifoAllocator::split(std::size_t b, std::size_t g, uint64_t start, uint32_t size) {
  auto& gaps = blocks_[b].gaps;
  const Gap gap = gaps[g];
  const uint64_t end = start + size;
  std::vector<Gap> parts;
  // Before the first segment nothing is ever placed, and an empty gap holds
  // nothing: neither is kept.
  if (placedAny_ && start > gap.start) parts.push_back(Gap{gap.start, start});
  if (gap.end > end) parts.push_back(Gap{end, gap.end});
  gaps.erase(gaps.begin() + static_cast<std::ptrdiff_t>(g));
  gaps.insert(gaps.begin() + static_cast<std::ptrdiff_t>(g), parts.begin(), parts.end());
  placedAny_ = true;
  highestEnd_ = static_cast<uint32_t>(std::max<uint64_t>(highestEnd_.value_or(0), end));
  // An empty block has to go, since refreshAddresses reads the first and last gap of the blocks it
  // visits.
  if (gaps.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    return;
  }
  // A split adds at most one gap, so this happens at 129 gaps: 64 stay and 65 move to a new block
  // right behind, which keeps the address order.
  if (gaps.size() > 2 * kBlockGaps) {
    Block upper;
    upper.gaps.assign(gaps.begin() + kBlockGaps, gaps.end());
    gaps.resize(kBlockGaps);
    refresh(upper);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
  }
  // Goes through blocks_ again because the insertion may have moved the blocks and left the
  // reference gaps dangling.
  refresh(blocks_[b]);
}

std::optional<FifoAllocator::Placement> FifoAllocator::placeResident(uint32_t size) {
  const uint64_t pageSize = pageTable_.pageSize();
  return firstGap(size, residentRoom, [&](uint64_t gapStart, uint64_t gapEnd) -> std::optional<Placement> {
    const uint64_t a = roundUpTo(gapStart, alignment_);
    // Testing a against gapEnd first keeps the unsigned subtraction from wrapping.
    if (a > gapEnd || size > gapEnd - a || !pageTable_.holdsPageOf(a)) return std::nullopt;
    const uint64_t pageEnd = roundDown(a, pageSize) + pageSize;
    // When the gap ends within the page, the size test above is already the tighter limit. With
    // pages of 4096 and alignment 64, a gap from 4500 to 20000 starts at 4544 and takes at most
    // 3648 bytes.
    if (pageEnd < gapEnd && a + size > pageEnd) return std::nullopt;
    return Placement{static_cast<uint32_t>(a), false};
  });
}

std::optional<FifoAllocator::Placement> FifoAllocator::placeInGap(uint32_t size) {
  const uint64_t pageSize = pageTable_.pageSize();
  uint64_t step = size <= pageSize ? pageSize : static_cast<uint64_t>(preloadPages_) * pageSize;
  if (step == 0) step = std::max<uint64_t>(pageSize, 1);
  const uint64_t period = stepsPerPeriod(step, pageTable_.cacheSize());
  uint64_t claimedFrom = 0;
  bool claimed = false;
  const auto placed =
      firstGap(size, pageRoom, [&](uint64_t gapStart, uint64_t gapEnd) -> std::optional<Placement> {
        uint64_t a = roundUpTo(gapStart, step);
        // A failed claim changes nothing and depends only on the position in the cache, so one
        // period covers every outcome. With a cache of 65536 and steps of 16384 that is four
        // tries.
        for (uint64_t tried = 0; tried < period; ++tried, a += step) {
          if (a >= gapEnd || gapEnd - a < size) return std::nullopt;
          if (pageTable_.freePages() == 0) return Placement{static_cast<uint32_t>(a), false};
          if (pageTable_.claim(a, size)) {
            claimedFrom = a;
            claimed = true;
            return Placement{static_cast<uint32_t>(a), true};
          }
        }
        return std::nullopt;
      });
  // Gaps that start in the newly held pages may now take resident waveforms.
  if (claimed) {
    const uint64_t span = static_cast<uint64_t>(preloadPages_) * pageSize;
    // A gap starting less than one alignment below the claimed address rounds up into it, hence
    // the earlier start, held at 0 to avoid wrapping.
    refreshAddresses(claimedFrom >= alignment_ ? claimedFrom - alignment_ : 0, claimedFrom + span + pageSize);
  }
  return placed;
}

std::optional<FifoAllocator::Placement> FifoAllocator::placeUncached(uint32_t size,
                                                                     const std::vector<bool>& reserved) {
  const uint64_t pageSize = std::max<uint64_t>(pageTable_.pageSize(), 1);
  const uint64_t period = stepsPerPeriod(pageSize, pageTable_.cacheSize());
  const uint64_t preloadSpan = static_cast<uint64_t>(preloadPages_) * pageSize;
  const auto clear = [&](uint64_t a, uint64_t gapEnd) {
    // Preload pages that would start at or behind the gap's end are not tested, and page numbers
    // beyond the flags count as not reserved.
    for (uint64_t k = 0; k < preloadPages_ && a + k * pageSize < gapEnd; ++k) {
      const uint32_t page = pageTable_.pageNumber(a + k * pageSize);
      if (page < reserved.size() && reserved[page]) return false;
    }
    return true;
  };
  return firstGap(size, pageRoom, [&](uint64_t gapStart, uint64_t gapEnd) -> std::optional<Placement> {
    uint64_t a = roundUpTo(gapStart, pageSize);
    // While all preload pages of a lie inside the gap, the test repeats
    // with the cache ring; near the gap's end fewer pages are tested.
    uint64_t tried = 0;
    while (a < gapEnd && gapEnd - a >= size) {
      if (clear(a, gapEnd)) return Placement{static_cast<uint32_t>(a), false};
      const bool fullTest = preloadSpan == 0 || a + preloadSpan - pageSize < gapEnd;
      if (fullTest && ++tried >= period) {
        // The first address whose last preload page starts at or behind the gap's end, where fewer
        // pages are tested and success becomes possible again. With pages of 4096, four preload
        // pages and a gap end of 1048576 this is 1036288. Everything between has the outcome of a
        // position already refused.
        const uint64_t tailStart = gapEnd + pageSize - preloadSpan;
        a = tailStart > a ? a + roundUpTo(tailStart - a, pageSize) : a + pageSize;
        tried = 0;
        continue;
      }
      a += pageSize;
    }
    return std::nullopt;
  });
}

}  // namespace orvex::awg
