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

// s += the sample count in `lengthRegister`, shifted once per channel (the
// byte count of that many samples on every channel).
void addVariableLength(Prefetch::AsmList& block, const AsmCommands& builders, int32_t s,
                       int32_t lengthRegister, uint32_t channels) {
  const int32_t x = newRegister();
  for (auto& entry : builders.addi(x, lengthRegister, 0)) block.push_back(std::move(entry));
  for (uint32_t i = 0; i < channels; ++i) block.push_back(builders.ssl(x));
  block.push_back(builders.addr(s, x));
}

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
  const auto add = [&block](AsmList&& more) {
    for (auto& entry : more) block.push_back(std::move(entry));
  };
  add(b.addi(s, 0, static_cast<int32_t>(load.waveform->address)));
  // A load that ends its sequence has no play after it to address.
  if (!singleSlot() && load.next) add(b.addi(cache, 0, static_cast<int32_t>(pointer->position)));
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
      add(b.addi(x, cache, static_cast<int32_t>(half)));
      add(b.addi(y, s, static_cast<int32_t>(half)));
      block.push_back(b.wprf());
      block.push_back(b.prf(y, x, prefetchLimit(half)));
    } else {
      block.push_back(b.prf(s, cache, prefetchLimit(size)));
    }
  } else {
    if (pointer->segmentCount >= 2) block.push_back(b.wwvf());
    addVariableLength(block, b, s, load.reg, load.waveform->signal.channels);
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
  for (auto& entry : b.addi(s, 0, static_cast<int32_t>(load.waveform->address)))
    block.push_back(std::move(entry));
  const uint32_t channels = load.waveform->signal.channels;
  uint32_t bytes = footprint(*load.waveform);
  if (load.reg > 0) {
    addVariableLength(block, b, s, load.reg, channels);
    bytes = channels * load.lengthOverride * 2;
  }
  block.push_back(b.prf(s, 0, prefetchLimit(bytes)));
}

}  // namespace orvex::awg
