/*
 * Computes the values of a sweep, puts them in the order of measurement and turns each one into
 * the node writes for that point. The grid makers check the count before they divide by it and
 * check the finished values before returning them. The scan functions take a grid by value and
 * return it rearranged or extended. For a multiband oscillator, the writes of a point depend on
 * the point before it, so the points must be applied in order.
 */
#include "modules/sweeper/sweeper_grid.hpp"

#include "modules/sweeper/device_paths.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"
#include "utils/text/regex.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <sstream>
#include <utility>

namespace orvex::detail {

void checkValidNumPoints(uint64_t count) {
  if (count < 2) OX_THROW(OXAPIException("At least two samples must be recorded in a sweep."));
}

// Also catches NaN, which arises when stop - start overflows to infinity and is multiplied by
// index 0 in makeLinearGrid.
void checkFiniteGrid(const std::vector<double>& grid, double start, double stop) {
  if (std::all_of(grid.begin(), grid.end(), [](double v) { return std::isfinite(v); })) return;
  std::ostringstream text;
  text.precision(17);
  text << "The sweep from " << start << " to " << stop
       << " gives grid values that are not finite numbers; none is written to the device.";
  OX_THROW(OXAPIException(text.str()));
}

std::vector<double> makeLinearGrid(uint64_t count, double start, double stop) {
  checkValidNumPoints(count);
  const double step = (stop - start) / static_cast<double>(count - 1);
  std::vector<double> grid(count);
  // Each value comes from its index instead of from its predecessor, so rounding errors do not add
  // up. Five points from 0 to 100 have a step of 25 and give 0, 25, 50, 75, 100. A stop below the
  // start gives a negative step and a descending grid.
  for (uint64_t i = 0; i < count; ++i) grid[i] = static_cast<double>(i) * step + start;
  checkFiniteGrid(grid, start, stop);
  return grid;
}

std::vector<double> makeLogarithmicGrid(uint64_t count, double start, double stop) {
  checkValidNumPoints(count);
  if (start < 0 || stop < 0)
    OX_THROW(OXAPIException("For negative grid values only linear sweeps are supported."));
  // The logarithm of 0 is minus infinity, so an end at 0 is raised to a small positive value
  // first. Four points from 1 to 1000 give a = 0, b = 3 and a step of 1, hence 1, 10, 100, 1000.
  const double a = std::log10(std::max(start, 1e-15));
  const double b = std::log10(std::max(stop, 1e-12));
  const double step = (b - a) / static_cast<double>(count - 1);
  std::vector<double> grid(count);
  for (uint64_t i = 0; i < count; ++i) grid[i] = std::pow(10.0, static_cast<double>(i) * step + a);
  checkFiniteGrid(grid, start, stop);
  return grid;
}

std::vector<double> reverseScanOrder(std::vector<double> grid) {
  std::reverse(grid.begin(), grid.end());
  return grid;
}

std::vector<double> bidirectionalScanOrder(std::vector<double> grid) {
  const std::size_t n = grid.size();
  if (n < 2) return grid;
  grid.reserve(2 * n - 1);
  // The condition compares before it decrements, so the first index used is n - 2 and the last is
  // 0. The last point is therefore not measured twice in a row: g0, g1, g2 becomes g0, g1, g2, g1,
  // g0.
  for (std::size_t i = n - 1; i-- > 0;) grid.push_back(grid[i]);
  return grid;
}

std::vector<double> binaryScanOrder(std::vector<double> grid) {
  const std::size_t n = grid.size();
  // Below three points there is no interior, and n - 2 or length - 1 would wrap around or leave an
  // empty range.
  if (n < 3) return grid;
  std::vector<double> order{grid.front(), grid.back()};
  order.reserve(n);
  std::deque<std::pair<std::size_t, std::size_t>> ranges{{1, n - 2}};  // first, length
  while (!ranges.empty()) {
    const auto [first, length] = ranges.front();
    ranges.pop_front();
    // For an even length this is the lower of the two middle points. With 7 points the first range
    // is {1, 5}: middle is 2, g3 is taken, and {1, 2} and {4, 2} are queued behind it. Empty
    // halves are not queued, so length is at least 1 here.
    const std::size_t middle = (length - 1) / 2;
    order.push_back(grid[first + middle]);
    if (middle > 0) ranges.emplace_back(first, middle);
    if (length - middle - 1 > 0) ranges.emplace_back(first + middle + 1, length - middle - 1);
  }
  return order;
}

std::vector<GridPointSettings> makeGridPointSettings(const std::vector<double>& grid,
                                                     const std::string& gridNode,
                                                     const std::vector<FrequencyBand>& bands) {
  static const boost::regex& multiband = orvex::utils::lastingRegex("multiband/sigins/[0-9]/oscs/[0-9]",
                                                                    boost::regex::perl | boost::regex::icase);
  const RelativeNodePath path(gridNode);
  // The whole path has to match, in either letter case and with single-digit indices. Other grid
  // nodes get one write per point, the grid value itself.
  if (boost::regex_match(path.text(), multiband)) {
    return makeMultibandGridPointSettings(splitFrequencies(grid, bands), gridNode);
  }
  std::vector<GridPointSettings> settings;
  settings.reserve(grid.size());
  for (const double value : grid) settings.push_back({NodeSetting{path, value}});
  return settings;
}

std::vector<GridPointSettings> makeMultibandGridPointSettings(const std::vector<FrequencySplit>& splits,
                                                              const std::string& gridNode) {
  const RelativeNodePath path(gridNode);
  const std::string input = componentAfter(path, "sigins");
  const RelativeNodePath centre = centerFrequencyPath(input);
  const RelativeNodePath oscillator = oscillatorFrequencyPath(componentAfter(path, "oscs"));
  const RelativeNodePath outputPath = toString(rfSignalOutput, input);
  const RelativeNodePath inputPath = toString(rfSignalInput, input);

  enum class Mode { lowFrequencyPath, rfPath };
  const auto isLowFrequency = [](double centreFrequency) { return nearlyEqual(centreFrequency, 0.0); };
  const auto switchPaths = [&](GridPointSettings& point, int64_t on) {
    point.push_back({outputPath, on});
    point.push_back({inputPath, on});
  };
  std::vector<GridPointSettings> settings;
  settings.reserve(splits.size());
  Mode mode = Mode::lowFrequencyPath;
  for (std::size_t i = 0; i < splits.size(); ++i) {
    GridPointSettings point;
    const double centreFrequency = splits[i].centerFrequency;
    bool centreStep = false;
    // The state of the device before the sweep is not known here, so the first point writes both
    // switches whatever they were. Later points write them just when the centre moves between zero
    // and nonzero.
    if (i == 0) {
      mode = isLowFrequency(centreFrequency) ? Mode::lowFrequencyPath : Mode::rfPath;
      switchPaths(point, mode == Mode::rfPath ? 1 : 0);
      centreStep = true;
    } else if (!doubleEquals(centreFrequency, splits[i - 1].centerFrequency)) {
      if (mode == Mode::lowFrequencyPath && !isLowFrequency(centreFrequency)) {
        switchPaths(point, 1);
        mode = Mode::rfPath;
      } else if (mode == Mode::rfPath && isLowFrequency(centreFrequency)) {
        switchPaths(point, 0);
        mode = Mode::lowFrequencyPath;
      }
      centreStep = true;
    }
    // Order matters within a point: switches, then centre, then oscillator. With centres 0, 0,
    // 1e9, 1e9 the points write: switches 0 and oscillator; oscillator; switches 1, centre and
    // oscillator; oscillator. On the low-frequency path the centre is not written.
    if (centreStep && mode == Mode::rfPath) point.push_back({centre, centreFrequency});
    point.push_back({oscillator, splits[i].offsetFrequency});
    settings.push_back(std::move(point));
  }
  return settings;
}

}  // namespace orvex::detail
