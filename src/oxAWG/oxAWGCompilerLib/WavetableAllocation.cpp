// Wave indices, device lengths, sizes and the two placements in wave memory
// of the used waveforms.
#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveMemory.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <algorithm>
#include <numeric>

namespace orvex::awg {
namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
// The wave memory of the VRX instruments, from 0xD0000000 to the end of the
// address space: on the TRQ types it bounds a waveform that the cache need
// not hold. The PXAWG's larger memory would let a waveform of 10^9 samples
// through, 8 GB of samples while the program is evaluated.
constexpr uint64_t kEvaluationBound = kAddressSpace - 0xD0000000u;

[[noreturn]] void outOfMemory() { OX_THROW(WavetableException("Waveform allocation error: Out of memory")); }

}  // namespace

void Wavetable::checkWaveformFits(uint64_t length, uint64_t channels) const {
  const uint32_t type = deviceConstants_.deviceType;
  if (type == eTRQQA || type == eTRQSG || type == eTRQQC_SG) {
    // There the waveforms that are played are held to the cache by the load
    // plan, once it knows which they are; one that only makes another (a
    // part that is cut or joined) is held to what no other type's wave
    // memory would refuse, so that a length from the program never takes
    // the compiler's memory for samples no instrument could load.
    if (waveformAllocationSize(deviceConstants_, length, channels) >= kEvaluationBound)
      OX_THROW(OXAWGCompilerException(formatMessage(49)));
    return;
  }
  // Placed alone at the start of wave memory, its end must still be an
  // address (the placements' own test).
  if (waveformAllocationSize(deviceConstants_, length, channels) >= kAddressSpace - memoryStart_)
    outOfMemory();
}

void Wavetable::setUsedWaveforms(const std::vector<WaveformPtr>& used) { usedWaveforms_ = used; }

void Wavetable::forEachWaveform(const std::function<void(const WaveformPtr&)>& function,
                                WaveformOrder order) const {
  std::vector<std::size_t> positions(usedWaveforms_.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  if (order == WaveformOrder::IndexOrder) {
    std::stable_sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
      return usedWaveforms_[a]->index < usedWaveforms_[b]->index;
    });
  } else if (order == WaveformOrder::AddressOrder) {
    std::stable_sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
      return usedWaveforms_[a]->address < usedWaveforms_[b]->address;
    });
  }
  // The function may append to the used list (fillers): visit a snapshot.
  const std::vector<WaveformPtr> used = usedWaveforms_;
  for (std::size_t position : positions) function(used[position]);
}

int32_t Wavetable::reserveIndex(int32_t index) {
  if (usedIndices_.count(index) != 0) OX_THROW(WavetableException(catalogueText(245)));
  if (index >= indexLimit_) OX_THROW(WavetableException(catalogueText(246)));
  usedIndices_.insert(index);
  return index;
}

void Wavetable::assignWaveIndex(const WaveformPtr& waveform, int32_t index) {
  if (waveform->index == index) return;
  if (waveform->index != -1) OX_THROW(WavetableException(formatMessageS(244, waveform->name)));
  nextFreeIndex_ = 0;
  waveform->index = reserveIndex(index);
}

void Wavetable::assignWaveIndexImplicit() {
  forEachWaveform(
      [this](const WaveformPtr& waveform) {
        if (waveform->index != -1) return;
        while (usedIndices_.count(nextFreeIndex_) != 0) ++nextFreeIndex_;
        waveform->index = reserveIndex(nextFreeIndex_);
      },
      WaveformOrder::UseOrder);
  for (;;) {
    while (usedIndices_.count(nextFreeIndex_) != 0) ++nextFreeIndex_;
    if (usedIndices_.empty() || nextFreeIndex_ >= *usedIndices_.rbegin()) return;
    const Signal filler = Signal::makePlaceholder(deviceConstants_.minWaveformLength, {0});
    auto waveform = makeGeneratedWaveform(makeWaveformName("filler"), filler, "filler", {});
    usedWaveforms_.push_back(waveform);
    waveform->markedForLoad = true;
    waveform->index = reserveIndex(nextFreeIndex_);
  }
}

void Wavetable::alignWaveformSizes() {
  const uint64_t granularity = deviceConstants_.waveformGranularity;
  forEachWaveform(
      [granularity](const WaveformPtr& waveform) {
        Signal& signal = waveform->signal;
        const uint64_t length = static_cast<uint32_t>(signal.length);
        if (length == 0) return;
        const uint64_t aligned = std::max<uint64_t>(roundUpTo(length, granularity), waveform->minLength);
        if (aligned == length) return;
        if (!signal.placeholder) {
          const uint64_t entries = aligned * signal.channels;
          signal.samples.resize(entries, 0.0);
          signal.markers.resize(entries, 0);
        }
        signal.length = aligned;
      },
      WaveformOrder::UseOrder);
}

void Wavetable::pollCancel(const std::shared_ptr<CancelCallback>& cancel) { throwIfCancelled(cancel); }

void Wavetable::prepareForAllocation(const WaveformPtr& waveform) {
  if (!waveform->markedForLoad) OX_THROW(WavetableException(formatMessageS(242, waveform->name)));
  if (waveform->origin == Waveform::textFile) loadWaveformData(waveform);
}

void Wavetable::assignWaveformAllocationSizes() {
  const auto cancel = cancelCallback_.lock();
  forEachWaveform(
      [this, &cancel](const WaveformPtr& waveform) {
        pollCancel(cancel);
        prepareForAllocation(waveform);
        const uint64_t size = waveform->allocationSizeNeeded();
        if (size >= kAddressSpace) outOfMemory();
        waveform->allocationSize = static_cast<uint32_t>(size);
      },
      WaveformOrder::UseOrder);
}

void Wavetable::allocate(bool fifo, bool mapped) {
  if (fifo) {
    allocateWaveformsForFifo();
  } else {
    allocateWaveforms(mapped);
  }
}

void Wavetable::allocateWaveforms(bool mapped) {
  const uint64_t pageSize = deviceConstants_.allocationBlockSize;
  const auto cancel = cancelCallback_.lock();
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t previousSize = 0;
  // Addresses are 32 bits: a waveform that would end past the address space
  // would wrap onto the waveforms at its start.
  const auto place = [](uint64_t address, uint64_t size) {
    if (address + size > kAddressSpace) outOfMemory();
    return static_cast<uint32_t>(address);
  };
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        pollCancel(cancel);
        prepareForAllocation(waveform);
        const uint64_t size = waveform->allocationSizeNeeded();
        if (count > 0 && previousSize <= pageSize && offset + size <= roundUpTo(offset, pageSize)) {
          waveform->address = place(nextAddress_ + offset, size);
        } else {
          offset = roundUpTo(offset, pageSize);
          waveform->alignment = static_cast<uint32_t>(pageSize);
          waveform->address = place(nextAddress_ + offset, size);
        }
        offset += size;
        ++count;
        previousSize = size;
      },
      mapped ? WaveformOrder::UseOrder : WaveformOrder::IndexOrder);

  const uint64_t directory = mapped ? 0 : roundUpTo(32 * count + 84, pageSize);
  CachePageTable cache(deviceConstants_.cacheSize, static_cast<uint32_t>(pageSize),
                       deviceConstants_.auxConstantA);
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        const uint64_t address =
            place(uint64_t{waveform->address} + directory, waveform->allocationSizeNeeded());
        waveform->address = static_cast<uint32_t>(address);
        const uint64_t deviceSize = waveform->deviceSize();
        if (deviceSize == 0) return;
        if (cache.claim(address, deviceSize)) waveform->cached = true;
      },
      WaveformOrder::UseOrder);
  const uint64_t end = uint64_t{nextAddress_} + directory + offset;
  // The first byte after the waveforms must itself be an address.
  if (uint64_t{baseAddress_} + directory >= kAddressSpace || end >= kAddressSpace) outOfMemory();
  baseAddress_ = static_cast<uint32_t>(baseAddress_ + directory);
  nextAddress_ = static_cast<uint32_t>(end);
}

void Wavetable::allocateWaveformsForFifo() {
  FifoAllocator allocator(deviceConstants_, nextAddress_);
  const uint32_t pageSize = deviceConstants_.allocationBlockSize;
  const uint32_t preloadPages = deviceConstants_.auxConstantB;
  std::vector<bool> fixedPages(allocator.pageTable().pages().size(), false);
  const auto placeCached = [&](uint32_t size) {
    std::optional<FifoAllocator::Placement> placed;
    if (size < pageSize) placed = allocator.placeResident(size);
    if (!placed) placed = allocator.placeInGap(size);
    return placed;
  };
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        const uint32_t size = waveform->allocationSize;
        if (size == 0 || !waveform->fixedAllocation) return;
        const auto placed = placeCached(size);
        if (!placed) {
          OX_THROW(WavetableException(
              "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size"));
        }
        const uint64_t end = uint64_t{placed->start} + size;
        uint64_t a = placed->start;
        for (uint32_t k = 0; k < preloadPages && a < end; ++k, a += pageSize) {
          fixedPages[allocator.pageTable().pageNumber(a)] = true;
        }
        waveform->address = placed->start;
        waveform->cached = placed->cached;
      },
      WaveformOrder::UseOrder);
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        const uint32_t size = waveform->allocationSize;
        if (size == 0 || waveform->fixedAllocation) return;
        auto placed = placeCached(size);
        if (!placed) placed = allocator.placeUncached(size, fixedPages);
        if (!placed) outOfMemory();
        waveform->address = placed->start;
        waveform->cached = placed->cached;
      },
      WaveformOrder::UseOrder);
  if (const auto end = allocator.highestEnd()) nextAddress_ = *end;
}

bool Wavetable::setDioWaveformSize(uint64_t value, uint64_t size) {
  dioSizes_[value] = size;
  uint64_t total = 0;
  for (const auto& entry : dioSizes_) {
    total += entry.second;
    if (total < entry.second) return false;  // the sum passed 2^64
  }
  return total < deviceConstants_.cacheSize;
}

}  // namespace orvex::awg
