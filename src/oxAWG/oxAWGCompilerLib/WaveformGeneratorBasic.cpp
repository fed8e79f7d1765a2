// Constant, sine-family and ramp waveforms of the waveform generator.

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"

#include <cmath>

namespace orvex::awg {

namespace {

constexpr double pi = 3.141592653589793;

}  // namespace

Signal WaveformGenerator::constant(const Arguments& arguments, const char* function, double value) {
  checkArgumentCount(arguments, arguments.size() == 1, function, 1);
  uint32_t length = readLength(arguments[0], "1 (length)", function);
  return Signal(std::vector<double>(length, value), 1);
}

Signal WaveformGenerator::zeros(const Arguments& arguments) { return constant(arguments, "zeros", 0.0); }

Signal WaveformGenerator::ones(const Arguments& arguments) { return constant(arguments, "ones", 1.0); }

// Reads both argument forms. With four arguments the amplitude is second and moves phase and
// periods one place on; with three it is 1.0. The argument texts and positions in messages follow
// the form used.
WaveformGenerator::Periodic WaveformGenerator::readPeriodic(const Arguments& arguments,
                                                            const char* function) const {
  const bool full = arguments.size() == 4;
  checkArgumentCount(arguments, full || arguments.size() == 3, function, 3);
  Periodic read{};
  read.length = readLength(arguments[0], "1 (length)", function);
  read.amplitude = full ? readAmplitude(arguments[1], "2 (amplitude)", function) : 1.0;
  read.phase = readDouble(arguments[full ? 2 : 1], full ? "3 (phase offset)" : "2 (phase offset)", function);
  const char* periodsText = full ? "4 (number of periods)" : "3 (number of periods)";
  read.periods = readDouble(arguments[full ? 3 : 2], periodsText, function);
  // Zero periods are accepted and give a constant at the value of the phase.
  if (read.periods < 0.0) {
    OX_THROW(WaveformGeneratorValueException(formatMessageCS(91, periodsText, function), full ? 4 : 3));
  }
  return read;
}

Signal WaveformGenerator::sineFamily(const Arguments& arguments, const char* function,
                                     double (*shape)(double)) {
  const Periodic read = readPeriodic(arguments, function);
  Signal signal(static_cast<std::size_t>(read.length));
  // The angle covered by the whole waveform. Dividing by the length, not by one less, leaves the
  // end point out: one period over four samples gives 0, pi/2, pi and 3 pi/2, so a repeat
  // continues without a doubled sample. The phase is in radians.
  const double w = (read.periods + read.periods) * pi;
  const double n = read.length;
  for (uint32_t i = 0; i < read.length; ++i) {
    signal.append(0, read.amplitude * shape(((i * w) / n) + read.phase));
  }
  return signal;
}

Signal WaveformGenerator::sine(const Arguments& arguments) {
  // The lambda picks the double overload of std::sin and, having no captures, converts to the
  // plain function pointer that sineFamily takes.
  return sineFamily(arguments, "sine", [](double x) { return std::sin(x); });
}

Signal WaveformGenerator::cosine(const Arguments& arguments) {
  return sineFamily(arguments, "cosine", [](double x) { return std::cos(x); });
}

Signal WaveformGenerator::sinc(const Arguments& arguments) {
  const bool full = arguments.size() == 4;
  checkArgumentCount(arguments, full || arguments.size() == 3, "sinc", 3);
  uint32_t length = readLength(arguments[0], "1 (length)", "sinc");
  double amplitude = full ? readAmplitude(arguments[1], "2 (amplitude)", "sinc") : 1.0;
  const char* positionText = full ? "3 (position)" : "2 (position)";
  uint32_t position = readUint(arguments[full ? 2 : 1], positionText, full ? 3 : 2, "sinc");
  const char* betaText = full ? "4 (beta)" : "3 (beta)";
  double beta = readDouble(arguments[full ? 3 : 2], betaText, "sinc");
  // A peak beyond the end is allowed: the loop never meets it and makes only the side of the curve
  // before it.
  if (position > length) {
    warn(formatMessageCS(92, positionText, "sinc"));
  }
  // With beta 0 each x below would be 0, and sin(x) / x would be 0 / 0.
  if (beta == 0.0) {
    OX_THROW(WaveformGeneratorValueException(formatMessageCS(95, betaText, "sinc"), full ? 4 : 3));
  }
  Signal signal(static_cast<std::size_t>(length));
  const double w = (beta + beta) * pi;
  const double n = length;
  const double p = position;
  for (uint32_t i = 0; i < length; ++i) {
    // The limit of sin(x) / x at 0 is 1, so the peak is the amplitude itself; the formula would
    // divide by zero here.
    if (i == position) {
      signal.append(0, amplitude);
    } else {
      // The position is a double, so samples before the peak get a negative distance where
      // unsigned numbers would wrap. With length 8, position 4 and beta 1, sample 5 has x = pi/4
      // and a value of about 0.9 times the amplitude.
      double x = ((i - p) * w) / n;
      signal.append(0, (std::sin(x) / x) * amplitude);
    }
  }
  return signal;
}

Signal WaveformGenerator::ramp(const Arguments& arguments) {
  checkArgumentCount(arguments, arguments.size() == 3, "ramp", 3);
  uint32_t length = readLength(arguments[0], "1 (length)", "ramp");
  double start = readDouble(arguments[1], "2 (start level)", "ramp");
  double end = readDouble(arguments[2], "3 (end level)", "ramp");
  // Levels outside -1.0 to 1.0 are refused here, where readAmplitude would only warn.
  if (start > 1.0 || start < -1.0) {
    OX_THROW(WaveformGeneratorValueException(formatMessageCC(84, "2", "ramp"), 2));
  }
  if (end > 1.0 || end < -1.0) {
    OX_THROW(WaveformGeneratorValueException(formatMessageCC(84, "3", "ramp"), 3));
  }
  Signal signal(static_cast<std::size_t>(length));
  // A single sample takes the end level; the general formula would divide by a length minus 1 of
  // 0.
  if (length == 1) {
    signal.append(0, end);
  } else if (length >= 2) {
    const double d = end - start;
    // Counts steps, not samples, so the last sample lands on the end level: five samples from 0 to
    // 1 give 0, 0.25, 0.5, 0.75, 1.
    const double m = length - 1;
    for (uint32_t i = 0; i < length; ++i) {
      signal.append(0, ((i * d) / m) + start);
    }
  }
  return signal;
}

}  // namespace orvex::awg
