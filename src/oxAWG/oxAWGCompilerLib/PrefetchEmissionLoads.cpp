// The code of a load: the waveform's address in waveform memory, the cache
// address, and the prefetch of the part of the waveform the cache holds
// ahead of its play; and of the settings load at the top of a program whose
// plays all share their settings.

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>

namespace orvex::awg {
namespace {

// Largest value of the prefetch length field.
constexpr uint32_t kPrefetchFieldMax = 0xFFFFF;
// Buffers below this size are fetched whole before a variable-length play.
constexpr uint32_t kSmallBuffer = 0x1000;

int32_t ownOffsetRegister(Node& load) {
  if (load.offsetRegister < 0) load.offsetRegister = newRegister();
  return load.offsetRegister;
}

}  // namespace

uint32_t Prefetch::prefetchLimit(uint32_t bytes) const {
  if (!singleSlot()) return std::min(bytes, kPrefetchFieldMax);
  const uint32_t unit = constants_.allocationBlockSize;
  const uint32_t units = config_.fifoPlayMode ? constants_.auxConstantB : constants_.auxConstantA;
  uint32_t limited = std::min({bytes, units * unit, kPrefetchFieldMax});
  if (config_.fifoPlayMode) limited = (limited + unit - 1) & (0u - unit);
  return limited;
}

void Prefetch::emitLoad(AsmList& block, Node& load) {
  if (!load.waveform) {
    if (!uniformSettings_) return;
    if (firstPlay_) firstPlaySettings_ = firstPlay_->playSettings;
    collectedSettings_.push_back(firstPlaySettings_);
    emitSettingsCommand(block, firstPlaySettings_, load.globalRate);
    return;
  }
  const Cache::PointerPtr& pointer = load.cachePointer;
  if (!pointer || pointer->size == 0) return;
  const AsmCommands& b = *builders_;
  const int32_t s = ownOffsetRegister(load);
  const int32_t cache = load.addressRegister;
  append(block, b.addi(s, 0, static_cast<int32_t>(load.waveform->address)));
  // A load that ends its sequence has no play after it to address.
  if (!singleSlot() && load.next) append(block, b.addi(cache, 0, static_cast<int32_t>(pointer->position)));
  const uint32_t size = pointer->size;
  if (load.reg <= 0) {
    if (singleSlot()) {
      if (load.residentMark) block.push_back(b.prf(s, 0, prefetchLimit(size)));
    } else if (pointer->segmentCount >= 2) {
      // The streamed play fetches the other half as it goes.
      block.push_back(b.prf(s, cache, prefetchLimit(size >> 1)));
    } else if (size == constants_.cacheSize) {
      const uint32_t half = size / 2;
      block.push_back(b.prf(s, cache, prefetchLimit(half)));
      const int32_t x = newRegister();
      const int32_t y = newRegister();
      append(block, b.addi(x, cache, static_cast<int32_t>(half)));
      append(block, b.addi(y, s, static_cast<int32_t>(half)));
      block.push_back(b.wprf());
      block.push_back(b.prf(y, x, prefetchLimit(half)));
    } else {
      block.push_back(b.prf(s, cache, prefetchLimit(size)));
    }
  } else {
    if (pointer->segmentCount >= 2) block.push_back(b.wwvf());
    block.push_back(b.addr(s, emitShiftedLength(block, load.reg, load.waveform->signal.channels)));
    if (size < kSmallBuffer) {
      block.push_back(b.wwvf());
      block.push_back(b.prf(s, cache, prefetchLimit(size)));
    } else {
      block.push_back(b.prf(s, cache, prefetchLimit(size / 2)));
    }
  }
  if (!singleSlot()) block.push_back(b.wprf());
}

void Prefetch::emitPlainload(AsmList& block, Node& load) const {
  if (!load.waveform) return;
  const AsmCommands& b = *builders_;
  const int32_t s = ownOffsetRegister(load);
  append(block, b.addi(s, 0, static_cast<int32_t>(load.waveform->address)));
  const uint32_t channels = load.waveform->signal.channels;
  uint32_t bytes = footprint(*load.waveform);
  if (load.reg > 0) {
    block.push_back(b.addr(s, emitShiftedLength(block, load.reg, channels)));
    bytes = channels * load.lengthOverride * 2;
  }
  block.push_back(b.prf(s, 0, prefetchLimit(bytes)));
}

}  // namespace orvex::awg
