/*
 * Splits sweep frequencies into a synthesizer centre and an offset, using a band table built once
 * and then shared. The table consists of gapless bands, each starting at the upper limit of the
 * one before, which is what lets the split find a band by binary search on upper limits alone.
 * Centre plus offset gives back the requested frequency. One value without a band makes the whole
 * call throw, so no partial result reaches the caller.
 */
#include "modules/sweeper/multiband_frequency.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace orvex::detail {
namespace {

constexpr double kLowBandEnd = 800e6;
constexpr double kLowerRangeEnd = 2200e6;
constexpr double kUpperRangeLast = 8000e6;
constexpr double kTableEnd = 8500000000.001;
constexpr double kCentreStep = 100e6;

std::vector<FrequencyBand> buildBands() {
  std::vector<FrequencyBand> bands{{0, kLowBandEnd, 0}};
  double limit = kLowBandEnd;
  while (limit < kLowerRangeEnd) {
    // Here the centre lies above its band by at least 10 MHz: from 800 MHz it is 1000 MHz with the
    // band ending at 990, then 1100 MHz with the end at 1090. The last band is cut at 2200 MHz.
    const double centre = std::floor((limit + 200e6) / kCentreStep) * kCentreStep;
    const double upper = std::min(centre - 10e6, kLowerRangeEnd);
    bands.push_back({limit, upper, centre});
    limit = upper;
  }
  while (limit <= kUpperRangeLast) {
    // From here the centre lies below its band. Taking off 10 MHz makes a limit on an exact step
    // choose the step beneath: 2200 MHz gives centre 2100 and end 2300, so offsets run from 100 to
    // 200 MHz.
    const double centre = std::floor((limit - 10e6) / kCentreStep) * kCentreStep;
    const double upper = std::min(centre + 200e6, kTableEnd);
    bands.push_back({limit, upper, centre});
    limit = upper;
  }
  // The loop leaves at 8100 MHz; this band covers the rest with centre 8000 MHz.
  if (limit < kTableEnd) bands.push_back({limit, kTableEnd, kUpperRangeLast});
  return bands;
}

std::string hertz(double value) {
  std::ostringstream text;
  // The default of 6 digits would print the table's end as 8.5e+09 and hide which value was
  // refused.
  text << std::setprecision(15) << value;
  return text.str();
}

}  // namespace

const std::vector<FrequencyBand>& multibandFrequencyBands() {
  // Never destroyed: the library's threads may still read it as the process
  // exits.
  static const std::vector<FrequencyBand>& bands = *new const std::vector<FrequencyBand>(buildBands());
  return bands;
}

std::vector<FrequencySplit> splitFrequencies(const std::vector<double>& values,
                                             const std::vector<FrequencyBand>& bands) {
  std::vector<FrequencySplit> splits;
  splits.reserve(values.size());
  for (const double value : values) {
    // An upper limit belongs to its own band: 800 MHz gives centre 0, while 900 MHz gives centre
    // 1000 MHz and offset -100 MHz.
    const auto band = std::lower_bound(bands.begin(), bands.end(), value,
                                       [](const FrequencyBand& b, double f) { return b.upperLimit < f; });
    // Without a band there is no centre to write; a device must not be sent
    // a grid that was cut off or clamped.
    if (band == bands.end() || std::isnan(value)) {
      const double end = bands.empty() ? 0.0 : bands.back().upperLimit;
      OX_THROW(OXAPIException("The multiband frequency " + hertz(value) +
                              " Hz lies outside the frequency bands (0 to " + hertz(end) + " Hz)."));
    }
    splits.push_back({band->centerFrequency, value - band->centerFrequency});
  }
  return splits;
}

}  // namespace orvex::detail
