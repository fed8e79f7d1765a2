/*
 * Does the arithmetic of rational transfer functions on plain coefficient vectors. The
 * constructors and the copy assignment pass through normalize, so the functions here work on num
 * and den of equal length unless a caller has edited the public members. mult and feedback combine
 * raw polynomials and leave the tidying to the constructor; power and the continuous branch of
 * pade build on mult. Frequency data runs from bode through freqResp and evaluate to evalRational,
 * where an infinite value marks a pole. Nothing but constants is kept between calls.
 */
#include "oxControlSystems/TransferFn.hpp"

#include "oxControlSystems/RootFinder.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvex::control {

namespace {

// An absolute bound, not one relative to the other coefficients; negligible compares each
// magnitude with it.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kTwoPi = 6.283185307179586;

// The factor that carries a Pade approximant of a dead time. Products with
// it keep the labels of the other factor.
class TransferFnPade : public TransferFn {
 public:
  using TransferFn::TransferFn;
  // mult asks this through a base reference, so the factor has to reach it with this type; a copy
  // into a plain TransferFn loses the mark.
  bool isPade() const override { return true; }
};

template <class T>
std::vector<T> multiply(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty() || b.empty()) return {};
  const std::size_t la = a.size();
  const std::size_t lb = b.size();
  std::vector<T> product(la + lb - 1, T{});
  for (std::size_t k = 0; k < product.size(); ++k) {
    // The lower bound keeps k - i inside b, and the test before it keeps the unsigned subtraction
    // from wrapping. With la = 2, lb = 3 and k = 3 both bounds are 1, so only a[1] * b[2] is
    // added.
    const std::size_t first = k + 1 > lb ? k - (lb - 1) : 0;
    const std::size_t last = std::min(k, la - 1);
    for (std::size_t i = first; i <= last; ++i) product[k] += a[i] * b[k - i];
  }
  return product;
}

template <class T>
void equalizeSize(std::vector<T>& a, std::vector<T>& b) {
  // The highest power comes first, so zeros must go in at the front: {1, 2} beside a vector of
  // length 3 becomes {0, 1, 2}, still s + 2. Zeros at the back would multiply it by s.
  if (a.size() < b.size()) a.insert(a.begin(), b.size() - a.size(), T{});
  if (b.size() < a.size()) b.insert(b.begin(), a.size() - b.size(), T{});
  if (a.size() != b.size()) OX_THROW(OXException("After equalization, vectors are not same size."));
}

template <class T>
std::vector<T> addScaled(std::vector<T>& a, std::vector<T>& b, double alpha, double beta) {
  // The padding is done in the caller's own vectors, so the shorter argument stays longer after
  // the call.
  equalizeSize(a, b);
  std::vector<T> sum(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) sum[i] = alpha * a[i] + beta * b[i];
  return sum;
}

// An empty polynomial is negligible too, as all_of holds for an empty range. That is how
// evalRational gives 0 for the zero function.
bool negligible(const Polynomial& p) {
  return std::all_of(p.begin(), p.end(), [](double c) { return std::fabs(c) < kEpsilon; });
}

// A polynomial of zeros alone ends up empty, which roots answers with no roots and horner with 0.
void dropLeadingZeros(Polynomial& p) {
  const auto first = std::find_if(p.begin(), p.end(), [](double c) { return !doubleEquals(c, 0.0); });
  p.erase(p.begin(), first);
}

// Multiplies by x and adds the next coefficient, so no powers are formed: {1, 2, 3} at x = 2 runs
// through 1, 4 and 11.
std::complex<double> horner(const Polynomial& p, std::complex<double> x) {
  if (p.empty()) return 0.0;
  std::complex<double> value = p[0];
  for (std::size_t i = 1; i < p.size(); ++i) {
    value *= x;
    value.real(value.real() + p[i]);
  }
  return value;
}

// The zero imaginary part matters to bode, which then reports an infinite magnitude with phase 0
// rather than a NaN.
const std::complex<double> kPoleValue(std::numeric_limits<double>::infinity(), 0.0);

}  // namespace

// --- TransferFn ---

void normalize(Polynomial& num, Polynomial& den) {
  equalizeSize(num, den);
  if (num.empty()) return;
  // A position is dropped only when both vectors hold zero there, which keeps the difference of
  // the degrees: num {0, 0, 1} with den {0, 2, 3} becomes {0, 1} with {2, 3}.
  std::size_t k = 0;
  while (k < num.size() && doubleEquals(num[k], 0.0) && doubleEquals(den[k], 0.0)) ++k;
  if (k == num.size()) {
    num.clear();
    den.clear();
    return;
  }
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(k));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(k));
}

TransferFn::TransferFn(Polynomial numerator, Polynomial denominator, TransferFnProperties props)
    : num(std::move(numerator)), den(std::move(denominator)), properties(std::move(props)) {
  normalize(num, den);
}

// Normalises again because num and den are public and may have changed since other was built. With
// no move constructor declared, construction from a temporary can end up here as well.
TransferFn::TransferFn(const TransferFn& other)
    : num(other.num), den(other.den), properties(other.properties) {
  normalize(num, den);
}

TransferFn& TransferFn::operator=(const TransferFn& other) {
  if (this != &other) {
    num = other.num;
    den = other.den;
    properties = other.properties;
    normalize(num, den);
  }
  return *this;
}

TransferFn& TransferFn::operator=(TransferFn&& other) noexcept {
  if (this != &other) {
    num = std::move(other.num);
    den = std::move(other.den);
    properties = std::move(other.properties);
    // A moved-from string is valid but its content is unspecified, so the source is emptied
    // explicitly. Its sampleTime and delay keep their values.
    other.num.clear();
    other.den.clear();
    other.properties.inputName.clear();
    other.properties.outputName.clear();
    other.properties.name.clear();
  }
  return *this;
}

bool TransferFn::isDiscrete() const { return !doubleEquals(properties.sampleTime, 0.0); }

// --- Series and feedback algebra ---

Polynomial polyMult(const Polynomial& a, const Polynomial& b) { return multiply(a, b); }
ComplexPolynomial polyMult(const ComplexPolynomial& a, const ComplexPolynomial& b) { return multiply(a, b); }
void eqPolySize(Polynomial& a, Polynomial& b) { equalizeSize(a, b); }
void eqPolySize(ComplexPolynomial& a, ComplexPolynomial& b) { equalizeSize(a, b); }
Polynomial polyAdd(Polynomial& a, Polynomial& b, double alpha, double beta) {
  return addScaled(a, b, alpha, beta);
}
ComplexPolynomial polyAdd(ComplexPolynomial& a, ComplexPolynomial& b, double alpha, double beta) {
  return addScaled(a, b, alpha, beta);
}

TransferFn mult(const TransferFn& a, const TransferFn& b) {
  if (!doubleEquals(a.properties.sampleTime, b.properties.sampleTime))
    OX_THROW(OXException("Sampling times must agree."));
  TransferFnProperties props;
  props.sampleTime = a.properties.sampleTime;
  // Exponentials multiply by adding their exponents, so dead times of 0.1 and 0.2 give 0.3. The
  // name is left empty, as neither factor's name fits the product.
  props.delay = a.properties.delay + b.properties.delay;
  // A Pade factor stands for the dead time of the other factor, whose labels
  // the product keeps; otherwise the signal enters at b and leaves at a.
  const bool padeA = a.isPade();
  const bool padeB = b.isPade();
  const TransferFn& inputSide = padeB && !padeA ? a : b;
  const TransferFn& outputSide = padeA && !padeB ? b : a;
  props.inputName = inputSide.properties.inputName;
  props.outputName = outputSide.properties.outputName;
  return TransferFn(polyMult(a.num, b.num), polyMult(a.den, b.den), std::move(props));
}

TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign) {
  // Multiplying G / (1 - sign*G*H) through by both denominators leaves g.num * h.den over g.den *
  // h.den - sign * g.num * h.num. For G = 1/(s+1), H = 1 and sign -1 that is 1/(s+2).
  Polynomial num = polyMult(g.num, h.den);
  Polynomial open = polyMult(g.den, h.den);
  Polynomial loop = polyMult(g.num, h.num);
  Polynomial den = polyAdd(open, loop, 1.0, -sign);
  // Catches loops that cancel completely, such as G = H = 1 with sign +1, where the denominator is
  // 1 - 1 = 0.
  if (negligible(den))
    OX_THROW(OXException(
        "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops."));
  TransferFnProperties props;
  props.sampleTime = g.properties.sampleTime;
  props.delay = g.properties.delay + h.properties.delay;
  props.inputName = g.properties.inputName;
  props.outputName = g.properties.outputName;
  return TransferFn(std::move(num), std::move(den), std::move(props));
}

void power(TransferFn& t, uint64_t n) {
  if (n == 1) {
    // A product from mult has no name, so the first power drops it too and all exponents behave
    // alike.
    t.properties.name.clear();
    return;
  }
  if (n == 0) {
    TransferFnProperties props;
    props.sampleTime = t.properties.sampleTime;
    props.inputName = t.properties.inputName;
    props.outputName = t.properties.outputName;
    t = TransferFn({1.0}, {1.0}, std::move(props));
    return;
  }
  // The work is done on copies and t is assigned last, which is what leaves it intact if mult
  // throws. The n - 1 products also add up the dead time n times.
  const TransferFn base(t);
  TransferFn result(base);
  for (uint64_t i = 1; i < n; ++i) result = mult(result, base);
  t = std::move(result);
}

// --- Dead-time approximation ---

PadeCoefficients padeCoefficients(unsigned n, double T) {
  if (doubleEquals(T, 0.0)) return {{1.0}, {1.0}};
  // Filled from the constant term at index n upwards in power, each coefficient derived from the
  // one before; num differs from den only in the alternating sign. For n = 1 and T = 1, f is 0.5,
  // giving {-0.5, 1} over {0.5, 1}, and the division by lead turns this into (2 - s)/(2 + s).
  PadeCoefficients pc{Polynomial(n + 1, 0.0), Polynomial(n + 1, 0.0)};
  pc.num[n] = 1.0;
  pc.den[n] = 1.0;
  for (unsigned k = 1; k <= n; ++k) {
    const unsigned j = n - k + 1;
    const double f = ((j * T) / (2.0 * n - k + 1)) / k;
    pc.num[j - 1] = -f * pc.num[j];
    pc.den[j - 1] = f * pc.den[j];
  }
  const double lead = pc.den[0];
  for (double& c : pc.num) c /= lead;
  for (double& c : pc.den) c /= lead;
  return pc;
}

TransferFn pade(const TransferFn& t, unsigned n) {
  if (t.isDiscrete()) {
    if (!(t.properties.delay > 0.0)) return t;
    const auto d = static_cast<std::size_t>(truncateToInt64(t.properties.delay));
    // Zeros in front leave the numerator's value alone, while zeros behind multiply the
    // denominator by z^d; both grow by d and stay equally long. For d = 2, {0, 1} over {1, -0.5}
    // becomes {0, 0, 0, 1} over {1, -0.5, 0, 0}.
    Polynomial num(d, 0.0);
    num.insert(num.end(), t.num.begin(), t.num.end());
    Polynomial den = t.den;
    den.insert(den.end(), d, 0.0);
    TransferFnProperties props = t.properties;
    props.delay = 0.0;
    return TransferFn(std::move(num), std::move(den), std::move(props));
  }
  PadeCoefficients pc = padeCoefficients(n, t.properties.delay);
  TransferFnProperties padeProps;
  padeProps.sampleTime = t.properties.sampleTime;
  padeProps.inputName = "pade";
  padeProps.outputName = "pade";
  padeProps.name = "pade";
  const TransferFnPade factor(std::move(pc.num), std::move(pc.den), std::move(padeProps));
  TransferFn r = mult(t, factor);
  r.properties.sampleTime = t.properties.sampleTime;
  // mult carried over t's dead time, which the factor now represents; keeping it would count it
  // twice.
  r.properties.delay = 0.0;
  r.properties.inputName = t.properties.inputName;
  r.properties.outputName = t.properties.outputName;
  r.properties.name = t.properties.name;
  return r;
}

TransferFn pade(const TransferFn& t) {
  unsigned n = 0;
  if (t.properties.delay > 0.0)
    n = static_cast<unsigned>(std::min(std::ceil(t.properties.delay + 3.0), 10.0));
  return pade(t, n);
}

// --- Poles, zeros and gain ---

std::vector<std::complex<double>> roots(const Polynomial& p) {
  Polynomial work = p;
  dropLeadingZeros(work);
  if (work.empty()) return {};
  // Anything beyond the root finder's reach is passed on as an out-of-range
  // degree, which it refuses with its own record.
  const std::size_t size = std::min<std::size_t>(work.size() - 1, static_cast<std::size_t>(MAXDEGREE) + 1);
  int32_t degree = static_cast<int32_t>(size);
  if (degree < 1) return {};
  std::vector<double> re(static_cast<std::size_t>(degree), 0.0);
  std::vector<double> im(static_cast<std::size_t>(degree), 0.0);
  rpoly(work.data(), degree, re.data(), im.data());
  std::vector<std::complex<double>> result;
  for (int32_t i = 0; i < degree; ++i)
    result.emplace_back(re[static_cast<std::size_t>(i)], im[static_cast<std::size_t>(i)]);
  return result;
}

ZeroPoleGain zeroPoleGain(const TransferFn& t) {
  ZeroPoleGain zpg;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double k = nan;
  if (!t.num.empty()) {
    zpg.zeros = roots(t.num);
    // Stepping back by the number of roots finds the leading nonzero coefficient: {0, 2, 4} has
    // one root, so index 3 - 1 - 1 = 1 yields 2. With zeros alone there are no roots and the last
    // 0 is taken.
    k = t.num.at(t.num.size() - zpg.zeros.size() - 1);
  }
  if (doubleEquals(k, 0.0)) {
    zpg.gain = 0.0;
    return zpg;
  }
  double d = nan;
  if (!t.den.empty()) {
    zpg.poles = roots(t.den);
    d = t.den.at(t.den.size() - zpg.poles.size() - 1);
  }
  zpg.gain = k / d;
  return zpg;
}

// --- Frequency response ---

std::complex<double> evalRational(const Polynomial& num, const Polynomial& den, std::complex<double> p) {
  // The numerator is tested first, so 0/0 yields 0 and not a pole.
  if (negligible(num)) return 0.0;
  if (negligible(den)) return kPoleValue;
  Polynomial n = num;
  Polynomial d = den;
  dropLeadingZeros(n);
  dropLeadingZeros(d);
  const std::complex<double> nv = horner(n, p);
  const std::complex<double> dv = horner(d, p);
  if (dv.real() == 0.0 && dv.imag() == 0.0) return kPoleValue;
  if (num.size() == den.size()) return nv / dv;
  // Uses the lengths as passed in, before zeros were dropped. For {1} over {1, 1} at p = 2 the
  // difference is 1, and the result is 2 * 1 / 3.
  const double difference = static_cast<double>(den.size()) - static_cast<double>(num.size());
  return (std::exp(difference * std::log(p)) * nv) / dv;
}

std::complex<double> evaluate(const TransferFn& t, std::complex<double> p) {
  const double delay = t.properties.delay;
  if (t.isDiscrete()) {
    if (p.real() == 0.0 && p.imag() == 0.0) return kPoleValue;
    const std::complex<double> value = evalRational(t.num, t.den, p);
    // A factor of exactly 1 is left out, so that a pole stays +inf + 0i.
    if (doubleEquals(delay, 0.0)) return value;
    return value * std::exp(-delay * std::log(p));
  }
  const std::complex<double> value = evalRational(t.num, t.den, p);
  if (doubleEquals(delay, 0.0)) return value;
  // Writes exp(-delay*p) as magnitude and angle. On the imaginary axis the magnitude is 1, so only
  // the phase turns: delay 0.5 at p = i*pi gives the factor -i.
  const double magnitude = std::exp(-delay * p.real());
  const double angle = delay * p.imag();
  return value * std::complex<double>(magnitude * std::cos(angle), -magnitude * std::sin(angle));
}

double dcGain(const TransferFn& t) {
  Polynomial num = t.num;
  Polynomial den = t.den;
  const auto trailingZeros = [](const Polynomial& p) {
    std::size_t count = 0;
    while (count < p.size() && doubleEquals(p[p.size() - 1 - count], 0.0)) ++count;
    return count;
  };
  // Cancels a common factor p^m, so that s/(s(s+1)) has the gain 1.
  const std::size_t m = std::min(trailingZeros(num), trailingZeros(den));
  // The constant term is last, so cutting m entries off the end divides by p^m.
  num.resize(num.size() - m);
  den.resize(den.size() - m);
  const std::complex<double> point(t.isDiscrete() ? 1.0 : 0.0, 0.0);
  return evalRational(num, den, point).real();
}

namespace {

std::complex<double> frequencyPoint(const TransferFn& t, double w) {
  if (!t.isDiscrete()) return {0.0, w};
  // The unit circle stands in for the imaginary axis: with sampleTime 0.1 and w = 10*pi the angle
  // is pi and the point is z = -1.
  const double angle = w * t.properties.sampleTime;
  return {std::cos(angle), std::sin(angle)};
}

}  // namespace

std::vector<std::complex<double>> freqResp(const TransferFn& t, const std::vector<double>& f, bool hz) {
  std::vector<std::complex<double>> values;
  values.reserve(f.size());
  for (double fi : f) values.push_back(evaluate(t, frequencyPoint(t, hz ? fi * kTwoPi : fi)));
  return values;
}

BodeData bode(const TransferFn& t, const std::vector<double>& f, bool hz) {
  BodeData data;
  data.magnitude.reserve(f.size());
  data.phase.reserve(f.size());
  for (const std::complex<double>& v : freqResp(t, f, hz)) {
    data.magnitude.push_back(std::hypot(v.real(), v.imag()));
    data.phase.push_back(std::atan2(v.imag(), v.real()));
  }
  return data;
}

std::vector<double> linspace(unsigned n, double a, double b) {
  if (n == 0) return {};
  if (n == 1) return {a};
  // The early returns keep n - 1 from wrapping at 0 and from dividing by zero at 1. A b below a
  // gives a falling sequence.
  const double step = (b - a) / (n - 1);
  std::vector<double> values(n);
  for (unsigned i = 0; i < n; ++i) values[i] = i * step + a;
  return values;
}

// Here a and b are exponents: n = 3 from 0 to 2 gives 1, 10, 100.
std::vector<double> logspace(unsigned n, double a, double b) {
  std::vector<double> values = linspace(n, a, b);
  for (double& v : values) v = std::pow(10.0, v);
  return values;
}

}  // namespace orvex::control
