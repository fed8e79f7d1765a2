#pragma once
// Zeros of real polynomials by the three-stage shifted-K-polynomial method
// for real coefficients (no-shift, fixed-shift and variable-shift stages,
// quadratic and linear factors divided out one after the other).

#include <cstdint>

namespace orvex::control {

// Highest degree the root finder accepts; its working arrays have this size
// plus one, so that a call allocates nothing.
inline constexpr int32_t MAXDEGREE = 100;

// Finds the zeros of the polynomial with the `degree` + 1 coefficients
// `coefficients`, highest power first, and stores zero k as
// zeroReal[k] + i*zeroImag[k]. On return `degree` is the number of zeros
// stored: the input degree on success, fewer when the iteration did not
// converge, 0 when the leading coefficient is zero and -1 when the degree is
// above MAXDEGREE or negative. Failures are logged, never thrown. Zeros at the
// origin come first; a complex pair is stored with the positive imaginary
// part first, two real zeros of one quadratic factor smaller modulus first.
void rpoly(const double* coefficients, int32_t& degree, double* zeroReal, double* zeroImag);

}  // namespace orvex::control
