#include "oxControlSystems/RootFinder.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include "Golden.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace orvex::control {
namespace {

using Roots = std::vector<std::complex<double>>;

// Pairs each expected root with the nearest unused found root.
void expectSameRoots(const Roots& expected, const Roots& found, double tolerance, const std::string& what) {
  ASSERT_EQ(found.size(), expected.size()) << what;
  std::vector<bool> used(found.size(), false);
  for (const auto& e : expected) {
    std::size_t best = found.size();
    double bestDistance = 0.0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (used[i]) continue;
      const double distance = std::abs(found[i] - e);
      if (best == found.size() || distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    used[best] = true;
    EXPECT_LE(bestDistance, tolerance * std::max(1.0, std::abs(e))) << what << ": root " << e;
  }
}

struct RpolyResult {
  int32_t degree;
  std::vector<double> re;
  std::vector<double> im;
};

RpolyResult runRpoly(const std::vector<double>& coefficients, int32_t degree) {
  RpolyResult r{degree, std::vector<double>(std::max(degree, 1) + 2, 7.0),
                std::vector<double>(std::max(degree, 1) + 2, 7.0)};
  rpoly(coefficients.data(), r.degree, r.re.data(), r.im.data());
  return r;
}

TEST(RootFinder, HandCasesInTheirOrder) {
  struct Case {
    std::vector<double> coefficients;
    Roots expected;  // in the finder's order
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {0.0, 0.0, 0.0}},
      {{2, -4}, {2.0}},
      {{1, 0, 1}, {{0, 1}, {0, -1}}},
      {{1, -3, 2}, {1.0, 2.0}},
      // Zeros at the origin come before the others.
      {{1, -3, 2, 0, 0}, {0.0, 0.0, 1.0, 2.0}},
      {{1, 1, 0}, {0.0, -1.0}},
  };
  for (const Case& c : cases) {
    const RpolyResult r = runRpoly(c.coefficients, static_cast<int32_t>(c.coefficients.size() - 1));
    ASSERT_EQ(r.degree, static_cast<int32_t>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(r.re[i], c.expected[i].real(), 1e-14) << i;
      EXPECT_NEAR(r.im[i], c.expected[i].imag(), 1e-14) << i;
    }
  }
}

TEST(RootFinder, PairsFromOneFactorKeepTheirOrder) {
  // Higher degree, so that factors come from the iteration: every complex
  // pair is stored positive imaginary part first, directly followed by its
  // conjugate.
  const std::vector<double> p = polyMult(polyMult(Polynomial{1, 2, 5}, Polynomial{1, -1, 10}),
                                         polyMult(Polynomial{1, 4}, Polynomial{1, 0.5, 3}));
  const Roots r = roots(p);
  ASSERT_EQ(r.size(), 7u);
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].imag() == 0.0) continue;
    ASSERT_GT(r[i].imag(), 0.0) << i;
    ASSERT_LT(i + 1, r.size());
    EXPECT_EQ(r[i + 1], std::conj(r[i]));
    ++i;
  }
}

TEST(RootFinder, DegreeZeroWritesNothing) {
  const RpolyResult r = runRpoly({5.0}, 0);
  EXPECT_EQ(r.degree, 0);
  EXPECT_EQ(r.re[0], 7.0);
}

TEST(RootFinder, FailuresAreLoggedNotThrown) {
  testing::CapturedLog logs;

  std::vector<double> tooLong(102, 1.0);
  RpolyResult r = runRpoly(tooLong, 101);
  EXPECT_EQ(r.degree, -1);
  EXPECT_TRUE(std::all_of(r.re.begin(), r.re.end(), [](double v) { return v == 7.0; }));
  EXPECT_TRUE(
      logs.contains("Polynom root finding terminated. The entered Degree is greater than MAXDEGREE."));

  logs.clear();
  r = runRpoly({0.0, 1.0, 2.0}, 2);
  EXPECT_EQ(r.degree, 0);
  EXPECT_EQ(r.re[0], 7.0);
  EXPECT_TRUE(logs.contains(
      "Polynom root finding terminated. The leading coefficient is zero. No further action taken."));

  // roots() refuses the same way and returns nothing.
  logs.clear();
  EXPECT_TRUE(roots(tooLong).empty());
  EXPECT_TRUE(
      logs.contains("Polynom root finding terminated. The entered Degree is greater than MAXDEGREE."));
}

TEST(RootFinder, NotANumberEnds) {
  // Must come back (no endless bound search), whatever it reports.
  std::vector<double> p = {1.0, 2.0, std::nan(""), 4.0, 5.0};
  RpolyResult r = runRpoly(p, 4);
  EXPECT_LE(r.degree, 4);
  p = {1.0, 2.0, 3.0, INFINITY};
  r = runRpoly(p, 3);
  EXPECT_LE(r.degree, 3);
}

TEST(RootFinder, DegreeOneHundredIsSolved) {
  // x^100 - 1: the hundredth roots of unity.
  std::vector<double> p(101, 0.0);
  p[0] = 1.0;
  p[100] = -1.0;
  const Roots r = roots(p);
  ASSERT_EQ(r.size(), 100u);
  Roots expected;
  for (int k = 0; k < 100; ++k) expected.push_back(std::polar(1.0, 2.0 * M_PI * k / 100.0));
  // Zeros found late come from a polynomial deflated about fifty times,
  // without polishing: their error is some 1e-6 here.
  expectSameRoots(expected, r, 1e-5, "x^100 - 1");
}

TEST(RootFinder, WideCoefficientRangeIsScaled) {
  // Zeros 1e-100, 1 and 1e100: coefficients from 1 to about 1e100.
  const std::vector<double> p =
      polyMult(polyMult(Polynomial{1.0, -1e-100}, Polynomial{1.0, -1.0}), Polynomial{1.0, -1e100});
  const Roots r = roots(p);
  ASSERT_EQ(r.size(), 3u);
  std::vector<double> re;
  for (const auto& z : r) {
    EXPECT_EQ(z.imag(), 0.0);
    re.push_back(z.real());
  }
  std::sort(re.begin(), re.end());
  EXPECT_NEAR(re[0] / 1e-100, 1.0, 1e-12);
  EXPECT_NEAR(re[1], 1.0, 1e-12);
  EXPECT_NEAR(re[2] / 1e100, 1.0, 1e-12);

  // The same zeros 1, 2, 3, 4 with all coefficients huge (scaled down, the
  // scale quotient underflows to 0), tiny (below the scaling threshold,
  // scaled up) and small (left as they are).
  for (double scale : {1e200, 1e-300, 1e-200}) {
    std::vector<double> q = {1.0, -10.0, 35.0, -50.0, 24.0};
    for (double& c : q) c *= scale;
    const Roots rq = roots(q);
    expectSameRoots({1.0, 2.0, 3.0, 4.0}, rq, 1e-12, "scale " + std::to_string(scale));
  }
}

TEST(RootFinder, MatchesNumpyUpToDegreeOneHundred) {
  for (const boost::json::value& c : golden::load("roots.json")) {
    const std::vector<double> p = golden::numbers(c.at("coefficients"));
    const Roots expected = golden::complexes(c.at("roots"));
    const Roots found = roots(p);
    expectSameRoots(expected, found, 1e-7, "degree " + std::to_string(p.size() - 1));
  }
}

}  // namespace
}  // namespace orvex::control
