/*
 * Checks transfer functions and the free functions that work on them, from normalised construction
 * through series, feedback and dead-time algebra to roots, gain and frequency response.
 * Coefficients run from the highest power down, so {1, 2} stands for s + 2. Small cases are
 * compared exactly with coefficients worked out by hand. Golden tables are mostly compared by
 * value over a list of frequencies, because two equal functions may differ by a common factor in
 * their coefficients. Inputs built with tf() carry labels, which lets a test see what an operation
 * keeps, adds up or clears.
 */
#include "oxControlSystems/TransferFn.hpp"

#include "Golden.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex::control {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const double kInf = std::numeric_limits<double>::infinity();

// All three labels are non-empty, so a test can tell an operation that clears a label from one
// that had nothing to carry. Sample time comes before delay and both are doubles, so a swapped
// call compiles.
TransferFnProperties labelled(double sampleTime = 0.0, double delay = 0.0) {
  TransferFnProperties p;
  p.sampleTime = sampleTime;
  p.delay = delay;
  p.inputName = "in";
  p.outputName = "out";
  p.name = "block";
  return p;
}

// The constructor normalises, so tf({1}, {1, 1}) holds {0, 1} over {1, 1}. This is why expected
// numerators below often start with zeros.
TransferFn tf(Polynomial num, Polynomial den, double sampleTime = 0.0, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), labelled(sampleTime, delay));
}

// Compares two functions by value (their normalisation may differ).
void expectSameValues(const std::vector<std::complex<double>>& expected,
                      const std::vector<std::complex<double>>& actual, double tolerance,
                      const std::string& what) {
  // The size check must stop the helper, since the loop indexes both vectors by the expected size.
  // It leaves this function only; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  // The tolerance is relative above magnitude 1 and absolute below it. With 1e-9, an expected 200
  // may be off by 2e-7, but an expected 0.01 by 1e-9.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance * std::max(1.0, std::abs(expected[i])))
        << what << " at " << i << ": " << actual[i] << " vs " << expected[i];
}

// --- Transfer function ---

TEST(TransferFn, ConstructionNormalises) {
  struct Case {
    Polynomial num, den, wantNum, wantDen;
  };
  // The shorter polynomial is padded with zeros at the front, and leading positions that are zero
  // in both are dropped. So {5} over {0, 1, 2} is {0, 0, 5} over {0, 1, 2} and ends as {0, 5} over
  // {1, 2}. A shared trailing zero, a common factor of s, stays, as {0, 0} over {1, 0} shows. Two
  // zero polynomials end up empty.
  const Case cases[] = {
      {{0, 0}, {0, 0}, {}, {}},
      {{1}, {1, 1}, {0, 1}, {1, 1}},
      {{1, 2, 3}, {1}, {1, 2, 3}, {0, 0, 1}},
      {{0, 1}, {0, 2}, {1}, {2}},
      {{0, 0, 0}, {0, 1, 0}, {0, 0}, {1, 0}},
      {{5}, {0, 1, 2}, {0, 5}, {1, 2}},
      // 1e-300 is not zero.
      {{1e-300, 1}, {0, 1}, {1e-300, 1}, {0, 1}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const TransferFn t(c.num, c.den, {});
    EXPECT_EQ(t.num, c.wantNum);
    EXPECT_EQ(t.den, c.wantDen);
  }
}

TEST(TransferFn, ValueSemantics) {
  const TransferFn empty;
  EXPECT_TRUE(empty.num.empty() && empty.den.empty());
  EXPECT_EQ(empty.properties.sampleTime, 0.0);
  EXPECT_EQ(empty.properties.delay, 0.0);
  EXPECT_FALSE(empty.isPade());
  const TransferFn emptyCopy(empty);
  EXPECT_TRUE(emptyCopy.num.empty() && emptyCopy.den.empty());

  // A copy is normalised again, whatever was written into the members.
  TransferFn raw = tf({1}, {1, 1}, 0.5, 2.0);
  // Writing to the members bypasses the constructor, so the leading zero shared by both
  // polynomials stays in raw until a copy is made.
  raw.num = {0, 0, 3};
  raw.den = {0, 1, 1};
  const TransferFn copy(raw);
  EXPECT_EQ(copy.num, (Polynomial{0, 3}));
  EXPECT_EQ(copy.den, (Polynomial{1, 1}));
  EXPECT_EQ(copy.properties.sampleTime, 0.5);
  EXPECT_EQ(copy.properties.delay, 2.0);
  EXPECT_EQ(copy.properties.name, "block");

  // Move assignment takes everything and empties the source.
  TransferFn source = tf({1}, {1, 2}, 0.1, 3.0);
  TransferFn target;
  target = std::move(source);
  EXPECT_EQ(target.den, (Polynomial{1, 2}));
  EXPECT_EQ(target.properties.delay, 3.0);
  EXPECT_EQ(target.properties.inputName, "in");
  // The standard leaves a moved-from std::string valid but unspecified, so the empty labels
  // checked below are a promise of TransferFn's own move assignment.
  EXPECT_TRUE(source.num.empty() && source.den.empty());
  EXPECT_TRUE(source.properties.inputName.empty() && source.properties.outputName.empty() &&
              source.properties.name.empty());
}

// --- Algebra ---

TEST(Algebra, PolynomialRoutines) {
  // (s + 1)(s - 1) = s^2 - 1. Factors of m and n coefficients give m + n - 1, but an empty factor
  // gives an empty product.
  EXPECT_EQ(polyMult(Polynomial{1, 1}, Polynomial{1, -1}), (Polynomial{1, 0, -1}));
  EXPECT_EQ(polyMult(Polynomial{2}, Polynomial{3}), (Polynomial{6}));
  EXPECT_TRUE(polyMult(Polynomial{}, Polynomial{1, 2}).empty());
  // (js + 1)(-js + 1) = s^2 + 1: the leading term is j * -j = 1, and j and -j cancel in the
  // middle.
  const ComplexPolynomial product = polyMult(ComplexPolynomial{{0, 1}, 1}, ComplexPolynomial{{0, -1}, 1});
  EXPECT_THAT(product, ElementsAre(std::complex<double>(1, 0), std::complex<double>(0, 0), 1.0));

  Polynomial a{1, 2, 3};
  Polynomial b{1};
  // Pads the shorter argument at the front, in place, so b keeps its value as a polynomial while
  // its vector grows.
  eqPolySize(a, b);
  EXPECT_EQ(b, (Polynomial{0, 0, 1}));
  Polynomial x{1, 2};
  Polynomial y{3, 4};
  // The last two arguments weight the operands: 2 * {1, 2} - 1 * {3, 4} = {-1, 0}. The resulting
  // trailing zero is kept.
  EXPECT_EQ(polyAdd(x, y, 2.0, -1.0), (Polynomial{-1, 0}));
  Polynomial e1, e2;
  EXPECT_TRUE(polyAdd(e1, e2, 1.0, 1.0).empty());
}

TEST(Algebra, SeriesProduct) {
  // 1/(s + 1) times 2/(s + 3) is 2/(s^2 + 4s + 3). Delays in series add up, 0.25 + 0.5 = 0.75, and
  // the block name is cleared.
  const TransferFn p = mult(tf({1}, {1, 1}, 0.0, 0.25), tf({2}, {1, 3}, 0.0, 0.5));
  EXPECT_EQ(p.num, (Polynomial{0, 0, 2}));
  EXPECT_EQ(p.den, (Polynomial{1, 4, 3}));
  EXPECT_EQ(p.properties.delay, 0.75);
  EXPECT_TRUE(p.properties.name.empty());
  EXPECT_FALSE(p.isPade());

  // Sample times must agree exactly.
  EXPECT_THAT(thrownBy([] { mult(tf({1}, {1}, 0.0), tf({1}, {1}, 0.001)); }),
              Threw<OXException>(0x8000, "Sampling times must agree."));
  // The second sample time is the double right after 0.001, so even the smallest possible
  // difference is refused.
  EXPECT_THAT(thrownBy([] { mult(tf({1}, {1}, 0.001), tf({1}, {1}, 0.0010000000000000002)); }),
              Threw<OXException>(0x8000, "Sampling times must agree."));
  EXPECT_EQ(mult(tf({1}, {1}, 0.001), tf({1}, {1}, 0.001)).properties.sampleTime, 0.001);

  // The signal passes b first: input label of b, output label of a.
  TransferFn a = tf({1}, {1});
  a.properties.inputName = "a-in";
  a.properties.outputName = "a-out";
  TransferFn b = tf({1}, {1});
  b.properties.inputName = "b-in";
  b.properties.outputName = "b-out";
  const TransferFn ab = mult(a, b);
  EXPECT_EQ(ab.properties.inputName, "b-in");
  EXPECT_EQ(ab.properties.outputName, "a-out");
}

TEST(Algebra, SeriesAndFeedbackMatchNumpy) {
  for (const boost::json::value& c : golden::load("algebra.json")) {
    const TransferFn g(golden::numbers(c.at("g_num")), golden::numbers(c.at("g_den")), {});
    const TransferFn h(golden::numbers(c.at("h_num")), golden::numbers(c.at("h_den")), {});
    const std::vector<double> w = golden::numbers(c.at("w"));
    const Polynomial seriesDen = golden::numbers(c.at("series_den"));
    const Polynomial product = polyMult(g.den, h.den);
    // The tolerance in the loop scales with the coefficient, so an expected zero has to come out
    // as exactly zero.
    ASSERT_EQ(product.size(), seriesDen.size());
    for (std::size_t i = 0; i < product.size(); ++i)
      EXPECT_NEAR(product[i], seriesDen[i], 1e-12 * std::fabs(seriesDen[i]));

    expectSameValues(golden::complexes(c.at("series")), freqResp(mult(g, h), w, false), 1e-12, "series");
    // Without a third argument the loop closes with negative feedback; passing 1.0 makes it
    // positive.
    expectSameValues(golden::complexes(c.at("negative_feedback")), freqResp(feedback(g, h), w, false), 1e-10,
                     "negative feedback");
    expectSameValues(golden::complexes(c.at("positive_feedback")), freqResp(feedback(g, h, 1.0), w, false),
                     1e-10, "positive feedback");
  }
}

TEST(Algebra, Feedback) {
  // 1/s with a unit return path closes to 1/(s + 1). The delays of both paths are summed into the
  // result, and the block name is cleared while the input label stays.
  const TransferFn loop = feedback(tf({1}, {1, 0}, 0.0, 0.1), tf({1}, {1}, 0.0, 0.2));
  EXPECT_EQ(loop.num, (Polynomial{0, 1}));
  EXPECT_EQ(loop.den, (Polynomial{1, 1}));
  EXPECT_DOUBLE_EQ(loop.properties.delay, 0.30000000000000004);
  EXPECT_EQ(loop.properties.inputName, "in");
  EXPECT_TRUE(loop.properties.name.empty());

  const std::string singular =
      "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops.";
  // With positive feedback the closed denominator is 1 * 1 - 1 * 1 = 0, so there is no finite gain
  // at any frequency.
  EXPECT_THAT(thrownBy([] { feedback(tf({1}, {1}), tf({1}, {1}), 1.0); }),
              Threw<OXException>(0x8000, singular));
  // Coefficients all below the double epsilon count as singular.
  EXPECT_THAT(thrownBy([] { feedback(tf({1e-17}, {1e-17}), tf({0}, {1})); }),
              Threw<OXException>(0x8000, singular));
  // An empty forward path has no error of its own; it is reported as a singular loop.
  EXPECT_THAT(thrownBy([] { feedback(TransferFn(), tf({1}, {1})); }), Threw<OXException>(0x8000, singular));

  // The return path's sample time is not compared.
  const TransferFn mixed = feedback(tf({1}, {1, 0}, 0.001), tf({1}, {1}, 0.0));
  EXPECT_EQ(mixed.properties.sampleTime, 0.001);
}

TEST(Algebra, Power) {
  TransferFn t = tf({1}, {1, 1}, 0.0, 0.5);
  // Works in place: (s + 1)^3 has the coefficients 1, 3, 3, 1, and the delay is tripled to 1.5.
  power(t, 3);
  EXPECT_EQ(t.den, (Polynomial{1, 3, 3, 1}));
  EXPECT_EQ(t.num, (Polynomial{0, 0, 0, 1}));
  EXPECT_EQ(t.properties.delay, 1.5);
  EXPECT_EQ(t.properties.inputName, "in");
  EXPECT_TRUE(t.properties.name.empty());

  TransferFn z = tf({2}, {1, 5}, 0.01, 3.0);
  // Exponent 0 yields 1 over 1 and drops the delay, yet sample time and output label survive, so
  // the result can still be combined with blocks of the same rate.
  power(z, 0);
  EXPECT_EQ(z.num, (Polynomial{1}));
  EXPECT_EQ(z.den, (Polynomial{1}));
  EXPECT_EQ(z.properties.delay, 0.0);
  EXPECT_EQ(z.properties.sampleTime, 0.01);
  EXPECT_EQ(z.properties.outputName, "out");

  TransferFn one = tf({2}, {1, 5});
  // Exponent 1 leaves the coefficients alone but still clears the name.
  power(one, 1);
  EXPECT_EQ(one.den, (Polynomial{1, 5}));
  EXPECT_TRUE(one.properties.name.empty());

  // A failing product leaves the operand as it was.
  TransferFn bad = tf({1}, {1, 1}, std::nan(""));
  // NaN is unequal even to itself, so the block's sample time cannot agree with its own copy and
  // the product throws.
  EXPECT_THROW(power(bad, 2), OXException);
  EXPECT_EQ(bad.den, (Polynomial{1, 1}));
}

// --- Dead-time approximation ---

TEST(Pade, Coefficients) {
  // Coefficients are scaled so that the denominator starts with 1. For order 1 and delay 0.5, (1 -
  // 0.25s)/(1 + 0.25s) is multiplied by 4 into (-s + 4)/(s + 4).
  const PadeCoefficients two = padeCoefficients(2, 1.0);
  EXPECT_THAT(two.num, ElementsAre(1.0, -6.0, 12.0));
  EXPECT_THAT(two.den, ElementsAre(1.0, 6.0, 12.0));
  const PadeCoefficients one = padeCoefficients(1, 0.5);
  EXPECT_THAT(one.num, ElementsAre(-1.0, 4.0));
  EXPECT_THAT(one.den, ElementsAre(1.0, 4.0));
  // A zero delay collapses to 1 over 1 whatever order is asked for, so the vectors may be shorter
  // than order + 1.
  for (unsigned n : {0u, 1u, 5u}) {
    EXPECT_THAT(padeCoefficients(n, 0.0).num, ElementsAre(1.0));
    EXPECT_THAT(padeCoefficients(n, 0.0).den, ElementsAre(1.0));
  }
  EXPECT_THAT(padeCoefficients(0, 2.0).num, ElementsAre(1.0));
}

TEST(Pade, ApproximantsMatchScipy) {
  for (const boost::json::value& c : golden::load("pade.json")) {
    const unsigned order = static_cast<unsigned>(c.at("order").to_number<int>());
    const double delay = golden::number(c.at("delay"));
    const PadeCoefficients pc = padeCoefficients(order, delay);
    ASSERT_EQ(pc.num.size(), order + 1);
    std::vector<std::complex<double>> values;
    for (double w : golden::numbers(c.at("w"))) values.push_back(evalRational(pc.num, pc.den, {0.0, w}));
    expectSameValues(golden::complexes(c.at("values")), values, 1e-6,
                     "order " + std::to_string(order) + " delay " + std::to_string(delay));
  }
}

TEST(Pade, ContinuousDelayBecomesAFactor) {
  // Without a delay the function comes back as it was, name included.
  const TransferFn noDelay = pade(tf({1}, {1, 1}));
  EXPECT_EQ(noDelay.num, (Polynomial{0, 1}));
  EXPECT_EQ(noDelay.den, (Polynomial{1, 1}));
  EXPECT_EQ(noDelay.properties.name, "block");

  const TransferFn delayed = tf({1}, {1, 1}, 0.0, 0.5);
  const TransferFn r = pade(delayed);
  // A delay of 0.5 selects order 4, whose five coefficients times the two of (s + 1) make six.
  EXPECT_EQ(r.num.size(), 6u);
  EXPECT_EQ(r.den.size(), 6u);
  EXPECT_EQ(r.properties.delay, 0.0);
  EXPECT_EQ(r.properties.inputName, "in");
  EXPECT_EQ(r.properties.outputName, "out");
  EXPECT_EQ(r.properties.name, "block");
  // isPade() stays false on this result, so it does not tell an approximated function from a plain
  // one.
  EXPECT_FALSE(r.isPade());
  // Low frequencies: the approximant is the delay.
  const std::complex<double> exact = evaluate(delayed, {0.0, 0.5});
  EXPECT_LT(std::abs(evaluate(r, {0.0, 0.5}) - exact), 1e-12);
}

TEST(Pade, AutomaticOrder) {
  // Order n gives an approximant of n + 1 coefficients times 1/(s+1).
  const struct {
    // The rows pin both ends of the automatic choice: 0.5 and 1.0 share order 4, while 6.5 and 100
    // share order 10. A negative delay gets order 0, which leaves the function without any
    // approximation.
    double delay;
    std::size_t order;
  } cases[] = {{0.5, 4}, {1.0, 4}, {1.5, 5}, {6.0, 9}, {6.5, 10}, {100.0, 10}, {-1.0, 0}};
  for (const auto& c : cases) {
    const TransferFn r = pade(tf({1}, {1, 1}, 0.0, c.delay));
    EXPECT_EQ(r.den.size(), c.order + 2) << c.delay;
  }
  // An explicit order with a negative delay approximates exp(+s|delay|).
  const TransferFn lead = pade(tf({1}, {1}, 0.0, -0.5), 1);
  // At s = 0.1j the exact factor is exp(0.05j). The phase error of order 1 is about 0.05^3 / 12,
  // roughly 1e-5, which fits the bound of 1e-4.
  EXPECT_LT(std::abs(evaluate(lead, {0.0, 0.1}) - std::exp(std::complex<double>(0.0, 0.05))), 1e-4);
}

TEST(Pade, DiscreteDelayIsAbsorbed) {
  // In discrete time the delay counts samples. Two samples multiply the denominator by z^2, which
  // appends two zeros, and the numerator is padded to the same length; nothing is approximated.
  const TransferFn r = pade(tf({0, 1}, {1, -0.5}, 0.001, 2.0));
  EXPECT_EQ(r.num, (Polynomial{0, 0, 0, 1}));
  EXPECT_EQ(r.den, (Polynomial{1, -0.5, 0, 0}));
  EXPECT_EQ(r.properties.delay, 0.0);
  EXPECT_EQ(r.properties.sampleTime, 0.001);

  // A fractional delay is cut to whole samples, 2.7 to 2, and the explicit order 3 has no
  // influence.
  EXPECT_EQ(pade(tf({0, 1}, {1, -0.5}, 0.001, 2.7), 3).den, (Polynomial{1, -0.5, 0, 0}));
  // Only a positive delay is absorbed; a negative one stays in the properties, so callers must not
  // assume that pade() leaves the delay at zero.
  for (double delay : {0.0, -1.0}) {
    const TransferFn same = pade(tf({0, 1}, {1, -0.5}, 0.001, delay));
    EXPECT_EQ(same.den, (Polynomial{1, -0.5}));
    EXPECT_EQ(same.properties.delay, delay);
  }
}

// --- Poles, zeros and gain ---

TEST(ZeroPoleGain, RootsAndGain) {
  EXPECT_TRUE(roots({5}).empty());
  EXPECT_TRUE(roots({0, 0}).empty());
  EXPECT_TRUE(roots({}).empty());
  // Leading zeros do not raise the degree: {0, 0, 1, 1} is just s + 1. Trailing zeros do count,
  // each one giving a root at the origin.
  EXPECT_THAT(roots({0, 0, 1, 1}), ElementsAre(std::complex<double>(-1, 0)));
  EXPECT_THAT(roots({1, 0, 0}), ElementsAre(0.0, 0.0));

  const ZeroPoleGain zpg = zeroPoleGain(TransferFn({0, 2, 2}, {1, 5, 6}, {}));
  EXPECT_THAT(zpg.zeros, ElementsAre(std::complex<double>(-1, 0)));
  ASSERT_EQ(zpg.poles.size(), 2u);
  // Poles are read by position, so the test also depends on the order in which they are returned.
  EXPECT_NEAR(zpg.poles[0].real(), -2.0, 1e-14);
  EXPECT_NEAR(zpg.poles[1].real(), -3.0, 1e-14);
  EXPECT_EQ(zpg.gain, 2.0);

  // A zero numerator suppresses the poles too, although the denominator s + 1 has a root at -1.
  const ZeroPoleGain zeroNumerator = zeroPoleGain(TransferFn({0, 0}, {1, 1}, {}));
  EXPECT_TRUE(zeroNumerator.zeros.empty());
  EXPECT_TRUE(zeroNumerator.poles.empty());
  EXPECT_EQ(zeroNumerator.gain, 0.0);

  const ZeroPoleGain zeroFunction = zeroPoleGain(TransferFn());
  EXPECT_TRUE(zeroFunction.zeros.empty());
  EXPECT_TRUE(zeroFunction.poles.empty());
  // A function without coefficients has gain NaN here, whereas dcGain() of the same function is 0.
  EXPECT_TRUE(std::isnan(zeroFunction.gain));

  // With zeros at the origin the gain is still the ratio of the leading
  // coefficients.
  const ZeroPoleGain origin = zeroPoleGain(TransferFn({3, 0, 0}, {1, 2, 1}, {}));
  EXPECT_EQ(origin.zeros.size(), 2u);
  EXPECT_EQ(origin.gain, 3.0);
}

// --- Frequency response ---

TEST(FrequencyResponse, PointEvaluation) {
  EXPECT_EQ(evalRational({0, 1}, {1, 1}, {0, 1}), std::complex<double>(0.5, -0.5));
  // The numerator is about 6e-17 in magnitude and is taken as zero; the plain quotient would be
  // 1e-17. The next check does the same to the denominator and gets infinity.
  EXPECT_EQ(evalRational({1e-17, 1e-17}, {1, 1}, {3, 4}), std::complex<double>(0, 0));
  EXPECT_EQ(evalRational({0, 1}, {1e-17, 0}, {3, 4}), std::complex<double>(kInf, 0));
  // A pole: +inf with imaginary part 0, in continuous time too.
  EXPECT_EQ(evaluate(tf({0, 1}, {1, 1}), {-1, 0}), std::complex<double>(kInf, 0));
  // Unequal lengths are aligned at the highest power: [1] over [1, 1] is
  // p / (p + 1).
  EXPECT_LT(std::abs(evalRational({1}, {1, 1}, {0, 1}) - std::complex<double>(0.5, 0.5)), 1e-15);

  // At s = j*pi a delay of 1 contributes exp(-j*pi) = -1, so the delayed value is the negative of
  // the rational one and their sum vanishes.
  const std::complex<double> withDelay = evaluate(tf({0, 1}, {1, 1}, 0.0, 1.0), {0, M_PI});
  const std::complex<double> rational = evalRational({0, 1}, {1, 1}, {0, M_PI});
  EXPECT_LT(std::abs(withDelay + rational), 1e-15);

  EXPECT_EQ(evaluate(tf({0, 1}, {1, -0.5}, 0.001), {0, 0}), std::complex<double>(kInf, 0));
}

TEST(FrequencyResponse, DcGain) {
  // s/(s^2 + s) is 0/0 at s = 0. The common factor has to be cancelled first, which leaves 1/(s +
  // 1) and a gain of 1.
  EXPECT_EQ(dcGain(tf({0, 1, 0}, {1, 1, 0})), 1.0);
  EXPECT_EQ(dcGain(tf({0, 1}, {1, 0})), kInf);
  // Steady state in discrete time is z = 1, hence 1/(1 - 0.5) = 2.
  EXPECT_EQ(dcGain(tf({0, 1}, {1, -0.5}, 0.001)), 2.0);
  EXPECT_EQ(dcGain(tf({0, 3}, {1, 2}, 0.0, 7.0)), 1.5);
  EXPECT_EQ(dcGain(TransferFn()), 0.0);
}

TEST(FrequencyResponse, BodeAndGrids) {
  // Magnitude is a plain ratio and phase is in radians: 1/(1 + j) gives 1/sqrt(2) and -pi/4.
  const BodeData b = bode(tf({0, 1}, {1, 1}), {1.0}, false);
  EXPECT_DOUBLE_EQ(b.magnitude[0], 0.7071067811865476);
  EXPECT_DOUBLE_EQ(b.phase[0], -M_PI / 4);
  const auto hz = freqResp(tf({0, 1}, {1, 1}), {1.0}, true);
  EXPECT_EQ(hz[0], evaluate(tf({0, 1}, {1, 1}), {0, 6.283185307179586}));
  EXPECT_TRUE(freqResp(tf({0, 1}, {1, 1}), {}, false).empty());

  // The count comes first, then start and end. For logspace() the limits are exponents of ten, and
  // a single point sits at the start, not the end.
  EXPECT_THAT(linspace(3, 0, 1), ElementsAre(0.0, 0.5, 1.0));
  EXPECT_THAT(logspace(3, 0, 2), ElementsAre(1.0, 10.0, 100.0));
  EXPECT_TRUE(linspace(0, 0, 1).empty());
  EXPECT_TRUE(logspace(0, 0, 1).empty());
  EXPECT_THAT(linspace(1, 2, 5), ElementsAre(2.0));
  EXPECT_THAT(logspace(1, 2, 5), ElementsAre(100.0));
  EXPECT_THAT(linspace(2, 2, 5), ElementsAre(2.0, 5.0));
}

TEST(FrequencyResponse, MatchesScipy) {
  for (const boost::json::value& c : golden::load("frequency.json")) {
    const TransferFn t(golden::numbers(c.at("num")), golden::numbers(c.at("den")),
                       labelled(golden::number(c.at("sample_time")), golden::number(c.at("delay"))));
    const std::vector<double> w = golden::numbers(c.at("w"));
    expectSameValues(golden::complexes(c.at("values")), freqResp(t, w, false), 1e-9, "freqResp");
    // The same in hertz.
    std::vector<double> f;
    for (double wi : w) f.push_back(wi / 6.283185307179586);
    expectSameValues(golden::complexes(c.at("values")), freqResp(t, f, true), 1e-9, "freqResp in Hz");
    // Only some cases carry reference data for the magnitude and phase checks.
    if (!c.as_object().contains("magnitude_no_delay")) continue;
    TransferFn plain = t;
    // The references were made without dead time, so the delay is removed from a copy while t
    // keeps it.
    plain.properties.delay = 0.0;
    const BodeData b = bode(plain, w, false);
    const std::vector<double> magnitude = golden::numbers(c.at("magnitude_no_delay"));
    const std::vector<double> phase = golden::numbers(c.at("phase_no_delay"));
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(b.magnitude[i] / magnitude[i], 1.0, 1e-9);
      // scipy unwraps the phase; ours stays in [-pi, pi].
      EXPECT_LE(std::fabs(b.phase[i]), M_PI);
      // The remainder removes whole turns before comparing: 3.0 against 3.0 - 2*pi, about -3.283,
      // counts as equal.
      EXPECT_NEAR(std::remainder(b.phase[i] - phase[i], 2.0 * M_PI), 0.0, 1e-9);
    }
  }
}

}  // namespace
}  // namespace orvex::control
