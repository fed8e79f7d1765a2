/*
 * Models the precompensation stages in both directions and computes the settings they can realise.
 * Forward, each simulate function rewrites the signal in place, and forwardChain runs the enabled
 * ones in turn. Backward, each filter function returns a numerator and denominator that
 * backwardChain hands to applyLinearFilter. quantizeCoefficient sits under the exponential code of
 * both directions and under realiseHighpassTimeConstant, so a change to it moves simulated waves
 * and stored settings together. Nothing keeps state between calls; the only shared object is the
 * constant latency table.
 */
#include "modules/precompensation-advisor/precomp_filters.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::precomp {

namespace {

constexpr double kMantissaMin = -131072.0;
constexpr double kMantissaMax = 131071.0;
// Equals 16, the same product of block length and state count that simulateExponential uses. The 2
// is written out here, so a change of kExponentialStateCount has to be repeated in this line.
constexpr double kReverseStateGain = 2.0 * kBlockLength;  // k of the reverse exponential
constexpr double kHighpassMinTimeConstant = 2.083e-10;
constexpr double kHighpassMaxTimeConstantTimesRate = 2.6844e8;
constexpr double kMaxBounceSamples = 248.0;
constexpr double kFirLimit = 4.0;
constexpr double kFirScale = 32768.0;  // 2^15

// Half away from zero as the realised settings round: the largest double
// below one half, with the sign of the value, then truncation.
double roundHalfAway(double value) { return std::trunc(value + std::copysign(0.49999999999999994, value)); }

double valueOrZero(double value) { return std::isnan(value) ? 0.0 : value; }

}  // namespace

double quantizeCoefficient(double value) {
  if (std::isnan(value)) return value;
  int shift = 17;
  if (value != 0.0) {
    // Small values get a larger shift to keep mantissa bits. For 0.01, -log2 is 6.64, f is 6 and e
    // is 1, so the shift is 21; the mantissa 20971.52 rounds to 20972 and the result is about
    // 0.01000023. Magnitudes above 1 make f negative, and the clamp keeps the shift at 17.
    const double f = std::floor(-std::log2(std::fabs(value)));
    const double e = std::clamp(std::trunc(f / 4.0), 0.0, 3.0);
    shift = 17 + 4 * static_cast<int>(e);
  }
  const double scale = std::ldexp(1.0, shift);
  // The range is asymmetric: -1 is exact, while +1 saturates to 131071/131072.
  const double mantissa = std::clamp(std::round(value * scale), kMantissaMin, kMantissaMax);
  return mantissa / scale;
}

std::pair<double, double> exponentialCoefficients(double timeConstant, double amplitude, double fs) {
  const double k = kReverseStateGain;
  const double tau = timeConstant < 1e-32 ? 1e-32 : timeConstant;
  double a = amplitude;
  if (std::isnan(a)) {
    a = 0.0;
  } else if (a <= -0.999999) {
    // Keeps p positive, so the divisions by p below stay finite.
    a = -0.999999;
  }
  const double p = a + 1.0;
  const double g = 1.0 - std::exp(-1.0 / (tau * fs * p));
  const double gc = g > 0.999999 ? 0.999999 : g;
  const double g2 = k * gc > 1.0 ? 1.0 / k : gc;
  // The gain is quantised as a negative number because -1 is representable and +1 is not. The
  // limit at -1 caps c0 at exactly 1/16, and g2 above applies the same cap before f is computed.
  double v = -k * gc;
  if (v < -1.0) v = -1.0;
  const double f = a > 0.0 ? a / (p - g2) : a / ((1.0 - g2) * p);
  double c0 = quantizeCoefficient(v) / -k;
  // A |v| below 2^-30 quantises to zero. With c0 at 0 the logarithm in realiseExponential would be
  // 0 and its time constant not finite.
  if (c0 == 0.0) c0 = 1.0 / k;
  return {c0, quantizeCoefficient(f)};
}

FilterCoefficients exponentialFilter(double timeConstant, double amplitude, double fs) {
  const auto [c0, c1] = exponentialCoefficients(timeConstant, amplitude, fs);
  // The forward stage is x + c1 * (lowpass(x) - x), with a one-pole low-pass of gain c0. Its
  // transfer function is the second list over the first; the pair is returned swapped to give the
  // inverse. Both lists sum to c0, so a constant level passes with gain 1.
  return {{1.0, c0 - 1.0}, {1.0 - c1 + c0 * c1, -(1.0 - c1) * (1.0 - c0)}};
}

FilterCoefficients highpassFilter(double timeConstant, double fs) {
  // Inverts 1 + (1/v) * (1 + z^-1) / (1 - z^-1), the per-sample form of the running sum in
  // simulateHighpass. That model adds whole blocks at once, so the two cancel only approximately.
  const double v = 2.0 * timeConstant * fs;
  return {{1.0, -1.0}, {(1.0 + v) / v, (1.0 - v) / v}};
}

uint64_t bounceSamples(double delay, double fs) {
  const double samples = std::round(delay * fs);
  // The negated comparison also catches NaN, which must not reach the integer cast.
  if (!(samples >= 0.0) || !std::isfinite(samples)) return 0;
  return static_cast<uint64_t>(samples);
}

FilterCoefficients bounceFilter(double delay, double amplitude, double fs) {
  const uint64_t d = bounceSamples(delay, fs);
  // With no delay the echo falls on the sample itself. In the list below, entries 0 and d would be
  // the same element and the amplitude would overwrite the 1.
  if (d == 0) return {{1.0}, {1.0 + amplitude}};
  std::vector<double> denominator(d + 1, 0.0);
  denominator[0] = 1.0;
  denominator[d] = amplitude;
  return {{1.0}, std::move(denominator)};
}

FilterCoefficients firFilter(const std::vector<double>& coefficients) {
  std::vector<double> taps;
  const std::size_t direct = std::min<std::size_t>(coefficients.size(), kBlockLength);
  // A full list of 40 coefficients gives 8 + 2 * 32 = 72 taps.
  taps.reserve(direct + 2 * (coefficients.size() - direct));
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    taps.push_back(coefficients[i]);
    if (i >= direct) taps.push_back(coefficients[i]);
  }
  return {{1.0}, std::move(taps)};
}

void simulateExponential(std::vector<double>& signal, double timeConstant, double amplitude, double fs) {
  constexpr std::size_t n8 = kBlockLength;
  constexpr std::size_t states = kExponentialStateCount;
  const double k = static_cast<double>(n8 * states);
  const double p = amplitude + 1.0;
  const double g = 1.0 - std::exp(-1.0 / (fs * timeConstant * p));
  const double f =
      (amplitude < 0.0 || std::isnan(amplitude)) ? amplitude / ((1.0 - g) * p) : amplitude / (p - g);
  const double q1 = quantizeCoefficient(k * g);
  const double q2 = quantizeCoefficient(f);
  const std::size_t n = signal.size();

  // Block means of the input before any change; the last block averages
  // only the samples it has.
  std::vector<double> means((n + n8 - 1) / n8, 0.0);
  // The means are taken up front because the loop below overwrites the signal, while the states
  // must follow the input.
  for (std::size_t b = 0; b < means.size(); ++b) {
    const std::size_t end = std::min(b * n8 + n8, n);
    double sum = 0.0;
    for (std::size_t j = b * n8; j < end; ++j) sum += signal[j];
    means[b] = sum / static_cast<double>(end - b * n8);
  }
  double state[states] = {0.0, 0.0};
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t b = j / n8;
    double& s = state[b % states];
    // Even and odd blocks use separate states, each updated once every second block from the mean
    // of the two preceding blocks. For a step of ones the states used are 0 in block 0, 0.5 * q1
    // in block 1 and q1 in block 2.
    if (j % n8 == 0) {
      const double previous = b >= 1 ? means[b - 1] : 0.0;
      const double beforeThat = b >= 2 ? means[b - 2] : 0.0;
      const double m = (previous + beforeThat) / static_cast<double>(states);
      s += (m - s) * q1;
    }
    signal[j] += (s - signal[j]) * q2;
  }
}

void simulateHighpass(std::vector<double>& signal, double timeConstant, double fs) {
  const double k1 = 1.0 / (2.0 * timeConstant * fs);
  const std::size_t n = signal.size();
  double accumulator = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    // The whole current block enters the running sum at its first sample;
    // samples j and later are still the input here.
    if (j % kBlockLength == 0) {
      const std::size_t end = std::min<std::size_t>(j + kBlockLength, n);
      for (std::size_t i = j; i < end; ++i) accumulator += signal[i];
    }
    // For a step of ones the sum is 8 throughout the first block, giving 1 + 15 * k1, and 16 in
    // the second, giving 1 + 31 * k1.
    signal[j] += (2.0 * accumulator - signal[j]) * k1;
  }
}

void simulateBounce(std::vector<double>& signal, double delay, double amplitude, double fs) {
  const uint64_t d = bounceSamples(delay, fs);
  // The echo would start past the end of the signal; an empty signal also leaves here.
  if (d >= signal.size()) return;
  if (d == 0) {
    for (double& v : signal) v += amplitude * v;
    return;
  }
  // Backwards, so that every sample reads an input not yet changed.
  for (std::size_t n = signal.size(); n-- > d;) signal[n] += amplitude * signal[n - d];
}

void applyLinearFilter(std::vector<double> a, std::vector<double> b, std::vector<double>& x) {
  if (!a.empty() && a[0] != 1.0 && a[0] != 0.0) {
    const double lead = a[0];
    for (double& v : b) v /= lead;
    for (double& v : a) v /= lead;
  }
  const std::size_t n = x.size();
  const std::size_t nb = b.size();
  const std::size_t na = a.size();
  if (nb == 0) {
    std::fill(x.begin(), x.end(), 0.0);
    return;
  }
  // y is written over x; the inputs still needed are the last nb - 1.
  std::vector<double> input(x);
  for (std::size_t i = 0; i < n; ++i) {
    double acc = 0.0;
    const std::size_t kb = std::min(nb - 1, i);
    for (std::size_t k = 0; k <= kb; ++k) acc += b[k] * input[i - k];
    if (na > 1) {
      // x[i - k] already holds outputs, which makes this the feedback part. Starting at k = 1
      // leaves a[0] unread, hence the normalisation above.
      const std::size_t ka = std::min(na - 1, i);
      for (std::size_t k = 1; k <= ka; ++k) acc -= a[k] * x[i - k];
    }
    x[i] = acc;
  }
}

std::vector<double> forwardChain(std::vector<double> signal, const FilterSettings& s) {
  const double fs = s.samplingFrequency;
  if (s.highpassEnabled) simulateHighpass(signal, s.highpassTimeConstant, fs);
  if (s.bounceEnabled) simulateBounce(signal, s.bounceDelay, s.bounceAmplitude, fs);
  for (const ExponentialStage& e : s.exponentials) {
    if (e.enabled) simulateExponential(signal, e.timeConstant, e.amplitude, fs);
  }
  if (s.firEnabled) {
    // firFilter returns the taps as denominator. Passing the numerator [1] first makes them
    // feed-forward taps here, whereas backwardChain passes the denominator first and so inverts
    // them.
    FilterCoefficients fir = firFilter(s.firCoefficients);
    // The taps act as an ordinary FIR here.
    applyLinearFilter(std::move(fir.numerator), std::move(fir.denominator), signal);
  }
  return signal;
}

std::vector<double> backwardChain(std::vector<double> signal, const FilterSettings& s) {
  const double fs = s.samplingFrequency;
  const auto apply = [&signal](FilterCoefficients pair) {
    applyLinearFilter(std::move(pair.denominator), std::move(pair.numerator), signal);
  };
  // The order differs from forwardChain, but these are linear filters starting from zero, so it
  // affects only rounding.
  for (const ExponentialStage& e : s.exponentials) {
    if (e.enabled) apply(exponentialFilter(e.timeConstant, e.amplitude, fs));
  }
  if (s.highpassEnabled) apply(highpassFilter(s.highpassTimeConstant, fs));
  if (s.bounceEnabled) apply(bounceFilter(s.bounceDelay, s.bounceAmplitude, fs));
  if (s.firEnabled) apply(firFilter(s.firCoefficients));
  return signal;
}

const std::vector<std::pair<std::string, int32_t>>& latencyTable() {
  // Never destroyed: the library's threads may still read it as the process
  // exits.
  static const std::vector<std::pair<std::string, int32_t>>& table =
      *new const std::vector<std::pair<std::string, int32_t>>{
          {"base", 72}, {"exponential", 88}, {"highpass", 96}, {"bounce", 32}, {"FIR", 136}};
  return table;
}

int64_t latencySamples(const FilterSettings& s) {
  const auto& table = latencyTable();
  const auto of = [&table](const char* name) {
    // Names are matched by spelling; a renamed table entry would silently count as 0.
    for (const auto& [key, samples] : table) {
      if (key == name) return int64_t{samples};
    }
    return int64_t{0};
  };
  int64_t total = 0;
  for (const ExponentialStage& e : s.exponentials) {
    if (e.enabled) total += of("exponential");
  }
  if (s.highpassEnabled) total += of("highpass");
  if (s.bounceEnabled) total += of("bounce");
  if (s.firEnabled) total += of("FIR");
  // Two exponentials and the FIR give 2 * 88 + 136 + 72 = 384 samples; with every stage off the
  // result is 0.
  if (total != 0) total += of("base");
  return total;
}

RealisedExponential realiseExponential(double timeConstant, double amplitude, double fs) {
  const auto [c0, c1] = exponentialCoefficients(timeConstant, amplitude, fs);
  // Solves the formulas of exponentialCoefficients for the amplitude, one divisor per sign of c1.
  // With c0 = 1/16 and c1 = 0.5, a is 0.5 * 0.9375 / 0.5 = 0.9375, and 0.9375 / (1.9375 - 0.0625)
  // returns 0.5. The time constant needs this realised a, so it comes second.
  const double d = (c1 < 0.0 || std::isnan(c1)) ? c0 * c1 + 1.0 - c1 : 1.0 - c1;
  const double a = c1 * (1.0 - c0) / d;
  const double tau = -1.0 / (std::log(1.0 - c0) * fs * (a + 1.0));
  return {tau, a};
}

double realiseHighpassTimeConstant(double timeConstant, double fs) {
  double tau = valueOrZero(timeConstant);
  if (tau < kHighpassMinTimeConstant) tau = kHighpassMinTimeConstant;
  // At this limit the quotient below is 1 / 5.3688e8, just under 2^-29, which still rounds to
  // mantissa 1. A much longer time constant would quantise to 0 and make the final division
  // infinite.
  if (tau > kHighpassMaxTimeConstantTimesRate / fs) tau = kHighpassMaxTimeConstantTimesRate / fs;
  const double q = quantizeCoefficient(1.0 / (fs * 2.0 * tau));
  return 1.0 / (q * 2.0 * fs);
}

double realiseBounceDelay(double delay, double fs) {
  // At 2.4e9 a delay of 5.1e-9 is 12.24 samples, which becomes 12 and returns as 5e-9.
  double samples = roundHalfAway(valueOrZero(delay) * fs);
  if (samples > kMaxBounceSamples) samples = kMaxBounceSamples;
  const double realised = samples / fs;
  // A rate of 0 leaves no whole sample to stand on.
  return std::isfinite(realised) ? realised : 0.0;
}

std::vector<double> realiseFirCoefficients(std::vector<double> coefficients) {
  // Shorter lists are padded with zeros and longer ones cut.
  coefficients.resize(kFirCoefficientCount, 0.0);
  for (double& w : coefficients) {
    if (std::isnan(w)) {
      w = 0.0;
    } else if (w > kFirLimit) {
      w = kFirLimit;
    } else if (w < -kFirLimit) {
      w = -kFirLimit;
    } else {
      // For example, 0.1 becomes 3277 / 32768, about 0.100006.
      w = roundHalfAway(w * kFirScale) / kFirScale;
    }
  }
  return coefficients;
}

}  // namespace orvex::precomp
