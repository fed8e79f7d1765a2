#pragma once
// Numeric building blocks: random engine, magnitude and phase of a complex
// sample, comparison of floating-point numbers, truncation to int64.

#include <cstdint>
#include <random>

namespace orvex {

// A 64-bit Mersenne Twister seeded from the monotonic clock.
std::mt19937_64 seededRandomEngine();

// sqrt(x*x + y*y), computed directly (no scaling against overflow).
double hypotenuse(double x, double y) noexcept;
// atan2(y, x) in radians.
double phaseAngle(double x, double y) noexcept;

// Exact IEEE equality: NaN equals nothing, +0 equals -0.
bool floatEquals(float a, float b) noexcept;
bool doubleEquals(double a, double b) noexcept;

// Equal within one unit of relative difference at machine precision; both
// magnitudes are raised to the smallest normal double first, so a value is
// nearly equal to 0 only when it is 0 or subnormal. NaN equals nothing.
bool nearlyEqual(double a, double b) noexcept;

// Truncation toward zero; NaN gives 0 and values beyond the int64 range
// saturate at its ends.
int64_t truncateToInt64(double value) noexcept;
// The same for the uint64 range: negative values give 0.
uint64_t truncateToUint64(double value) noexcept;

}  // namespace orvex
