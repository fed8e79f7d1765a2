/*
 * Checks the loop model in the order in which results are built from it: unit conversions, the
 * transfer functions of each part, the polynomial helpers, then the response of a product and the
 * crossings and margins found on it. A product is a list of transfer functions with powers,
 * evaluated factor by factor; the last test compares that form and the expanded closed loop with
 * the reference cases.
 */
#include "modules/pll-advisor/pll_loop_model.hpp"

#include "fixtures.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace orvex::plladvisor {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(PllLoopUnits, ClientGainsAndLoopGainsConvertBothWays) {
  EXPECT_EQ(kpFromP(1.0), -180.0);
  EXPECT_EQ(pFromKp(-180.0), 1.0);
  EXPECT_DOUBLE_EQ(kiFromI(1.0), -1.28e-5);
  EXPECT_DOUBLE_EQ(kdFromD(1.0), -2.53125e9);
  // The factors have no exact binary form in general, so a round trip may differ in the last bits.
  for (const double v : {0.37, -12.5, 4.0e3}) {
    EXPECT_DOUBLE_EQ(pFromKp(kpFromP(v)), v);
    EXPECT_DOUBLE_EQ(iFromKi(kiFromI(v)), v);
    EXPECT_DOUBLE_EQ(dFromKd(kdFromD(v)), v);
  }
}

TEST(PllLoopModel, RateDelayAndControllerForms) {
  // The delay in samples shrinks as the rate falls, but not in proportion: 27 samples at the full
  // rate, 15 at half of it, and 3 from exponent 5 on.
  const std::pair<int64_t, std::size_t> delays[] = {{0, 27}, {1, 15}, {2, 9}, {3, 6},
                                                    {4, 4},  {5, 3},  {6, 3}, {7, 3}};
  for (const auto& [n, samples] : delays) {
    const PllLoopModel model = buildPllLoopModel(1, n, 1.0, 0.0, 0.0, 1000.0);
    EXPECT_DOUBLE_EQ(model.sampleRate, kBaseRate / std::ldexp(1.0, int(n))) << n;
    // A delay of N samples is z^-N: N zeros and a closing 1 in the numerator, over a denominator
    // that starts with 1.
    ASSERT_EQ(model.delay.num.size(), samples + 1) << n;
    EXPECT_EQ(model.delay.num.back(), 1.0);
    EXPECT_EQ(model.delay.den.front(), 1.0);
    EXPECT_DOUBLE_EQ(model.closedLoop.sampleTime, 1.0 / model.sampleRate);
  }
  // The forms follow from P + I' / (1 - z^-1) + D' (1 - z^-1) over a common denominator. With P =
  // 3, I' = 2 and D' = 2 the numerator is 3 + 2 + 2, -(3 + 4), 2, that is 7, -7, 2. Gains that are
  // zero drop their terms and shorten the lists.
  struct Form {
    double i, d;
    std::vector<double> num, den;
  };
  // n = 2: I' = 4 I, D' = D / 4.
  const Form forms[] = {{0.0, 0.0, {3.0}, {1.0}},
                        {0.5, 0.0, {3.0 + 2.0, -3.0}, {1.0, -1.0}},
                        {0.0, 8.0, {3.0 + 2.0, -2.0}, {1.0, 0.0}},
                        {0.5, 8.0, {3.0 + 2.0 + 2.0, -(3.0 + 4.0), 2.0}, {1.0, -1.0, 0.0}}};
  for (const Form& form : forms) {
    const PllLoopModel model = buildPllLoopModel(2, 2, 3.0, form.i, form.d, 1000.0);
    // Exact comparison works because all these values are small numbers that binary represents
    // without rounding.
    EXPECT_EQ(model.controller.num, form.num) << form.i << " " << form.d;
    EXPECT_EQ(model.controller.den, form.den) << form.i << " " << form.d;
  }
  // Order 0 leaves the filter out; each order multiplies one stage in.
  EXPECT_EQ(buildPllLoopModel(0, 0, 1.0, 0.0, 0.0, 1000.0).demodFilter.num, std::vector<double>{1.0});
  // Five stages of one pole each multiply to degree 5, which has six coefficients.
  EXPECT_EQ(buildPllLoopModel(5, 0, 1.0, 0.0, 0.0, 1000.0).demodFilter.den.size(), 6u);
}

TEST(PllLoopModel, IllegalOrdersThrowTheFilterError) {
  // uint64_t(-1) is the largest unsigned value, which is what a signed order of -1 turns into on
  // conversion; it has to be refused like 9.
  for (const uint64_t order : {uint64_t(9), uint64_t(-1)}) {
    EXPECT_EQ(testing::thrownBy([&] { buildPllLoopModel(order, 0, 1.0, 0.0, 0.0, 1000.0); }).what,
              "Illegal order for demodulator.")
        << order;
  }
}

// The shorter list is padded in front, then zeros that both lists share at either end are dropped.
// For {2, 0} over {1, 0, 0} the numerator becomes {0, 2, 0}, and the common last zero goes,
// leaving {0, 2} over {1, 0}. A zero in only one of the lists stays, as it carries a power of z.
// If everything is zero, both lists end up empty.
TEST(PllBalancePolynomials, PadsAndDropsCommonZerosAtBothEnds) {
  struct Case {
    std::vector<double> num, den, wantNum, wantDen;
  };
  const Case cases[] = {{{2, 0}, {1, 0, 0}, {0, 2}, {1, 0}},
                        {{0, 1, 0}, {1, 0}, {1}, {1}},
                        {{0, 0, 3, 0}, {0, 1, 2, 0}, {0, 3}, {1, 2}},
                        {{0, 0}, {0, 0}, {}, {}}};
  for (const Case& c : cases) {
    PllTransferFn fn{c.num, c.den, 1.0};
    balancePolynomials(fn);
    EXPECT_EQ(fn.num, c.wantNum);
    EXPECT_EQ(fn.den, c.wantDen);
    balancePolynomials(fn);
    EXPECT_EQ(fn.num, c.wantNum) << "a second call changes nothing";
    EXPECT_EQ(fn.den, c.wantDen);
  }
}

// sum c[i] z^-i, directly.
std::complex<double> direct(const std::vector<double>& c, std::complex<double> z) {
  // Index 0 is the constant term, so a ratio of two such sums matches a ratio in falling powers of
  // z only for lists of equal length, as in the cases below. z must not be 0.
  std::complex<double> sum = 0.0;
  for (std::size_t i = 0; i < c.size(); ++i) sum += c[i] * std::pow(z, -double(i));
  return sum;
}

TEST(PllEvalRational, ExactZerosAtBothEndsInsideOnAndOutsideTheUnitCircle) {
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> lists = {
      {{0, 0, 2, -1, 0}, {1, 0.5, 0, 0, 0}},  // zeros in front of num, behind den
      {{0, 1, 0, 0, 0}, {0, 0, 0, 1, -0.3}},  // a power of z left over either way
      {{3, 1, 0.25}, {1, -0.9, 0.2}},         // no zeros
      {{0, 0, 0}, {1, 2, 3}}};                // the zero polynomial
  const std::complex<double> points[] = {
      {0.3, -0.4}, std::polar(1.0, 0.7), std::polar(1.0, -2.9), {1.5, 2.0}, {-40.0, 3.0}};
  for (const auto& [num, den] : lists) {
    for (const auto z : points) {
      const std::complex<double> want = direct(num, z) / direct(den, z);
      const std::complex<double> got = evalPllRational(num, den, z);
      // The 1 in the tolerance keeps it above zero for the zero polynomial, whose expected value
      // is 0.
      EXPECT_NEAR(got.real(), want.real(), 1e-12 * (1 + std::abs(want))) << z;
      EXPECT_NEAR(got.imag(), want.imag(), 1e-12 * (1 + std::abs(want))) << z;
    }
  }
}

TEST(PllProductResponse, EmptyProductIsOneAndPowersMultiplyPhase) {
  // Filled with a wrong value and a wrong size, to show that both outputs are resized and
  // overwritten.
  std::vector<double> magnitude{7.0}, phase{7.0};
  productResponse({}, {1.0, 10.0, 1e5}, magnitude, phase);
  EXPECT_EQ(magnitude, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(phase, (std::vector<double>{0.0, 0.0, 0.0}));

  // A one-sample delay squared: phase -2 w T unwrapped by the power, |.| 1.
  const PllTransferFn delay{{0.0, 1.0}, {1.0, 0.0}, 1.0 / 1000.0};
  // Magnitudes are raised to the power and phases multiplied by it. The delay gives magnitude 1
  // and twice -0.628 rad, about -1.257 rad at 100 Hz; the constant gives 0.5^3 = 0.125 and no
  // phase.
  productResponse({{delay, 2}, {PllTransferFn{{0.5}, {1.0}, 1e-3}, 3}}, {100.0}, magnitude, phase);
  EXPECT_NEAR(magnitude[0], 0.125, 1e-15);
  EXPECT_NEAR(phase[0], -2 * 2 * kPi * 100.0 / 1000.0, 1e-12);
}

TEST(PllCrossings, BelowTheLevelAtTheStartGivesTheStart) {
  // With an open loop of 1e-6 the closed loop is about 1e-6 too, under the level at the very first
  // frequency, so the scan returns its start, 1e-4.
  const PllProduct tiny = {{PllTransferFn{{1e-6}, {1.0}, 1e-6}, 1}};
  EXPECT_EQ(closedLoopCrossing(kMinus3dBLevel, tiny), 1e-4);
  EXPECT_EQ(singleCrossing(kMinus3dBLevel, PllTransferFn{{0.1}, {1.0}, 1e-6}), 1e-4);
  // Never below: every pass ends at its upper bound, each a step beyond
  // the one before.
  const double never = singleCrossing(kMinus3dBLevel, PllTransferFn{{1.0}, {1.0}, 1e-6});
  EXPECT_NEAR(never, 1e6 + 1.11111, 1e-4);
}

TEST(PllCrossings, PhaseMarginWrapsTheSummedPhase) {
  // Constant loops cross |T| = 1 at once; the margin is the wrapped phase
  // minus 180 degrees.
  struct Case {
    // Worked through: 0.5 has phase 0, so the margin is -180. -0.4 has phase 180 and margin 0;
    // squared, 360 wraps to 0 and gives -180 again; cubed, 540 wraps to 180 and gives 0.
    double gain;
    uint64_t power;
    double margin;
  };
  const Case cases[] = {{0.5, 1, -180.0}, {-0.4, 1, 0.0}, {-0.4, 2, -180.0}, {-0.4, 3, 0.0}};
  for (const Case& c : cases) {
    const PllMarginResult result = productPhaseMargin({{PllTransferFn{{c.gain}, {1.0}, 1e-6}, c.power}});
    // Asserted together with the size before element 0 is read, since a result without a crossing
    // has nothing to index.
    ASSERT_TRUE(result.valid);
    ASSERT_EQ(result.phaseMargins.size(), 1u);
    EXPECT_NEAR(result.phaseMargins[0], c.margin, 1e-9) << c.gain << "^" << c.power;
    EXPECT_EQ(result.frequencies[0], 1e-4);
  }
}

// Keeps the loop as separate factors, with one filter stage raised to the order, so that no
// high-order polynomial has to be expanded. Order 0 gives the stage a power of 0, a factor of 1.
PllProduct loopProduct(const PllLoopModel& model, uint64_t order) {
  return {{model.oscillator, 1}, {model.delay, 1}, {model.demodStage, order}, {model.controller, 1}};
}

TEST(PllLoopModel, ClosedLoopBandwidthAndMarginMatchNumpy) {
  const auto cases = fixtures::loops();
  // A shortened data file would otherwise let the loop below pass with few cases or none.
  ASSERT_GE(cases.size(), 30u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PllLoopModel model = c.model();
    const PllProduct product = loopProduct(model, c.order);
    for (std::size_t k = 0; k < c.frequencies.size(); ++k) {
      const std::complex<double> want(c.closedReal[k], c.closedImag[k]);
      const std::complex<double> open = productValueAt(c.frequencies[k], product);
      // Closes the loop with unity feedback, T = L / (1 + L). The absolute 1e-12 matters where the
      // expected value is nearly 0.
      EXPECT_LE(std::abs(open / (1.0 + open) - want), 1e-9 * std::abs(want) + 1e-12) << c.frequencies[k];
    }
    // The expanded lists hold the same loop; they keep their digits only
    // with few filter poles near z = 1.
    if (c.order <= 2) {
      const auto values = pllResponse(model.closedLoop, c.frequencies);
      for (std::size_t k = 0; k < values.size(); ++k) {
        const std::complex<double> want(c.closedReal[k], c.closedImag[k]);
        // Even at low orders the expanded form gets a tolerance 10000 times wider than the
        // factored one.
        EXPECT_LE(std::abs(values[k] - want), 1e-5 * std::abs(want)) << c.frequencies[k];
      }
    }
    // The scan stops within about 1e-4 Hz above the crossing.
    const double bandwidth = closedLoopCrossing(kMinus3dBLevel, product);
    EXPECT_NEAR(bandwidth, c.bandwidth, 3e-4);
    const PllMarginResult margin = productPhaseMargin(product);
    EXPECT_NEAR(margin.frequencies[0], c.marginFrequency, 3e-4);
    EXPECT_NEAR(margin.phaseMargins[0], c.phaseMargin, 1e-3);
  }
}

}  // namespace
}  // namespace orvex::plladvisor
