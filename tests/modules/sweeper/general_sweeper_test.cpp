// The general sweep engine on a session to the simulated data server, with
// the test in the module thread's place: parameter sets applied by
// processCommands, subscriptions, events and the result hand-over driven
// through the engine's own steps.
#include "modules/sweeper/general_sweeper.hpp"

#include "api/common/node_path.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "support/captured_log.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "sweep_setup_fixture.hpp"
#include "utils/text/text_utils.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using namespace detail;

using detail::DeviceRecord;
using detail::GeneralSweeper;
using ::testing::HasSubstr;

// Opens the engine's protected steps and state to the tests. The using declarations widen access
// without copying anything, so a test that writes a field such as finished_ or gridValues_ changes
// the very state the next engine step reads.
class SweeperUnderTest : public GeneralSweeper {
 public:
  using GeneralSweeper::GeneralSweeper;
  using GeneralSweeper::bandwidthControl_;
  using GeneralSweeper::currentPoint_;
  using GeneralSweeper::deviceRecords_;
  using GeneralSweeper::effectiveOrder_;
  using GeneralSweeper::fastMode_;
  using GeneralSweeper::finished_;
  using GeneralSweeper::findFrequencyChange;
  using GeneralSweeper::gridIsOscFrequency_;
  using GeneralSweeper::gridNode_;
  using GeneralSweeper::gridValues_;
  using GeneralSweeper::awgTriggerMask_;
  using GeneralSweeper::handOverResults;
  using GeneralSweeper::maxFrequency_;
  using GeneralSweeper::minFrequency_;
  using GeneralSweeper::minTimeConstant_;
  using GeneralSweeper::negativeFrequencies_;
  using GeneralSweeper::onStart;
  using GeneralSweeper::onStop;
  using GeneralSweeper::pointBandwidth_;
  using GeneralSweeper::pointSettleEnd_;
  using GeneralSweeper::pointSettleStart_;
  using GeneralSweeper::pointSettlingTime_;
  using GeneralSweeper::pointState_;
  using GeneralSweeper::pointTimeConstant_;
  using GeneralSweeper::lastEstimateTime_;
  using GeneralSweeper::finishedPoints_;
  using GeneralSweeper::gridPointCount_;
  using GeneralSweeper::pollEvent;
  using GeneralSweeper::pointSampleCount;
  using GeneralSweeper::probeMinTimeConstant;
  using GeneralSweeper::remainingTimeEstimate_;
  using GeneralSweeper::processCommands;
  using GeneralSweeper::readHandOverPending;
  using GeneralSweeper::readSlice_;
  using GeneralSweeper::readSpecifics;
  using GeneralSweeper::results;
  using GeneralSweeper::serveReadHandOver;
  using GeneralSweeper::statistics_;
  using GeneralSweeper::storePointResult;
  using GeneralSweeper::subscribeImpl;
  using GeneralSweeper::subscriptions_;
  using GeneralSweeper::unsubscribeImpl;
  using GeneralSweeper::updateStatsList;

  // Counts the restarts the engine asks for. The override replaces the base's reset instead of
  // extending it, so records, grids and statistics a test has laid out by hand survive a restart
  // request. Tests compare the count before and after one action.
  int resets = 0;

 protected:
  void resetState() override { ++resets; }
};

using Limits = simserver::SweepDeviceProperties;

// Builds the options for a server with one instrument per pair, all of the same type. A test that
// mixes types, or changes a node of an instrument, does so on options.tree before it passes the
// options to start(), which takes them over.
simserver::SimServerOptions serverWith(const std::vector<std::pair<std::string, Limits>>& devices,
                                       const std::string& type = "KT2LI") {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  options.branchListing = true;
  for (const auto& [serial, limits] : devices)
    simserver::addSweepInstrument(options.tree, serial, type, limits);
  return options;
}

class GeneralSweeperTest : public sweep_setup::SweeperOnServer<SweeperUnderTest> {
 protected:
  void start(simserver::SimServerOptions options) { connect(std::move(options)); }
  // The device exists on the server but is not yet in the engine's "device" parameter. Tests that
  // look at deviceRecords_ must first set "device" or subscribe to one of its nodes.
  void startWith(const Limits& limits = Limits{}) { start(serverWith({{"dev8000", limits}})); }
  double getDouble(const std::string& path) { return sweeper_->getDouble(path); }
  int64_t getInt(const std::string& path) { return sweeper_->getInt(path); }
};

// ---- parameters -------------------------------------------------------

TEST_F(GeneralSweeperTest, DefaultsAndClampsOfAFreshEngine) {
  startWith();
  // These values are relied on further down: several correction cases change only start or only
  // stop and expect the other to be still 1000 or 1e6, and the order-change test needs bandwidth
  // control to be on by default.
  EXPECT_DOUBLE_EQ(getDouble("start"), 1000);
  EXPECT_DOUBLE_EQ(getDouble("stop"), 1e6);
  EXPECT_EQ(getInt("bandwidthcontrol"), 2);
  EXPECT_EQ(getInt("order"), 0);
  EXPECT_EQ(sweeper_->getString("gridnode"), "oscs/0/freq");
  EXPECT_TRUE(std::isnan(getDouble("remainingtime")));
  EXPECT_TRUE(sweeper_->gridIsOscFrequency_);
  set("samplecount", int64_t{1});
  // A sample count of 1 is accepted but raised to the lower bound of 2, without an error to the
  // caller.
  EXPECT_EQ(getInt("samplecount"), 2);
  set("loopcount", int64_t{5});
  EXPECT_EQ(sweeper_->resets, 0) << "no set-up before the first execute";
  // Clearing finished_ makes the engine believe that a sweep is running, though no thread executes
  // one. Before this line a changed loopcount leaves the reset count at 0; after it the same kind
  // of change raises it to 1.
  sweeper_->finished_ = false;
  set("loopcount", int64_t{6});
  set("endless", int64_t{1});
  EXPECT_EQ(sweeper_->resets, 1) << "loopcount restarts a running sweep, endless does not";
}

TEST_F(GeneralSweeperTest, GridNodeNamesTheDeviceAndClassifiesTheNode) {
  startWith();
  set("gridnode", "/DEV8000/oscs/1/freq");
  // A device prefix in the grid node also fills the "device" parameter. The engine keeps two
  // forms: gridNode_ is relative to the device and lower case, while the parameter reads back
  // exactly as it was written.
  EXPECT_EQ(sweeper_->getString("device"), "dev8000");
  EXPECT_EQ(sweeper_->gridNode_, "oscs/1/freq");
  EXPECT_EQ(sweeper_->getString("gridnode"), "/DEV8000/oscs/1/freq");
  EXPECT_TRUE(sweeper_->gridIsOscFrequency_);
  set("gridnode", "demods/0/oscs/0/freq");
  EXPECT_FALSE(sweeper_->gridIsOscFrequency_) << "the pattern covers the whole text";
  // Each trigger output has its own bit, 1024 shifted left by the index: 1024, 2048, 4096, 8192.
  // "awgcontrol" goes back to 0 in each round so that the 1 read afterwards can come only from
  // this round's grid node.
  for (uint32_t n = 0; n < 4; ++n) {
    set("awgcontrol", int64_t{0});
    set("gridnode", "awgs/0/sweep/awgtrigs/" + std::to_string(n));
    EXPECT_EQ(sweeper_->awgTriggerMask_, 1024u << n);
    EXPECT_EQ(getInt("awgcontrol"), 1);
    EXPECT_FALSE(sweeper_->gridIsOscFrequency_);
  }
  set("gridnode", "/dev8000/oscs/2/freq");
  // The last round left the mask at 8192; moving to an oscillator node returns it to its base
  // value of 1024.
  EXPECT_EQ(sweeper_->awgTriggerMask_, 1024u);
  // Two kinds of refusal: a character that does not belong in a path, and a device the server does
  // not have.
  for (const char* refused : {"oscs/0/freq?", "/dev9999/oscs/0/freq"}) {
    SCOPED_TRACE(refused);
    sweeper_->setString("gridnode", refused);
    sweeper_->processCommands();
    // A refused value does not throw where it is applied. The error waits for the next getter and
    // is delivered once: the same getter called again right below returns the old node, and the
    // values derived from it are untouched as well.
    EXPECT_THAT(testing::thrownBy([&] { sweeper_->getString("gridnode"); }),
                testing::Threw<ApiNotFoundException>(HasSubstr(refused)));
    EXPECT_EQ(sweeper_->getString("gridnode"), "/dev8000/oscs/2/freq") << "nothing changes";
    EXPECT_EQ(sweeper_->gridNode_, "oscs/2/freq");
    EXPECT_EQ(sweeper_->getString("device"), "dev8000");
    EXPECT_TRUE(sweeper_->gridIsOscFrequency_);
  }
}

TEST_F(GeneralSweeperTest, SettlingFollowsTheFilterOrderAndFixedBandwidthKeepsItsTimeConstant) {
  startWith();
  {
    testing::CapturedLog log;
    set("settling/tc", 6.0);
    // With the order still at its default of 0 the filter counts as first order, whose remaining
    // error after n time constants is exp(-n); six time constants leave about 0.0025.
    EXPECT_NEAR(getDouble("settling/inaccuracy"), std::exp(-6.0), 1e-12);
    EXPECT_EQ(log.count("Deprecated usage of tc settling time"), 1u);
  }
  set("order", int64_t{4});
  set("settling/inaccuracy", 0.01);
  // The conversion depends on the order. The exponential above would give about 4.6 time constants
  // for an error of 0.01, while the fourth-order filter needs about ten.
  EXPECT_NEAR(getDouble("settling/tc"), 9.998, 1e-3);
  set("bandwidthcontrol", int64_t{1});
  set("bandwidth", 100.0);
  set("order", int64_t{2});
  // In fixed mode an order change keeps the time constant and recomputes the bandwidth. The order
  // factors are 5*pi/32 for order 4 and pi/4 for order 2, so 100 Hz becomes 100 * 1.6 = 160 Hz.
  EXPECT_NEAR(getDouble("bandwidth"), 100.0 * (M_PI / 4) / (5 * M_PI / 32), 1e-9);
  set("bandwidthcontrol", int64_t{2});
  set("order", int64_t{4});
  EXPECT_NEAR(getDouble("bandwidth"), 100.0 * (M_PI / 4) / (5 * M_PI / 32), 1e-9) << "auto mode keeps it";
}

// ---- device list ------------------------------------------------------

TEST_F(GeneralSweeperTest, TwoDevicesShareTheNarrowerLimits) {
  start(serverWith({{"dev8000", Limits{0.0, 5e6, 1, 1e-7}}, {"dev8001", Limits{1e-3, 6e8, 0, 2e-7}}}));
  set("stop", 8e6);
  set("device", "dev8000,dev8001");
  // Each limit takes the stricter of the two devices: the higher minimum, the lower maximum,
  // negative frequencies only if both allow them, and the longer minimum time constant. The stop
  // of 8e6 was accepted while no device was listed and is pulled down to 5e6 once the limits are
  // known.
  EXPECT_DOUBLE_EQ(sweeper_->minFrequency_, 1e-3);
  EXPECT_DOUBLE_EQ(sweeper_->maxFrequency_, 5e6);
  EXPECT_FALSE(sweeper_->negativeFrequencies_);
  EXPECT_DOUBLE_EQ(sweeper_->minTimeConstant_, 2e-7);
  EXPECT_DOUBLE_EQ(getDouble("stop"), 5e6);
  ASSERT_EQ(sweeper_->deviceRecords_.size(), 2u);
  EXPECT_TRUE(sweeper_->deviceRecords_[0].isKt2);
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[0].timeBase, 1.0 / simserver::kSimClockBase);
}

TEST_F(GeneralSweeperTest, AnOldServerWarnsPerDeviceAndEachLimitStillCombinesAllDevices) {
  // The lowest maximum belongs to the first device and the highest minimum to the last one, so
  // limits taken from a single device could not satisfy both checks below. The missing fourth
  // value means the device does not report a minimum time constant.
  start(serverWith({{"dev8000", Limits{0.0, 5e6, 1, std::nullopt}},
                    {"dev8001", Limits{1e-3, 6e8, 1, std::nullopt}},
                    {"dev8002", Limits{2.0, 7e8, 1, std::nullopt}}}));
  testing::CapturedLog log;
  set("device", "dev8000,dev8001,dev8002");
  EXPECT_EQ(log.count(" This warning is most likely triggered due an outdated Kelvane Data Server version."),
            3u);
  // Every device was read: the limits are not the last device's alone.
  EXPECT_DOUBLE_EQ(sweeper_->minFrequency_, 2.0);
  EXPECT_DOUBLE_EQ(sweeper_->maxFrequency_, 5e6);
  EXPECT_TRUE(sweeper_->negativeFrequencies_);
  EXPECT_DOUBLE_EQ(sweeper_->minTimeConstant_, 0) << "no device reported it";
}

TEST_F(GeneralSweeperTest, FrequencyResolutionFollowsTheClockOfTheDevice) {
  auto options = serverWith({{"dev8000", Limits{}}}, "PXAWG");
  simserver::addSweepInstrument(options.tree, "dev8001", "HWMOCK", Limits{});
  // The node has to be changed before start() takes the options over. The resolution expected for
  // this device below is a clock of 1.2e8, twice the 60e6 set here, divided into 2^48 steps, which
  // is about 4.3e-7 Hz.
  options.tree.setDouble("/dev8001/system/properties/timebase", 1.0 / 60e6);
  start(std::move(options));
  set("device", "dev8000,dev8001");
  ASSERT_EQ(sweeper_->deviceRecords_.size(), 2u);
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[0].frequencyResolution, 4.8e9 / std::ldexp(1.0, 48));
  EXPECT_EQ(sweeper_->deviceRecords_[0].family, static_cast<int32_t>(familyPxawg));
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[1].frequencyResolution, 1.2e8 / std::ldexp(1.0, 48));
  EXPECT_FALSE(sweeper_->deviceRecords_[1].isKt2);
}

TEST_F(GeneralSweeperTest, AnotherFamilyIsRefusedBeforeAnyRecordIsMade) {
  auto options = serverWith({{"dev8000", Limits{}}});
  simserver::addSweepInstrument(options.tree, "dev8001", "TRQLI", Limits{});
  simserver::addSweepInstrument(options.tree, "dev8002", "VRXLI", Limits{});
  start(std::move(options));
  set("device", "dev8000,dev8002");
  EXPECT_EQ(sweeper_->deviceRecords_.size(), 2u) << "KT2 and VRX together are accepted";
  // The record is emptied after the accepted list has been applied, so that the check at the end
  // sees only writes made for the refused one.
  server_->clearWriteRecord();
  sweeper_->setString("device", "dev8001");
  sweeper_->processCommands();
  // Reading an unrelated parameter is enough to receive the pending error. The two records of the
  // former list are gone as well: a refused family leaves the engine with no records rather than
  // with the old ones.
  EXPECT_THAT(
      testing::thrownBy([&] { getInt("order"); }),
      testing::Threw<OXAPIException>(HasSubstr("does not support changing the set of device families")));
  EXPECT_TRUE(sweeper_->deviceRecords_.empty());
  EXPECT_TRUE(server_->writeRecord().empty());
}

TEST_F(GeneralSweeperTest, ChildNodesOfABranchAreCountedOnce) {
  startWith();
  // The expected numbers are those of the indexed children directly below the branch, not of the
  // leaves under them.
  EXPECT_EQ(GeneralSweeper::countChildNodes(*session_, "dev8000", "demods"), 4u);
  EXPECT_EQ(GeneralSweeper::countChildNodes(*session_, "dev8000", "imps"), 1u);
  EXPECT_EQ(GeneralSweeper::countChildNodes(*session_, "dev8000", "boxcars"), 1u);
}

TEST_F(GeneralSweeperTest, TheTimeConstantProbeRestoresWhatItChanged) {
  auto options = serverWith({{"dev8000", Limits{}}});
  simserver::addSweepInstrument(options.tree, "dev8001", "VRXLI", Limits{});
  start(std::move(options));
  set("device", "dev8000,dev8001");
  // Applying the device list may have written nodes itself; clearing here leaves only the writes
  // of the probe for the comparison below.
  server_->clearWriteRecord();
  EXPECT_DOUBLE_EQ(sweeper_->probeMinTimeConstant(2), 1e-7)
      << "the simulated devices hold a time constant at their declared minimum";
  EXPECT_DOUBLE_EQ(session_->getDouble(NodePath("/dev8000/demods/2/timeconstant")), 1e-3);
  EXPECT_DOUBLE_EQ(session_->getDouble(NodePath("/dev8001/demods/2/timeconstant")), 1e-3);
  std::vector<std::string> writes;
  // An entry starts with the kind of write, followed by a blank. Cutting there keeps just the
  // kind, and the order of the list shows that the first device is finished, trial and restore,
  // before the second is touched.
  for (const std::string& entry : server_->writeRecord()) {
    if (entry.find("timeconstant") != std::string::npos) writes.push_back(entry.substr(0, entry.find(' ')));
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"set", "set", "syncset", "syncset"}))
      << "plain sets on the KT2 device, synchronising sets on the other";
  set("order", int64_t{4});
  set("bandwidth", 100.0);
  // A second probe under other parameters. With the order at its default the earlier probe put
  // back the 1e-3 it had found; with an order set, the node is left at the time constant that
  // gives the sweep's bandwidth at that order.
  sweeper_->probeMinTimeConstant(2);
  EXPECT_DOUBLE_EQ(session_->getDouble(NodePath("/dev8001/demods/2/timeconstant")),
                   DemodulatorFilter(4).nepBandwidthToTc(100))
      << "with an order of its own, the sweep's bandwidth";
}

TEST_F(GeneralSweeperTest, ProgressAndTheRemainingTimeOfARunningSweep) {
  startWith();
  EXPECT_DOUBLE_EQ(sweeper_->progress(), 0);
  // Progress is the finished share of the grid points: 2 of 8 gives 0.25.
  sweeper_->gridPointCount_ = 8;
  sweeper_->finishedPoints_ = 2;
  EXPECT_DOUBLE_EQ(sweeper_->progress(), 0.25);
  CoreNodeTree parameters;
  sweeper_->readInto(parameters);  // the parameters' first report
  sweeper_->finished_ = false;
  sweeper_->remainingTimeEstimate_ = 60;
  // Dates the estimate ten seconds back, as nanoseconds of the steady clock. An estimate of 60 s
  // made then leaves 50 s now; the tolerance of one second below absorbs the running time of the
  // test.
  sweeper_->lastEstimateTime_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (std::chrono::steady_clock::now() - std::chrono::seconds(10)).time_since_epoch())
          .count();
  uint64_t last = 0;
  // The estimate is refreshed on a count of calls, not on each one. Eleven calls report nothing
  // new and the parameter is still NaN; the twelfth writes it and so counts as an update.
  for (int call = 1; call <= 11; ++call) {
    EXPECT_FALSE(sweeper_->hasUpdate(last)) << call;
  }
  EXPECT_TRUE(std::isnan(getDouble("remainingtime")));
  EXPECT_TRUE(sweeper_->hasUpdate(last)) << "the twelfth call refreshes the estimate";
  EXPECT_NEAR(getDouble("remainingtime"), 50, 1);
}

// ---- corrections ------------------------------------------------------

struct CorrectionCase {
  const char* name;
  Limits limits;
  std::vector<std::pair<const char*, double>> sets;  // in order; integer parameters as whole numbers
  double start;
  double stop;
  // The mode expected at the end: 1 is fixed bandwidth, 2 is automatic.
  int64_t bandwidthControl;
  double bandwidth;
  // Each text must be logged exactly once. The list is not exhaustive, since further messages do
  // not fail a row; an empty list checks just that the zero-bandwidth warning is absent.
  std::vector<const char*> warnings;
};

TEST_F(GeneralSweeperTest, StartStopAndBandwidthCorrections) {
  const char* startLow =
      "Sweep start value smaller than minimal possible frequency. Will adjust start value.";
  const char* startHigh =
      "Sweep start value larger than maximal possible frequency. Will adjust start value.";
  const char* stopLess = "Sweep stop value less than or equal to start value. Will adjust start value.";
  const char* startGreater = "Sweep start value greater than or equal to stop value. Will adjust stop value.";
  const char* noAuto = "auto bandwidth mode is not supported. Will switch to fixed bandwidth mode.";
  const char* minimal = "Will force a minimal bandwidth of 10Hz.";
  const char* toAuto = "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode.";
  // Rules behind the numbers: a start of -100 with a minimum of 0 becomes 10 Hz, or the device
  // minimum if that is higher, but a start that follows a lowered stop may go below 10. With
  // negative frequencies the limits apply to the magnitude, so -0.5 becomes -1 and -6e6 becomes
  // -5e6. Start and stop end at least 0.01 Hz apart: start 2e6 moves stop to 2000000.01, while at
  // the maximum start steps back to 4999999.99. A start at or below 0 rules out automatic
  // bandwidth.
  const std::vector<CorrectionCase> cases = {
      {"start below the minimum", Limits{0.0, 5e6, 0, 1e-7}, {{"start", -100}}, 10, 1e6, 2, 100, {startLow}},
      {"stop negative moves start, auto becomes fixed",
       Limits{0.0, 5e6, 0, 1e-7},
       {{"bandwidth", 0}, {"stop", -100}},
       0,
       0.01,
       1,
       10,
       {stopLess, noAuto, minimal}},
      {"negative frequencies keep the sign",
       Limits{1.0, 5e6, 1, 1e-7},
       {{"start", -0.5}},
       -1,
       1e6,
       1,
       100,
       {startLow, noAuto}},
      {"negative frequencies, beyond the maximum",
       Limits{1.0, 5e6, 1, 1e-7},
       {{"start", -6e6}},
       -5e6,
       1e6,
       1,
       100,
       {startHigh, noAuto}},
      {"start above stop",
       Limits{0.0, 5e6, 0, 1e-7},
       {{"start", 2e6}},
       2e6,
       2000000.01,
       2,
       100,
       {startGreater}},
      {"start at the maximum",
       Limits{0.0, 5e6, 0, 1e-7},
       {{"stop", 5e6}, {"start", 5e6}},
       4999999.99,
       5e6,
       2,
       100,
       {startGreater}},
      {"stop below start at the minimum",
       Limits{1.0, 5e6, 0, 1e-7},
       {{"start", 5}, {"stop", 1}},
       1,
       1.01,
       2,
       100,
       {stopLess}},
      {"a minimum above 10 Hz is the lowest start",
       Limits{100.0, 5e6, 0, 1e-7},
       {{"start", 5}},
       100,
       1e6,
       2,
       100,
       {startLow}},
      {"a minimum above 10 Hz is the lowest stop",
       Limits{100.0, 5e6, 0, 1e-7},
       {{"stop", 5}},
       100,
       100.01,
       2,
       100,
       {"Sweep stop value smaller than minimal possible frequency.", stopLess}},
      {"zero bandwidth in fixed mode becomes auto",
       Limits{0.0, 5e6, 0, 1e-7},
       {{"bandwidthcontrol", 1}, {"bandwidth", 0}},
       1000,
       1e6,
       2,
       0,
       {toAuto}},
      {"leaving auto with zero bandwidth takes 10 Hz silently",
       Limits{0.0, 5e6, 0, 1e-7},
       {{"bandwidth", 0}, {"bandwidthcontrol", 1}},
       1000,
       1e6,
       1,
       10,
       {}},
  };
  for (const CorrectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The limits are properties of the simulated device, so each row needs a server and an engine
    // of its own.
    start(serverWith({{"dev8000", c.limits}}));
    set("device", "dev8000");
    testing::CapturedLog log;
    // The order of the sets decides the outcome. The last two rows use the same pair: fixed mode
    // followed by zero bandwidth ends in automatic mode with a warning, zero bandwidth followed by
    // fixed mode ends at 10 Hz without one.
    for (const auto& [path, value] : c.sets) {
      // The table stores plain doubles, but this parameter is an integer and has to be set through
      // the integer overload.
      if (std::string(path) == "bandwidthcontrol") {
        set(path, static_cast<int64_t>(value));
      } else {
        set(path, value);
      }
    }
    EXPECT_DOUBLE_EQ(getDouble("start"), c.start);
    EXPECT_DOUBLE_EQ(getDouble("stop"), c.stop);
    EXPECT_EQ(getInt("bandwidthcontrol"), c.bandwidthControl);
    EXPECT_DOUBLE_EQ(getDouble("bandwidth"), c.bandwidth);
    for (const char* warning : c.warnings) EXPECT_EQ(log.count(warning), 1u) << warning;
    if (c.warnings.empty()) {
      EXPECT_EQ(log.count("Bandwidth is smaller"), 0u);
    }
    // The engine is stopped, joined and destroyed before the next round connects a new one, so no
    // two rounds share a server or a parameter value.
    sweeper_->stop();
    sweeper_->join();
    sweeper_.reset();
  }
}

TEST_F(GeneralSweeperTest, LogarithmicMappingNeedsAPositiveGrid) {
  startWith();
  set("device", "dev8000");
  set("start", 0.0);
  // Marks the sweep as running so that a parameter change can cause a restart. The count is taken
  // just before the one change under test.
  sweeper_->finished_ = false;
  const int before = sweeper_->resets;
  testing::CapturedLog log;
  set("xmapping", int64_t{1});
  // A start of exactly 0 is enough to refuse the logarithmic mapping, although the warning speaks
  // of negative values. The parameter is put back to 0, yet the restart still happens because the
  // engine had already seen the 1.
  EXPECT_EQ(getInt("xmapping"), 0);
  EXPECT_EQ(log.count("For negative grid values only linear sweeps are supported."), 1u);
  EXPECT_GT(sweeper_->resets, before) << "the value read differed from the previous one";
}

// ---- subscriptions ----------------------------------------------------

TEST_F(GeneralSweeperTest, SubscriptionsGrowTheRecordsAndAddUnknownDevices) {
  start(serverWith({{"dev8000", Limits{}}, {"dev8001", Limits{}}}));
  set("device", "dev8000");
  sweeper_->subscribeImpl("/dev8000/demods/3/sample", false);
  // Used only up to the next subscription. Adding a device can move the records in their
  // container, so the later checks fetch the record again by index.
  const DeviceRecord& first = sweeper_->deviceRecords_.at(0);
  // Subscribing to index 3 grows the list to four entries; those in between exist but stay
  // unsubscribed.
  ASSERT_EQ(first.demods.size(), 4u);
  EXPECT_TRUE(first.demods[3].subscribed);
  EXPECT_FALSE(first.demods[2].subscribed);
  // The order node is subscribed along with the samples so that a change of the filter order
  // during a sweep reaches the engine. It has to disappear again when the sample subscription
  // ends, which is checked further down.
  EXPECT_EQ(sweeper_->subscriptions_.count("/dev8000/demods/3/order"), 1u) << "internal order subscription";
  sweeper_->subscribeImpl("/dev8000/boxcars/0/sample", false);
  EXPECT_TRUE(sweeper_->deviceRecords_.at(0).boxcars.at(0).subscribed);

  testing::CapturedLog log;
  // The device is known to the server but not listed. Instead of an error the engine logs a
  // notice, appends the serial to "device" and makes a record for it; the flags on the first
  // record must survive that.
  sweeper_->subscribeImpl("/dev8001/imps/0/sample", false);
  EXPECT_EQ(log.count("' which is not found in the active device list. Will add it"), 1u);
  EXPECT_EQ(sweeper_->getString("device"), "dev8000,dev8001");
  ASSERT_EQ(sweeper_->deviceRecords_.size(), 2u);
  EXPECT_TRUE(sweeper_->deviceRecords_[0].demods[3].subscribed) << "the existing record stays";
  EXPECT_TRUE(sweeper_->deviceRecords_[1].imps.at(0).subscribed);

  sweeper_->unsubscribeImpl("/dev8000/demods/3/sample", false);
  EXPECT_FALSE(sweeper_->deviceRecords_[0].demods[3].subscribed);
  EXPECT_EQ(sweeper_->subscriptions_.count("/dev8000/demods/3/order"), 0u);
  // Cleared so that the last check covers only the wildcard call. The wildcard also meets channels
  // that were never subscribed, and these must not produce a complaint.
  log.clear();
  sweeper_->unsubscribeImpl("*", false);
  for (const DeviceRecord& record : sweeper_->deviceRecords_) {
    for (const auto& demod : record.demods) EXPECT_FALSE(demod.subscribed);
    for (const auto& imp : record.imps) EXPECT_FALSE(imp.subscribed);
    for (const auto& boxcar : record.boxcars) EXPECT_FALSE(boxcar.subscribed);
  }
  EXPECT_EQ(log.count("Tried to unsubscribe"), 0u);
}

TEST_F(GeneralSweeperTest, ASubscriptionOnAnEmptyDeviceListMakesItsDeviceTheList) {
  startWith();
  // With nothing listed, the subscription fills the list by itself, and the record it makes is
  // usable at once.
  sweeper_->subscribeImpl("/dev8000/demods/0/sample", false);
  EXPECT_EQ(sweeper_->getString("device"), "dev8000");
  ASSERT_EQ(sweeper_->deviceRecords_.size(), 1u);
  EXPECT_TRUE(sweeper_->deviceRecords_[0].demods.at(0).subscribed);
}

// ---- point results ----------------------------------------------------

void fillEvent(OXEvent& event, const std::string& path, uint32_t valueType, const void* values,
               uint32_t count, std::size_t size) {
  // The copy below brings no terminating zero, so the field is cleared first; otherwise the tail
  // of a longer earlier path would remain. The path has to be shorter than the field.
  std::memset(event.path, 0, sizeof event.path);
  // Paths are put into the event in upper case while results and records are looked up in lower
  // case, so the engine's comparisons must not depend on case. The cast to unsigned char is needed
  // because toupper is undefined for negative values.
  const std::string upper = [&] {
    std::string p = path;
    for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return p;
  }();
  std::memcpy(event.path, upper.data(), upper.size());
  event.valueType = valueType;
  event.count = count;
  // The value pointer refers to the event's own buffer, so the caller's array may change or vanish
  // after the call.
  event.value = event.data;
  std::memcpy(event.data, values, size * count);
}

// Timestamps count up by one from the first, and x runs 1, 2, 3 and so on, so the mean of x tells
// how many samples were averaged: 2.0 for three samples, 1.5 for two.
std::vector<OXDemodSample> demodSamples(const std::vector<double>& frequencies,
                                        uint64_t firstTimestamp = 100) {
  std::vector<OXDemodSample> samples(frequencies.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i].timeStamp = firstTimestamp + i;
    samples[i].x = 1.0 + static_cast<double>(i);
    samples[i].y = 0.5;
    samples[i].frequency = frequencies[i];
  }
  return samples;
}

// A sweep of two grid points laid out by hand. Tests store only the second one, so the values at
// index 1 are the ones to check and index 0 stays unfilled.
class PointResults : public GeneralSweeperTest {
 protected:
  void SetUp() override {
    startWith();
    set("device", "dev8000");
    sweeper_->deviceRecords_[0].demods.resize(2);
    // The demodulator's own filter values differ from the sweep's values for point 1, which are 20
    // and 0.02, so a test can tell which of the two sources a result row came from.
    sweeper_->deviceRecords_[0].demods[1].bandwidth = 42;
    sweeper_->deviceRecords_[0].demods[1].timeConstant = 0.125;
    sweeper_->gridValues_ = {1e3, 2e3};
    sweeper_->pointBandwidth_ = {10, 20};
    sweeper_->pointTimeConstant_ = {0.01, 0.02};
    sweeper_->pointSettlingTime_ = {0.1, 0.2};
    sweeper_->pointSettleStart_ = {50, 60};
    sweeper_->pointSettleEnd_ = {70, 80};
  }
  // Feeds the event in pollEvent() to a new entry and stores point 1.
  const CoreSweeperWave* storeOne(const std::string& path) {
    std::shared_ptr<EventStatistics> entry;
    // A false return means the path gets no statistics, and nothing is stored for it; the caller
    // sees that as a null pointer.
    if (!sweeper_->updateStatsList(path, entry)) return nullptr;
    entry->update(sweeper_->pollEvent(), 0, 1000);
    sweeper_->storePointResult(path, 1, *entry);
    const auto found = sweeper_->results().nodes().find(path);
    if (found == sweeper_->results().nodes().end()) return nullptr;
    const auto node = std::dynamic_pointer_cast<SweepResultTree::WaveNode>(found->second);
    // Points into the engine's own result tree, at the newest wave of the newest chunk. Callers
    // copy the wave before they read it or store something else.
    return &node->chunks().back()->data.back();
  }
};

TEST_F(PointResults, RowsOfEachKindOfData) {
  const auto samples = demodSamples({1e3, 1e3, 1e3});
  fillEvent(sweeper_->pollEvent(), "/dev8000/demods/1/sample", OX_VALUE_TYPE_DEMOD_SAMPLE, samples.data(), 3,
            sizeof(OXDemodSample));
  const CoreSweeperWave* demod = storeOne("/dev8000/demods/1/sample");
  ASSERT_NE(demod, nullptr);
  auto wave = *demod;
  EXPECT_DOUBLE_EQ(wave.doubleSignal("grid")[1], 2e3);
  // The mean of 1, 2 and 3. The columns for grid, time constant, bandwidth and set timestamp come
  // from the per-point lists instead, at index 1.
  EXPECT_DOUBLE_EQ(wave.doubleSignal("x")[1], 2.0);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("tc")[1], 0.02);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("bandwidth")[1], 20);
  EXPECT_EQ(wave.uint64Signal("count")[1], 3u);
  EXPECT_EQ(wave.uint64Signal("settimestamp")[1], 60u);
  EXPECT_EQ(sweeper_->statistics_.at("/dev8000/demods/1/sample")->signalIndex(), 1u);

  // Mirrors the layout of a timestamped double, 16 bytes, which is the size handed to fillEvent
  // below. The mean of 2 and 4 gives the expected 3.
  struct {
    uint64_t timeStamp;
    double value;
  } doubles[] = {{1, 2.0}, {2, 4.0}};
  fillEvent(sweeper_->pollEvent(), "/dev8000/auxouts/0/value", OX_VALUE_TYPE_DOUBLE, doubles, 2, 16);
  const CoreSweeperWave* value = storeOne("/dev8000/auxouts/0/value");
  ASSERT_NE(value, nullptr);
  wave = *value;
  EXPECT_DOUBLE_EQ(wave.doubleSignal("value")[1], 3.0);
  EXPECT_EQ(wave.uint64Signal("count")[1], 2u);

  // Eight bytes of timestamp and two fields of four make the 16 bytes given below. The counter
  // values 5 and 7 average to 6.
  struct {
    uint64_t timeStamp;
    int32_t counter;
    uint32_t trigger;
  } counters[] = {{1, 5, 0}, {2, 7, 0}};
  fillEvent(sweeper_->pollEvent(), "/dev8000/cnts/0/sample", OX_VALUE_TYPE_COUNTER_SAMPLE, counters, 2, 16);
  const CoreSweeperWave* counter = storeOne("/dev8000/cnts/0/sample");
  ASSERT_NE(counter, nullptr);
  wave = *counter;
  EXPECT_DOUBLE_EQ(wave.doubleSignal("value")[1], 6.0);

  std::vector<CoreImpedanceSample> impedance(2);
  for (std::size_t i = 0; i < impedance.size(); ++i) {
    impedance[i].timestamp = 10 + i;
    impedance[i].realZ = 3.0 + static_cast<double>(i);
    impedance[i].imagZ = -1.0;
    impedance[i].frequency = 1e3;
    // The two samples carry different bits, 1 and 2. The row must show both, so the expected value
    // is 3, whereas measured values such as realz are averaged: 3 and 4 give 3.5.
    impedance[i].flags = 1u << i;
    impedance[i].param0 = impedance[i].param1 = impedance[i].drive = impedance[i].bias = 0;
  }
  static_assert(sizeof(CoreImpedanceSample) == 80, "the layout of value type 68");
  fillEvent(sweeper_->pollEvent(), "/dev8000/imps/0/sample", OX_VALUE_TYPE_IMPEDANCE_SAMPLE, impedance.data(),
            2, sizeof(CoreImpedanceSample));
  const CoreSweeperWave* imp = storeOne("/dev8000/imps/0/sample");
  ASSERT_NE(imp, nullptr);
  wave = *imp;
  EXPECT_DOUBLE_EQ(wave.doubleSignal("realz")[1], 3.5);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("tc")[1], 0.02);
  EXPECT_EQ(wave.uint64Signal("flags")[1], 3u);

  fillEvent(sweeper_->pollEvent(), "/dev8000/raw/stats/0/value", OX_VALUE_TYPE_DOUBLE, doubles, 2, 16);
  EXPECT_EQ(storeOne("/dev8000/raw/stats/0/value"), nullptr) << "raw paths get no statistics";
  fillEvent(sweeper_->pollEvent(), "/dev8000/oscs/0/freq", OX_VALUE_TYPE_DOUBLE, doubles, 2, 16);
  EXPECT_EQ(storeOne("/dev8000/oscs/0/freq"), nullptr) << "nor does the grid node";
}

TEST_F(PointResults, ManualBandwidthRowsCarryTheDemodulatorsOwnFilter) {
  set("bandwidthcontrol", int64_t{0});
  const auto samples = demodSamples({1e3, 1e3});
  fillEvent(sweeper_->pollEvent(), "/dev8000/demods/1/sample", OX_VALUE_TYPE_DEMOD_SAMPLE, samples.data(), 2,
            sizeof(OXDemodSample));
  const CoreSweeperWave* demod = storeOne("/dev8000/demods/1/sample");
  ASSERT_NE(demod, nullptr);
  auto wave = *demod;
  // In manual mode the sweep does not set the filter, so bandwidth and tc report what the
  // demodulator has. "tcmeas" still shows the time constant belonging to the point.
  EXPECT_DOUBLE_EQ(wave.doubleSignal("bandwidth")[1], 42);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("tc")[1], 0.125);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("tcmeas")[1], 0.02);
}

TEST_F(PointResults, AnOrderChangeRestartsAFastSweepWithBandwidthControl) {
  sweeper_->finished_ = false;
  // The restart is tested with a running sweep, fast mode and bandwidth control, which is still at
  // its default here.
  sweeper_->fastMode_ = true;
  sweeper_->effectiveOrder_ = 3;
  struct {
    uint64_t timeStamp;
    int64_t value;
  } order[] = {{1, 3}};
  fillEvent(sweeper_->pollEvent(), "/dev8000/demods/0/order", OX_VALUE_TYPE_INTEGER, order, 1, 16);
  std::shared_ptr<EventStatistics> entry;
  const int before = sweeper_->resets;
  // The return value is false in both calls because an order node gets no statistics; the effect
  // to look for is the reset count.
  EXPECT_FALSE(sweeper_->updateStatsList("/dev8000/demods/0/order", entry));
  EXPECT_EQ(sweeper_->resets, before) << "the same order changes nothing";
  // fillEvent copies the values, so changing the array is not enough and the event has to be
  // filled again.
  order[0].value = 4;
  fillEvent(sweeper_->pollEvent(), "/dev8000/demods/0/order", OX_VALUE_TYPE_INTEGER, order, 1, 16);
  testing::CapturedLog log;
  EXPECT_FALSE(sweeper_->updateStatsList("/dev8000/demods/0/order", entry));
  EXPECT_EQ(sweeper_->resets, before + 1);
  EXPECT_TRUE(log.contains("Detected a demodulator filter order change during the sweep."));
}

// ---- frequency change -------------------------------------------------

class FrequencyChange : public GeneralSweeperTest {
 protected:
  // Lists dev8000, dev8001 and so on, then overwrites the records with round numbers. This must
  // come after "device" is set, since that is what creates them. A resolution of 0.01 Hz decides
  // whether a frequency matches, and a time base of 0.5 s per tick turns the settling time of 1.2
  // s into ceil(2.4) = 3 ticks.
  void prepare(int devices) {
    std::vector<std::pair<std::string, Limits>> list;
    std::string names;
    for (int i = 0; i < devices; ++i) {
      list.push_back({"dev800" + std::to_string(i), Limits{}});
      names += (i ? ",dev800" : "dev800") + std::to_string(i);
    }
    start(serverWith(list));
    set("device", names);
    for (DeviceRecord& record : sweeper_->deviceRecords_) {
      record.frequencyResolution = 0.01;
      record.timeBase = 0.5;
      record.demods.resize(1);
      record.demods[0].active = true;
      record.gridPath = "/" + record.serial + "/oscs/0/freq";
    }
    sweeper_->currentPoint_ = 0;
    sweeper_->pointSettlingTime_ = {1.2};
    sweeper_->pointSettleStart_ = {0};
    sweeper_->pointSettleEnd_ = {0};
  }
  // Offers a burst of samples as if it came from the given device. The path in the event names
  // dev8000 each time; it is the record passed along that decides whose change is being looked
  // for. The 0 is the channel index in the path.
  bool offer(int device, const std::vector<double>& frequencies, uint64_t firstTimestamp, double expected) {
    const auto samples = demodSamples(frequencies, firstTimestamp);
    OXEvent& event = sweeper_->pollEvent();
    fillEvent(event, "/dev8000/demods/0/sample", OX_VALUE_TYPE_DEMOD_SAMPLE, samples.data(),
              static_cast<uint32_t>(samples.size()), sizeof(OXDemodSample));
    return sweeper_->findFrequencyChange(event, 0, sweeper_->deviceRecords_[device], expected);
  }
};

TEST_F(FrequencyChange, HarmonicTwoFindsTheFirstSampleAtTwiceTheFrequency) {
  prepare(1);
  sweeper_->deviceRecords_[0].demods[0].harmonic = 2;
  // The demodulator runs at the second harmonic, so the target is 2000 Hz, not 1000. The burst
  // ends at 1999.5, further off than the resolution, and the search goes on.
  EXPECT_FALSE(offer(0, {1990.0, 1999.5}, 10, 1000)) << "the last sample does not show it yet";
  EXPECT_TRUE(offer(0, {1999.5, 2000.0, 2000.0}, 20, 1000));
  // The burst starts at timestamp 20 and its second sample is the first at 2000 Hz, hence 21.
  // Settling is counted from that sample, not from the end of the burst.
  EXPECT_EQ(sweeper_->pointSettleStart_[0], 21u);
  EXPECT_EQ(sweeper_->pointSettleEnd_[0], 21u + 3u) << "ceil(1.2 / 0.5) ticks";
  EXPECT_EQ(sweeper_->pointState_, detail::PointState::collect);
  sweeper_->deviceRecords_[0].demods[0].active = false;
  EXPECT_FALSE(offer(0, {2000.0}, 30, 1000)) << "an inactive demodulator";
}

TEST_F(FrequencyChange, SeveralDevicesWaitForEveryControlledOrPxawgDevice) {
  prepare(2);
  sweeper_->deviceRecords_[0].hasControlledDemod = true;
  EXPECT_TRUE(offer(0, {1000.0}, 40, 1000)) << "the other device has no controlled demodulator";
  // The flags remember which devices have reported already. They are cleared between the rounds so
  // that each one starts its search afresh.
  for (DeviceRecord& record : sweeper_->deviceRecords_) record.frequencyChangeFound = false;
  sweeper_->deviceRecords_[1].hasControlledDemod = true;
  // Now both devices have a controlled demodulator, so the report of the first alone does not
  // complete the point. The second reports at 45, earlier than 50, and the later time wins because
  // settling must not start before both have changed.
  EXPECT_FALSE(offer(0, {1000.0}, 50, 1000));
  EXPECT_TRUE(offer(1, {1000.0}, 45, 1000));
  EXPECT_EQ(sweeper_->pointSettleStart_[0], 50u) << "the later of the two";
  for (DeviceRecord& record : sweeper_->deviceRecords_) record.frequencyChangeFound = false;
  sweeper_->deviceRecords_[1].hasControlledDemod = false;
  // This family is waited for even without a controlled demodulator, unlike the second device in
  // the first round.
  sweeper_->deviceRecords_[1].family = static_cast<int32_t>(familyPxawg);
  EXPECT_FALSE(offer(0, {1000.0}, 60, 1000)) << "a PXAWG device must report the change too";
}

TEST_F(FrequencyChange, ImpedanceSamplesFollowTheirCurrentDemodulator) {
  prepare(1);
  DeviceRecord& record = sweeper_->deviceRecords_[0];
  record.demods.resize(3);
  record.demods[2].active = true;
  record.demods[2].harmonic = 3;
  record.imps.resize(1);
  // The impedance channel takes its frequency from demodulator 2, whose harmonic is 3, so the
  // target is 3 * 1000 Hz. The first sample at 3000 has timestamp 71; using demodulator 0 would
  // look for the wrong frequency.
  record.imps[0].currentDemod = 2;
  std::vector<CoreImpedanceSample> samples(3);
  const double frequencies[] = {2000.0, 3000.0, 3000.0};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i].timestamp = 70 + i;
    samples[i].frequency = frequencies[i];
  }
  OXEvent& event = sweeper_->pollEvent();
  fillEvent(event, "/dev8000/imps/0/sample", OX_VALUE_TYPE_IMPEDANCE_SAMPLE, samples.data(), 3,
            sizeof(CoreImpedanceSample));
  EXPECT_TRUE(sweeper_->findFrequencyChange(event, 0, record, 1000));
  EXPECT_EQ(sweeper_->pointSettleStart_[0], 71u);
}

TEST_F(FrequencyChange, GridNodeEventsOfTheDevicesOwnGridPathOnly) {
  prepare(1);
  struct {
    uint64_t timeStamp;
    double value;
  } values[] = {{7, 999.0}, {8, 1000.0}, {9, 1000.0}};
  OXEvent& event = sweeper_->pollEvent();
  fillEvent(event, "/dev8000/oscs/1/freq", OX_VALUE_TYPE_DOUBLE, values, 3, 16);
  // The values are the same as below and would match, but the path is oscillator 1 while the
  // record's grid path names oscillator 0, so they are ignored.
  EXPECT_FALSE(sweeper_->findFrequencyChange(event, 1, sweeper_->deviceRecords_[0], 1000));
  fillEvent(event, "/dev8000/oscs/0/freq", OX_VALUE_TYPE_DOUBLE, values, 3, 16);
  EXPECT_TRUE(sweeper_->findFrequencyChange(event, 0, sweeper_->deviceRecords_[0], 1000));
  // Timestamp 8 belongs to the first value equal to the target; 7 still shows 999.
  EXPECT_EQ(sweeper_->pointSettleStart_[0], 8u);
}

// ---- reading ----------------------------------------------------------

class Reading : public PointResults {
 protected:
  void addPoint() {
    const auto samples = demodSamples({1e3, 1e3});
    fillEvent(sweeper_->pollEvent(), "/dev8000/demods/1/sample", OX_VALUE_TYPE_DEMOD_SAMPLE, samples.data(),
              2, sizeof(OXDemodSample));
    std::shared_ptr<EventStatistics> entry;
    // Without this a second call could continue the entry of the first one. With a fresh entry
    // each stored point is the mean of exactly these two samples, 1.5 for x.
    sweeper_->statistics_.clear();
    ASSERT_TRUE(sweeper_->updateStatsList("/dev8000/demods/1/sample", entry));
    entry->update(sweeper_->pollEvent(), 0, 1000);
    sweeper_->storePointResult("/dev8000/demods/1/sample", 1, *entry);
  }
  // A read on a client thread; the test serves it as the module thread.
  std::future<CoreNodeTree> readOnClient() {
    // The async policy forces a real second thread. A deferred call would run inside get() on the
    // test's own thread and wait there for a hand-over that this same thread has to make.
    return std::async(std::launch::async, [this] {
      CoreNodeTree tree;
      sweeper_->readSpecifics(tree);
      return tree;
    });
  }
  // Has to come between the start of a read and its hand-over: a hand-over without a pending
  // request gives nothing away, and the client would then wait until its timeout.
  void waitForRequest() {
    ASSERT_TRUE(testing::waitFor([&] { return sweeper_->readHandOverPending(); }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(1)))
        << "no read asked for the results";
  }
};

TEST_F(Reading, AFinishedSweepIsReadOnce) {
  addPoint();
  // finished_ is still true here, so the call returns on this thread without a hand-over. Taking
  // the results empties the engine's tree, which the second read shows.
  CoreNodeTree first;
  sweeper_->readSpecifics(first);
  EXPECT_EQ(first.size(), 1u);
  CoreNodeTree second;
  sweeper_->readSpecifics(second);
  EXPECT_EQ(second.size(), 0u);
}

// Without a running module thread nothing could save what the read takes:
// the read is refused and the results wait for a read that can be served.
TEST_F(Reading, AFinishedSweepWithoutItsThreadRefusesASaveOnReadAndKeepsTheResults) {
  addPoint();
  set("save/saveonread", int64_t{1});
  CoreNodeTree tree;
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->readSpecifics(tree); }),
              testing::Threw<OXAPIException>(HasSubstr("save/saveonread asks to save what a read takes")));
  // The refusal comes before anything is moved, so neither the caller's tree nor the stored
  // results are touched and the next read still finds the node.
  EXPECT_EQ(tree.size(), 0u);
  set("save/saveonread", int64_t{0});
  sweeper_->readSpecifics(tree);
  EXPECT_EQ(tree.size(), 1u);
}

// A read without the module thread takes the clear request itself (the
// cleared node stays, without chunks); it must set "clearhistory" back as
// the thread would, or the next request of 1 is no change and the history
// is not cleared again.
TEST_F(Reading, AHistoryClearedByAReadWithoutItsThreadCanBeClearedAgain) {
  // The second round is the real check: it succeeds only if the first one put the parameter back
  // to 0, because setting 1 over 1 would not count as a change.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    addPoint();
    set("clearhistory", int64_t{1});
    CoreNodeTree tree;
    sweeper_->readSpecifics(tree);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.begin()->second->chunkCount(), 0u) << "the history was not cleared";
    EXPECT_EQ(getInt("clearhistory"), 0);
  }
}

TEST_F(Reading, ADuringTheSweepReadTakesTheNodesAndTheEngineKeepsTheCurrentChunk) {
  addPoint();
  sweeper_->finished_ = false;
  auto read = readOnClient();
  waitForRequest();
  sweeper_->handOverResults();
  // get() blocks until the client has its tree, so it may only be called after the hand-over.
  const CoreNodeTree tree = read.get();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(sweeper_->results().nodes().size(), 1u) << "a copy of the current chunk stays";
}

TEST_F(Reading, ATimedOutReadLeavesTheResultsForTheNextRead) {
  addPoint();
  sweeper_->finished_ = false;
  // A short slice, because nobody serves this read and the test has to sit out the whole wait.
  sweeper_->readSlice_ = std::chrono::milliseconds(20);
  CoreNodeTree tree;
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->readSpecifics(tree); }),
              testing::Threw<OXAPIException>(HasSubstr("Timeout during read.")));
  EXPECT_FALSE(sweeper_->readHandOverPending()) << "the request was withdrawn";
  // Serves a request that no longer exists. Had the timed-out read left it pending, the results
  // would move now to a client that has already given up.
  sweeper_->handOverResults();
  EXPECT_EQ(sweeper_->results().nodes().size(), 1u) << "nothing was taken";
  // Back to a long slice, so that the second read cannot time out before it is served.
  sweeper_->readSlice_ = std::chrono::milliseconds(8000);
  auto read = readOnClient();
  waitForRequest();
  sweeper_->handOverResults();
  EXPECT_EQ(read.get().size(), 1u);
}

TEST_F(Reading, ARequestServedAsTheSliceEndsIsASuccess) {
  addPoint();
  sweeper_->finished_ = false;
  sweeper_->readSlice_ = std::chrono::milliseconds(50);
  auto read = readOnClient();
  waitForRequest();
  // The fill holds the hand-over lock past the end of the client's slice.
  sweeper_->serveReadHandOver([this](CoreNodeTree& transfer) {
    // The sleep of 200 ms outlasts the slice of 50 ms. When the slice ends, the transfer is
    // already under way, and the client has to accept its result instead of reporting a timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sweeper_->results().transferTo(transfer, true);
  });
  EXPECT_EQ(read.get().size(), 1u);
}

TEST_F(Reading, AStopDuringTheWaitEndsTheRead) {
  addPoint();
  sweeper_->finished_ = false;
  testing::CapturedLog log;
  auto read = readOnClient();
  waitForRequest();
  // stop() raises the flag and onStop() does what the thread would do on leaving, which releases
  // the waiting client. The read ends with an empty tree and a log entry, not with an exception.
  sweeper_->stop();
  sweeper_->onStop();
  EXPECT_EQ(read.get().size(), 0u);
  EXPECT_TRUE(log.contains("Thread exited during transfer lock of sweeper."));
}

// ---- save hooks -------------------------------------------------------

namespace fs = std::filesystem;

// Finds the one data file below the folder; files with "header" in their name are passed over. A
// wrong number of files fails the test but does not end it, and without a file the result is an
// empty string.
std::string onlyFile(const std::string& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == extension &&
        entry.path().filename().string().find("header") == std::string::npos)
      files.push_back(entry.path());
  }
  EXPECT_EQ(files.size(), 1u) << extension << " below " << folder;
  return files.empty() ? std::string() : files.front().string();
}

// For polling, where a file that is not there yet is normal: no expectation, just an empty string.
// The folder itself must exist, since the iterator throws otherwise.
std::string onlyFileQuiet(const std::string& folder, const std::string& extension) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == extension) return entry.path().string();
  }
  return {};
}

TEST_F(Reading, SavedResultsReadBackWithOutsideReaders) {
  addPoint();
  sweeper_->onStart();
  testing::TempDir folder{"sweepsave"};
  // Pairs each file format with another way of triggering a save: the save flag, saving on a read,
  // and the save() call with a file name.
  const struct {
    int64_t format;
    const char* extension;
    const char* trigger;
  } formats[] = {{4, ".h5", "save/save"}, {0, ".mat", "save/saveonread"}, {1, ".csv", "hook"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.extension);
    // A folder per format keeps the files apart, so that each search further down can insist on a
    // single match.
    const std::string sub = folder.str() + "/" + std::to_string(f.format);
    set("save/directory", sub);
    set("save/filename", "sweep");
    set("save/fileformat", f.format);
    if (std::string(f.trigger) == "hook") {
      sweeper_->save("sweep");  // the file name, then the save flag
      sweeper_->processCommands();
      // save() has only raised the flag so far; writing happens in the steps driven by the loop
      // below, which put it back to 0.
      EXPECT_EQ(getInt("save/save"), 1);
    } else {
      set(f.trigger, int64_t{1});
    }
    if (std::string(f.trigger) == "save/saveonread") {
      // Saving on read needs an actual read. The sweep is marked as running so that the read goes
      // through the hand-over, which the test then serves as the module thread.
      sweeper_->finished_ = false;
      auto read = readOnClient();
      waitForRequest();
      sweeper_->handOverResults();
      read.get();
      sweeper_->finished_ = true;
    }
    // Repeats the thread's two steps until the file is there and the save flag has dropped, as the
    // file can appear before the save is complete. The result of the wait is not checked, because
    // onlyFile() fails below if there is no file.
    testing::waitFor(
        [&] {
          sweeper_->handOverResults();
          sweeper_->processCommands();
          return fs::exists(sub) && !onlyFileQuiet(sub, f.extension).empty() && getInt("save/save") == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5));
  }
  using testing::readSavedWith;
  // The same two numbers are expected from all three formats: the first grid point was never
  // stored and reads as NaN, the second is the mean of x over two samples, (1 + 2) / 2.
  EXPECT_THAT(readSavedWith(onlyFile(folder.str() + "/4", ".h5"),
                            "def show(name, o):\n"
                            "    if name.endswith('sample/x'): print(name.split('/', 1)[1], list(o[:]))\n"
                            "f.visititems(show)\n"),
              HasSubstr("dev8000/demods/1/sample/x [nan, 1.5]"));
  EXPECT_THAT(readSavedWith(onlyFile(folder.str() + "/0", ".mat"),
                            "for n, v in fields(m['dev8000']):\n"
                            "    if n == 'x': print([float(e) for e in numpy.ravel(v)])\n"),
              "[nan, 1.5]\n");
  // In the CSV file the fourth column names the field and the values follow from the fifth on.
  EXPECT_THAT(
      readSavedWith(onlyFile(folder.str() + "/1", ".csv"), "print([r[4:] for r in rows if r[3] == 'x'])\n"),
      "[['nan', '1.5']]\n");
}

TEST_F(GeneralSweeperTest, ChannelsWithoutARecordAverageTheSweepSampleCountAndLogOnce) {
  startWith();
  sweeper_->setInt("averaging/sample", 3);
  sweeper_->processCommands();
  // Replaces the records with one built by hand that has a single demodulator and no impedance
  // channel. Its own count of 7 differs from the sweep's 3, so each result shows where it came
  // from.
  sweeper_->deviceRecords_.clear();
  sweeper_->deviceRecords_.emplace_back("dev8000");
  detail::DeviceRecord& record = sweeper_->deviceRecords_.front();
  record.demods.assign(1, detail::DemodRecord{});
  record.demods[0].sampleCount = 7;
  testing::CapturedLog log;
  const struct {
    uint32_t valueType;
    uint64_t signal;
    bool withRecord;
    uint64_t expected;
  } cases[] = {
      {OX_VALUE_TYPE_DEMOD_SAMPLE, 0, true, 7},
      {OX_VALUE_TYPE_DEMOD_SAMPLE, 5, true, 3},      // beyond the demodulators the set-up sized
      {OX_VALUE_TYPE_IMPEDANCE_SAMPLE, 0, true, 3},  // no impedance channel recorded
      {OX_VALUE_TYPE_DEMOD_SAMPLE, 0, false, 3},     // no device record
      {OX_VALUE_TYPE_DOUBLE, 0, true, 3},
  };
  for (const auto& c : cases) {
    // The kind of channel is taken from the event in the poll buffer, not from the statistics
    // entry, which is made as a demodulator entry in each case; only its signal index varies.
    sweeper_->pollEvent().valueType = c.valueType;
    const auto entry = detail::makeEventStatistics(OX_VALUE_TYPE_DEMOD_SAMPLE, 6, 0, c.signal, false);
    EXPECT_EQ(sweeper_->pointSampleCount(*entry, c.withRecord ? &record : nullptr), c.expected)
        << c.valueType << " " << c.signal;
  }
  // Several of the cases fall back to the sweep's count, yet the notice appears a single time, so
  // a long sweep does not fill the log.
  EXPECT_EQ(log.count("has no record"), 1u);
}
}  // namespace
}  // namespace orvex
