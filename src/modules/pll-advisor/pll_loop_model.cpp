/*
 * Builds a sampled model of a phase-locked loop and measures it over frequency. buildPllLoopModel
 * multiplies delay, filter, controller and oscillator into an open loop and derives the closed
 * loop from it. The other routines work on one transfer function or on a product of factors: a
 * frequency becomes a point z on the unit circle, evalPllRational gives the value there, and the
 * crossing scans and the phase margin are built on such values. The functions share no state, but
 * a transfer function needs its sampleTime set before a frequency can be mapped to z.
 */
#include "modules/pll-advisor/pll_loop_model.hpp"

#include "modules/common/demodulator_filter.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvex::plladvisor {

namespace {

constexpr double kPi = 3.141592653589793;

// Horner's rule, highest power first.
std::complex<double> horner(const std::vector<double>& coefficients, std::size_t first, std::size_t last,
                            std::complex<double> x, bool reversed) {
  // Forward, c[first] gets the highest power, last - 1 - first; reversed, c[first] is the constant
  // term. An empty range gives 0.
  std::complex<double> value(0.0, 0.0);
  if (first >= last) return value;
  if (reversed) {
    for (std::size_t k = last; k-- > first;) value = value * x + coefficients[k];
  } else {
    for (std::size_t k = first; k < last; ++k) value = value * x + coefficients[k];
  }
  return value;
}

// The range of a list without its exact zeros at both ends.
std::pair<std::size_t, std::size_t> nonZeroRange(const std::vector<double>& coefficients) {
  // A list of zeros alone ends with first == last, the empty range that horner turns into 0 and
  // evalPllRational leaves out of its power of z.
  std::size_t first = 0;
  std::size_t last = coefficients.size();
  while (first < last && coefficients[first] == 0.0) ++first;
  while (last > first && coefficients[last - 1] == 0.0) --last;
  return {first, last};
}

}  // namespace

// Magnitudes multiply and phases add, each weighted by the factor's power, so a filter stage
// repeated n times needs one evaluation instead of an expanded polynomial. The sum may pass a full
// turn, which the cosine and sine at the end absorb.
std::complex<double> productValueAt(double frequency, const PllProduct& product) {
  double magnitude = 1.0;
  double phase = 0.0;
  for (const PllFactor& factor : product) {
    const std::complex<double> value = pllValueAt(frequency, factor.transferFn);
    magnitude *= std::pow(std::abs(value), static_cast<double>(factor.power));
    phase += static_cast<double>(factor.power) * std::atan2(value.imag(), value.real());
  }
  return magnitude * std::complex<double>(std::cos(phase), std::sin(phase));
}

namespace {

// Coarse-to-fine search for the first frequency whose magnitude is below
// `level`. A NaN magnitude never counts as below.
template <class Magnitude>
double crossingScan(double level, Magnitude magnitudeAt) {
  // For a crossing near 12345.6 Hz the first pass stops at 12350.0001; the second scans from
  // 12340.0001 in steps of 1 and stops at 12346.0001, and so on. A dip that fits between two 10 Hz
  // points of the first pass is not seen.
  double step = 10.0;
  double lo = 1e-4;
  double hi = 1e6;
  for (;;) {
    // Without a hit x stays at the upper end, so a level that is never undercut gives a result
    // slightly above 1e6 rather than an error.
    double x = hi;
    if (lo <= hi) {
      for (double f = lo; f <= hi; f += step) {
        if (magnitudeAt(f) < level) {
          x = f;
          break;
        }
      }
    }
    // The first point of the pass is already below the level, so there is nothing to narrow. In
    // the first pass this returns 1e-4.
    if (std::fabs(x - lo) < 1e-4) return lo;
    // Times 0.1 rather than divided by 10: the sixth step stays just above
    // 1e-4, so that six passes run.
    const double next = step * 0.1;
    // The point one step before x was still not below the level, so the crossing lies between
    // them. The upper end goes one fine step past x so that rounding in the summed f cannot leave
    // x out.
    lo = std::max(x - step, 1e-4);
    hi = x + next;
    step = next;
    if (!(step > 1e-4)) return x + step;
  }
}

}  // namespace

PllLoopModel buildPllLoopModel(uint64_t order, int64_t rateExponent, double p, double i, double d,
                               double demodBandwidth) {
  PllLoopModel model;
  model.rateExponent = rateExponent;
  const double scale = std::ldexp(1.0, static_cast<int>(rateExponent));
  const double fs = kBaseRate / scale;
  model.sampleRate = fs;
  const double ts = 1.0 / fs;

  // The fixed delay in samples shrinks with the rate: exponent 0 gives 25 + 2 = 27, exponent 3
  // gives ceil(3.125) + 2 = 6. With N samples the fraction is z^-N over 1, both lists padded to N
  // + 1 entries.
  const auto delaySamples = static_cast<std::size_t>(std::ceil(25.0 / scale) + 2.0);
  model.delay.num.assign(delaySamples + 1, 0.0);
  model.delay.num.back() = 1.0;
  model.delay.den.assign(delaySamples + 1, 0.0);
  model.delay.den.front() = 1.0;

  // Throws for an illegal order before anything else depends on it.
  const double tc = DemodulatorFilter(order).bandwidth3dBToTc(demodBandwidth);
  // One stage is y[n] = a y[n-1] + (1 - a) x[n]; the factor 1 - a makes its gain 1 at frequency 0.
  const double a = std::exp(-1.0 / (tc * fs));
  model.demodStage.num = {1.0 - a, 0.0};
  model.demodStage.den = {1.0, -a};

  model.demodFilter.num = {1.0};
  model.demodFilter.den = {1.0};
  for (uint64_t k = 0; k < order; ++k) {
    model.demodFilter.num = control::polyMult(model.demodFilter.num, model.demodStage.num);
    model.demodFilter.den = control::polyMult(model.demodFilter.den, model.demodStage.den);
  }

  // The gains count time in base clock periods and one controller sample lasts `scale` of them, so
  // the integral gain grows by that factor and the derivative gain shrinks by it.
  const double iScaled = i * scale;
  const double dScaled = d / scale;
  // The full case is p + I / (1 - z^-1) + D (1 - z^-1) over the common denominator 1 - z^-1. The
  // cases without i leave that denominator out, since a pole at z = 1 cancelled by a zero would
  // evaluate to 0 / 0 there.
  if (i != 0.0 && d != 0.0) {
    model.controller.num = {p + iScaled + dScaled, -(p + 2.0 * dScaled), dScaled};
    model.controller.den = {1.0, -1.0, 0.0};
  } else if (i != 0.0) {
    model.controller.num = {p + iScaled, -p};
    model.controller.den = {1.0, -1.0};
  } else if (d != 0.0) {
    model.controller.num = {p + dScaled, -dScaled};
    model.controller.den = {1.0, 0.0};
  } else {
    model.controller.num = {p};
    model.controller.den = {1.0};
  }

  // An accumulator: each sample adds 2 / fs times the frequency, and the denominator 1 - z^-1
  // keeps the sum.
  model.oscillator.num = {2.0 / fs, 0.0};
  model.oscillator.den = {1.0, -1.0};

  model.openLoop.num = control::polyMult(control::polyMult(model.oscillator.num, model.delay.num),
                                         control::polyMult(model.demodFilter.num, model.controller.num));
  model.openLoop.den = control::polyMult(control::polyMult(model.oscillator.den, model.delay.den),
                                         control::polyMult(model.demodFilter.den, model.controller.den));
  balancePolynomials(model.openLoop);

  // L / (1 + L) with L = num / den is num / (den + num). The sum goes index by index, so it relies
  // on the equal lengths that balancePolynomials leaves.
  model.closedLoop = model.openLoop;
  for (std::size_t k = 0; k < model.closedLoop.den.size(); ++k)
    model.closedLoop.den[k] += model.closedLoop.num[k];
  balancePolynomials(model.closedLoop);

  // Set last, because the products above fill only the coefficient lists. With a sampleTime of 0
  // pllValueAt would map every frequency to z = 1.
  for (PllTransferFn* fn : {&model.delay, &model.demodStage, &model.demodFilter, &model.controller,
                            &model.oscillator, &model.openLoop, &model.closedLoop}) {
    fn->sampleTime = ts;
  }
  return model;
}

void balancePolynomials(PllTransferFn& fn) {
  auto& num = fn.num;
  auto& den = fn.den;
  // A zero put in front moves that list by one power of z^-1. The factors of buildPllLoopModel
  // have num and den of equal length, so their products are not shifted here.
  if (num.size() < den.size()) num.insert(num.begin(), den.size() - num.size(), 0.0);
  if (den.size() < num.size()) den.insert(den.begin(), num.size() - den.size(), 0.0);
  // Zeros shared at the end add nothing; zeros shared at the front are a common factor z^-1 that
  // cancels. One side alone must keep its zeros, as they carry the delay.
  while (!num.empty() && num.back() == 0.0 && den.back() == 0.0) {
    num.pop_back();
    den.pop_back();
  }
  std::size_t lead = 0;
  while (lead < num.size() && num[lead] == 0.0 && den[lead] == 0.0) ++lead;
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(lead));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(lead));
}

std::complex<double> evalPllRational(const std::vector<double>& num, const std::vector<double>& den,
                                     std::complex<double> z) {
  // sum c[i] z^-i over the non-zero range [first, last) is
  // z^-first * sum c[first + j] z^-j; in z that is z^-(last - 1) times the
  // Horner value in z, in 1/z the Horner value of the reversed list.
  const auto [numFirst, numLast] = nonZeroRange(num);
  const auto [denFirst, denLast] = nonZeroRange(den);
  // Horner's rule then runs on a variable of modulus at most 1, so long lists do not build up huge
  // powers.
  const bool inside = std::hypot(z.real(), z.imag()) <= 1.0;
  std::complex<double> numValue;
  std::complex<double> denValue;
  double power = 0.0;
  if (inside) {
    numValue = horner(num, numFirst, numLast, z, false);
    denValue = horner(den, denFirst, denLast, z, false);
    // For the delay {0, 0, 1} over {1, 0, 0} the numerator gives -2 and the denominator 0, hence
    // z^-2; the other branch reaches the same -2 from the first indices.
    if (numLast > numFirst) power -= static_cast<double>(numLast - 1);
    if (denLast > denFirst) power += static_cast<double>(denLast - 1);
  } else {
    const std::complex<double> w = std::complex<double>(1.0, 0.0) / z;
    numValue = horner(num, numFirst, numLast, w, true);
    denValue = horner(den, denFirst, denLast, w, true);
    if (numLast > numFirst) power -= static_cast<double>(numFirst);
    if (denLast > denFirst) power += static_cast<double>(denFirst);
  }
  // Without the case for 0, z = 0 would give 0 times the infinite logarithm, which is NaN.
  const std::complex<double> zPower =
      power == 0.0 ? std::complex<double>(1.0, 0.0) : std::exp(power * std::log(z));
  return numValue * zPower / denValue;
}

// Frequency 0 is z = 1, where the oscillator's denominator is 0 and the loop has no finite value;
// the crossing scans therefore start above it.
std::complex<double> pllValueAt(double frequency, const PllTransferFn& fn) {
  const double angle = 2.0 * kPi * frequency * fn.sampleTime;
  return evalPllRational(fn.num, fn.den, std::complex<double>(std::cos(angle), std::sin(angle)));
}

std::vector<std::complex<double>> pllResponse(const PllTransferFn& fn,
                                              const std::vector<double>& frequencies) {
  std::vector<std::complex<double>> values;
  values.reserve(frequencies.size());
  for (const double f : frequencies) values.push_back(pllValueAt(f, fn));
  return values;
}

std::vector<double> phaseDegrees(const std::vector<std::complex<double>>& values) {
  std::vector<double> phases;
  phases.reserve(values.size());
  for (const auto& v : values) phases.push_back(std::atan2(v.imag(), v.real()) / kPi * 180.0);
  return phases;
}

// A value of 0 becomes minus infinity.
std::vector<double> magnitudeDb(const std::vector<std::complex<double>>& values) {
  std::vector<double> db;
  db.reserve(values.size());
  for (const auto& v : values) db.push_back(20.0 * std::log10(std::hypot(v.real(), v.imag())));
  return db;
}

void productResponse(const PllProduct& product, const std::vector<double>& frequencies,
                     std::vector<double>& magnitude, std::vector<double>& phase) {
  magnitude.assign(frequencies.size(), 1.0);
  phase.assign(frequencies.size(), 0.0);
  for (const PllFactor& factor : product) {
    const double power = static_cast<double>(factor.power);
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
      const std::complex<double> value = pllValueAt(frequencies[k], factor.transferFn);
      magnitude[k] *= std::pow(std::abs(value), power);
      // The phase is not wrapped: a factor at -60 degrees with power 4 adds -240 degrees.
      phase[k] += power * std::atan2(value.imag(), value.real());
    }
  }
}

double closedLoopCrossing(double level, const PllProduct& product) {
  return crossingScan(level, [&](double f) {
    const std::complex<double> loop = productValueAt(f, product);
    return std::abs(loop / (1.0 + loop));
  });
}

double singleCrossing(double level, const PllTransferFn& fn) {
  // On the unit circle the reversed lists have the modulus of the originals.
  const std::vector<double> num(fn.num.rbegin(), fn.num.rend());
  const std::vector<double> den(fn.den.rbegin(), fn.den.rend());
  return crossingScan(level, [&](double f) {
    const double angle = 2.0 * kPi * f * fn.sampleTime;
    return std::abs(evalPllRational(num, den, std::complex<double>(std::cos(angle), std::sin(angle))));
  });
}

PllMarginResult productPhaseMargin(const PllProduct& product) {
  const double fc = closedLoopCrossing(1.0, product);
  double phi = 0.0;
  for (const PllFactor& factor : product) {
    const std::complex<double> value = pllValueAt(fc, factor.transferFn);
    phi += static_cast<double>(factor.power) * std::atan2(value.imag(), value.real());
  }
  // Wraps the summed phase into 0 to 2 pi before half a turn is taken off: -120 degrees becomes
  // 240 and the margin 60. Margins thus run from -180 up to 180 degrees.
  phi -= std::floor(phi / (2.0 * kPi)) * 2.0 * kPi;
  PllMarginResult result;
  result.phaseMargins.push_back((phi - kPi) * 180.0 / kPi);
  result.frequencies.push_back(fc);
  result.valid = true;
  return result;
}

}  // namespace orvex::plladvisor
