#include "modules/common/interpolator_complex_pchip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Cx = std::complex<double>;
using Pchip = InterpolatorComplexPchip<double, Cx>;

void expectNear(Cx actual, Cx expected, double tolerance) {
  EXPECT_NEAR(actual.real(), expected.real(), tolerance);
  EXPECT_NEAR(actual.imag(), expected.imag(), tolerance);
}

TEST(InterpolatorComplexPchipTest, TwoSamplesGiveTheFlatEndedCubic) {
  const std::vector<double> x{1.0, 2.0};
  const std::vector<Cx> y{{1.0, -2.0}, {5.0, 4.0}};
  Pchip p;
  expectNear(p.interpolate(x, y, 1, 1.5), y[0] + (y[1] - y[0]) / 2.0, 1e-15);
  ASSERT_EQ(p.slopes.size(), 2u);
  EXPECT_EQ(p.slopes[0], Cx{});
  EXPECT_EQ(p.slopes[1], Cx{});
  expectNear(p.interpolate(x, y, 1, 2.0), y[1], 1e-15);
}

TEST(InterpolatorComplexPchipTest, FewerThanTwoSamplesStayUnfitted) {
  Pchip p;
  p.computeCoefficients({1.0}, {Cx{2.0, 0.0}});
  EXPECT_TRUE(p.cubicCoefficients.empty());
  EXPECT_TRUE(p.slopes.empty());
}

TEST(InterpolatorComplexPchipTest, LinesAreReproducedInsideAndOutside) {
  const std::vector<double> x{-1.0, 0.0, 0.5, 2.0, 2.25, 5.0};
  const Cx a{0.5, 0.0};
  const Cx b{-1.75, 0.0};
  std::vector<Cx> y;
  for (double xi : x) y.push_back(a + b * xi);
  Pchip p;
  p.computeCoefficients(x, y);
  for (const Cx& s : p.slopes) expectNear(s, b, 1e-14);
  for (double xe : {-3.0, -0.25, 0.1, 1.9, 2.2, 4.0, 9.0}) {
    size_t k = 1;
    while (k + 1 < x.size() && xe > x[k]) ++k;
    expectNear(p.interpolate(x, y, k, xe), a + b * xe, 1e-13);
  }
}

TEST(InterpolatorComplexPchipTest, EndSlopeRules) {
  struct Case {
    double m1;
    double expected;
  };
  // h0 = h1 = 1, m0 = 1: d = (3 - m1) / 2.
  for (const Case& c : {Case{3.0, 0.0}, Case{-2.0, 2.5}, Case{-4.0, 3.0}, Case{2.0, 0.5}}) {
    EXPECT_EQ(Pchip::endSlope(1.0, 1.0, Cx{1.0, 0.0}, Cx{c.m1, 0.0}), Cx(c.expected, 0.0)) << c.m1;
  }
  // Sign of a complex number is its phasor; magnitudes up to 2^-52 count as zero.
  expectNear(Pchip::complexSign(Cx{3.0, 4.0}), Cx{0.6, 0.8}, 1e-16);
  EXPECT_EQ(Pchip::complexSign(Cx{2e-16, 0.0}), Cx{});
  EXPECT_EQ(Pchip::complexSign(Cx{2.3e-16, 0.0}), Cx(1.0, 0.0));
  // A tiny end secant: d has a sign, the secant has none, so the slope is 0.
  EXPECT_EQ(Pchip::endSlope(1.0, 1.0, Cx{1e-16, 0.0}, Cx{-1.0, 0.0}), Cx{});
  // An infinite secant has a NaN phasor, which never compares equal.
  EXPECT_EQ(Pchip::endSlope(1.0, 1.0, Cx{HUGE_VAL, 0.0}, Cx{1.0, 0.0}), Cx{});
}

TEST(InterpolatorComplexPchipTest, ZeroSecantFlattensItsInterval) {
  const std::vector<double> x{0.0, 1.0, 2.0, 3.0, 4.0};
  const std::vector<Cx> y{{0.0, 0.0}, {1.0, 1.0}, {1.0, 1.0}, {3.0, 0.5}, {4.0, 0.0}};
  Pchip p;
  p.computeCoefficients(x, y);
  EXPECT_EQ(p.slopes[1], Cx{});
  EXPECT_EQ(p.slopes[2], Cx{});
  for (double xe : {1.0, 1.3, 1.5, 1.9, 2.0}) expectNear(p.interpolate(x, y, 2, xe), y[1], 1e-15);
}

// Reciprocals of opposite real secants that cancel: the samples 0, 1, 0 on
// 0, 1, 2 peak with a flat slope instead of an infinite one.
TEST(InterpolatorComplexPchipTest, CancellingSecantsGiveAFlatSlope) {
  const std::vector<double> x{0.0, 1.0, 2.0};
  const std::vector<Cx> y{{0.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}};
  Pchip p;
  p.computeCoefficients(x, y);
  EXPECT_EQ(p.slopes[1], Cx{});
  for (double xe : {0.25, 0.5, 0.75}) {
    const Cx v = p.interpolate(x, y, 1, xe);
    EXPECT_TRUE(std::isfinite(v.real()));
    expectNear(v, p.interpolate(x, y, 2, 2.0 - xe), 1e-15);
  }
}

// Secants of opposite real sign that do not cancel are averaged as they are
// (real PCHIP would set 0 there): w1 = 3, w2 = 3 over secants 1 and -2.
TEST(InterpolatorComplexPchipTest, OppositeSecantsAreAveraged) {
  const std::vector<double> x{0.0, 1.0, 2.0};
  const std::vector<Cx> y{{0.0, 0.0}, {1.0, 0.0}, {-1.0, 0.0}};
  Pchip p;
  p.computeCoefficients(x, y);
  expectNear(p.slopes[1], Cx{6.0 / (3.0 / 1.0 + 3.0 / -2.0), 0.0}, 1e-15);
}

TEST(InterpolatorComplexPchipTest, ComplexTraceFollowsThePhasorRules) {
  // Phase turns along the trace: every interior slope is the weighted
  // harmonic mean of complex secants, the end slopes drop to 0.
  std::vector<double> x;
  std::vector<Cx> y;
  for (int i = 0; i < 8; ++i) {
    x.push_back(1.0 + i * i * 0.5);
    y.push_back(std::polar(1.0 + 0.3 * i, 0.4 * i));
  }
  Pchip fittedFirst;
  fittedFirst.computeCoefficients(x, y);
  EXPECT_EQ(fittedFirst.slopes.front(), Cx{});
  EXPECT_EQ(fittedFirst.slopes.back(), Cx{});
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    const double h0 = x[i] - x[i - 1];
    const double h1 = x[i + 1] - x[i];
    const Cx d0 = (y[i] - y[i - 1]) / h0;
    const Cx d1 = (y[i + 1] - y[i]) / h1;
    const double w1 = 2 * h1 + h0;
    const double w2 = h1 + 2 * h0;
    expectNear(fittedFirst.slopes[i], (w1 + w2) / (w1 / d0 + w2 / d1), 1e-14);
  }
  // Interpolates the samples, and fitting on first use gives the same values.
  Pchip lazy;
  for (size_t k = 1; k < x.size(); ++k) {
    expectNear(fittedFirst.interpolate(x, y, k, x[k - 1]), y[k - 1], 1e-14);
    expectNear(fittedFirst.interpolate(x, y, k, x[k]), y[k], 1e-13);
    const double mid = 0.5 * (x[k - 1] + x[k]);
    EXPECT_EQ(lazy.interpolate(x, y, k, mid), fittedFirst.interpolate(x, y, k, mid));
  }
  // Fitted coefficients stay when later calls pass other samples.
  const std::vector<Cx> other(y.size(), Cx{7.0, 7.0});
  const Cx before = lazy.interpolate(x, y, 3, 2.5);
  expectNear(lazy.interpolate(x, other, 3, 2.5) - other[2], before - y[2], 1e-15);
}

// Monotone real traces, and the same traces turned by 90 degrees, against
// scipy's PchipInterpolator (make_golden.py beside the fixture).
TEST(InterpolatorComplexPchipTest, MatchesScipyOnMonotoneTraces) {
  std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/modules/common/pchip.txt");
  ASSERT_TRUE(in.good());
  std::string tag;
  std::string name;
  size_t n = 0;
  size_t m = 0;
  int cases = 0;
  while (in >> tag >> name >> n >> m) {
    ASSERT_EQ(tag, "case");
    ++cases;
    std::vector<double> x(n);
    std::vector<Cx> y(n);
    double scale = 0;
    for (size_t i = 0; i < n; ++i) {
      double re = 0;
      double im = 0;
      in >> x[i] >> re >> im;
      y[i] = Cx{re, im};
      scale = std::max(scale, std::abs(y[i]));
    }
    Pchip p;
    p.computeCoefficients(x, y);
    for (size_t j = 0; j < m; ++j) {
      double xe = 0;
      size_t k = 0;
      double re = 0;
      double im = 0;
      in >> xe >> k >> re >> im;
      const Cx expected{re, im};
      expectNear(p.interpolate(x, y, k, xe), expected, 1e-12 * std::max(scale, std::abs(expected)));
    }
  }
  EXPECT_EQ(cases, 10);
}

}  // namespace
}  // namespace orvex
