#pragma once
// Shape-preserving piecewise cubic Hermite interpolation (PCHIP) of complex
// values on a strictly increasing real grid. Secants and slopes are complex;
// the sign of a complex number is its unit phasor. The caller keeps the
// samples and passes them to every call; the interpolator keeps only the
// coefficients it fitted from them, and never refits.

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

namespace orvex {

// Interpolators live by value inside their owner's records and are never
// deleted through the base, so the base has no virtual destructor.
template <typename X, typename Y>
class InterpolatorComplexBase {
 public:
  // Evaluates the piece of the interval from grid[k - 1] to grid[k] at x.
  virtual Y interpolate(const std::vector<X>& grid, const std::vector<Y>& values, size_t k, const X& x) = 0;

 protected:
  ~InterpolatorComplexBase() = default;
};

template <typename X, typename Y>
class InterpolatorComplexPchip final : public InterpolatorComplexBase<X, Y> {
 public:
  Y interpolate(const std::vector<X>& grid, const std::vector<Y>& values, size_t k, const X& x) override {
    if (cubicCoefficients.empty()) {
      computeCoefficients(grid, values);
    }
    const size_t i = k - 1;
    const X t = x - grid[i];
    return values[i] + t * (slopes[i] + t * (quadraticCoefficients[i] + t * cubicCoefficients[i]));
  }

  void computeCoefficients(const std::vector<X>& grid, const std::vector<Y>& values) {
    const size_t n = grid.size();
    if (n < 2 || values.size() < n) {
      return;
    }
    cubicCoefficients.assign(n - 1, Y{});
    quadraticCoefficients.assign(n - 1, Y{});
    slopes.assign(n, Y{});
    std::vector<X> h(n - 1);
    std::vector<Y> delta(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
      h[i] = grid[i + 1] - grid[i];
      delta[i] = (values[i + 1] - values[i]) / h[i];
    }
    computeSlopes(h, delta);
    for (size_t i = 0; i + 1 < n; ++i) {
      quadraticCoefficients[i] = (X(3) * delta[i] - X(2) * slopes[i] - slopes[i + 1]) / h[i];
      cubicCoefficients[i] = (slopes[i] - X(2) * delta[i] + slopes[i + 1]) / (h[i] * h[i]);
    }
  }

  void computeSlopes(const std::vector<X>& h, const std::vector<Y>& delta) {
    const size_t m = h.size();
    if (m < 2) {
      return;
    }
    const Y zero{};
    for (size_t i = 0; i + 1 < m; ++i) {
      if (delta[i] == zero || delta[i + 1] == zero) {
        continue;
      }
      const X w1 = X(2) * h[i + 1] + h[i];
      const X w2 = h[i + 1] + X(2) * h[i];
      const Y denominator = w1 / delta[i] + w2 / delta[i + 1];
      // Reciprocals that cancel (real secants of opposite sign such as 0, 1, 0)
      // would give an infinite slope; a flat slope keeps the extremum in place.
      if (denominator == zero) {
        continue;
      }
      slopes[i + 1] = (w1 + w2) / denominator;
    }
    slopes[0] = endSlope(h[0], h[1], delta[0], delta[1]);
    slopes[m] = endSlope(h[m - 1], h[m - 2], delta[m - 1], delta[m - 2]);
  }

  static Y endSlope(X h0, X h1, const Y& m0, const Y& m1) {
    const Y d = ((X(2) * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    const Y signM0 = complexSign(m0);
    if (!sameSign(complexSign(d), signM0)) {
      return Y{};
    }
    if (!sameSign(signM0, complexSign(m1)) && magnitude(d) > magnitude(X(3) * m0)) {
      return X(3) * m0;
    }
    return d;
  }

  static Y complexSign(const Y& z) {
    const X r = magnitude(z);
    if (r > std::numeric_limits<X>::epsilon()) {
      return z / r;
    }
    return Y{};
  }

  std::vector<Y> cubicCoefficients;
  std::vector<Y> quadraticCoefficients;
  std::vector<Y> slopes;

 private:
  static X magnitude(const Y& z) { return std::hypot(z.real(), z.imag()); }
  // Exact, part by part; NaN never equals, so a NaN part counts as different.
  static bool sameSign(const Y& a, const Y& b) { return a.real() == b.real() && a.imag() == b.imag(); }
};

}  // namespace orvex
