/*
 * Follows the grid point index and remembers the centre frequency that the point settings imply,
 * for the statistics sink to read when it records a point.
 */
#include "modules/sweeper/trq/center_frequency_tracker.hpp"

#include "modules/sweeper/device_paths.hpp"

#include <limits>
#include <variant>

namespace orvex::detail {

CenterFrequencyTracker::CenterFrequencyTracker(const ConstTrqSweeperParameters& constParameters,
                                               TrqSweeperParameters& parameters)
    : constParameters_(constParameters), centerFrequency_(std::numeric_limits<double>::quiet_NaN()) {
  gridPointConnection_ = parameters.connectGridPointIndex([this](uint64_t index) { onGridPoint(index); });
}

// The search for a centre frequency runs first, so it wins wherever it stands in the list: a point
// that sets the path to 0 and then the frequency to 1e9 ends at 1e9, not 0.
void CenterFrequencyTracker::onGridPoint(uint64_t index) {
  const auto& points = constParameters_.gridPointSettings;
  // The index equals the point count once the last point is done; the last frequency then stays.
  if (index >= points.size()) return;
  const GridPointSettings& point = points[index];
  for (const NodeSetting& setting : point) {
    if (synthesizerIndexFromPath(setting.path)) {
      centerFrequency_ = std::get<double>(setting.value);
      return;
    }
  }
  // Without a centre frequency of its own, a point that switches to the
  // low-frequency path runs without one.
  for (const NodeSetting& setting : point) {
    if (rfPathIndexFromPath(setting.path) && std::get<int64_t>(setting.value) == 0) {
      centerFrequency_ = 0;
      return;
    }
  }
}

}  // namespace orvex::detail
