#include "oxInterface/oxCore/signals/CorePwaWave.hpp"

#include "logging/logging.hpp"
#include "oxAPI.h"
#include "utils/exceptions/exceptions.hpp"
#include "utils/mem/unaligned.hpp"

namespace orvex {
namespace {

using logging::Severity;

// Bins that fit behind the header of one event.
constexpr uint32_t kBinLimit = (OX_EVENT_DATA_SIZE - CorePwaWave::kHeaderBytes) / CorePwaWave::kBinBytes;

}  // namespace

CorePwaWave::CorePwaWave(const uint8_t* value)
    : timestamp(loadUnaligned<uint64_t>(value)),
      sampleCount(loadUnaligned<uint64_t>(value + 8)),
      frequency(loadUnaligned<double>(value + 32)),
      inputSelect(loadUnaligned<uint32_t>(value + 16)),
      oscSelect(loadUnaligned<uint32_t>(value + 20)),
      harmonic(loadUnaligned<uint32_t>(value + 24)),
      type(value[40]),
      mode(value[41]),
      overflow(value[42]),
      commensurable(value[43]) {
  uint32_t count = loadUnaligned<uint32_t>(value + 28);
  if (count > kBinLimit) {
    OX_LOG(Severity::warning) << "Bad bin count " << count
                              << " in PWA event, truncating to the max event size.";
    count = kBinLimit;
  }
  bins.resize(count);
  const uint8_t* bin = value + kHeaderBytes;
  for (PwaBin& b : bins) {
    b.binPhase = loadUnaligned<double>(bin);
    b.x = loadUnaligned<double>(bin + 8);
    b.y = loadUnaligned<double>(bin + 16);
    b.countBin = loadUnaligned<uint32_t>(bin + 24);
    bin += kBinBytes;
  }
}

double CorePwaWave::selectSignal(uint32_t index) const {
  switch (index) {
    case 0:
      return static_cast<double>(timestamp);
    case 1:
      return static_cast<double>(sampleCount);
    case 2:
      return frequency;
    case 3:
      return inputSelect;
    case 4:
      return oscSelect;
    case 5:
      return harmonic;
    case 6:
      return type;
    case 7:
      return mode;
    case 8:
      return overflow;
    case 9:
      return commensurable;
    default:
      OX_THROW(OXAPIException("Illegal signal index."));
  }
}

}  // namespace orvex
