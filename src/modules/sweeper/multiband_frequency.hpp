#pragma once
// The frequency bands of multiband oscillators: which synthesizer centre
// frequency serves a frequency, and the oscillator offset from it.

#include <vector>

namespace orvex::detail {

struct FrequencyBand {
  double lowerLimit;
  double upperLimit;  // inclusive; the rows ascend by it
  double centerFrequency;
};

struct FrequencySplit {
  double centerFrequency;
  double offsetFrequency;
};

// The 75 bands from 0 to 8500000000.001 Hz, built on first use.
const std::vector<FrequencyBand>& multibandFrequencyBands();

// One split per value, in order: the first band whose upper limit is not
// below the value. A value beyond the last band, or NaN, has no band: the
// whole grid is refused with OXAPIException naming the value.
std::vector<FrequencySplit> splitFrequencies(const std::vector<double>& values,
                                             const std::vector<FrequencyBand>& bands);

}  // namespace orvex::detail
