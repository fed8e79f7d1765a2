/*
 * Builds and reads sampled waves for a filter simulation. The step and the pulse share one time
 * grid with 96 samples before time 0, a client's vector is interpolated onto a target rate, and
 * AWG words are reduced to one channel's samples. A separate parser turns the JSON waveform list
 * into records that hold the channel count and marker flag the channel split takes. The functions
 * share no state; the step and the pulse throw on a short length, while the others report unusable
 * input in their return value.
 */
#include "modules/precompensation-advisor/precomp_waves.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <limits>
#include <sstream>

namespace orvex::precomp {

namespace {

constexpr double kWordScale = 32767.0;
// Compared with the number of intervals, not of samples: exactly 1e7 intervals pass and give
// 10,000,001 samples.
constexpr double kMostResampledSamples = 1e7;

TimeWave leadInGrid(int64_t length, double fs) {
  if (length < kWaveLeadIn + 1) {
    OX_THROW(OXAPIException("A test wave needs at least " + std::to_string(kWaveLeadIn + 1) + " samples."));
  }
  TimeWave wave;
  const auto n = static_cast<std::size_t>(length);
  wave.grid.resize(n);
  wave.x.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // The subtraction is signed so that sample 0 lands at -96/fs; in std::size_t it would wrap.
    wave.grid[i] = static_cast<double>(static_cast<int64_t>(i) - kWaveLeadIn) / fs;
  }
  return wave;
}

// An unsigned decimal number and nothing else.
std::optional<uint64_t> unsignedNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently. At value
    // 1844674407370955161 a digit 5 still fits and gives 2^64 - 1, while a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

WaveDescriptor describe(const boost::property_tree::ptree& element) {
  WaveDescriptor wave;
  const auto number = [&](const char* member, uint64_t& into) {
    const auto text = element.get_optional<std::string>(member);
    if (!text) {
      wave.error = std::string("the waveform has no \"") + member + "\"";
      return false;
    }
    const auto value = unsignedNumber(*text);
    if (!value) {
      wave.error = std::string("the waveform's \"") + member + "\" is not an unsigned number: " + *text;
      return false;
    }
    into = *value;
    return true;
  };
  // The first failure ends the reading, and a fresh record carries its text, so a valid channel
  // count never stays beside a bad length.
  if (!number("channels", wave.channels) || !number("length", wave.length))
    return WaveDescriptor{0, 0, false, wave.error};
  const auto marker = element.get_optional<std::string>("marker_bits");
  if (!marker) return WaveDescriptor{0, 0, false, "the waveform has no \"marker_bits\""};
  wave.marker = !(*marker == "0;0" || *marker == "0");
  return wave;
}

}  // namespace

TimeWave stepWave(int64_t length, double fs) {
  TimeWave wave = leadInGrid(length, fs);
  for (std::size_t i = kWaveLeadIn + 1; i < wave.x.size(); ++i) wave.x[i] = 1.0;
  return wave;
}

TimeWave pulseWave(int64_t length, double fs) {
  TimeWave wave = leadInGrid(length, fs);
  wave.x[kWaveLeadIn] = 1.0;
  return wave;
}

ResampleResult resampleWave(const ResampleInput& in) {
  ResampleResult result;
  const std::size_t n = in.samples.size();
  if (n < 2) {
    result.status = "Source wave contains less than 2 samples, resampling impossible - ignoring";
    return result;
  }
  const double ts = 1.0 / in.sourceRate;
  const double duration = static_cast<double>(n - 1) * ts;
  const double m = in.targetRate * duration;
  // Also stops an infinite m, as from a source rate of 0 with a positive target rate, before the
  // integer cast, which is undefined for values out of range.
  if (m > kMostResampledSamples) {
    result.status =
        "Resampling of the source wave to the target sample frequency will result in more than 10M samples - "
        "ignoring";
    result.limitLength = true;
    return result;
  }
  // A NaN count (both rates 0) is as useless as too few samples.
  const uint64_t last = m >= 0.0 ? static_cast<uint64_t>(m) : 0;
  if (!(m >= 0.0) || last + 1 < static_cast<uint64_t>(kMinWaveLength)) {
    result.status = "Resampling of the source wave to the target sample frequency will result in less than " +
                    std::to_string(kMinWaveLength) + " samples - ignoring";
    result.limitLength = true;
    return result;
  }
  TimeWave wave;
  wave.grid.resize(last + 1);
  wave.x.resize(last + 1);
  const auto sourceTime = [&](std::size_t j) { return static_cast<double>(j) / in.sourceRate + in.delay; };
  const auto sourceValue = [&](std::size_t j) { return in.samples[j] * in.gain + in.offset; };
  // j only moves forward, because t grows with i, and stops at n - 2 so that sample j + 1 exists.
  // With source rate 1, target rate 2 and no delay, i = 3 gives t = 1.5 and j = 1, halfway between
  // samples 1 and 2.
  std::size_t j = 0;
  for (uint64_t i = 0; i <= last; ++i) {
    const double t = static_cast<double>(i) / in.targetRate + in.delay;
    while (t > sourceTime(j + 1) && j < n - 2) ++j;
    wave.grid[i] = t;
    const double vj = sourceValue(j);
    wave.x[i] = vj + (t - sourceTime(j)) * (sourceValue(j + 1) - vj) / ts;
  }
  result.wave = std::move(wave);
  return result;
}

std::optional<std::vector<double>> awgChannelSamples(const std::vector<int16_t>& words, uint64_t channels,
                                                     bool marker, int64_t awgIndex) {
  const uint64_t stride = channels + (marker ? 1 : 0);
  if (stride == 0) return std::nullopt;
  const auto lowBit = static_cast<uint64_t>(awgIndex & 1);
  const uint64_t offset = lowBit < channels ? lowBit : 0;
  std::vector<double> samples;
  if (stride > words.size()) return samples;
  // Integer division drops an incomplete last time step: 7 words at stride 3 give 2 samples, taken
  // for offset 1 from words 1 and 4.
  const uint64_t n = words.size() / stride;
  samples.resize(n);
  for (uint64_t i = 0; i < n; ++i) samples[i] = words[i * stride + offset] / kWordScale;
  return samples;
}

DescriptorList parseWaveDescriptors(const std::string& text) {
  DescriptorList list;
  boost::property_tree::ptree tree;
  try {
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
  } catch (const boost::property_tree::json_parser_error& e) {
    list.syntaxError = e.what();
    return list;
  }
  const auto waveforms = tree.get_child_optional("waveforms");
  if (!waveforms) {
    list.structureError = "the descriptors hold no \"waveforms\"";
    return list;
  }
  for (const auto& [key, element] : *waveforms) list.waves.push_back(describe(element));
  return list;
}

}  // namespace orvex::precomp
