/*
 * Exercises how a wavetable numbers its waveforms, pads them, sizes them and places them in wave
 * memory and its page cache. A fixture owns one device and one table; its helpers create waveforms
 * in the table, and a test then installs the list of used ones, runs one or more steps and reads
 * the results back from the shared waveform pointers. Normal placement is called straight after
 * the list is installed, while FIFO placement needs the size step first. The expected addresses
 * follow from 2-byte samples, 64-byte granules and 4096-byte pages.
 */
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "oxAWG/oxAWGCompilerLib/WaveMemory.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace orvex::awg {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// A table of one device type with helpers that make used waveforms of a
// given shape, marked for load as the instruction builders mark them.
class AllocationTest : public ::testing::Test {
 protected:
  // The defaults give an address space that starts at 0, so expected addresses can be read as
  // plain offsets. The FIFO fixture passes another device type because its cache has a different
  // size.
  explicit AllocationTest(uint32_t deviceType = ePXAWG, uint32_t start = 0)
      : device(getDeviceConstants(deviceType)), table(device, start, 0, "") {}

  // The sample vector holds channels x length values, and the signal's length counts samples per
  // channel: waveform(2, 100) stores 200 values with length 100. Pass marked = false only to
  // provoke the refusal, since sizing and placement reject a used waveform that is not marked.
  WaveformPtr waveform(uint16_t channels, uint64_t length, bool marked = true) {
    auto w = table.addGeneratedWaveform("test",
                                        Signal(std::vector<double>(channels * length, 0.25), channels), {});
    w->markedForLoad = marked;
    return w;
  }
  // A waveform of `bytes` device bytes (a multiple of 64) on one channel.
  WaveformPtr ofSize(uint32_t bytes) { return waveform(1, bytes / 2); }
  // Carries a length but no samples, so a test can ask for gigabytes without allocating them.
  WaveformPtr placeholder(uint64_t length) {
    auto w = table.addGeneratedWaveform("placeholder", Signal::makePlaceholder(length, Bytes{0}), {});
    w->markedForLoad = true;
    return w;
  }

  std::vector<int32_t> indices(const std::vector<WaveformPtr>& list) const {
    std::vector<int32_t> out;
    for (const auto& w : list) out.push_back(w->index);
    return out;
  }
  std::vector<uint32_t> addresses(const std::vector<WaveformPtr>& list) const {
    std::vector<uint32_t> out;
    for (const auto& w : list) out.push_back(w->address);
    return out;
  }

  // Must stay declared before the table: members are initialised in declaration order, and the
  // table is constructed from this object and hands its address on to the waveforms.
  DeviceConstants device;
  Wavetable table;
};

TEST_F(AllocationTest, VisitsInUseIndexAndAddressOrderStably) {
  const auto a = waveform(1, 32), b = waveform(1, 32), c = waveform(1, 32), d = waveform(1, 32);
  // Two ties are set up on purpose: a and c share index 2, b and c share address 64. Only a stable
  // sort keeps each pair in use order. The unassigned index -1 sorts first.
  a->index = 2, b->index = -1, c->index = 2, d->index = 0;
  // The top bit is set in a's address, so a signed comparison would put it first; the address
  // order expected below has it last.
  a->address = 0x80000000u, b->address = 64, c->address = 64, d->address = 0;
  table.setUsedWaveforms({a, b, c, d});
  const auto visit = [this](WaveformOrder order) {
    std::vector<WaveformPtr> seen;
    table.forEachWaveform([&seen](const WaveformPtr& w) { seen.push_back(w); }, order);
    return seen;
  };
  EXPECT_THAT(visit(WaveformOrder::UseOrder), ElementsAre(a, b, c, d));
  EXPECT_THAT(visit(WaveformOrder::IndexOrder), ElementsAre(b, d, a, c));
  EXPECT_THAT(visit(WaveformOrder::AddressOrder), ElementsAre(d, b, c, a));
}

TEST_F(AllocationTest, ImplicitIndicesFillTheGapsBelowTheHighestWithFillers) {
  // The line number goes into the names of waveforms made from here on, which is why the filler's
  // name below starts with __filler_5_.
  table.setCurrentLine(5);
  const auto w1 = waveform(1, 32), w2 = waveform(1, 32), w3 = waveform(1, 32);
  // Only w1 has an explicit index. The implicit step gives w2 and w3 the lowest free ones, 0 and
  // 1, which leaves a hole at 2 below the highest index 3; one filler closes it.
  table.assignWaveIndex(w1, 3);
  table.setUsedWaveforms({w1, w2, w3});
  table.assignWaveIndexImplicit();
  EXPECT_EQ(w1->index, 3);
  EXPECT_EQ(w2->index, 0);
  EXPECT_EQ(w3->index, 1);
  ASSERT_EQ(table.usedWaveforms().size(), 4u);
  // Fillers are appended to the used list, so the three original entries keep their positions.
  const auto filler = table.usedWaveforms().back();
  EXPECT_EQ(filler->index, 2);
  EXPECT_TRUE(filler->markedForLoad);
  EXPECT_EQ(filler->functionName, "filler");
  // A search from the back limited to position 0 is a prefix test. The rest of the name is a
  // running count, which this test leaves open.
  EXPECT_EQ(filler->name.rfind("__filler_5_", 0), 0u);
  EXPECT_TRUE(filler->signal.placeholder);
  EXPECT_EQ(filler->signal.channels, 1);
  EXPECT_EQ(filler->signal.length, 32u);
  EXPECT_TRUE(filler->signal.samples.empty());
  EXPECT_EQ(table.getWaveform(filler->name), filler);
}

TEST_F(AllocationTest, ExplicitIndicesAreCheckedWithTheirMessages) {
  const auto a = waveform(1, 32), b = waveform(1, 32), c = waveform(1, 32);
  // 15999 is the highest index: the table has 16000 entries, counted from 0.
  table.assignWaveIndex(a, 15999);
  EXPECT_EQ(a->index, 15999);
  table.assignWaveIndex(a, 15999);  // the same again: nothing happens
  EXPECT_EQ(thrownBy([&] { table.assignWaveIndex(b, 16000); }).what, "waveform index exceeds wavetable size");
  // A refused assignment must leave the waveform unassigned, or a later implicit pass would take
  // it for placed.
  EXPECT_EQ(b->index, -1);
  EXPECT_EQ(thrownBy([&] { table.assignWaveIndex(b, 15999); }).what, "waveform index already used");
  EXPECT_EQ(b->index, -1);
  // Index 7 is free, so the refusal comes from a already holding 15999. An index, once given, can
  // be repeated but not changed.
  EXPECT_EQ(thrownBy([&] { table.assignWaveIndex(a, 7); }).what,
            "waveform " + a->name + " has already assigned index");
  EXPECT_EQ(a->index, 15999);
  table.assignWaveIndex(c, 0);
  // A reservation takes an index without naming a waveform. Unlike an assignment, which may be
  // repeated for the same waveform, a second reservation of the same index throws.
  EXPECT_EQ(table.reserveIndex(1), 1);
  EXPECT_THROW(table.reserveIndex(1), WavetableException);
}

TEST_F(AllocationTest, MoreUsedWaveformsThanTheTableHoldsAreRefused) {
  std::vector<WaveformPtr> used;
  // One more than the 16000 indices. These waveforms are built directly instead of through the
  // table, so they appear in the used list only.
  for (int i = 0; i < 16001; ++i)
    used.push_back(std::make_shared<Waveform>("w", Waveform::generated, device));
  table.setUsedWaveforms(used);
  EXPECT_EQ(thrownBy([&] { table.assignWaveIndexImplicit(); }).what, "waveform index exceeds wavetable size");
  // Indices are handed out in use order until they run out: the 16000th waveform still gets the
  // last one, and the failure leaves only the next without an index.
  EXPECT_EQ(used[15999]->index, 15999);
  EXPECT_EQ(used[16000]->index, -1);
}

TEST_F(AllocationTest, AlignmentExtendsLengthsWithZeros) {
  const auto twoChannels = waveform(2, 100);
  const auto shortOne = waveform(1, 5);
  const auto empty = waveform(1, 0);
  const auto held = placeholder(100);
  const auto ownMinimum = waveform(1, 5);
  // The waveform's own minimum wins over the default of 32, so 5 samples grow to 64 here but to 32
  // in shortOne.
  ownMinimum->minLength = 64;
  const auto exact = waveform(1, 48);
  table.setUsedWaveforms({twoChannels, shortOne, empty, held, ownMinimum, exact});
  table.alignWaveformSizes();

  // Lengths go up to a multiple of 16 per channel: 100 becomes 7 x 16 = 112, which makes 224
  // values on two channels.
  EXPECT_EQ(twoChannels->signal.length, 112u);
  ASSERT_EQ(twoChannels->signal.samples.size(), 224u);
  // Markers have to grow together with the samples, as there is one marker byte for each sample
  // value.
  ASSERT_EQ(twoChannels->signal.markers.size(), 224u);
  EXPECT_EQ(twoChannels->signal.samples[199], 0.25);
  EXPECT_TRUE(std::all_of(twoChannels->signal.samples.begin() + 200, twoChannels->signal.samples.end(),
                          [](double x) { return x == 0.0; }));
  EXPECT_EQ(shortOne->signal.length, 32u);
  EXPECT_EQ(shortOne->signal.samples.size(), 32u);
  // An empty waveform stays empty; the minimum length is not applied to length 0.
  EXPECT_EQ(empty->signal.length, 0u);
  EXPECT_TRUE(empty->signal.samples.empty());
  // A placeholder gets the new length only. Filling in samples here would use up the memory it is
  // meant to spare.
  EXPECT_EQ(held->signal.length, 112u);
  EXPECT_TRUE(held->signal.samples.empty());
  EXPECT_EQ(ownMinimum->signal.length, 64u);
  // 48 is already a multiple of 16 and above the minimum, so nothing is added.
  EXPECT_EQ(exact->signal.length, 48u);
}

TEST_F(AllocationTest, AllocationSizesAreDeviceBytesRoundedTo64) {
  const auto twoChannels = waveform(2, 100), oneChannel = waveform(1, 5), empty = waveform(1, 0);
  const auto wide = waveform(3, 17);  // 3 x 32 samples of 2 bytes: 192
  table.setUsedWaveforms({twoChannels, oneChannel, empty, wide});
  // Alignment was not run before, so the size step applies the length rules itself: 100 samples
  // count as 112, giving 2 x 112 x 2 = 448 bytes, and 5 count as 32, giving 64 bytes.
  table.assignWaveformAllocationSizes();
  EXPECT_EQ(twoChannels->allocationSize, 448u);
  EXPECT_EQ(oneChannel->allocationSize, 64u);
  EXPECT_EQ(empty->allocationSize, 0u);
  EXPECT_EQ(wide->allocationSize, 192u);
}

TEST_F(AllocationTest, UsedWaveformsThatNothingLoadsAreRefused) {
  const auto unmarked = waveform(1, 32, false);
  table.setUsedWaveforms({waveform(1, 32), unmarked});
  // The message names the offending waveform, not the first in the list. Both entry points have to
  // make this check, because either can be called first.
  const std::string expected =
      "waveform " + unmarked->name + " is in the used waveforms list but is not marked for load";
  EXPECT_EQ(thrownBy([&] { table.assignWaveformAllocationSizes(); }).what, expected);
  EXPECT_EQ(thrownBy([&] { table.allocateWaveforms(true); }).what, expected);
}

// A waveform too large for 32-bit wave memory addresses (a placeholder is
// cheap to make that large) is refused instead of wrapping onto others.
TEST_F(AllocationTest, WaveformsBeyondTheAddressSpaceAreRefused) {
  // 2^31 samples of 2 bytes are 2^32 bytes, a size that a 32-bit field would store as 0.
  table.setUsedWaveforms({placeholder(uint64_t{1} << 31)});
  EXPECT_EQ(thrownBy([&] { table.assignWaveformAllocationSizes(); }).what,
            "Waveform allocation error: Out of memory");

  Wavetable high(device, 0x80000000u, 0, "");
  // From 0x80000000 there are 2^31 bytes left. This waveform takes 2 x (2^30 - 2048) = 2^31 - 4096
  // of them, so the next address ends up one page below the top.
  auto fits =
      high.addGeneratedWaveform("p", Signal::makePlaceholder((uint64_t{1} << 30) - 2048, Bytes{0}), {});
  fits->markedForLoad = true;
  high.setUsedWaveforms({fits});
  high.allocateWaveforms(true);
  EXPECT_EQ(fits->address, 0x80000000u);
  EXPECT_EQ(high.nextAddress(), 0xFFFFF000u);

  // Ending at 2^32 leaves no address for the first byte after it.
  Wavetable over(device, 0x80000000u, 0, "");
  // 2^30 samples fill the remaining 2^31 bytes exactly. Every byte would have an address, but the
  // next address would be 2^32, which wraps to 0 in 32 bits.
  auto whole = over.addGeneratedWaveform("p", Signal::makePlaceholder(uint64_t{1} << 30, Bytes{0}), {});
  whole->markedForLoad = true;
  over.setUsedWaveforms({whole});
  EXPECT_EQ(thrownBy([&] { over.allocateWaveforms(true); }).what, "Waveform allocation error: Out of memory");

  // The test the waveform functions make before sizing samples refuses
  // exactly what the placement refuses: the last granule that fits passes.
  EXPECT_NO_THROW(over.checkWaveformFits((uint64_t{1} << 30) - 32, 1));
  // Two channels of 2^29 - 16 samples take 2^31 - 64 bytes, the same total as the single channel
  // above, which leaves one 64-byte granule unused.
  EXPECT_NO_THROW(over.checkWaveformFits((uint64_t{1} << 29) - 16, 2));
  // One sample more is enough to fail: 2^30 - 31 rounds up to 2^30 - 16 samples or 2^31 - 32
  // bytes, and the 64-byte rounding makes that the full 2^31. The two entries with the largest
  // 64-bit value would wrap if they were rounded or multiplied without a check.
  for (const auto& [length, channels] : {std::pair<uint64_t, uint64_t>{(uint64_t{1} << 30) - 31, 1},
                                         {(uint64_t{1} << 29) - 15, 2},
                                         {std::numeric_limits<uint64_t>::max(), 1},
                                         {1, std::numeric_limits<uint64_t>::max()}}) {
    SCOPED_TRACE(::testing::Message() << length << " x " << channels);
    // The init captures copy the structured bindings into ordinary variables, since C++17 does not
    // let a lambda capture the bindings themselves.
    EXPECT_EQ(thrownBy([&, length = length, channels = channels] {
                over.checkWaveformFits(length, channels);
              }).what,
              "Waveform allocation error: Out of memory");
  }
}

// A cancel test that counts how often it is asked, so that the tests can tell after which waveform
// a step stopped.
class CountingCancel : public CancelCallback {
 public:
  explicit CountingCancel(int trueAfter) : trueAfter_(trueAfter) {}
  bool operator()() override {
    ++calls;
    // Thrown after counting, so a call that fails is still included in the count.
    if (throws) throw std::runtime_error("cancel failed");
    // With trueAfter 1 the first call returns false and the second true.
    return calls > trueAfter_;
  }
  int calls = 0;
  bool throws = false;

 private:
  int trueAfter_;
};

// A true from the cancel test ends the step instead of leaving waveforms
// unsized or unplaced in an image that is then written as a success.
TEST_F(AllocationTest, CancelEndsTheSizeAndPlacementSteps) {
  const auto a = waveform(1, 32), b = waveform(1, 32), c = waveform(1, 32);
  table.setUsedWaveforms({a, b, c});
  auto cancel = std::make_shared<CountingCancel>(1);
  table.setCancelCallback(cancel);
  EXPECT_THAT(thrownBy<OXInterruptException>([&] { table.assignWaveformAllocationSizes(); }),
              Threw<OXInterruptException>("Compiler interrupted."));
  // The callback is asked before each waveform: the first answer lets a be sized, the second stops
  // the step before b, whose size stays 0.
  EXPECT_EQ(cancel->calls, 2);
  EXPECT_EQ(a->allocationSize, 64u);
  EXPECT_EQ(b->allocationSize, 0u);

  cancel->calls = 0;
  EXPECT_THROW(table.allocateWaveforms(true), OXInterruptException);
  EXPECT_EQ(cancel->calls, 2);
  // The interrupted placement leaves the table's next address at its start value, so the later run
  // begins at 0 again.
  EXPECT_EQ(table.nextAddress(), 0u);

  cancel->calls = 0;
  cancel->throws = true;
  // An exception thrown by the callback reaches the caller unchanged instead of counting as a
  // request to stop.
  EXPECT_EQ(thrownBy([&] { table.allocateWaveforms(true); }).what, "cancel failed");

  // Without a live callback nothing is asked.
  cancel.reset();
  // The table does not keep the callback alive. This one was still set to throw, so the call could
  // not succeed if the table had held on to it.
  table.allocateWaveforms(true);
  EXPECT_EQ(table.nextAddress(), 192u);  // three packed into one page
}

TEST_F(AllocationTest, CancelThatNeverAsksToStopLetsTheStepsRun) {
  const auto a = waveform(1, 32);
  table.setUsedWaveforms({a});
  const auto cancel = std::make_shared<CountingCancel>(100);
  table.setCancelCallback(cancel);
  table.assignWaveformAllocationSizes();
  table.allocateWaveforms(true);
  // One waveform, asked about once in each of the two steps.
  EXPECT_EQ(cancel->calls, 2);
  EXPECT_EQ(a->allocationSize, 64u);
}

TEST_F(AllocationTest, NormalPlacementMappedPacksSmallWaveformsIntoPages) {
  // a and b share a page because 448 + 3584 = 4032 is within 4096. Adding c would reach 4480 and
  // cross the page end, so c moves to 4096.
  const auto a = ofSize(448), b = ofSize(3584), c = ofSize(448);
  table.setUsedWaveforms({a, b, c});
  table.allocateWaveforms(true);
  EXPECT_THAT(addresses({a, b, c}), ElementsAre(0u, 448u, 4096u));
  // The alignment records how a waveform was placed: 4096 where it opened a page, 64 where it was
  // packed behind another one.
  EXPECT_EQ(a->alignment, 4096u);
  EXPECT_EQ(b->alignment, 64u);
  EXPECT_EQ(c->alignment, 4096u);
  EXPECT_EQ(table.nextAddress(), 4544u);
  EXPECT_EQ(table.baseAddress(), 0u);
  // Each starts a page of its own in the cache (normal placement preloads).
  EXPECT_TRUE(a->cached);
  EXPECT_FALSE(b->cached);  // its page is a's, already claimed
  EXPECT_TRUE(c->cached);
}

TEST_F(AllocationTest, NormalPlacementNotMappedReservesTheDirectoryAreaInIndexOrder) {
  // Makes ten waveforms of growing length and places them; the pointers go out through `made`, so
  // both runs can be compared entry by entry.
  const auto run = [](Wavetable& t, bool mapped, std::vector<WaveformPtr>& made) {
    for (int i = 0; i < 10; ++i) {
      auto w = t.addGeneratedWaveform("w", Signal(std::vector<double>(32 * (i + 1), 0.0), uint16_t{1}), {});
      w->markedForLoad = true;
      w->index = 9 - i;  // index order is the reverse of use order
      made.push_back(w);
    }
    // The reversed list is already in index order. The mapped run, which places in use order, gets
    // that list, while the other run gets the unsorted one and has to sort by index itself to
    // reach the same layout.
    std::vector<WaveformPtr> used(made.rbegin(), made.rend());
    t.setUsedWaveforms(mapped ? used : made);
    t.allocateWaveforms(mapped);
  };
  std::vector<WaveformPtr> mapped, unmapped;
  Wavetable reference(device, 0, 0, "");
  run(reference, true, mapped);
  run(table, false, unmapped);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(unmapped[i]->address, mapped[i]->address + 4096u) << i;
  // The reserved area at the start takes one 4096-byte page for these ten waveforms, and every
  // waveform moves up by that amount.
  EXPECT_EQ(table.baseAddress(), 4096u);
  EXPECT_EQ(table.nextAddress(), reference.nextAddress() + 4096u);
}

TEST_F(AllocationTest, NormalPlacementPreloadsAtMostThePreloadPages) {
  // 8 pages: only the first 4 are claimed (cache pages 0 to 3).
  const auto large = ofSize(8 * 4096);
  // Fills wave memory up to the cache size, from cache page 8 on.
  const auto rest = ofSize(1048576 - 8 * 4096);
  // Maps onto cache page 0 again: not preloaded.
  const auto wrapped = ofSize(64);
  // Cache page 1, claimed by large.
  const auto onClaimedPage = ofSize(4096);
  // Cache pages 2 to 4 (2 claimed), then page 5: within large's range but
  // not claimed by it.
  const auto spacer = ofSize(3 * 4096);
  // Its address is 1048576 + 5 x 4096, which wraps onto cache page 5. That page is covered by
  // large's bytes but was left unclaimed, so this waveform can still be preloaded.
  const auto onFreePage = ofSize(4096);
  table.setUsedWaveforms({large, rest, wrapped, onClaimedPage, spacer, onFreePage});
  table.allocateWaveforms(true);
  EXPECT_THAT(addresses({large, rest, wrapped}), ElementsAre(0u, 32768u, 1048576u));
  EXPECT_TRUE(large->cached);
  // Starts on cache page 8, which is free, and claims four pages from there although it runs to
  // the end of the cache.
  EXPECT_TRUE(rest->cached);
  EXPECT_FALSE(wrapped->cached);
  EXPECT_THAT(addresses({onClaimedPage, spacer, onFreePage}),
              ElementsAre(1048576u + 4096u, 1048576u + 2 * 4096u, 1048576u + 5 * 4096u));
  EXPECT_FALSE(onClaimedPage->cached);
  EXPECT_FALSE(spacer->cached);
  EXPECT_TRUE(onFreePage->cached);
}

// FIFO placement runs on sizes set beforehand, as the compile does.
class FifoTest : public AllocationTest {
 protected:
  FifoTest() : AllocationTest(eTRQSG) {}

  // A fixed waveform has to get cache pages: it is placed before the others, and placement fails
  // if no pages are left for it.
  WaveformPtr sized(uint32_t bytes, bool fixed = false) {
    auto w = ofSize(bytes);
    w->fixedAllocation = fixed;
    return w;
  }
  // The order matters: sizes are computed for the used list, and FIFO placement reads those sizes.
  void place(const std::vector<WaveformPtr>& used) {
    table.setUsedWaveforms(used);
    table.assignWaveformAllocationSizes();
    table.allocate(true, true);
  }
  // Takes the list by value, so sorting leaves the caller's order alone. After the sort it is
  // enough to compare neighbours, and the 64-bit sum keeps an end near the top of memory from
  // wrapping.
  static void expectDisjoint(std::vector<WaveformPtr> list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->address < b->address; });
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_LE(uint64_t{list[i - 1]->address} + list[i - 1]->allocationSize, list[i]->address) << i;
    }
  }
};

TEST_F(FifoTest, SmallWaveformsShareAPageTheCacheAlreadyHolds) {
  const auto first = sized(448), second = sized(448), large = sized(3 * 4096), third = sized(448);
  place({first, second, large, third});
  EXPECT_EQ(first->address, 0u);
  EXPECT_TRUE(first->cached);
  EXPECT_EQ(second->address, 448u);  // resident in page 0
  EXPECT_FALSE(second->cached);
  // The preload span is two pages, so candidates lie 8192 bytes apart. Page 0 is taken, which
  // rules out the first pair, and page 1 is no valid start.
  EXPECT_EQ(large->address, 8192u);  // preload-span steps
  EXPECT_TRUE(large->cached);
  // Placed last but back in page 0, behind second: 448 + 448 = 896.
  EXPECT_EQ(third->address, 896u);
  // The next address follows the highest end in memory, here large's, and not the waveform placed
  // last.
  EXPECT_EQ(table.nextAddress(), 8192u + 3 * 4096u);
  EXPECT_EQ(table.baseAddress(), 0u);
}

TEST_F(FifoTest, FixedWaveformsArePlacedFirst) {
  // The fixed waveform comes second in use order but gets address 0; the other then shares its
  // page.
  const auto free = sized(448), fixed = sized(448, true);
  place({free, fixed});
  EXPECT_EQ(fixed->address, 0u);
  EXPECT_TRUE(fixed->cached);
  EXPECT_EQ(free->address, 448u);
  EXPECT_FALSE(free->cached);
}

// The cache of this device has 96 pages. A one-page waveform takes page 0;
// two-page waveforms then take the 47 even-odd pairs from page 2 on, and
// page 1 stays free but useless to them.
TEST_F(FifoTest, WhenNoPreloadSpanFitsWaveformsArePlacedUncachedAwayFromFixedPages) {
  std::vector<WaveformPtr> used = {sized(4096, true)};
  // 47 waveforms find a pair of pages, and five more are left over to be placed without preload.
  for (int i = 0; i < 47 + 5; ++i) used.push_back(sized(8192 + 64));
  place(used);
  EXPECT_EQ(used[0]->address, 0u);
  for (int i = 1; i <= 47; ++i) EXPECT_TRUE(used[i]->cached) << i;
  for (std::size_t i = 48; i < used.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(used[i]->cached);
    EXPECT_EQ(used[i]->address % 4096, 0u);
    // The address modulo the cache size 393216 (96 x 4096), divided by the page size, gives the
    // cache page. Page 0 belongs to the fixed waveform, so loading one of these over it would
    // evict data that has to stay.
    for (uint32_t k = 0; k < 2; ++k) EXPECT_NE((used[i]->address + k * 4096) % 393216 / 4096, 0u);
  }
  expectDisjoint(used);
  const auto highest = std::max_element(used.begin(), used.end(),
                                        [](const auto& a, const auto& b) { return a->address < b->address; });
  EXPECT_EQ(table.nextAddress(), (*highest)->address + (*highest)->allocationSize);
}

TEST_F(FifoTest, FixedWaveformsThatFindNoCachePagesAreRefused) {
  std::vector<WaveformPtr> used = {sized(4096, true)};
  // Page 0 is taken, so only 47 aligned pairs are free. The 48th fixed waveform finds none, and
  // unlike a normal one it may not fall back to uncached placement.
  for (int i = 0; i < 48; ++i) used.push_back(sized(8192 + 64, true));
  EXPECT_EQ(thrownBy([&] { place(used); }).what,
            "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size");
}

TEST_F(FifoTest, AFullCacheStillPlacesAtStepAlignedAddresses) {
  std::vector<WaveformPtr> used;
  for (int i = 0; i < 48 + 4; ++i) used.push_back(sized(3 * 4096));
  place(used);
  for (std::size_t i = 0; i < used.size(); ++i) {
    SCOPED_TRACE(i);
    // 96 pages make 48 pairs, and the first 48 waveforms claim them all by preloading two of their
    // three pages.
    EXPECT_EQ(used[i]->cached, i < 48);
    EXPECT_EQ(used[i]->address % 8192, 0u);
  }
  expectDisjoint(used);
}

TEST_F(AllocationTest, FifoPlacementFailsWhenNoGapHoldsTheWaveform) {
  Wavetable nearTop(device, 0xFFFF0000u, 0, "");
  // 0x10000 samples take 0x20000 bytes, but only 0x10000 bytes lie between the start address and
  // the end of the 32-bit space.
  auto w = nearTop.addGeneratedWaveform("w", Signal(std::vector<double>(0x10000, 0.0), uint16_t{1}), {});
  w->markedForLoad = true;
  nearTop.setUsedWaveforms({w});
  nearTop.assignWaveformAllocationSizes();
  EXPECT_EQ(thrownBy([&] { nearTop.allocate(true, true); }).what, "Waveform allocation error: Out of memory");
}

TEST(CachePageTable, ClaimsFreePagesWithinTheRingOnly) {
  // Four pages in the cache, and a claim takes two at most.
  CachePageTable cache(16384, 4096, 2);
  EXPECT_EQ(cache.freePages(), 4u);
  // The address lies in page 3, and two pages from there would need a page 4. A claim does not
  // wrap round to page 0.
  EXPECT_FALSE(cache.claim(3 * 4096 + 64, 8192));  // would run past the end
  EXPECT_TRUE(cache.claim(16384 + 4096, 100000));  // pages 1 and 2
  // Each entry stores the wave memory address of the page it holds: 20480 modulo 16384 is 4096,
  // which is page 1.
  EXPECT_THAT(cache.pages(), ElementsAre(CachePageTable::kFree, 20480u, 24576u, CachePageTable::kFree));
  EXPECT_EQ(cache.freePages(), 2u);
  EXPECT_FALSE(cache.claim(0, 8192));  // page 1 is taken
  EXPECT_TRUE(cache.holdsPageOf(20480 + 100));
  // 4096 maps onto cache page 1 as well, but that entry holds 20480, so comparing the page number
  // alone would give a false hit.
  EXPECT_FALSE(cache.holdsPageOf(4096));
}

TEST_F(AllocationTest, DigitalValueSizesMustFitTheCacheTogether) {
  EXPECT_TRUE(table.setDioWaveformSize(1, 524288));
  // The sum has to stay below 1048576: 524288 + 524288 reaches it and is refused, while 524287 for
  // the second value fits.
  EXPECT_FALSE(table.setDioWaveformSize(2, 524288));
  EXPECT_TRUE(table.setDioWaveformSize(2, 524287));
  // Added to the 1048575 already recorded, this value would wrap to 1048574 in 64 bits and look as
  // if it fitted.
  EXPECT_FALSE(table.setDioWaveformSize(3, ~uint64_t{0}));
}

}  // namespace
}  // namespace orvex::awg
