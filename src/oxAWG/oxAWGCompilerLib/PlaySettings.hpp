#pragma once
// The settings that a play instruction carries besides its waveform, and
// the play settings word they pack into.

#include <cstdint>

namespace orvex::awg {

struct PlaySettings {
  // All ones: no play has set the outputs yet.
  uint32_t channelMask = 0xFFFFFFFFu;
  // -1 plays at the rate in force.
  int32_t rate = 0;
  uint32_t waveField = 0;
  bool highMask = false;
  uint32_t markerBits = 0;
  uint32_t modeBits = 0;
  uint32_t precompFlags = 0;
  // Plays through the indexed wave-play form.
  bool flagA = false;
  // A play that only holds the output.
  bool flagB = false;
  bool noWaveform = false;
};

// Whether `other` plays like `reference`. flagA never counts; flagB only
// when the reference has a rate of its own.
bool sameSettings(const PlaySettings& reference, const PlaySettings& other);

// The blank state: nothing but the all-ones channel mask.
bool isBlank(const PlaySettings& settings);

// The play settings word. A negative rate is kept as such (bit 22) rather
// than replaced by the rate in force.
uint32_t playWord(const PlaySettings& settings);

}  // namespace orvex::awg
