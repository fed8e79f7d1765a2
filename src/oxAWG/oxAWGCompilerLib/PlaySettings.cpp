/*
 * Compares play settings, recognises the blank state and packs settings into one 32-bit word. The
 * functions share no state; isBlank ignores flagA and flagB, and playWord ignores flagA.
 */
#include "oxAWG/oxAWGCompilerLib/PlaySettings.hpp"

namespace orvex::awg {

bool sameSettings(const PlaySettings& reference, const PlaySettings& other) {
  if (reference.channelMask != other.channelMask || reference.rate != other.rate ||
      reference.waveField != other.waveField || reference.highMask != other.highMask ||
      reference.markerBits != other.markerBits || reference.modeBits != other.modeBits ||
      reference.precompFlags != other.precompFlags || reference.noWaveform != other.noWaveform) {
    return false;
  }
  return reference.rate <= 0 || reference.flagB == other.flagB;
}

bool isBlank(const PlaySettings& settings) {
  return settings.channelMask == 0xFFFFFFFFu && settings.rate == 0 && settings.waveField == 0 &&
         !settings.highMask && settings.markerBits == 0 && settings.modeBits == 0 &&
         settings.precompFlags == 0 && !settings.noWaveform;
}

// With channelMask 3, rate 2, waveField 1 and the rest zero, the word is 3 | 8 | 64 = 0x4B.
// Masking keeps an oversized value out of the neighbouring field: rate 18 packs as 2.
uint32_t playWord(const PlaySettings& s) {
  const bool silent = s.noWaveform || s.flagB;
  uint32_t word = silent ? 1u : (s.channelMask & 3u);
  if (s.rate > 0) word |= (static_cast<uint32_t>(s.rate) & 15u) << 2;
  // The hold form puts a fixed pattern where the wave field goes.
  word |= s.flagB ? 0x9F00u : (s.waveField & 0x3FFFu) << 6;
  if (s.highMask) word |= (s.channelMask & 3u) << 20;
  if (s.rate < 0) word |= 1u << 22;
  if (silent) word |= 1u << 23;
  word |= (s.markerBits & 15u) << 24;
  word |= (s.modeBits & 3u) << 28;
  // Needs no mask: bits above the low two fall off the top.
  word |= s.precompFlags << 30;
  return word;
}

}  // namespace orvex::awg
