#pragma once
// One record of the periodic waveform analyzer: a header and the bins, each
// with its phase, the two signal components and how many samples fell in it.

#include <cstdint>
#include <limits>
#include <vector>

namespace orvex {

struct PwaBin {
  double binPhase = 0;
  double x = 0;
  double y = 0;
  uint32_t countBin = 0;
  double binExtra0 = std::numeric_limits<double>::quiet_NaN();
  double binExtra1 = std::numeric_limits<double>::quiet_NaN();
};

struct CorePwaWave {
  static constexpr uint32_t kValueType = 8;
  static constexpr std::size_t kHeaderBytes = 48;
  static constexpr std::size_t kBinBytes = 32;

  CorePwaWave() = default;
  // Reads a PWA event value from an event's value area; a bin count beyond
  // what the area holds is logged and cut to that.
  explicit CorePwaWave(const uint8_t* value);

  // Header field `index` (0 timestamp ... 9 commensurable) as a double;
  // another index throws OXAPIException.
  double selectSignal(uint32_t index) const;

  uint64_t timestamp = 0;
  uint64_t sampleCount = 0;
  double frequency = 0;
  uint32_t inputSelect = 0;
  uint32_t oscSelect = 0;
  uint32_t harmonic = 1;
  uint8_t type = 0;
  uint8_t mode = 0;
  uint8_t overflow = 0;
  uint8_t commensurable = 0;
  std::vector<PwaBin> bins;
};

}  // namespace orvex
