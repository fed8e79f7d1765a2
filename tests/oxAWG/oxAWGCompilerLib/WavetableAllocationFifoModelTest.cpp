// The FIFO placement against a plain model of its rules: segments in a
// sorted list, every gap tried in address order, every step of a gap tried
// until its end. The allocator passes over gaps too small to matter and
// stops a gap after one turn of the cache ring; both must not change where
// anything lands.
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

namespace orvex::awg {
namespace {

// Placement state for a single run: the segments already taken and, for each cache page, the block
// address it holds or kFree. Nothing resets either of them, so each input needs a fresh model.
struct Model {
  explicit Model(const DeviceConstants& d, uint64_t low)
      : device(d), low(low), pages(d.cacheSize / d.allocationBlockSize, kFree), freePages(pages.size()) {}

  static constexpr uint64_t kFree = 0xFFFFFFFF;
  static constexpr uint64_t kHigh = 0xFFFFFFFF;
  struct Segment {
    uint64_t start, end;
  };

  uint64_t ps() const { return device.allocationBlockSize; }
  // The cache is a ring over memory: addresses a whole cache size apart share a page. With 8
  // pages, block 10 falls on page 2.
  uint64_t page(uint64_t a) const { return a % device.cacheSize / ps(); }

  // Offers attempt() each gap in address order and records the first address it returns. Gaps
  // start at the end of a segment, so room below the first segment is not offered. attempt() may
  // claim pages, so an address it returns is final.
  template <class Try>
  std::optional<uint64_t> eachGap(Try attempt, uint64_t size) {
    const auto tryGap = [&](std::size_t after, uint64_t g, uint64_t h) -> std::optional<uint64_t> {
      if (auto a = attempt(g, h)) {
        // Inserting right behind the segment that opens the gap keeps the list sorted. The end is
        // not rounded up, which leaves the rest of the page for resident().
        segments.insert(segments.begin() + after, Segment{*a, *a + size});
        return a;
      }
      return std::nullopt;
    };
    if (segments.empty()) return tryGap(0, low, kHigh);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (auto a = tryGap(i + 1, segments[i].end, i + 1 < segments.size() ? segments[i + 1].start : kHigh))
        return a;
    }
    return std::nullopt;
  }

  bool claim(uint64_t a, uint64_t size) {
    // Only the first auxConstantB pages of a waveform take up cache, or fewer if it is shorter.
    const uint64_t span = std::min<uint64_t>(device.auxConstantB * ps(), size);
    const uint64_t o = a % device.cacheSize;
    // The claimed pages must not wrap around the ring: two pages starting at the last one are
    // refused.
    if (o + span > device.cacheSize) return false;
    // All pages are checked before the next loop writes any, so a refused claim changes nothing.
    for (uint64_t p = o / ps(); p <= (o + span - 1) / ps(); ++p)
      if (pages[p] != kFree) return false;
    for (uint64_t p = o / ps(), k = 0; p <= (o + span - 1) / ps(); ++p, ++k) {
      pages[p] = a / ps() * ps() + k * ps();
      freePages = freePages == 0 ? 0 : freePages - 1;
    }
    return true;
  }

  // Puts a small waveform into the rest of a page whose block is already in the cache, at the next
  // multiple of 64 (100 becomes 128). It claims no page, since that page is already held.
  std::optional<uint64_t> resident(uint64_t size) {
    return eachGap(
        [&](uint64_t g, uint64_t h) -> std::optional<uint64_t> {
          const uint64_t a = (g + 63) / 64 * 64;
          if (a > h || size > h - a || pages[page(a)] != a / ps() * ps()) return std::nullopt;
          const uint64_t pageEnd = a / ps() * ps() + ps();
          // If the gap goes on past the page, the waveform must end within the page. If it does
          // not, the size check above already ensures that.
          if (pageEnd < h && a + size > pageEnd) return std::nullopt;
          return a;
        },
        size);
  }

  std::optional<uint64_t> gap(uint64_t size, bool& cached) {
    const uint64_t step = size <= ps() ? ps() : device.auxConstantB * ps();
    return eachGap(
        [&](uint64_t g, uint64_t h) -> std::optional<uint64_t> {
          for (uint64_t a = (g + step - 1) / step * step; a < h && h - a >= size; a += step) {
            // With no free page left, the first address that fits is taken uncached. Otherwise the
            // search steps on until a claim succeeds.
            if (freePages == 0) return cached = false, a;
            if (claim(a, size)) return cached = true, a;
          }
          return std::nullopt;
        },
        size);
  }

  // Fallback that claims nothing but keeps off ring pages used by fixed waveforms.
  std::optional<uint64_t> uncached(uint64_t size, const std::vector<bool>& fixed) {
    return eachGap(
        [&](uint64_t g, uint64_t h) -> std::optional<uint64_t> {
          for (uint64_t a = (g + ps() - 1) / ps() * ps(); a < h && h - a >= size; a += ps()) {
            bool clear = true;
            for (uint64_t k = 0; k < device.auxConstantB && a + k * ps() < h; ++k)
              clear &= !fixed[page(a + k * ps())];
            if (clear) return a;
          }
          return std::nullopt;
        },
        size);
  }

  // Address and cached flag per waveform, or nothing when the run fails.
  std::optional<std::vector<std::pair<uint64_t, bool>>> run(
      const std::vector<std::pair<uint32_t, bool>>& input) {
    std::vector<std::pair<uint64_t, bool>> out(input.size(), {0, false});
    std::vector<bool> fixed(pages.size(), false);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < input.size(); ++i) {
        const auto [size, isFixed] = input[i];
        // Fixed waveforms are all placed in the first pass, ahead of the others. Empty ones keep
        // address 0 and are not cached.
        if (size == 0 || isFixed != (pass == 0)) continue;
        bool cached = false;
        std::optional<uint64_t> a;
        // A waveform placed here keeps cached as false, although its page is in the cache.
        if (size < ps()) a = resident(size);
        if (!a) a = gap(size, cached);
        // A fixed waveform has no fallback, so the whole run fails.
        if (!a && pass == 0) return std::nullopt;
        if (!a) a = uncached(size, fixed);
        if (!a) return std::nullopt;
        if (pass == 0) {
          for (uint64_t b = *a, k = 0; k < device.auxConstantB && b < *a + size; ++k, b += ps())
            fixed[page(b)] = true;
        }
        out[i] = {*a, cached};
      }
    }
    return out;
  }

  DeviceConstants device;
  uint64_t low;
  // Must stay declared before freePages, which is initialised from its size.
  std::vector<uint64_t> pages;
  uint64_t freePages;
  std::vector<Segment> segments;
};

TEST(FifoModel, PlacesEveryWaveformWhereThePlainRulesDo) {
  std::mt19937 random(5);
  for (uint32_t type : {eVRXLI, ePXAWG, eTRQSG}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(round));
      const DeviceConstants device = getDeviceConstants(type);
      const uint32_t start = round % 3 == 0 ? 0 : static_cast<uint32_t>(random() % 100000);
      Wavetable table(device, start, 0, "");
      std::vector<WaveformPtr> used;
      std::vector<std::pair<uint32_t, bool>> input;
      const int count = 50 + static_cast<int>(random() % 300);
      for (int i = 0; i < count; ++i) {
        // Mostly under a page, some of a few pages, a few large.
        const uint32_t kind = random() % 10;
        const uint64_t samples = kind < 6   ? 1 + random() % 2048
                                 : kind < 9 ? 2048 + random() % 8192
                                            : random() % 60000;
        auto w = table.addGeneratedWaveform("w", Signal::makePlaceholder(samples, {0}), {});
        w->markedForLoad = true;
        w->fixedAllocation = random() % 12 == 0;
        used.push_back(w);
      }
      table.setUsedWaveforms(used);
      table.assignWaveformAllocationSizes();
      // The sizes are read after the table has computed them, so model and allocator place the
      // same input.
      for (const auto& w : used) input.emplace_back(w->allocationSize, w->fixedAllocation);

      Model model(device, start);
      const auto expected = model.run(input);
      const bool failed = static_cast<bool>(
          ::orvex::testing::thrownBy<WavetableException>([&] { table.allocate(true, true); }));
      // Both must agree on whether placement is possible; after a failure there are no addresses
      // to compare.
      ASSERT_EQ(failed, !expected.has_value());
      if (failed) continue;
      for (std::size_t i = 0; i < used.size(); ++i) {
        if (input[i].first == 0) continue;
        EXPECT_EQ(used[i]->address, (*expected)[i].first) << i;
        EXPECT_EQ(used[i]->cached, (*expected)[i].second) << i;
      }
      // Starting from the start address covers a round in which nothing is placed.
      uint64_t highest = start;
      for (const auto& s : model.segments) highest = std::max(highest, s.end);
      EXPECT_EQ(table.nextAddress(), highest);
    }
  }
}

}  // namespace
}  // namespace orvex::awg
