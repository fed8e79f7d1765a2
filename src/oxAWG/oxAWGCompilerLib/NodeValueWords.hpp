#pragma once
// The 32-bit words that a phase, a frequency or a floating-point value
// becomes on its way into a node register. The conversions that can leave
// their integer range report it instead of converting.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvex::awg {

// 2^23 / 360 as the nearest float: 180 degrees is 2^22.
inline constexpr float kPhaseScale = 23301.689453125F;
inline constexpr double kFrequencyScale = 281474976710656.0;  // 2^48

inline uint32_t floatBits(double value) {
  const auto single = static_cast<float>(value);
  uint32_t bits = 0;
  std::memcpy(&bits, &single, sizeof bits);
  return bits;
}

inline void splitWords(uint64_t number, uint32_t (&words)[2]) {
  words[0] = static_cast<uint32_t>(number);
  words[1] = static_cast<uint32_t>(number >> 32);
}

// True when `value` truncates to a signed 64-bit integer.
inline bool fitsInt64(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// Degrees to the 23-bit two's-complement word in which exactly +180 stays
// +0x400000. False, with `word` untouched, for NaN and for phases whose
// scaled value leaves the 32-bit range (about 92160 degrees and beyond).
inline bool phaseWord(double degrees, uint32_t& word) {
  // Also keeps the conversion to float within the float range.
  if (!(std::fabs(degrees) < 1.0e6)) {
    return false;
  }
  const float scaled = static_cast<float>(degrees) * kPhaseScale;
  const float rounded = scaled + std::copysign(0.49999997F, scaled);
  if (!(std::fabs(rounded) < 2147483648.0F)) {
    return false;
  }
  const auto n = static_cast<uint32_t>(static_cast<int32_t>(rounded));
  if (n == 0x400000U) {
    word = n;
  } else if ((n & 0x400000U) != 0) {
    word = n | 0xFFC00000U;
  } else {
    word = n & 0x3FFFFFU;
  }
  return true;
}

// Hertz to the signed 64-bit fraction of `rate` in units of 2^-48. False for
// a word outside 64 bits, a zero rate and NaN among them.
inline bool frequencyWord(double hertz, double rate, int64_t& word) {
  const double scaled = hertz * kFrequencyScale / rate;
  if (!fitsInt64(scaled)) {
    return false;
  }
  word = static_cast<int64_t>(scaled);
  return true;
}

}  // namespace orvex::awg
