#pragma once
// Single-input, single-output rational transfer functions in continuous time
// (Laplace variable s) or discrete time (z), with a dead time and labels, and
// the operations of the control-systems library on them: series and feedback
// connection, dead-time approximation, poles and zeros, frequency response,
// stability margins and bandwidth.
//
// Polynomials are vectors of coefficients, highest power first. Coefficients
// and sample times are compared exactly: 1e-300 is not zero.

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::control {

using Polynomial = std::vector<double>;
using ComplexPolynomial = std::vector<std::complex<double>>;

struct TransferFnProperties {
  // 0 for continuous time, else the sample period in seconds.
  double sampleTime = 0.0;
  // Seconds in continuous time, sample periods in discrete time.
  double delay = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;
};

// H(s) = num(s)/den(s) * exp(-s*delay), or H(z) = num(z)/den(z) * z^-delay
// when sampleTime is not 0. Every construction and copy brings num and den to
// equal length with the common leading zeros removed; two empty vectors are
// the zero function. The leading denominator coefficient alone may be 0 (an
// improper function).
class TransferFn {
 public:
  TransferFn() = default;
  TransferFn(Polynomial num, Polynomial den, TransferFnProperties properties);
  TransferFn(const TransferFn& other);
  TransferFn& operator=(const TransferFn& other);
  // Takes over vectors and labels without renormalising; the source is left
  // with empty vectors and labels. The target keeps its dynamic type.
  TransferFn& operator=(TransferFn&& other) noexcept;
  virtual ~TransferFn() = default;

  // True only for the factor that carries a Pade approximant of a dead time.
  virtual bool isPade() const { return false; }

  bool isDiscrete() const;

  Polynomial num;
  Polynomial den;
  TransferFnProperties properties;
};

// Brings num and den to the invariant above.
void normalize(Polynomial& num, Polynomial& den);

// --- Series and feedback algebra ---

Polynomial polyMult(const Polynomial& a, const Polynomial& b);
ComplexPolynomial polyMult(const ComplexPolynomial& a, const ComplexPolynomial& b);
// Pads the shorter polynomial with leading zeros (keeping its value).
void eqPolySize(Polynomial& a, Polynomial& b);
void eqPolySize(ComplexPolynomial& a, ComplexPolynomial& b);
// alpha*a + beta*b after eqPolySize(a, b).
Polynomial polyAdd(Polynomial& a, Polynomial& b, double alpha, double beta);
ComplexPolynomial polyAdd(ComplexPolynomial& a, ComplexPolynomial& b, double alpha, double beta);

// Series connection: the signal passes b, then a. Throws when the sample
// times differ.
TransferFn mult(const TransferFn& a, const TransferFn& b);
// Closed loop G / (1 - sign*G*H); sign -1 is negative feedback. Throws when
// the loop has infinite gain at all frequencies.
TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign = -1.0);
// t := t^n, in place; t is unchanged when a product throws.
void power(TransferFn& t, uint64_t n);

// --- Dead-time approximation ---

struct PadeCoefficients {
  Polynomial num;
  Polynomial den;
};

// The (n, n) Pade approximant of exp(-s*T), denominator monic.
PadeCoefficients padeCoefficients(unsigned n, double T);
// A function without dead time standing for t: in continuous time the dead
// time becomes a Pade factor of order n, in discrete time the exact z^-d.
TransferFn pade(const TransferFn& t, unsigned n);
// As above with the order min(ceil(delay + 3), 10) (0 for no delay).
TransferFn pade(const TransferFn& t);

// --- Poles, zeros and gain ---

struct ZeroPoleGain {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 0.0;
};

// Roots of p in the order of the root finder; empty for constants.
std::vector<std::complex<double>> roots(const Polynomial& p);
ZeroPoleGain zeroPoleGain(const TransferFn& t);

// --- Frequency response ---

struct BodeData {
  std::vector<double> magnitude;  // plain factor
  std::vector<double> phase;      // radians in [-pi, pi], not unwrapped
};

// num(p)/den(p); +inf (imaginary part 0) at a pole or for an all but zero
// denominator, 0 for an all but zero numerator. Vectors of unequal length
// are aligned at the highest power: the shorter one counts as multiplied by
// p to the difference of the lengths.
std::complex<double> evalRational(const Polynomial& num, const Polynomial& den, std::complex<double> p);
// Value of t at p, dead time included.
std::complex<double> evaluate(const TransferFn& t, std::complex<double> p);
// Real part of the value at zero frequency (s = 0 or z = 1).
double dcGain(const TransferFn& t);
// Values at the frequencies f, in hertz when hz is true, else rad/s.
std::vector<std::complex<double>> freqResp(const TransferFn& t, const std::vector<double>& f, bool hz);
BodeData bode(const TransferFn& t, const std::vector<double>& f, bool hz);
// n evenly spaced values from a to b (just a when n is 1).
std::vector<double> linspace(unsigned n, double a, double b);
// n values from 10^a to 10^b, evenly spaced on a log scale.
std::vector<double> logspace(unsigned n, double a, double b);

// --- Stability margins and bandwidth ---

// Frequencies in rad/s; gain margins as plain factors, phase margins in
// degrees in (-180, 180].
struct StabilityMargins {
  bool stable = true;
  std::vector<double> gainMargins;
  std::vector<double> phaseMargins;
  std::vector<double> gainMarginFrequencies;
  std::vector<double> phaseMarginFrequencies;
};

// Every gain and phase margin of the open loop t, from the exact crossover
// frequencies (roots of polynomials in the frequency), not from a sweep.
StabilityMargins allMargins(const TransferFn& t);
// The gain margin nearest to 1 on a log scale and the phase margin of
// smallest magnitude; +inf with a not-a-number frequency where there is none.
StabilityMargins margin(const TransferFn& t);
// Lowest frequency at which the gain is 3 dB below the gain at zero
// frequency; +inf when it never falls so far, NaN for infinite gain at zero.
double bandwidth(const TransferFn& t, bool hz);
// Gain margins at those candidate frequencies that are real and positive:
// crossings between -1 and 0 first, then those left of -1.
void gainMarginsAt(const std::vector<std::complex<double>>& w, const TransferFn& g,
                   std::vector<double>& gainMargins, std::vector<double>& gainMarginFrequencies);
// Phase margins at those candidate frequencies that are real and positive.
void phaseMarginsAt(const std::vector<std::complex<double>>& w, const TransferFn& g,
                    std::vector<double>& phaseMargins, std::vector<double>& phaseMarginFrequencies);

}  // namespace orvex::control
