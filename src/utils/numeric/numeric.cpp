/*
 * The tolerant comparison and the truncations settle NaN, infinities and range limits first, so
 * that the arithmetic or cast after them sees only values it can handle.
 */
#include "utils/numeric/numeric.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvex {

std::mt19937_64 seededRandomEngine() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::mt19937_64(static_cast<std::mt19937_64::result_type>(std::llabs(ticks)));
}

double hypotenuse(double x, double y) noexcept { return std::sqrt(x * x + y * y); }

double phaseAngle(double x, double y) noexcept { return std::atan2(y, x); }

bool floatEquals(float a, float b) noexcept { return a == b; }

bool doubleEquals(double a, double b) noexcept { return a == b; }

bool nearlyEqual(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) {
    return false;
  }
  if (std::isinf(b)) {
    return std::isinf(a) && std::signbit(a) == std::signbit(b);
  }
  if (std::isinf(a)) {
    return false;
  }
  // Zeros are exempt from the sign test, so 0 still equals -0 or a subnormal of either sign.
  if (a != 0.0 && b != 0.0 && std::signbit(a) != std::signbit(b)) {
    return false;
  }
  constexpr double kMinNormal = std::numeric_limits<double>::min();
  const double m = std::max(std::fabs(a), kMinNormal);
  const double n = std::max(std::fabs(b), kMinNormal);
  const double difference = std::fabs(m - n);
  const double relative = std::max(difference / m, difference / n);
  constexpr double kScale = 4503599627370496.0;  // 2^52
  // Compared before scaling, so that the product below cannot overflow; an infinite quotient ends
  // here too.
  if (relative > std::numeric_limits<double>::max() / kScale) {
    return false;
  }
  // Taking the larger quotient makes the result symmetric. For 1 and 1 + 2^-52 the product is
  // exactly 1, so they match; 1 + 2^-51 gives 2 and does not.
  return relative * kScale <= 1.0;
}

int64_t truncateToInt64(double value) noexcept {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) {
    return std::numeric_limits<int64_t>::max();
  }
  // Strict, because -2^63 itself is representable and converts exactly.
  if (value < -kLimit) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

uint64_t truncateToUint64(double value) noexcept {
  if (std::isnan(value) || value <= 0) {
    return 0;
  }
  // 2^64 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 18446744073709551616.0;
  if (value >= kLimit) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(value);
}

}  // namespace orvex
