#pragma once
// Time constants that a demodulator low-pass filter can actually realise.
//
// The filter is a first-order recursive filter y <- y + alpha * (x - y),
// updated at a fixed rate per family, whose coefficient alpha is a register
// value: a 17-bit magnitude m on a coarse scale (alpha = m / 2^18, flag bit 17
// set) or a fine scale (alpha = m / 2^30). Its time constant is
// -1 / (rate * ln(1 - alpha)).

#include "device/common/device_family.hpp"

#include <cstdint>

namespace orvex {

class HwTimeConstant {
 public:
  static constexpr std::uint32_t coarseFlag = 0x20000;
  static constexpr std::uint32_t maxCode = 131071;

  // Throws OXAPIException "Unknown device family." for any value other than
  // familyKt2, familyVrx, familyNp, familyPxawg and familyTrq.
  explicit HwTimeConstant(DeviceFamily family);

  // The time constant in seconds of a filter code (magnitude 1 to maxCode,
  // with or without coarseFlag).
  double toTimeConstant(std::uint32_t code) const;
  // The code whose time constant is nearest to `seconds` (a tie goes to the
  // longer one). Out-of-range and not-a-number inputs are clamped to
  // minTimeConstant() or maxTimeConstant(); the result is always a valid code.
  std::uint32_t toFilterCode(double seconds) const;

  float clockFrequency() const noexcept { return clockFrequency_; }
  std::uint32_t clockDivider() const noexcept { return clockDivider_; }
  // Time constant of the largest coarse code.
  double minTimeConstant() const noexcept { return minTimeConstant_; }
  // Time constant of the fine code 4097, where the two scales meet.
  double scaleSwitchTimeConstant() const noexcept { return scaleSwitchTimeConstant_; }
  // Time constant of the fine code 1.
  double maxTimeConstant() const noexcept { return maxTimeConstant_; }

 private:
  double rate() const noexcept { return static_cast<double>(clockFrequency_) / clockDivider_; }

  float clockFrequency_;
  std::uint32_t clockDivider_;
  double minTimeConstant_;
  double scaleSwitchTimeConstant_;
  double maxTimeConstant_;
};

}  // namespace orvex
