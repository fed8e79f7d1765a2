#pragma once
// Doubles turned into integers without undefined behaviour: the integer part
// saturated to the target's range. NaN has no integer part; callers refuse
// it before they get here.

#include <cmath>
#include <limits>
#include <type_traits>

namespace orvex {

template <class T>
T saturatingTruncate(double value) {
  static_assert(std::is_integral_v<T>, "integer targets only");
  constexpr T low = std::numeric_limits<T>::min();
  constexpr T high = std::numeric_limits<T>::max();
  // Both bounds are exact powers of two (or 0) as doubles; whatever lies
  // strictly between them truncates into the range.
  if (!(value > static_cast<double>(low))) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<T>(value);
}

}  // namespace orvex
