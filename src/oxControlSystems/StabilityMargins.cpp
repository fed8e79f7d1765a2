// Stability margins and bandwidth of transfer functions. The crossover
// frequencies are the real roots of polynomials in the frequency, so the
// result does not depend on any frequency grid.
#include "oxControlSystems/TransferFn.hpp"

#include "utils/numeric/numeric.hpp"

#include <cmath>
#include <limits>

namespace orvex::control {

namespace {

// Square root of the double epsilon: how far from the real axis a candidate
// frequency, and from the unit circle a discrete root, may lie.
constexpr double kRootTolerance = 1.4901161193847656e-8;
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;
// 10^(-3/20): 3 dB below the gain at zero frequency.
constexpr double kMinus3dB = 0.7079457843841379;

ComplexPolynomial conjugated(const ComplexPolynomial& p) {
  ComplexPolynomial c(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) c[i] = std::conj(p[i]);
  return c;
}

Polynomial realParts(const ComplexPolynomial& p) {
  Polynomial r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) r[i] = p[i].real();
  return r;
}

Polynomial imagParts(const ComplexPolynomial& p) {
  Polynomial r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) r[i] = p[i].imag();
  return r;
}

bool isRealFrequency(std::complex<double> w) {
  return std::fabs(w.imag()) < kRootTolerance && w.real() > 0.0;
}

std::complex<double> pointAt(const TransferFn& g, double w) {
  if (!g.isDiscrete()) return {0.0, w};
  const double angle = w * g.properties.sampleTime;
  return {std::cos(angle), std::sin(angle)};
}

// Roots of p on the unit circle, as frequencies w = log(z) / (i*T).
std::vector<std::complex<double>> unitCircleFrequencies(const Polynomial& p, double sampleTime) {
  std::vector<std::complex<double>> frequencies;
  for (const std::complex<double>& z : roots(p)) {
    const double modulus = std::abs(z);
    if (std::fabs(modulus - 1.0) < kRootTolerance)
      frequencies.emplace_back(std::atan2(z.imag(), z.real()) / sampleTime, -std::log(modulus) / sampleTime);
  }
  return frequencies;
}

void continuousMargins(const TransferFn& g, StabilityMargins& m) {
  // With s = i*w the coefficient of s^k becomes one of w^k times i^k.
  const std::size_t length = g.num.size();
  ComplexPolynomial a(length);
  ComplexPolynomial b(length);
  for (std::size_t j = 0; j < length; ++j) {
    const double k = static_cast<double>(length - 1 - j);
    const std::complex<double> ik = std::exp(k * std::complex<double>(0.0, kHalfPi));
    a[j] = g.num[j] * ik;
    b[j] = g.den[j] * ik;
  }
  // H(iw) is real where Im(num * conj(den)) vanishes.
  const Polynomial phaseCrossings = imagParts(polyMult(a, conjugated(b)));
  gainMarginsAt(roots(phaseCrossings), g, m.gainMargins, m.gainMarginFrequencies);
  // |H(iw)| = 1 where |num|^2 - |den|^2 vanishes.
  ComplexPolynomial numSquared = polyMult(a, conjugated(a));
  ComplexPolynomial denSquared = polyMult(b, conjugated(b));
  const Polynomial gainCrossings = realParts(polyAdd(numSquared, denSquared, 1.0, -1.0));
  phaseMarginsAt(roots(gainCrossings), g, m.phaseMargins, m.phaseMarginFrequencies);
}

void discreteMargins(const TransferFn& t, const TransferFn& g, StabilityMargins& m) {
  const double sampleTime = g.properties.sampleTime;
  // On the unit circle g(1/z) is the conjugate of g(z); gc is g(1/z) with
  // numerator and denominator multiplied by the same power of z.
  const TransferFn r(g.num, g.den, t.properties);
  const Polynomial reversedNum(r.num.rbegin(), r.num.rend());
  const Polynomial reversedDen(r.den.rbegin(), r.den.rend());
  Polynomial shiftNum(r.den.size(), 0.0);
  Polynomial shiftDen(r.num.size(), 0.0);
  if (!shiftNum.empty()) shiftNum[0] = 1.0;
  if (!shiftDen.empty()) shiftDen[0] = 1.0;
  const TransferFn gc(polyMult(reversedNum, shiftNum), polyMult(reversedDen, shiftDen), r.properties);

  Polynomial crossA = polyMult(g.num, gc.den);
  Polynomial crossB = polyMult(gc.num, g.den);
  const std::vector<std::complex<double>> phaseCrossings =
      unitCircleFrequencies(polyAdd(crossA, crossB, 1.0, -1.0), sampleTime);
  if (!phaseCrossings.empty()) gainMarginsAt(phaseCrossings, g, m.gainMargins, m.gainMarginFrequencies);

  Polynomial numSquared = polyMult(g.num, gc.num);
  Polynomial denSquared = polyMult(g.den, gc.den);
  const std::vector<std::complex<double>> gainCrossings =
      unitCircleFrequencies(polyAdd(numSquared, denSquared, 1.0, -1.0), sampleTime);
  if (!gainCrossings.empty()) phaseMarginsAt(gainCrossings, g, m.phaseMargins, m.phaseMarginFrequencies);
}

}  // namespace

void gainMarginsAt(const std::vector<std::complex<double>>& w, const TransferFn& g,
                   std::vector<double>& gainMargins, std::vector<double>& gainMarginFrequencies) {
  // Crossings of the negative real axis between -1 and 0 come first.
  std::vector<double> inner;
  std::vector<double> innerFrequencies;
  std::vector<double> outer;
  std::vector<double> outerFrequencies;
  for (const std::complex<double>& candidate : w) {
    if (!isRealFrequency(candidate)) continue;
    const double f = candidate.real();
    const std::complex<double> h = evaluate(g, pointAt(g, f));
    const double gm = 1.0 / std::hypot(h.real(), h.imag());
    if (h.real() >= -1.0 && h.real() < 0.0) {
      inner.push_back(gm);
      innerFrequencies.push_back(f);
    } else if (h.real() < -1.0) {
      outer.push_back(gm);
      outerFrequencies.push_back(f);
    }
  }
  inner.insert(inner.end(), outer.begin(), outer.end());
  innerFrequencies.insert(innerFrequencies.end(), outerFrequencies.begin(), outerFrequencies.end());
  gainMargins = std::move(inner);
  gainMarginFrequencies = std::move(innerFrequencies);
}

void phaseMarginsAt(const std::vector<std::complex<double>>& w, const TransferFn& g,
                    std::vector<double>& phaseMargins, std::vector<double>& phaseMarginFrequencies) {
  for (const std::complex<double>& candidate : w) {
    if (!isRealFrequency(candidate)) continue;
    const double f = candidate.real();
    const std::complex<double> h = evaluate(g, pointAt(g, f));
    double pm = std::atan2(h.imag(), h.real()) / kPi * 180.0 + 180.0;
    if (std::fabs(pm) > 180.0) pm -= 360.0;
    phaseMargins.push_back(pm);
    phaseMarginFrequencies.push_back(f);
  }
}

StabilityMargins allMargins(const TransferFn& t) {
  const TransferFn g = pade(t);
  StabilityMargins m;
  if (g.isDiscrete())
    discreteMargins(t, g, m);
  else
    continuousMargins(g, m);
  m.stable = true;
  for (double pm : m.phaseMargins)
    if (pm < 0.0) m.stable = false;
  return m;
}

StabilityMargins margin(const TransferFn& t) {
  const StabilityMargins all = allMargins(t);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  StabilityMargins m;
  m.stable = all.stable;
  if (all.gainMargins.empty()) {
    m.gainMargins = {inf};
    m.gainMarginFrequencies = {nan};
  } else {
    // The margin nearest to 1 on a log scale: the one that matters first.
    std::size_t best = 0;
    double bestDistance = inf;
    bool anyPositive = false;
    for (std::size_t i = 0; i < all.gainMargins.size(); ++i) {
      if (!(all.gainMargins[i] > 0.0)) continue;
      const double distance = std::fabs(std::log(all.gainMargins[i]) / kLn2);
      if (!anyPositive || distance < bestDistance) {
        best = i;
        bestDistance = distance;
        anyPositive = true;
      }
    }
    m.gainMargins = {all.gainMargins[best]};
    m.gainMarginFrequencies = {all.gainMarginFrequencies[best]};
  }
  if (all.phaseMargins.empty()) {
    m.phaseMargins = {inf};
    m.phaseMarginFrequencies = {nan};
  } else {
    std::size_t best = 0;
    for (std::size_t i = 1; i < all.phaseMargins.size(); ++i)
      if (std::fabs(all.phaseMargins[i]) < std::fabs(all.phaseMargins[best])) best = i;
    m.phaseMargins = {all.phaseMargins[best]};
    m.phaseMarginFrequencies = {all.phaseMarginFrequencies[best]};
  }
  return m;
}

double bandwidth(const TransferFn& t, bool hz) {
  const double d = dcGain(t);
  const double inf = std::numeric_limits<double>::infinity();
  if (d == inf) return std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(d) < kEpsilon) return inf;
  // Scaled so that its gain crosses 1 where t's crosses the threshold.
  const double threshold = std::fabs(d) * kMinus3dB;
  Polynomial num = t.num;
  for (double& c : num) c /= threshold;
  const TransferFn u(std::move(num), t.den, t.properties);
  const std::vector<double> crossings = allMargins(u).phaseMarginFrequencies;
  if (crossings.empty()) return inf;
  double lowest = crossings[0];
  for (double w : crossings)
    if (w < lowest) lowest = w;
  return hz ? lowest / kTwoPi : lowest;
}

}  // namespace orvex::control
