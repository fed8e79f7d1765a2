/*
 * Runs updatePlotGrids over a table of settings and loop figures and checks the two grids it
 * fills: 500 logarithmically spaced Bode frequencies and 250 step times. Advanced rows take their
 * ranges from the display settings; the others get them from the bandwidth, maximum frequency,
 * loop delay and time constants.
 */
#include "modules/pid-advisor/pid_plot_grids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex::pidadvisor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct GridCase {
  const char* name;
  bool advanced;
  double freqStart, freqStop, timeStart, timeStop;
  double bandwidth, maxFrequency, loopDelay, sumTimeConstants;
  double low, high, lastTime;
  double firstTime = 0.0;
};

// Reversed advanced limits are swapped and equal ones widened by 10 percent: 100 and 100 give 100
// to 110, 2 and 2 give 2 to 2.2. A NaN, zero or infinite bandwidth falls back to 0.01 up to
// maxFrequency.
TEST(PidPlotGrids, RangesFromUserOrLoop) {
  const GridCase cases[] = {
      {"advanced reversed", true, 1000, 10, 5, 1, 1e3, 6e8, 1, 1, 10, 1000, 5, 1},
      {"advanced equal", true, 100, 100, 2, 2, 1e3, 6e8, 1, 1, 100, 110, 2.2, 2},
      {"no bandwidth yet", false, 1, 2, 0, 1, kNaN, 6e8, 0, 0, 0.01, 6e8, 200},
      {"zero bandwidth", false, 1, 2, 0, 1, 0.0, 5e6, 0, 0, 0.01, 5e6, 200},
      {"infinite bandwidth", false, 1, 2, 0, 1, kInf, 5e6, 0, 0, 0.01, 5e6, 200},
      {"1 kHz, 1 ms, 0.5 s", false, 1, 2, 0, 1, 1e3, 6e8, 1e-3, 0.5, 1, 1e5, 0.122},
      {"bandwidth above the family", false, 1, 2, 0, 1, 1e8, 5e6, 0, 0, 50, 5e6, 3e-5},
      {"slow loop capped at 60 s", false, 1, 2, 0, 1, kNaN, 6e8, 0, 1e6, 0.01, 6e8, 1200},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    PidAdvisorSettings settings;
    settings.advancedMode = c.advanced;
    settings.displayFreqStart = c.freqStart;
    settings.displayFreqStop = c.freqStop;
    settings.displayTimeStart = c.timeStart;
    settings.displayTimeStop = c.timeStop;
    PidPlotGrids grids;
    // Stale entries, to show that old content is replaced and not appended to.
    grids.stepTimes = {1.0, 2.0};
    updatePlotGrids(grids, settings, c.bandwidth, c.maxFrequency, c.loopDelay, c.sumTimeConstants);
    ASSERT_EQ(grids.bodeFrequencies.size(), 500u);
    ASSERT_EQ(grids.stepTimes.size(), 250u);
    EXPECT_NEAR(grids.bodeFrequencies.front(), c.low, 1e-12 * c.low);
    EXPECT_NEAR(grids.bodeFrequencies.back(), c.high, 1e-12 * c.high);
    // 500 points enclose 499 intervals, so neighbours differ by the 499th root of high / low.
    EXPECT_NEAR(grids.bodeFrequencies[1] / grids.bodeFrequencies[0], std::pow(c.high / c.low, 1.0 / 499),
                1e-9);
    EXPECT_DOUBLE_EQ(grids.stepTimes.front(), c.firstTime);
    EXPECT_NEAR(grids.stepTimes.back(), c.lastTime, 1e-12 * c.lastTime);
  }
}

}  // namespace
}  // namespace orvex::pidadvisor
