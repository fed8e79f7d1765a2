// The sweeper's parameter table, the listing of a sweeper without an engine
// and the conversion of the deprecated settling setting.

#include "modules/sweeper/sweeper_params.hpp"

#include "logging/logging.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

// The expected list is the complete listing, so a parameter added to or removed from the table
// must be changed here too, at its sorted place.
TEST(SweeperParams, TheListingIsSortedWithOneReadOnlyEntry) {
  const std::vector<std::string> sorted{"/averaging/sample",
                                        "/averaging/tc",
                                        "/averaging/time",
                                        "/awgcontrol",
                                        "/bandwidth",
                                        "/bandwidthcontrol",
                                        "/bandwidthoverlap",
                                        "/clearhistory",
                                        "/device",
                                        "/endless",
                                        "/filtermode",
                                        "/gridnode",
                                        "/historylength",
                                        "/loopcount",
                                        "/maxbandwidth",
                                        "/omegasuppression",
                                        "/order",
                                        "/phaseunwrap",
                                        "/remainingtime",
                                        "/samplecount",
                                        "/save/csvlocale",
                                        "/save/csvseparator",
                                        "/save/directory",
                                        "/save/fileformat",
                                        "/save/filename",
                                        "/save/save",
                                        "/save/saveonread",
                                        "/scan",
                                        "/settling/inaccuracy",
                                        "/settling/tc",
                                        "/settling/time",
                                        "/sincfilter",
                                        "/start",
                                        "/stop",
                                        "/xmapping"};
  const auto list = sweepParamDescriptors();
  std::vector<std::string> paths;
  for (const auto& d : list) {
    paths.push_back(d.path);
    // Checks both directions: the remaining time must be read-only, and every other entry must be
    // writable.
    EXPECT_EQ(d.readOnly, d.path == "/remainingtime") << d.path;
  }
  // Comparing whole vectors catches a missing, extra or repeated path as well as a wrong order.
  EXPECT_EQ(paths, sorted);
  // An unknown path gives an empty text, which then fails the comparison with a type name.
  const auto typeOf = [&](const std::string& path) {
    for (const auto& d : list) {
      if (d.path == path) return d.typeText;
    }
    return std::string();
  };
  EXPECT_EQ(typeOf("/device"), "String");
  EXPECT_EQ(typeOf("/averaging/sample"), "Integer (64 bit)");
  EXPECT_EQ(typeOf("/start"), "Double");
  EXPECT_EQ(typeOf("/save/save"), "Integer (64 bit)");
}

TEST(SweeperParams, RecordsByPosition) {
  // Names carry no leading slash, unlike the paths of the listing.
  EXPECT_EQ(sweepParamName(sweepParamDevice), "device");
  EXPECT_EQ(sweepParamName(sweepParamGridNode), "gridnode");
  // The caller picks the value type of the record. The default grid node has no device prefix, so
  // it fits whichever device is set.
  EXPECT_EQ(sweepParam<std::string>(sweepParamGridNode).defaultValue, "oscs/0/freq");
  // Matches the grid makers, which refuse fewer than two samples.
  EXPECT_EQ(sweepParam<int64_t>(sweepParamSampleCount).minimum, 2);
  EXPECT_EQ(sweepParam<int64_t>(sweepParamAveragingSample).maximum, INT64_MAX);
  // The minimum is above zero because an exponential settling does not reach zero in finite time.
  EXPECT_EQ(sweepParam<double>(sweepParamSettlingInaccuracy).minimum, 1e-15);
  // NaN is unequal to itself, so EXPECT_EQ could not check this default.
  EXPECT_TRUE(std::isnan(sweepParam<double>(sweepParamRemainingTime).defaultValue));
  // The most negative finite double, so that linear sweeps can start below zero;
  // numeric_limits::min() would be the smallest positive normal number instead.
  EXPECT_EQ(sweepParam<double>(sweepParamStart).minimum, -std::numeric_limits<double>::max());
  EXPECT_EQ(sweepParamName(sweepParamFilterMode), "filtermode");
}

TEST(SweeperParams, SettlingTimeConstantsBecomeAnInaccuracyWithAWarning) {
  // Has to exist before the conversion runs, or its message would be missed.
  CapturedLog log;
  // Compared as a difference, so warnings logged earlier in the same process do not count.
  const uint64_t warningsBefore = logging::logRecordCount(logging::Severity::warning);
  // First order settling leaves exp(-tc) of a step: exp(-5) is about 0.0067379.
  EXPECT_NEAR(settlingTcToInaccuracy(5), 0.006737946999085467, 1e-15);
  // Exactly one message is expected. Its text shows the inaccuracy in six digits, while the
  // returned value keeps full precision.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Sweeper: Deprecated usage of tc settling time specification. Use settling/inaccuracy "
                "instead. Will use first order settling behavior to convert 5 tc to 0.00673795 "
                "inaccuracy setting."}));
  // The captured messages are compared as text only, so the counter is what proves the severity.
  EXPECT_EQ(logging::logRecordCount(logging::Severity::warning), warningsBefore + 1) << "a warning";
  // No settling time leaves the whole step, exp(0) = 1. This call comes after the log checks, so
  // anything it logs cannot upset them.
  EXPECT_EQ(settlingTcToInaccuracy(0), 1.0);
}

}  // namespace
}  // namespace orvex::testing
