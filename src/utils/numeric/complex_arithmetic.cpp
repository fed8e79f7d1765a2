#include "utils/numeric/complex_arithmetic.hpp"

// Limited range would drop the scaling and the recovery of infinities.
#if defined(__FAST_MATH__)
#error "complex arithmetic needs the full range semantics; do not build with fast-math"
#endif

namespace orvex {

std::complex<double> complexMultiply(const std::complex<double>& z, const std::complex<double>& w) noexcept {
  return z * w;
}

std::complex<double> complexDivide(const std::complex<double>& z, const std::complex<double>& w) noexcept {
  return z / w;
}

}  // namespace orvex
