// Sawtooth, triangle, pulses, windows and chirp of the waveform generator.

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"

#include <cmath>
#include <cstdint>

namespace orvex::awg {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double fourPi = 12.566370614359172;
constexpr double expMinusHalf = 0.6065306597126334;

// A position counts as inside when its whole part, taken as an unsigned
// 32-bit index (so negative whole parts are huge), does not pass the length.
bool positionOutside(double position, uint32_t length) {
  double whole = std::trunc(position);
  // Written as a negated range so that NaN counts as outside too; the bounds keep the conversion
  // to int64_t below defined.
  if (!(whole > -9.2e18 && whole < 9.2e18)) {
    return true;
  }
  // With length 100, the positions 100.9 and -0.5 count as inside (whole parts 100 and 0), 101
  // does not, and -1 becomes 4294967295 and is outside.
  return static_cast<uint32_t>(static_cast<int64_t>(whole)) > length;
}

}  // namespace

// One period of y samples rises from 0 to the amplitude over h, falls to minus the amplitude over
// d, and rises back to 0 over another h; rise is the share of the period spent rising. For 100
// samples, 1 period and rise 0.5, h is 25 and d is 50, so x = 25 gives the amplitude, 50 gives 0
// and 75 gives minus the amplitude.
Signal WaveformGenerator::makeTriangleWave(uint32_t length, double amplitude, double periods, double rise,
                                           double phase) {
  Signal signal(static_cast<std::size_t>(length));
  if (length == 0) {
    return signal;
  }
  // Without periods the whole waveform holds its value at the phase offset;
  // any finite period gives that value.
  const bool still = periods == 0.0;
  const double y = still ? 1.0 : length / periods;
  const double h = (rise * y) * 0.5;
  const double d = (1.0 - rise) * y;
  const double s = h + d;
  // Turns the phase from radians into samples: pi with a period of 100 samples is an offset of 50.
  const double o = (phase / twoPi) * y;
  const double a2 = amplitude + amplitude;
  for (uint32_t i = 0; i < length; ++i) {
    double x = std::fmod((still ? 0.0 : static_cast<double>(i)) + o, y);
    // A negative offset would leave the period and push samples beyond the
    // amplitude; wrap into [0, y).
    if (x < 0.0) {
      x += y;
    }
    double value;
    // With rise 1.0, d is 0 and s equals h, so the middle branch and its division by d are not
    // reached; the wave jumps from near the amplitude to minus the amplitude at h.
    if (h > x) {
      value = (x / h) * amplitude;
    } else if (s > x) {
      value = (1.0 - (x - h) / d) * a2 - amplitude;
    } else {
      value = (((x - h) - d) / h) * amplitude - amplitude;
    }
    signal.append(0, value);
  }
  return signal;
}

Signal WaveformGenerator::periodic(const Arguments& arguments, const char* function, double rise) {
  const Periodic read = readPeriodic(arguments, function);
  return makeTriangleWave(read.length, read.amplitude, read.periods, rise, read.phase);
}

Signal WaveformGenerator::sawtooth(const Arguments& arguments) {
  return periodic(arguments, "sawtooth", 1.0);
}

Signal WaveformGenerator::triangle(const Arguments& arguments) {
  return periodic(arguments, "triangle", 0.5);
}

// Common body of gauss and drag. The three-argument form leaves out the amplitude, so position and
// sigma move one place forward and their names in messages follow.
Signal WaveformGenerator::pulse(const Arguments& arguments, const char* function, bool derivative) {
  const bool full = arguments.size() == 4;
  checkArgumentCount(arguments, full || arguments.size() == 3, function, 3);
  uint32_t length = readLength(arguments[0], "1 (length)", function);
  double amplitude = full ? readAmplitude(arguments[1], "2 (amplitude)", function) : 1.0;
  const char* positionText = full ? "3 (position)" : "2 (position)";
  double position = readDouble(arguments[full ? 2 : 1], positionText, function);
  const char* sigmaText = full ? "4 (sigma)" : "3 (sigma)";
  double sigma = readDouble(arguments[full ? 3 : 2], sigmaText, function);
  // A centre outside the waveform only warns: whatever part of the pulse reaches into the length
  // is still made.
  if (positionOutside(position, length)) {
    warn(formatMessageCS(92, positionText, function));
  }
  // Both formulas divide by sigma or its square. A negative sigma passes: gauss uses only the
  // square, while the result of drag changes its sign.
  if (sigma == 0.0) {
    OX_THROW(WaveformGeneratorException(formatMessageCS(95, sigmaText, function)));
  }
  Signal signal(static_cast<std::size_t>(length));
  if (derivative) {
    // The derivative peaks at a distance of sigma from the centre with the value exp(-0.5) /
    // sigma, and dividing by that makes the lobes reach the amplitude: at u = sigma the product is
    // exp(-0.5) * amplitude / exp(-0.5).
    const double k = expMinusHalf / sigma;
    const double b = amplitude / k;
    const double q = sigma * sigma;
    for (uint32_t i = 0; i < length; ++i) {
      double u = position - i;
      signal.append(0, std::exp((-u * u) / (q + q)) * ((u / q) * b));
    }
  } else {
    const double twoSigmaSquared = sigma * sigma + sigma * sigma;
    for (uint32_t i = 0; i < length; ++i) {
      double u = i - position;
      signal.append(0, std::exp((-u * u) / twoSigmaSquared) * amplitude);
    }
  }
  return signal;
}

Signal WaveformGenerator::gauss(const Arguments& arguments) { return pulse(arguments, "gauss", false); }

Signal WaveformGenerator::drag(const Arguments& arguments) { return pulse(arguments, "drag", true); }

// The windows divide by N - 1; a one-sample window is its centre value, the
// amplitude, instead of 0 / 0.
Signal WaveformGenerator::blackman(const Arguments& arguments) {
  const bool full = arguments.size() == 3;
  checkArgumentCount(arguments, full || arguments.size() == 2, "blackman", 2);
  uint32_t length = readLength(arguments[0], "1 (length)", "blackman");
  double amplitude = full ? readAmplitude(arguments[1], "2 (amplitude)", "blackman") : 1.0;
  double alpha = readDouble(arguments[full ? 2 : 1], full ? "3 (alpha)" : "2 (alpha)", "blackman");
  Signal signal(static_cast<std::size_t>(length));
  if (length == 1) {
    signal.append(0, amplitude);
    return signal;
  }
  // The three terms cancel at both ends and add up to 1 in the middle whatever alpha is: with
  // alpha 0.16, 0.42 - 0.5 + 0.08 gives 0 and 0.42 + 0.5 + 0.08 gives 1.
  const double a0 = (1.0 - alpha) * 0.5;
  const double d = length - 1.0;
  for (uint32_t i = 0; i < length; ++i) {
    double c2 = std::cos((i * twoPi) / d);
    double c4 = std::cos((i * fourPi) / d);
    signal.append(0, ((a0 - 0.5 * c2) + (alpha * 0.5) * c4) * amplitude);
  }
  return signal;
}

std::pair<uint32_t, double> WaveformGenerator::readWindow(const Arguments& arguments,
                                                          const char* function) const {
  const bool full = arguments.size() == 2;
  checkArgumentCount(arguments, full || arguments.size() == 1, function, 1);
  uint32_t length = readLength(arguments[0], "1 (length)", function);
  double amplitude = full ? readAmplitude(arguments[1], "2 (amplitude)", function) : 1.0;
  return {length, amplitude};
}

Signal WaveformGenerator::hamming(const Arguments& arguments) {
  const auto [length, amplitude] = readWindow(arguments, "hamming");
  Signal signal(static_cast<std::size_t>(length));
  if (length == 1) {
    signal.append(0, amplitude);
    return signal;
  }
  const double d = length - 1.0;
  for (uint32_t i = 0; i < length; ++i) {
    // Gives 0.08 of the amplitude at the ends, where the cosine is 1, and the full amplitude where
    // it is -1. An even length has no sample exactly at that middle.
    signal.append(0, (std::cos((i * twoPi) / d) * (-0.45999999999999996) + 0.54) * amplitude);
  }
  return signal;
}

Signal WaveformGenerator::hann(const Arguments& arguments) {
  const auto [length, amplitude] = readWindow(arguments, "hann");
  Signal signal(static_cast<std::size_t>(length));
  if (length == 1) {
    signal.append(0, amplitude);
    return signal;
  }
  const double d = length - 1.0;
  const double half = amplitude * 0.5;
  for (uint32_t i = 0; i < length; ++i) {
    signal.append(0, (1.0 - std::cos((i * twoPi) / d)) * half);
  }
  return signal;
}

Signal WaveformGenerator::rect(const Arguments& arguments) {
  checkArgumentCount(arguments, arguments.size() == 2, "rect", 2);
  uint32_t length = readLength(arguments[0], "1 (length)", "rect");
  double value = readAmplitude(arguments[1], "2 (value)", "rect");
  return Signal(std::vector<double>(length, value), 1);
}

Signal WaveformGenerator::chirp(const Arguments& arguments) {
  const std::size_t count = arguments.size();
  if (count < 3 || count > 5) {
    OX_THROW(WaveformGeneratorException(formatMessageCUUZ(89, "chirp", 3, 4, count)));
  }
  // A fourth argument is the initial phase, not an amplitude: the amplitude is read only when all
  // five are given, and it then shifts the others by one.
  const bool full = count == 5;
  uint32_t length = readLength(arguments[0], "1 (length)", "chirp");
  double amplitude = full ? readAmplitude(arguments[1], "2 (amplitude)", "chirp") : 1.0;
  double f0 =
      readDouble(arguments[full ? 2 : 1], full ? "3 (start frequency)" : "2 (start frequency)", "chirp");
  double f1 =
      readDouble(arguments[full ? 3 : 2], full ? "4 (stop frequency)" : "3 (stop frequency)", "chirp");
  double phase = 0.0;
  if (count >= 4) {
    phase = readDouble(arguments[full ? 4 : 3], full ? "5 (initial phase)" : "4 (initial phase)", "chirp");
  }
  Signal signal(static_cast<std::size_t>(length));
  if (length == 0) {
    return signal;
  }
  const double k0 = f0 * twoPi;
  // The half comes from summing a linearly growing frequency into a phase. The frequency at sample
  // i is f0 + (f1 - f0) * i / length, so f1 would be reached one sample after the last: from 0 to
  // 0.1 over 1000 samples, sample 500 runs at 0.05.
  const double k1 = (((f1 - f0) / length) * twoPi) * 0.5;
  for (uint32_t i = 0; i < length; ++i) {
    const double x = i;
    signal.append(0, std::sin((phase + k0 * x) + k1 * (x * x)) * amplitude);
  }
  // Zeros fill up to a multiple of 16 samples, so the result can be longer than asked for: 100
  // becomes 112.
  while (signal.samples.size() % 16 != 0) {
    signal.append(0, 0.0);
  }
  return signal;
}

Signal WaveformGenerator::rrc(const Arguments& arguments) {
  const char* function = "rrc";
  const std::size_t count = arguments.size();
  checkArgumentCount(arguments, count >= 3 && count <= 5, function, 3);
  const uint32_t length = readLength(arguments[0], "1 (length)", function);
  double amplitude = 1.0;
  double width = 1.0;
  if (count >= 4) amplitude = readAmplitude(arguments[1], "2 (amplitude)", function);
  const char* positionName = count == 3 ? "2 (position)" : "3 (position)";
  const double position = readDouble(arguments[count == 3 ? 1 : 2], positionName, function);
  const double beta =
      readDouble(arguments[count == 3 ? 2 : 3], count == 3 ? "3 (beta)" : "4 (beta)", function);
  if (count == 5) width = readDouble(arguments[4], "5 (width)", function);
  if (positionOutside(position, length)) warn(formatMessageCC(92, positionName, function));

  constexpr double pi = 3.141592653589793;
  const double b = beta;
  // At t = 0 and t = +-1/(4b) the general form divides zero by zero; its
  // limits there are these.
  const double atZero = 1.0 - b + 4.0 * b / pi;
  const double atQuarter = (b / std::sqrt(2.0)) * (1.6366197723675815 * std::sin(pi / (4.0 * b)) +
                                                   0.3633802276324186 * std::cos(pi / (4.0 * b)));
  // With beta 0 this is infinite, so no finite t equals it and the unusable atQuarter is not
  // picked; the general form then reduces to sin(pi t) / (pi t).
  const double quarter = 1.0 / (4.0 * b);
  Signal signal(static_cast<std::size_t>(length));
  for (uint32_t i = 0; i < length; ++i) {
    // width scales time, so a larger one narrows the pulse. The exact comparisons below hit only
    // when a sample falls right on the point: position 50, width 1 and beta 0.25 give t = -1 and 1
    // at samples 49 and 51.
    const double t = (static_cast<double>(i) - position) * width;
    double h;
    if (t == 0.0) {
      h = atZero;
    } else if (t == quarter || t == -quarter) {
      h = atQuarter;
    } else {
      const double fourBT = 4.0 * b * t;
      h = (std::sin(pi * t * (1.0 - b)) + fourBT * std::cos(pi * t * (1.0 + b))) /
          (pi * t * (1.0 - fourBT * fourBT));
    }
    signal.append(0, amplitude * h);
  }
  return signal;
}

}  // namespace orvex::awg
