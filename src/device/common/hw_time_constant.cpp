#include "device/common/hw_time_constant.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {

constexpr float coarseScale = 262144.0F;    // 2^18
constexpr float fineScale = 1073741824.0F;  // 2^30
// The code where the fine scale takes over from the coarse one.
constexpr std::uint32_t scaleSwitchCode = 4097;

// Time constants in filter samples, -1 / ln(1 - alpha), for alpha =
// 131071 / 2^18 (largest coarse code), 4097 / 2^30 and 1 / 2^30.
constexpr double minSamples = 1.4427109205882944;
constexpr double scaleSwitchSamples = 262079.51562086827;
constexpr double maxSamples = 1073741823.5;

struct FilterClock {
  float frequency;
  std::uint32_t divider;
};

FilterClock filterClockOf(DeviceFamily family) {
  switch (family) {
    case familyKt2:
      return {210e6F, 114};
    case familyVrx:
    case familyPxawg:
      return {1.8e9F, 128};
    case familyNp:
      return {60e6F, 14};
    case familyTrq:
      return {6e9F, 128};
    default:
      OX_THROW(OXAPIException("Unknown device family."));
  }
}

std::uint32_t truncatedCode(double scaled) {
  const auto truncated = static_cast<std::int64_t>(scaled);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(HwTimeConstant::maxCode, truncated));
}

}  // namespace

HwTimeConstant::HwTimeConstant(DeviceFamily family) {
  const FilterClock clock = filterClockOf(family);
  clockFrequency_ = clock.frequency;
  clockDivider_ = clock.divider;
  minTimeConstant_ = minSamples / rate();
  scaleSwitchTimeConstant_ = scaleSwitchSamples / rate();
  maxTimeConstant_ = maxSamples / rate();
}

double HwTimeConstant::toTimeConstant(std::uint32_t code) const {
  const bool coarse = (code & coarseFlag) != 0;
  const double magnitude = code & ~coarseFlag;
  const double alpha = magnitude / (coarse ? coarseScale : fineScale);
  return -1.0 / (std::log(1.0 - alpha) * rate());
}

std::uint32_t HwTimeConstant::toFilterCode(double seconds) const {
  // Written so that not-a-number ends up at the minimum as well.
  const double clamped = seconds >= minTimeConstant_ ? std::min(seconds, maxTimeConstant_) : minTimeConstant_;
  const double alpha = 1.0 - std::exp(-static_cast<double>(clockDivider_) / (clamped * clockFrequency_));

  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  if (clamped >= scaleSwitchTimeConstant_) {
    lo = truncatedCode(alpha * fineScale);
    hi = lo < maxCode - 1 ? lo + 1 : lo;
  } else {
    const std::uint32_t k = truncatedCode(alpha * coarseScale);
    hi = (k < maxCode - 1 ? k + 1 : k) | coarseFlag;
    // The coarse code 1 equals the fine code 4096, and every time constant
    // on the coarse side lies above the fine code 4097.
    lo = k == 1 ? scaleSwitchCode : k | coarseFlag;
  }
  lo = std::max<std::uint32_t>(lo, 1);
  hi = std::max<std::uint32_t>(hi, 1);

  const double tauLo = toTimeConstant(lo);
  const double tauHi = toTimeConstant(hi);
  return clamped - tauHi < tauLo - clamped ? hi : lo;
}

}  // namespace orvex
