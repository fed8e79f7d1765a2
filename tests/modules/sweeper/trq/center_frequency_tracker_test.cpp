// The centre frequency in force at each grid point, from the grid point
// settings alone.

#include "modules/sweeper/trq/center_frequency_tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

struct CenterFrequencyTrackerTest : ::testing::Test {
  ConstTrqSweeperParameters constParameters;
  TrqSweeperParameters parameters;
  detail::CenterFrequencyTracker tracker{constParameters, parameters};

  std::vector<double> walk() {
    std::vector<double> centres;
    parameters.resetGridPointIndex();
    for (uint64_t i = 0; i <= constParameters.gridPointSettings.size(); ++i) {
      parameters.setGridPointIndex(i);
      centres.push_back(tracker.centerFrequency());
    }
    return centres;
  }
};

TEST_F(CenterFrequencyTrackerTest, MultibandSweepBothWays) {
  EXPECT_TRUE(std::isnan(tracker.centerFrequency()));
  const std::vector<double> grid = makeLinearGrid(11, 0.5e9, 1.5e9);
  constParameters.gridPointSettings =
      makeGridPointSettings(grid, "multiband/sigins/0/oscs/0", multibandFrequencyBands());
  // Up to 800 MHz the low-frequency path; then the centre of each band. The
  // index equal to the count keeps the last value.
  const std::vector<double> up = {0, 0, 0, 0, 1e9, 1.1e9, 1.2e9, 1.3e9, 1.4e9, 1.5e9, 1.6e9, 1.6e9};
  EXPECT_EQ(walk(), up);

  // Downwards the switch to the low-frequency path, which names no centre
  // frequency, brings 0.
  constParameters.gridPointSettings =
      makeGridPointSettings(reverseScanOrder(grid), "multiband/sigins/0/oscs/0", multibandFrequencyBands());
  const std::vector<double> down = {1.6e9, 1.5e9, 1.4e9, 1.3e9, 1.2e9, 1.1e9, 1e9, 0, 0, 0, 0, 0};
  EXPECT_EQ(walk(), down);
}

TEST_F(CenterFrequencyTrackerTest, WhichSettingsMoveIt) {
  const auto setting = [](const char* path, std::variant<int64_t, double> value) {
    return NodeSetting{RelativeNodePath(path), value};
  };
  constParameters.gridPointSettings = {
      {setting("synthesizers/1/centerfreq", 5e9)},
      {setting("oscs/0/freq", 1e6)},
      {setting("sigins/0/rfpath", int64_t{1}), setting("oscs/0/freq", 2e6)},
      {setting("sigins/0/rfpath", int64_t{1}), setting("sigouts/0/rfpath", int64_t{0})},
      {setting("synthesizers/0/centerfreq", 2e9), setting("sigouts/0/rfpath", int64_t{0})},
  };
  EXPECT_EQ(walk(), (std::vector<double>{5e9, 5e9, 5e9, 0, 2e9, 2e9}));

  // A plain oscillator sweep never touches it.
  constParameters.gridPointSettings = {{setting("oscs/0/freq", 1e6)}, {setting("oscs/0/freq", 2e6)}};
  EXPECT_EQ(walk(), (std::vector<double>{2e9, 2e9, 2e9}));

  constParameters.gridPointSettings = {{setting("synthesizers/0/centerfreq", int64_t{1})}};
  parameters.resetGridPointIndex();
  EXPECT_THROW(parameters.setGridPointIndex(0), std::bad_variant_access);
  constParameters.gridPointSettings = {{setting("sigouts/1/rfpath", 0.0)}};
  parameters.resetGridPointIndex();
  EXPECT_THROW(parameters.setGridPointIndex(0), std::bad_variant_access);
}

}  // namespace
}  // namespace orvex::testing
