// The settling time follows the published demodulator properties and its
// two settings at once.

#include "modules/sweeper/trq/settling_time_mastermind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex::testing {
namespace {

using namespace detail;

DemodulatorKey key(uint64_t index) {
  return DemodulatorKey{DeviceSerial("dev1234"), DemodulatorIndex(index)};
}

TEST(SettlingTimeMastermind, LongestOfTheMinimumAndEveryFilter) {
  TrqSweeperParameters parameters;
  parameters.setSettlingTime(std::numeric_limits<double>::quiet_NaN());
  detail::SettlingTimeMastermind settling(parameters);
  EXPECT_EQ(parameters.settlingTime(), 0) << "until the first change";

  settling.setMinimumSettlingTime(0.003);
  EXPECT_EQ(parameters.settlingTime(), 0.003) << "no demodulator: the minimum";

  // Order 1 at 0.01: ln(100) time constants; order 4 at 0.01 about 9.998.
  parameters.setDemodulatorProperties(
      {{key(0), DemodulatorProperties{0.01, 15.7, 1}}, {key(1), DemodulatorProperties{1e-3, 78.1, 4}}});
  EXPECT_NEAR(parameters.settlingTime(), std::log(100.0) * 0.01, 1e-12);

  parameters.setDemodulatorProperties(
      {{key(0), DemodulatorProperties{1e-4, 1570, 1}}, {key(1), DemodulatorProperties{1e-3, 78.1, 4}}});
  EXPECT_NEAR(parameters.settlingTime(), 9.998e-3, 0.001e-3);

  settling.setMinimumSettlingTime(0.5);
  EXPECT_EQ(parameters.settlingTime(), 0.5) << "a longer minimum wins";
  settling.setMinimumSettlingTime(0);

  // Lowering the inaccuracy lengthens the wait at once: ln(1e6) = 13.8 lies
  // between the breakpoints 8 and 16 of order 4 (14.43 and 23.85).
  settling.setInaccuracy(1e-6);
  const double x = std::log(1e6);
  EXPECT_NEAR(parameters.settlingTime(), (14.43 + (23.85 - 14.43) * (x - 8) / 8) * 1e-3, 1e-6);

  parameters.setDemodulatorProperties({});
  EXPECT_EQ(parameters.settlingTime(), 0);
}

}  // namespace
}  // namespace orvex::testing
