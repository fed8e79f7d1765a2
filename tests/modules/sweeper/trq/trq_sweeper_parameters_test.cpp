// The observable sweep state: when a setter notifies, in which order the
// observers run, and what an observer that throws leaves behind.

#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

// The key is fixed, so maps built here differ only in their figures; the defaults let a test vary
// one figure at a time.
DemodulatorPropertiesMap oneDemodulator(double timeConstant, double bandwidth = 100, int64_t order = 4) {
  return {{DemodulatorKey{DeviceSerial("dev1234"), DemodulatorIndex(0)},
           DemodulatorProperties{timeConstant, bandwidth, order}}};
}

TEST(TrqSweeperParameters, IntegersNotifyOnEveryChangeAndAfterAReset) {
  TrqSweeperParameters parameters;
  std::vector<uint64_t> seen;
  // Declared after the vector it fills, so it disconnects before that vector is destroyed. The
  // same order holds for the other connections in these tests.
  boost::signals2::scoped_connection c =
      parameters.connectGridPointIndex([&](uint64_t i) { seen.push_back(i); });
  std::vector<uint64_t> stamps;
  boost::signals2::scoped_connection s =
      parameters.connectLastTimestamp([&](uint64_t t) { stamps.push_back(t); });

  EXPECT_THROW(parameters.gridPointIndex(), OXException) << "never set";
  parameters.setGridPointIndex(0);
  parameters.setGridPointIndex(0);
  parameters.setGridPointIndex(1);
  parameters.resetGridPointIndex();
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1})) << "a reset notifies no one";
  EXPECT_THROW(parameters.gridPointIndex(), OXException);
  // 1 was also the last number before the reset. It notifies again because the reset forgot it,
  // which lets a sweep start over at the same point.
  parameters.setGridPointIndex(1);
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 1})) << "the same number after a reset";
  EXPECT_EQ(parameters.gridPointIndex(), 1u);

  parameters.setLastTimestamp(7);
  parameters.setLastTimestamp(7);
  parameters.setLastTimestamp(8);
  EXPECT_EQ(stamps, (std::vector<uint64_t>{7, 8}));
  parameters.setPointStartTimestamp(5);
  EXPECT_EQ(parameters.pointStartTimestamp(), 5u);
}

TEST(TrqSweeperParameters, SettlingTimeIsComparedExactlySoNanAlwaysNotifies) {
  // The settling time has no observers of its own in the engine; its field
  // is this type.
  ObservableValue<double> settling;
  int notified = 0;
  boost::signals2::scoped_connection c = settling.changed.connect([&](double) { ++notified; });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both NaNs notify, as NaN differs from itself; the first 1.0 does, the second does not, and the
  // next double above 1.0 does: four in all.
  for (double v : {nan, nan, 1.0, 1.0, std::nextafter(1.0, 2.0)}) settling.set(v);
  EXPECT_EQ(notified, 4);

  TrqSweeperParameters parameters;
  // Unlike the grid point index, an unset settling time reads as NaN and does not throw.
  EXPECT_TRUE(std::isnan(parameters.settlingTime())) << "never set";
  parameters.setSettlingTime(0.25);
  EXPECT_EQ(parameters.settlingTime(), 0.25);
}

TEST(TrqSweeperParameters, PropertiesNotifyBeyondOneMachineEpsilonOnly) {
  TrqSweeperParameters parameters;
  std::vector<DemodulatorPropertiesMap> seen;
  boost::signals2::scoped_connection c =
      parameters.connectDemodulatorProperties([&](const DemodulatorPropertiesMap& m) { seen.push_back(m); });
  const double tc = 1.23e-3;
  parameters.setDemodulatorProperties(oneDemodulator(tc));
  ASSERT_EQ(seen.size(), 1u);

  struct Case {
    const char* what;
    DemodulatorPropertiesMap map;
    bool notifies;
  };
  // Holds the entry for index 0 and one more for index 12; it is compared with the map of the row
  // before it, which holds index 1 alone.
  DemodulatorPropertiesMap two = oneDemodulator(tc);
  two.emplace(DemodulatorKey{DeviceSerial("dev1234"), DemodulatorIndex(12)},
              DemodulatorProperties{tc, 100, 4});
  DemodulatorPropertiesMap otherIndex = {
      {DemodulatorKey{DeviceSerial("dev1234"), DemodulatorIndex(1)}, DemodulatorProperties{tc, 100, 4}}};
  // Rows build on each other, since each map is compared with the stored one: 1.24e-3 stays while
  // the bandwidth and then the order change. The tolerance has to scale with the value: one step
  // below 100 is about 1.4e-14, far above the machine epsilon of 2.2e-16, but only 1.4e-16
  // relative to 100.
  const Case cases[] = {
      {"time constant one ulp off", oneDemodulator(std::nextafter(tc, 1.0)), false},
      {"bandwidth one ulp off", oneDemodulator(tc, std::nextafter(100.0, 0.0)), false},
      {"time constant off in the second decimal", oneDemodulator(1.24e-3), true},
      {"bandwidth off", oneDemodulator(1.24e-3, 101), true},
      {"order off", oneDemodulator(1.24e-3, 101, 3), true},
      {"another index", otherIndex, true},
      {"one more entry", two, true},
      {"empty", {}, true},
      {"empty again", {}, false},
  };
  std::size_t expected = 1;
  for (const Case& c : cases) {
    parameters.setDemodulatorProperties(c.map);
    // A running total, so both a missing and a surplus notification show at the row that caused
    // them.
    expected += c.notifies ? 1 : 0;
    EXPECT_EQ(seen.size(), expected) << c.what;
  }
  EXPECT_TRUE(parameters.demodulatorProperties().empty());
}

TEST(TrqSweeperParameters, GroupOneRunsAfterGroupZeroAndLateObserversWaitForTheNextChange) {
  TrqSweeperParameters parameters;
  std::vector<std::string> calls;
  // Connected first but put in group 1, so it runs after the observers of the default group
  // whatever the order of connecting.
  boost::signals2::scoped_connection sync =
      parameters.connectGridPointIndex([&](uint64_t) { calls.push_back("sync"); }, 1);
  boost::signals2::scoped_connection first =
      parameters.connectGridPointIndex([&](uint64_t) { calls.push_back("a"); });
  parameters.setGridPointIndex(0);
  // Joins the default group behind "a" and still ahead of "sync". It hears nothing of index 0,
  // which was set before, so an observer that needs the current value must read it itself.
  boost::signals2::scoped_connection late =
      parameters.connectGridPointIndex([&](uint64_t) { calls.push_back("b"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "sync"})) << "connecting calls nothing";
  parameters.setGridPointIndex(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "sync", "a", "b", "sync"}));

  // An observer that ends disconnects.
  calls.clear();
  // The others keep their order when one leaves.
  first.disconnect();
  parameters.setGridPointIndex(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "sync"}));
}

TEST(TrqSweeperParameters, AThrowingObserverLeavesTheValueStoredAndStopsTheOthers) {
  TrqSweeperParameters parameters;
  std::vector<std::string> calls;
  // Records its call before it throws, so the list shows how far the notification came.
  boost::signals2::scoped_connection a = parameters.connectGridPointIndex([&](uint64_t i) {
    calls.push_back("a");
    if (i == 3) throw std::runtime_error("observer failed");
  });
  boost::signals2::scoped_connection b =
      parameters.connectGridPointIndex([&](uint64_t) { calls.push_back("b"); });
  boost::signals2::scoped_connection c =
      parameters.connectGridPointIndex([&](uint64_t) { calls.push_back("sync"); }, 1);
  // The exception passes through the setter to its caller; "b" and "sync" are never reached.
  EXPECT_THROW(parameters.setGridPointIndex(3), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
  // The value is stored before the observers run, and a failing one does not roll it back.
  EXPECT_EQ(parameters.gridPointIndex(), 3u);
  // Setting 3 again therefore cannot make up for the calls that were missed; that takes a reset or
  // another number.
  parameters.setGridPointIndex(3);
  EXPECT_EQ(calls.size(), 1u) << "stored: the same value again notifies no one";
}

}  // namespace
}  // namespace orvex::testing
