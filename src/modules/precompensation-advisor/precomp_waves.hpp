#pragma once
// The test waves the precompensation advisor simulates its filters on: a
// step or a pulse, a client's vector resampled to the simulation rate, and
// one channel of an AWG waveform; and the choice of that waveform from the
// JSON list of waveforms an AWG core publishes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex::precomp {

constexpr int64_t kMinWaveLength = 200;
constexpr int64_t kMaxWaveLength = 10000000;
// Samples before time 0 in the step and the pulse.
constexpr int64_t kWaveLeadIn = 96;

struct TimeWave {
  std::vector<double> grid;  // seconds
  std::vector<double> x;
};

// `length` samples at spacing 1/fs, sample 96 at time 0; the step is 1
// after time 0, the pulse 1 at time 0 only. The length must be at least 97.
TimeWave stepWave(int64_t length, double fs);
TimeWave pulseWave(int64_t length, double fs);

struct ResampleInput {
  std::vector<double> samples;
  double sourceRate = 2.4e9;
  double delay = 0.0;
  double gain = 1.0;
  double offset = 0.0;
  double targetRate = 2.4e9;
};

// Either the wave or the refusal text.
struct ResampleResult {
  std::optional<TimeWave> wave;
  std::string status;
  // The refusal also holds the wave length within its limits.
  bool limitLength = false;
};

// Linear interpolation of the gained and offset samples, delayed, onto the
// target grid: floor(targetRate * duration) + 1 samples, 200 to 10,000,001.
ResampleResult resampleWave(const ResampleInput& input);

// One channel of AWG waveform words (time step after time step, one word
// per channel and a marker word when `marker` is set), scaled by 1/32767.
// The channel is the lowest bit of `awgIndex` when the waveform has that
// many channels, else 0. Empty when a time step does not fit the words;
// nothing at all for a stride of 0.
std::optional<std::vector<double>> awgChannelSamples(const std::vector<int16_t>& words, uint64_t channels,
                                                     bool marker, int64_t awgIndex);

// What the advisor needs of one waveform of the list; `error` names what
// is missing or malformed in its element (the other fields are then 0).
struct WaveDescriptor {
  uint64_t channels = 0;
  uint64_t length = 0;
  bool marker = false;
  std::string error;
};

// A descriptor text read: the syntax or structure error of the whole text,
// or one record per element of its "waveforms" array.
struct DescriptorList {
  // The parser's message for a text that is no JSON.
  std::string syntaxError;
  // What is wrong with a JSON text that holds no "waveforms" array.
  std::string structureError;
  std::vector<WaveDescriptor> waves;
};

// "channels" and "length" are unsigned decimal numbers (as JSON numbers or
// texts), "marker_bits" a text: "0;0" and "0" mean no marker word.
DescriptorList parseWaveDescriptors(const std::string& text);

}  // namespace orvex::precomp
