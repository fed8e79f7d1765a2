#pragma once
// The grid of a sweep, the order in which its points are measured, and the
// node writes that put a device on each point (several for a multiband
// oscillator: RF path switches, centre and oscillator frequency).

#include "modules/sweeper/multiband_frequency.hpp"
#include "modules/sweeper/relative_node_path.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvex::detail {

struct NodeSetting {
  RelativeNodePath path;
  std::variant<int64_t, double> value;
};

// Written in order to put the device on one grid point.
using GridPointSettings = std::vector<NodeSetting>;

// OXAPIException "At least two samples must be recorded in a sweep." below 2.
void checkValidNumPoints(uint64_t count);
// OXAPIException naming the ends when a value of `grid` is not finite (ends
// whose distance overflows): such a value is never written to a device.
void checkFiniteGrid(const std::vector<double>& grid, double start, double stop);
// Both makers check the grid with checkFiniteGrid.
std::vector<double> makeLinearGrid(uint64_t count, double start, double stop);
// Negative ends raise OXAPIException; the ends are floored at 1e-15
// (start) and 1e-12 (stop).
std::vector<double> makeLogarithmicGrid(uint64_t count, double start, double stop);

// "scan" 3: last to first.
std::vector<double> reverseScanOrder(std::vector<double> grid);
// "scan" 2: there and back, the turning point once (2n - 1 points).
std::vector<double> bidirectionalScanOrder(std::vector<double> grid);
// "scan" 1: both ends, then the middles of the ranges between visited
// points, breadth first (7 points: g0, g6, g3, g1, g4, g2, g5).
std::vector<double> binaryScanOrder(std::vector<double> grid);

// One entry per grid value; a grid node "multiband/sigins/N/oscs/M" splits
// the values over `bands` (refusing values beyond them before anything is
// made).
std::vector<GridPointSettings> makeGridPointSettings(const std::vector<double>& grid,
                                                     const std::string& gridNode,
                                                     const std::vector<FrequencyBand>& bands);
std::vector<GridPointSettings> makeMultibandGridPointSettings(const std::vector<FrequencySplit>& splits,
                                                              const std::string& gridNode);

}  // namespace orvex::detail
