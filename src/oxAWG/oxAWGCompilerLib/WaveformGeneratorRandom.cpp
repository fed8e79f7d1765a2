// Marker patterns, noise, literal vectors, placeholders and the joining of
// named waveforms.

#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "threading/cancel_callback.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace orvex::awg {

namespace {

// The minimal standard generator: each call makes its own, from state 1, so
// equal arguments give equal noise in every compilation.
class MinimalStandard {
 public:
  // Joins two draws into one fraction, the first as the low digit and the second as the high digit
  // in base 2147483646, since one draw alone carries only about 31 bits. The draws stand in
  // separate statements because their order decides the result. From state 1 they are 48271 and
  // 182605794, which gives about 0.08503.
  double uniform() {
    const double d1 = static_cast<double>(next() - 1);
    const double d2 = static_cast<double>(next() - 1);
    return (d1 + d2 * 2147483646.0) / (2147483646.0 * 2147483646.0);
  }

 private:
  uint64_t next() {
    // The product stays below 2^47, so 64 bits hold it without overflow. The modulus is prime and
    // the start is not zero, so the state stays within 1 to 2147483646 and the subtraction of 1 in
    // uniform() cannot wrap.
    state_ = state_ * 48271u % 2147483647u;
    return state_;
  }
  uint64_t state_ = 1;
};

// The compile's shared engine: successive calls continue one sequence.
struct ThreadEngine {
  double uniform() const { return static_cast<double>(randomGenerator()()) * 0x1p-64; }
};

// Normal values by the polar method, made in pairs; the second of a pair
// waits for the next request and is dropped with the generator.
template <class Source>
class PolarNormal {
 public:
  explicit PolarNormal(Source source) : source_(source) {}

  double next() {
    if (pending_) {
      pending_ = false;
      return spare_;
    }
    double u = 0.0;
    double w = 0.0;
    double s = 0.0;
    // A point is drawn in the square from -1 to 1 and kept only inside the unit circle, which
    // discards about 21 percent of the pairs. Zero is discarded too, as the logarithm and the
    // division below need s above 0. The number of draws per value therefore varies.
    do {
      u = 2.0 * source_.uniform() - 1.0;
      w = 2.0 * source_.uniform() - 1.0;
      s = u * u + w * w;
    } while (s > 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = w * f;
    pending_ = true;
    return u * f;
  }

 private:
  Source source_;
  double spare_ = 0.0;
  bool pending_ = false;
};

// Asks the compile's cancel callback before every 65536th sample, so that a
// long noise waveform can be interrupted without paying a call per sample.
// A true answer ends the compile: a shortened waveform must never be taken
// for the one the program asked for.
class CancelPoll {
 public:
  // Locking once here keeps the callback alive for the whole fill and spares a lock per poll.
  explicit CancelPoll(const std::weak_ptr<CancelCallback>& callback) : callback_(callback.lock()) {}
  void before(uint64_t sample) const {
    if (sample % 65536 == 0) throwIfCancelled(callback_);
  }

 private:
  std::shared_ptr<CancelCallback> callback_;
};

}  // namespace

Signal WaveformGenerator::markerPattern(const Arguments& arguments, const char* function) {
  checkArgumentCount(arguments, arguments.size() == 2, function, 2);
  const bool isMask = std::string(function) == "mask";
  const uint32_t count = readLength(arguments[0], isMask ? "1 (length)" : "1 (samples)", function);
  auto value =
      static_cast<uint32_t>(readInt(arguments[1], isMask ? "2 (mask)" : "2 (markerValue)", 2, function));
  // The cast to unsigned comes first, so a negative value also lands here: -1 becomes 4294967295
  // and is cut to 3, as 6 is cut to 2. The message is built before the cut because it reports both
  // values.
  if (value > 3) {
    warn(formatMessage(96, value, value & 3u, function));
    value &= 3u;
  }
  return Signal(count, static_cast<uint8_t>(value), 1, 0.0);
}

Signal WaveformGenerator::normalNoise(const Arguments& arguments, const char* function,
                                      bool minimalStandard) {
  const std::size_t count = arguments.size();
  checkArgumentCount(arguments, count == 3 || count == 4, function, 3);
  const uint32_t length = readLength(arguments[0], "1 (length)", function);
  double amplitude = 1.0;
  if (count == 4) amplitude = readAmplitude(arguments[1], "2 (amplitude)", function);
  // Mean and deviation are counted from the end, so one expression serves both the three-argument
  // and the four-argument form; only the position named in messages differs.
  const double mean = readDouble(arguments[count - 2], count == 4 ? "3 (mean)" : "2 (mean)", function);
  const double deviation = readDouble(
      arguments[count - 1], count == 4 ? "4 (standard deviation)" : "3 (standard deviation)", function);

  Signal signal(static_cast<std::size_t>(length));
  const auto fill = [&](auto normal, const CancelPoll* poll) {
    for (uint32_t i = 0; i < length; ++i) {
      if (poll != nullptr) poll->before(i);
      // The amplitude scales the mean as well as the spread, and nothing clips the result here:
      // amplitude 0.5, mean 0.2, deviation 0.1 and a draw of 1 give 0.15.
      signal.append(0, amplitude * (mean + deviation * normal.next()));
    }
  };
  if (minimalStandard) {
    fill(PolarNormal<MinimalStandard>(MinimalStandard()), nullptr);
  } else {
    const CancelPoll poll(cancelCallback_);
    fill(PolarNormal<ThreadEngine>(ThreadEngine()), &poll);
  }
  return signal;
}

Signal WaveformGenerator::rand(const Arguments& arguments) { return normalNoise(arguments, "rand", true); }

Signal WaveformGenerator::randomGauss(const Arguments& arguments) {
  return normalNoise(arguments, "randomGauss", false);
}

Signal WaveformGenerator::randomUniform(const Arguments& arguments) {
  const char* function = "randomUniform";
  checkArgumentCount(arguments, arguments.size() == 1 || arguments.size() == 2, function, 1);
  const uint32_t length = readLength(arguments[0], "1 (length)", function);
  const double amplitude =
      arguments.size() == 2 ? readAmplitude(arguments[1], "2 (amplitude)", function) : 1.0;
  const CancelPoll poll(cancelCallback_);
  const ThreadEngine engine;
  Signal signal(static_cast<std::size_t>(length));
  for (uint32_t i = 0; i < length; ++i) {
    poll.before(i);
    signal.append(0, engine.uniform() * (2.0 * amplitude) - amplitude);
  }
  return signal;
}

Signal WaveformGenerator::lfsrGaloisMarker(const Arguments& arguments) {
  const char* function = "lfsrGaloisMarker";
  checkArgumentCount(arguments, arguments.size() == 4, function, 4);
  const uint32_t samples = readLength(arguments[0], "1 (samples)", function);
  const uint32_t markerBit = readUint(arguments[1], "2 (markerBit)", 2, function);
  // The value 3, which would set both marker bits, is refused: one sequence drives exactly one
  // marker.
  if (markerBit != 1 && markerBit != 2) {
    OX_THROW(WaveformGeneratorException(formatMessage(97, markerBit, "2 (markerBit)")));
  }
  const uint32_t polynomial = readUint(arguments[2], "3 (polynomial)", 3, function);
  uint32_t state = readUint(arguments[3], "4 (initial)", 4, function);
  // From state 0 the shift and the feedback leave 0 for good, so the marker would never be set.
  if (state == 0) OX_THROW(WaveformGeneratorException(formatMessage(98, "4 (initial)")));
  Signal signal(static_cast<std::size_t>(samples));
  for (uint32_t i = 0; i < samples; ++i) {
    // The output bit must be taken before the shift drops it, since it also decides the feedback.
    // Initial 5 with polynomial 6 runs through the states 5, 4, 2, 1, 6, 3, 7 and puts out 1, 0,
    // 0, 1, 0, 1, 1 before it repeats.
    const uint32_t out = state & 1u;
    state >>= 1;
    if (out != 0) state ^= polynomial;
    signal.append(out != 0 ? static_cast<uint8_t>(markerBit) : 0, 0.0);
  }
  return signal;
}

Signal WaveformGenerator::vect(const Arguments& arguments) {
  if (arguments.size() > 100) warn(formatMessage(219, 100));
  Signal signal(arguments.size());
  for (std::size_t k = 1; k <= arguments.size(); ++k) {
    signal.append(0, readDouble(arguments[k - 1], std::to_string(k) + " (amplitude)", "vect"));
  }
  return signal;
}

Signal WaveformGenerator::placeholder(const Arguments& arguments) {
  const char* function = "placeholder";
  if (arguments.empty() || arguments.size() > 3) {
    OX_THROW(WaveformGeneratorException(formatMessage(88, function, "1 to 3", arguments.size())));
  }
  // A placeholder makes no samples: a length that wave memory cannot hold
  // meets the placement's own test and text.
  const uint32_t samples = readUint(arguments[0], "1 (samples)", 1, function);
  // Bit 0 stands for marker0 and bit 1 for marker1, and any nonzero argument sets its bit: (64, 0,
  // 5) gives 2.
  uint8_t bits = 0;
  if (arguments.size() >= 2 && readInt(arguments[1], "2 (marker0)", 2, function) != 0) bits |= 1u;
  if (arguments.size() == 3 && readInt(arguments[2], "3 (marker1)", 3, function) != 0) bits |= 2u;
  return Signal::makePlaceholder(samples, {bits});
}

Signal WaveformGenerator::join(const Arguments& arguments) {
  const char* function = "join";
  if (arguments.size() < 2)
    OX_THROW(WaveformGeneratorException(formatMessage(58, function, 2, arguments.size())));

  uint64_t total = 0;
  uint16_t expected = 0;
  std::vector<uint8_t> channelMarkers;
  std::vector<WaveformPtr> parts;
  bool allPlaceholders = true;
  uint32_t gap = 0;
  // First pass: it looks up, loads and checks the parts and adds up their lengths, so a bad
  // argument is reported before any samples are joined. The position counts from 1 because
  // messages and exceptions name it.
  for (std::size_t position = 1; position <= arguments.size(); ++position) {
    const Value& argument = arguments[position - 1];
    if (argument.type() != eVALUE_STRING) {
      // A number is accepted from the third position on, so two names must come before it; it ends
      // the list of parts.
      if (position <= 2) OX_THROW(WaveformGeneratorException(catalogueText(86)));
      gap = readUint(argument, std::to_string(position) + " (interpolation length)", position, function);
      total += gap;
      break;
    }
    const std::string name = argument.toString();
    if (!wavetable_->hasWaveform(name)) {
      OX_THROW(WaveformGeneratorValueException(formatMessage(87, function, name), position));
    }
    WaveformPtr waveform = wavetable_->getWaveform(name);
    // Must come before the signal is read: a text-file waveform may hold no samples until its data
    // is loaded.
    wavetable_->loadWaveformData(waveform);
    const Signal& signal = waveform->signal;
    total += signal.length;
    // An empty waveform has no channels and so cannot set the count: the
    // first part that has channels does.
    if (expected == 0) {
      expected = signal.channels;
      channelMarkers.resize(expected, 0);
    } else if (signal.channels != expected) {
      OX_THROW(WaveformGeneratorValueException(formatMessage(223, function, name, signal.channels, expected),
                                               position));
    }
    // The result's markers per channel are the union over the parts: one part with 1 and another
    // with 2 give 3.
    for (std::size_t c = 0; c < channelMarkers.size() && c < signal.channelMarkers.size(); ++c) {
      channelMarkers[c] |= signal.channelMarkers[c];
    }
    parts.push_back(waveform);
    if (!signal.placeholder) allPlaceholders = false;
  }

  if (channelMarkers.empty()) return Signal();  // only empty waveforms
  // Decided before checkFits, so a join of placeholders alone is not held to that test. One part
  // that is no placeholder is enough to make a real waveform.
  if (allPlaceholders) return makePlaceholder(total, channelMarkers);
  checkFits(total, channelMarkers.size());

  const std::size_t channels = channelMarkers.size();
  Signal result(total, channelMarkers);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    result.appendSignal(parts[i]->signal);
    if (gap == 0 || i + 1 == parts.size()) continue;
    const Signal& next = parts[i + 1]->signal;
    // Without a frame on either side there is nothing to interpolate from.
    if (result.samples.size() < channels || next.length == 0) continue;
    // The position is taken now and the ramp is built in a signal of its own, so the last frame
    // stays where it is while it is being read.
    const std::size_t lastFrame = result.samples.size() - channels;
    Signal frames(static_cast<uint64_t>(gap), std::vector<uint8_t>(channels, 0));
    // j runs from 1 to gap, so the ramp ends on the next part's first value, which then follows
    // again as that part's own sample: from 0 to 1 with gap 4 come 0.25, 0.5, 0.75 and 1.
    for (uint32_t j = 1; j <= gap; ++j) {
      for (std::size_t c = 0; c < channels; ++c) {
        // A placeholder reads as zeros.
        const double first = next.placeholder ? 0.0 : next.samples[c];
        const uint8_t firstMarker = next.placeholder ? 0 : next.markers[c];
        const double last = result.samples[lastFrame + c];
        frames.append(static_cast<uint8_t>(firstMarker | result.markers[lastFrame + c]),
                      ((first - last) * j) / gap + last);
      }
    }
    result.appendSignal(frames);
  }
  // The samples hold one entry per channel and frame, so 128 entries in 2 channels make 64 frames.
  result.length = result.samples.size() / channels;
  return result;
}

}  // namespace orvex::awg
