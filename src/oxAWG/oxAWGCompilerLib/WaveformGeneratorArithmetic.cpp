// Functions over waveforms of the wavetable: sums and products, scaling,
// cuts, reversal, filtering, rotation and the merging and lengthening of
// waveforms that the play built-ins use.

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace orvex::awg {

namespace {

// Exactly 1.0 and -1.0 count as inside. So does NaN, since both comparisons are false for it.
bool outsideUnit(double x) { return x > 1.0 || x < -1.0; }

// The signal that appending these samples and markers one by one to an
// empty signal with the channel marker list would give: every marker is
// also ORed into its channel's entry. Without channels there is nothing to
// append to, so the result is the empty signal.
Signal assemble(std::vector<double> samples, std::vector<uint8_t> markers,
                std::vector<uint8_t> channelMarkers) {
  if (channelMarkers.empty()) return Signal();
  const std::size_t channels = channelMarkers.size();
  // With one channel each marker belongs to entry 0, so a single OR over the list is enough:
  // markers 1, 0, 2 add the bits of 3.
  if (channels == 1) {
    uint8_t all = 0;
    for (const uint8_t marker : markers) all |= marker;
    channelMarkers[0] |= all;
  } else {
    // Markers lie frame by frame, so the one at at + c belongs to channel c. With two channels, 1,
    // 0, 0, 2 add 1 to the first entry and 2 to the second. The second bound stops at the end of
    // the list if the last frame is incomplete.
    for (std::size_t at = 0; at < markers.size(); at += channels) {
      for (std::size_t c = 0; c < channels && at + c < markers.size(); ++c)
        channelMarkers[c] |= markers[at + c];
    }
  }
  return Signal(std::move(samples), std::move(markers), std::move(channelMarkers));
}

}  // namespace

WaveformPtr WaveformGenerator::argumentWaveform(const Value& value, uint64_t position, const char* function,
                                                int32_t notNamedMessage) const {
  if (value.type() != eVALUE_STRING)
    OX_THROW(WaveformGeneratorException(formatMessage(notNamedMessage, function)));
  const std::string name = value.toString();
  // Testing first lets an unknown name be reported with the function and the argument's position
  // before getWaveform is asked for it.
  if (!wavetable_->hasWaveform(name)) {
    OX_THROW(WaveformGeneratorValueException(formatMessage(87, function, name), position));
  }
  WaveformPtr waveform = wavetable_->getWaveform(name);
  // Callers read the samples and markers directly, so the data has to be loaded before the pointer
  // is handed out.
  wavetable_->loadWaveformData(waveform);
  return waveform;
}

// Works in two passes: the first looks up and checks the inputs and finds the result's size, the
// second computes. Shorter inputs are allowed. Adding 0.5, 0.5 and 0.75 gives 1.25, 0.5 with a
// warning; multiplying them gives 0.375, 0.
Signal WaveformGenerator::combine(const Arguments& arguments, const char* function, bool product) {
  if (arguments.size() < 2)
    OX_THROW(WaveformGeneratorException(formatMessage(58, function, 2, arguments.size())));
  std::vector<WaveformPtr> inputs;
  uint16_t channels = 0;
  uint64_t longest = 0;
  std::vector<uint8_t> channelMarkers;
  bool allPlaceholders = true;
  for (std::size_t position = 1; position <= arguments.size(); ++position) {
    WaveformPtr input = argumentWaveform(arguments[position - 1], position, function, 79);
    const Signal& signal = input->signal;
    // The first input fixes the channel count that the others must match. The position counts from
    // 1 because it is reported in the exception.
    if (position == 1) {
      channels = signal.channels;
      channelMarkers.assign(channels, 0);
    } else if (signal.channels != channels) {
      OX_THROW(WaveformGeneratorValueException(
          formatMessage(223, function, input->name, signal.channels, channels), position));
    }
    longest = std::max(longest, signal.length);
    // The result's list gathers the bits of all inputs, for products too. A bit therefore stays in
    // the list even where the multiplied markers come out as 0.
    for (std::size_t c = 0; c < channels && c < signal.channelMarkers.size(); ++c) {
      channelMarkers[c] |= signal.channelMarkers[c];
    }
    allPlaceholders = allPlaceholders && signal.placeholder;
    inputs.push_back(std::move(input));
  }
  // Only a result made wholly of placeholders stays one. A single input with real samples sends
  // all of them through the loops below.
  if (allPlaceholders) return Signal::makePlaceholder(longest, channelMarkers);

  // Counts values, not frames, and is widened to 64 bits before the multiplication. The loops
  // below go by each input's stored samples and this count, so an input with fewer samples than
  // its length says is not read past its end.
  const uint64_t count = uint64_t{channels} * longest;
  std::vector<double> samples(count);
  std::vector<uint8_t> markers(count);
  // One warning covers the whole result. The test follows each input, so adding 0.75, 0.5 and -0.5
  // sets the flag at 1.25 although the sum ends at 0.75.
  bool loud = false;
  if (!product) {
    // Input by input over the positions it has: the same additions in the
    // same order as position by position, without a test per position.
    for (const WaveformPtr& input : inputs) {
      const Signal& signal = input->signal;
      const std::size_t n = std::min<std::size_t>(signal.samples.size(), count);
      for (std::size_t q = 0; q < n; ++q) {
        samples[q] += signal.samples[q];
        markers[q] |= signal.markers[q];
        loud = loud || outsideUnit(samples[q]);
      }
    }
  } else {
    // 1 is the neutral start of a product, for samples and markers alike; starting from the zeros
    // of the allocation would leave everything 0.
    std::fill(samples.begin(), samples.end(), 1.0);
    std::fill(markers.begin(), markers.end(), uint8_t{1});
    for (const WaveformPtr& input : inputs) {
      const Signal& signal = input->signal;
      const std::size_t n = std::min<std::size_t>(signal.samples.size(), count);
      for (std::size_t q = 0; q < n; ++q) {
        samples[q] *= signal.samples[q];
        markers[q] = static_cast<uint8_t>(markers[q] * signal.markers[q]);
        loud = loud || outsideUnit(samples[q]);
      }
      // Once an input has ended, the product is 0 from there on.
      std::fill(samples.begin() + static_cast<std::ptrdiff_t>(n), samples.end(), 0.0);
      // A later, longer input multiplies these zeros, so no marker can come back past the end of
      // the shortest input.
      std::fill(markers.begin() + static_cast<std::ptrdiff_t>(n), markers.end(), uint8_t{0});
    }
  }
  if (loud) warn(formatMessage(81, function));
  return assemble(std::move(samples), std::move(markers), std::move(channelMarkers));
}

Signal WaveformGenerator::add(const Arguments& arguments) { return combine(arguments, "add", false); }

Signal WaveformGenerator::multiply(const Arguments& arguments) {
  return combine(arguments, "multiply", true);
}

Signal WaveformGenerator::scale(const Arguments& arguments) {
  const char* function = "scale";
  checkArgumentCount(arguments, arguments.size() == 2, function, 2);
  const WaveformPtr input = readWaveform(arguments[0], "1 (wave)", 1, function);
  const double factor = readDouble(arguments[1], "2 (factor)", function);
  const Signal& signal = input->signal;
  // Reached after the factor was read, so a bad factor is refused for a placeholder as well.
  if (signal.placeholder) return Signal::makePlaceholder(signal.length, signal.channelMarkers);
  // A copy, because the input belongs to the wavetable and may be used again under its name.
  std::vector<double> samples(signal.samples);
  bool loud = false;
  for (double& x : samples) {
    x *= factor;
    loud = loud || outsideUnit(x);
  }
  if (loud) warn(formatMessage(81, function));
  return assemble(std::move(samples), signal.markers, signal.channelMarkers);
}

// Copies whole frames from last to first. With two channels, 1, 2, 3, 4 becomes 3, 4, 1, 2. The
// markers are indexed like the samples and must be as many.
Signal WaveformGenerator::reverseFrames(const Signal& signal) {
  // A placeholder has no samples to reorder, and a channel count of 0 would divide by zero below.
  if (signal.placeholder || signal.channels == 0) return signal;
  const std::size_t channels = signal.channels;
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  samples.reserve(signal.samples.size());
  markers.reserve(signal.markers.size());
  // The test comes before the decrement, so the unsigned counter runs from the last frame down to
  // 0 and stops. Two frames give 1, then 0.
  for (std::size_t frame = signal.samples.size() / channels; frame-- > 0;) {
    const auto from = static_cast<std::ptrdiff_t>(frame * channels);
    const auto to = from + static_cast<std::ptrdiff_t>(channels);
    samples.insert(samples.end(), signal.samples.begin() + from, signal.samples.begin() + to);
    markers.insert(markers.end(), signal.markers.begin() + from, signal.markers.begin() + to);
  }
  return Signal(std::move(samples), std::move(markers), signal.channelMarkers);
}

// Both positions are frame numbers and both ends are included; their order gives the direction.
// From 1 to 3 yields frames 1, 2, 3, and from 3 to 1 yields 3, 2, 1.
Signal WaveformGenerator::cut(const Arguments& arguments) {
  const char* function = "cut";
  checkArgumentCount(arguments, arguments.size() == 3, function, 3);
  const WaveformPtr input = readWaveform(arguments[0], "1 (wave)", 1, function);
  const uint32_t from = readUint(arguments[1], "2 (from)", 2, function);
  const uint32_t to = readUint(arguments[2], "3 (to)", 3, function);
  const Signal& signal = input->signal;
  // The positions are unsigned, so this upper bound is the whole range check. For an empty
  // waveform it refuses every position.
  if (from >= signal.length)
    OX_THROW(WaveformGeneratorValueException(formatMessage(85, "2 (from)", function), 2));
  if (to >= signal.length)
    OX_THROW(WaveformGeneratorValueException(formatMessage(85, "3 (to)", function), 3));
  // Equal positions are settled before the inclusive range below: from 2 to 2 gives an empty
  // signal that takes over only the placeholder flag.
  if (from == to) {
    Signal empty;
    empty.placeholder = signal.placeholder;
    return empty;
  }
  // Held in 64 bits so that adding 1 and multiplying by the channel count below cannot wrap at 32
  // bits.
  const uint64_t low = std::min(from, to);
  const uint64_t high = std::max(from, to);
  if (signal.placeholder) return Signal::makePlaceholder(high - low + 1, signal.channelMarkers);
  if (signal.channels == 0) return Signal();
  const std::size_t channels = signal.channels;
  // Turns frame numbers into sample positions, limited to the samples present. With two channels,
  // frames 1 to 3 become the range from 2 up to but not including 8.
  const auto first = static_cast<std::ptrdiff_t>(std::min(low * channels, uint64_t{signal.samples.size()}));
  const auto last =
      static_cast<std::ptrdiff_t>(std::min((high + 1) * channels, uint64_t{signal.samples.size()}));
  Signal frames(std::vector<double>(signal.samples.begin() + first, signal.samples.begin() + last),
                std::vector<uint8_t>(signal.markers.begin() + first, signal.markers.begin() + last),
                signal.channelMarkers);
  if (from < to) return frames;
  return reverseFrames(frames);
}

Signal WaveformGenerator::flip(const Arguments& arguments) {
  checkArgumentCount(arguments, arguments.size() == 1, "flip", 1);
  // The temporary pointer keeps the waveform alive until the end of the statement, and the result
  // is returned by value, so no reference outlives it.
  return reverseFrames(readWaveform(arguments[0], "1 (waveform)", 1, "flip")->signal);
}

// Runs a recursive filter: each output is the b-weighted recent inputs less the a-weighted earlier
// outputs, divided by the first a. With b = 1, a = 1, -0.5 and x = 1, 0, 0 the output is 1, 0.5,
// 0.25.
Signal WaveformGenerator::filter(const Arguments& arguments) {
  const char* function = "filter";
  checkArgumentCount(arguments, arguments.size() >= 3, function, 3);
  const WaveformPtr bWave = readWaveform(arguments[0], "1 (b)", 1, function);
  const WaveformPtr aWave = readWaveform(arguments[1], "2 (a)", 2, function);
  const WaveformPtr xWave = readWaveform(arguments[2], "3 (x)", 3, function);
  // Has to precede the tests for empty waves, since a placeholder carries no samples until it is
  // filled. The list copies pointers only, so the waveforms read above are themselves filled.
  for (const WaveformPtr& wave : {bWave, aWave, xWave}) wave->signal.fillPlaceholder();
  const std::vector<double>& a = aWave->signal.samples;
  const std::vector<double>& b = bWave->signal.samples;
  const Signal& x = xWave->signal;
  if (a.empty()) OX_THROW(WaveformGeneratorValueException("wave a needs at least one sample", 0));
  // This element is the divisor of every output sample. The test may read it only because an empty
  // wave was refused just before.
  if (a[0] == 0.0) OX_THROW(WaveformGeneratorValueException("first element of wave a can't be zero", 0));
  if (b.empty()) OX_THROW(WaveformGeneratorValueException("wave b needs at least one sample", 0));
  // Only x is held to one channel; a and b are read as flat lists of coefficients.
  if (x.channels != 1)
    OX_THROW(WaveformGeneratorValueException("the filter function just supports one channel waveforms", 0));
  if (x.length == 0) return x;

  const std::size_t n = x.samples.size();
  std::vector<double> y(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    // Still the 0.0 from the allocation, so the sum starts empty.
    double value = y[j];
    // Starts at 1 because the first coefficient is the divisor. The bound k <= j treats everything
    // before the first sample as 0 and keeps the unsigned j - k from wrapping.
    for (std::size_t k = 1; k < a.size() && k <= j; ++k) value -= a[k] * y[j - k];
    for (std::size_t k = 0; k < b.size() && k <= j; ++k) value += b[k] * x.samples[j - k];
    y[j] = value / a[0];
  }
  // Built from the samples alone: the markers of x are not carried over, and no range warning is
  // given.
  return Signal(std::move(y), 1);
}

// Rotates towards the start: a shift of 1 turns 1, 2, 3, 4 into 2, 3, 4, 1.
Signal WaveformGenerator::circshift(const Arguments& arguments) {
  const char* function = "circshift";
  checkArgumentCount(arguments, arguments.size() == 2, function, 2);
  const WaveformPtr input = readWaveform(arguments[0], "1 (wave)", 1, function);
  const uint32_t n = readUint(arguments[1], "2 (n)", 2, function);
  const Signal& signal = input->signal;
  const std::size_t count = signal.samples.size();
  // The empty case must leave here, as the count is the divisor of the remainder below.
  if (signal.placeholder || count == 0) return signal;
  // In 64 bits: a large shift of a waveform of many channels must not wrap.
  const auto shift = static_cast<std::ptrdiff_t>(uint64_t{n} * signal.channels % count);
  std::vector<double> samples(count);
  std::vector<uint8_t> markers(count);
  // The shift is in samples but covers whole frames. Three frames of two channels shifted by 4
  // give 8 % 6 = 2, so the result starts at the second frame. Markers turn by the same amount to
  // stay with their samples.
  std::rotate_copy(signal.samples.begin(), signal.samples.begin() + shift, signal.samples.end(),
                   samples.begin());
  std::rotate_copy(signal.markers.begin(), signal.markers.begin() + shift, signal.markers.end(),
                   markers.begin());
  return Signal(std::move(samples), std::move(markers), signal.channelMarkers);
}

Signal WaveformGenerator::interleaveChannels(const Arguments& arguments) {
  const char* function = "interleave";
  if (arguments.size() < 2)
    OX_THROW(WaveformGeneratorException(formatMessage(58, function, 2, arguments.size())));
  std::size_t waves = arguments.size();
  uint32_t minimumLength = 0;
  // Only a last argument of unsigned type is taken as the minimum length. It is then left out of
  // the waves, of which two must remain, hence the 3 in the message.
  if (arguments.back().type() == eVALUE_UNSIGNED) {
    minimumLength = arguments.back().toUint();
    waves = arguments.size() - 1;
    if (waves < 2) OX_THROW(WaveformGeneratorException(formatMessage(58, function, 3, arguments.size())));
  }
  std::vector<WaveformPtr> inputs;
  uint64_t longest = 0;
  std::vector<uint8_t> channelMarkers;
  bool allPlaceholders = true;
  for (std::size_t position = 1; position <= waves; ++position) {
    WaveformPtr input = argumentWaveform(arguments[position - 1], position, function, 79);
    const Signal& signal = input->signal;
    if (signal.channels != 0) longest = std::max(longest, signal.length);
    // The lists are joined in argument order, and their combined size is the width of the result's
    // frames: waves of one and two channels give a width of 3.
    channelMarkers.insert(channelMarkers.end(), signal.channelMarkers.begin(), signal.channelMarkers.end());
    allPlaceholders = allPlaceholders && signal.placeholder;
    inputs.push_back(std::move(input));
  }
  const uint64_t length = std::max<uint64_t>(longest, minimumLength);
  // Warns once if at least one input will be padded, whether a longer input or the requested
  // minimum sets the length.
  if (std::any_of(inputs.begin(), inputs.end(),
                  [length](const WaveformPtr& w) { return w->signal.length < length; })) {
    warn(formatMessage(226));
  }
  if (allPlaceholders) return makePlaceholder(length, channelMarkers);
  // Must come before the vectors below are allocated, since their size is length times width.
  checkFits(length, channelMarkers.size());

  // Each input fills its own columns of the frames; past its end they stay 0.
  const std::size_t width = channelMarkers.size();
  std::vector<double> samples(length * width, 0.0);
  std::vector<uint8_t> markers(length * width, 0);
  std::size_t column = 0;
  for (const WaveformPtr& input : inputs) {
    const Signal& signal = input->signal;
    const std::size_t channels = signal.channels;
    // A wave without channels has no column and would divide by zero in the next line. The second
    // test keeps writes inside the frame.
    if (channels == 0 || column + channels > width) continue;
    const uint64_t frames = std::min<uint64_t>(signal.length, signal.samples.size() / channels);
    for (uint64_t t = 0; t < frames; ++t) {
      for (std::size_t c = 0; c < channels; ++c) {
        // With a width of 3 and a two-channel input starting at column 1, frame 2 of its second
        // channel goes from index 5 to index 8.
        samples[t * width + column + c] = signal.samples[t * channels + c];
        markers[t * width + column + c] = signal.markers[t * channels + c];
      }
    }
    column += channels;
  }
  return assemble(std::move(samples), std::move(markers), std::move(channelMarkers));
}

// Merges as for several channels and then reads the same samples as one channel, without moving
// them. Waves 1, 2 and 3, 4 become 1, 3, 2, 4 with length 4.
Signal WaveformGenerator::interleave(const Arguments& arguments) {
  Signal merged = interleaveChannels(arguments);
  // Read before the list is resized below. A placeholder has no samples to count, so its new
  // length is its frame count times this width.
  const uint64_t width = merged.channelMarkers.size();
  merged.length = merged.placeholder ? merged.length * width : merged.samples.size();
  merged.channels = 1;
  merged.channelMarkers.resize(1, 0);
  return merged;
}

Signal WaveformGenerator::grow(const Arguments& arguments) {
  const char* function = "grow";
  if (arguments.size() < 2)
    OX_THROW(WaveformGeneratorException(formatMessage(58, function, 2, arguments.size())));
  if (arguments[0].type() != eVALUE_STRING) OX_THROW(WaveformGeneratorException(formatMessage(77, function)));
  if (arguments[1].type() != eVALUE_UNSIGNED)
    OX_THROW(WaveformGeneratorException(formatMessage(78, function)));
  const WaveformPtr input = argumentWaveform(arguments[0], 1, function, 77);
  warn(formatMessage(226));
  const uint64_t length = arguments[1].toUint();
  const Signal& signal = input->signal;
  if (signal.placeholder) return makePlaceholder(length, signal.channelMarkers);
  checkFits(length, signal.channels);
  const std::size_t count = std::size_t(length) * signal.channels;
  // The smaller count covers both directions. Three frames of two channels grown to five keep 6
  // values and gain 4 zeros; cut to two frames they keep 4 and gain none.
  const std::size_t kept = std::min(count, signal.samples.size());
  std::vector<double> samples(signal.samples.begin(),
                              signal.samples.begin() + static_cast<std::ptrdiff_t>(kept));
  std::vector<uint8_t> markers(signal.markers.begin(),
                               signal.markers.begin() + static_cast<std::ptrdiff_t>(kept));
  samples.resize(count, 0.0);
  markers.resize(count, 0);
  // The input's channel marker list is passed on whole, so cutting frames away does not clear bits
  // that only those frames had.
  return assemble(std::move(samples), std::move(markers), signal.channelMarkers);
}

}  // namespace orvex::awg
