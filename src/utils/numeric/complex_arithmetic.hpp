#pragma once
// Complex multiplication and division that keep their meaning at the edges of
// the double range: division scales its operands so that huge or tiny parts
// neither overflow nor underflow on the way, and both operations recover
// infinities from results whose naive formula gives NaN (an infinite operand
// times a non-zero one stays infinite, a non-zero value over zero is
// infinite, a finite value over an infinite one is zero), as the C
// standard's annex on complex arithmetic asks. GCC and Clang give
// std::complex<double> exactly these semantics unless fast-math or limited
// range is switched on, which this library never does.

#include <complex>

namespace orvex {

std::complex<double> complexMultiply(const std::complex<double>& z, const std::complex<double>& w) noexcept;
std::complex<double> complexDivide(const std::complex<double>& z, const std::complex<double>& w) noexcept;

}  // namespace orvex
