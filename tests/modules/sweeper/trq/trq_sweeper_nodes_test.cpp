// The TRQ engine's parameters against the simulated lock-ins: device and
// grid node rewrites, the corrections of a bandwidth that is not positive,
// the remaining-time estimate, and the engine's read hand-over when the
// module thread serves a request just as the reader's wait runs out.

#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/trq/trq_sweeper.hpp"
#include "modules/sweeper/trq/trq_sweeper_nodes.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "trq_loopback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

namespace orvex {
namespace {

using ::testing::HasSubstr;

// Every test drives the parameter nodes through this map by name and reads back what the nodes
// made of a value, not only what was set. Each test gets a fresh loopback, map and set of nodes,
// so no setting carries over.
class TrqSweeperNodesTest : public ::testing::Test {
 protected:
  TrqSweeperNodesTest()
      : nodes(ModuleParamFactory(&params, &mutex), "sweep", *loop.session, [this] { ++restarts; }) {}

  // Names come without the leading slash, as in "settling/time". An unknown name throws
  // std::out_of_range, and the accessors below throw std::bad_cast when the node has another type,
  // so a mistyped test fails loudly.
  ModuleParam& param(const std::string& name) { return *params.at("/" + name); }
  double real(const std::string& name) { return dynamic_cast<ModuleParamDouble&>(param(name)).value(); }
  int64_t integer(const std::string& name) { return dynamic_cast<ModuleParamInt&>(param(name)).value(); }
  std::string text(const std::string& name) { return dynamic_cast<ModuleParamString&>(param(name)).value(); }
  void set(const std::string& name, const std::string& value) {
    dynamic_cast<ModuleParamString&>(param(name)).set(value);
  }

  testing::TrqLoopback loop;
  ModuleParamMap params;
  std::mutex mutex;
  // Counts the calls of the restart callback given to the nodes.
  int restarts = 0;
  // Must stay the last member: its initialiser uses the loop's session and the addresses of the
  // map and the mutex, and its callback writes the counter. They have to exist before it and
  // outlive it.
  detail::TrqSweeperNodes nodes;
};

TEST_F(TrqSweeperNodesTest, DeviceAndGridNodeTextsAreTakenApart) {
  // The row order matters. The second row moves the device to dev2345 and the third moves it back,
  // so the last row, whose text names no device, shows that the current device is kept.
  const struct {
    const char* gridNode;
    const char* device;
    const char* relative;
  } cases[] = {
      {"/dev1234/oscs/0/freq", "dev1234", "oscs/0/freq"},
      {"/DEV2345/oscs/1/freq", "dev2345", "oscs/1/freq"},
      {"/dev1234/multiband/sigins0/oscs1", "dev1234", "multiband/sigins/0/oscs/1"},
      {"/oscs/2/freq", "dev1234", "oscs/2/freq"},
  };
  set("device", "dev1234");
  for (const auto& c : cases) {
    set("gridnode", c.gridNode);
    EXPECT_EQ(text("device"), c.device) << c.gridNode;
    EXPECT_EQ(text("gridnode"), c.relative) << c.gridNode;
  }
  EXPECT_EQ(nodes.constParameters().timebase, simserver::kSimTrqTimebase);
  EXPECT_EQ(nodes.constParameters().deviceType.typeCode(), deviceTypeTrqLi);
}

TEST_F(TrqSweeperNodesTest, RefusedDevicesLeaveNoDevice) {
  set("device", "dev1234");
  // The refusal does more than throw: the valid dev1234 set before is gone too, both from the node
  // and from the constant parameters.
  EXPECT_THAT(testing::thrownBy([&] { set("device", "dev1234,dev2345"); }).what,
              HasSubstr("The sweep only supports a single device."));
  EXPECT_EQ(text("device"), "");
  EXPECT_EQ(nodes.constParameters().device, "");
  EXPECT_TRUE(std::isnan(nodes.constParameters().timebase));
}

TEST_F(TrqSweeperNodesTest, ALogarithmicGridNeedsPositiveEnds) {
  // The mapping is set before the start, so the later change of the start has to leave the mapping
  // at 0. A logarithm of -5 does not exist.
  param("xmapping").setInt(1);
  param("start").setDouble(-5);
  EXPECT_EQ(integer("xmapping"), 0);
  EXPECT_DOUBLE_EQ(nodes.constParameters().gridPoints.front(), -5);
  // Even spacing from -5 to 1e6 over 99 intervals: 1000005 / 99 is about 10101.06.
  EXPECT_DOUBLE_EQ(nodes.constParameters().gridPoints[1] - nodes.constParameters().gridPoints[0],
                   (1e6 + 5) / 99);
}

// In fixed mode a bandwidth of 0 or below would become a time constant of
// about 1e14 s on the devices, and a settling time that never ends.
TEST_F(TrqSweeperNodesTest, BandwidthThatIsNotPositiveNeverReachesTheFixedMode) {
  set("device", "dev1234");
  // The checks of the writes and of the demodulator properties below are loops that pass when
  // there is nothing to look at, so a demodulator has to take part.
  nodes.onSubscribe(NodePath("/dev1234/demods/0/sample"));
  const double nan = std::nan("");
  // The sign of the start decides the outcome. With 1000 the control goes to 2, even from 0; with
  // -1000 it stays at 1 and the bandwidth is raised to 10 instead.
  const struct {
    double start;
    int64_t control;
    double bandwidth;
    int64_t controlAfter;
    double bandwidthAfter;  // NaN: as set
    const char* warning;
  } cases[] = {
      {1000, 1, 0, 2, nan, "Will switch to auto bandwidth mode."},
      {1000, 1, -3, 2, nan, "Will switch to auto bandwidth mode."},
      {1000, 1, nan, 2, nan, "Will switch to auto bandwidth mode."},
      {1000, 0, 0, 2, nan, "Will switch to auto bandwidth mode."},
      {-1000, 1, 0, 1, 10, "Will force a minimal bandwidth of 10Hz."},
      {-1000, 1, nan, 1, 10, "Will force a minimal bandwidth of 10Hz."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.control) + " " +
                 std::to_string(c.bandwidth));
    // Puts every row on valid ground first. A bandwidth of 0 left by the row before would already
    // be corrected when the control is set to 1, as the end of this test shows.
    param("start").setDouble(c.start);
    param("bandwidth").setDouble(20);
    param("bandwidthcontrol").setInt(c.control);
    // Capturing starts after the setup, so the count of one below covers the bandwidth change
    // alone.
    testing::CapturedLog log;
    // Throws away the writes of the setup; the loop below then sees only those the bad bandwidth
    // caused.
    loop.takeWrites();
    param("bandwidth").setDouble(c.bandwidth);
    EXPECT_EQ(integer("bandwidthcontrol"), c.controlAfter);
    // NaN equals nothing, itself included, so it can mark the rows whose bandwidth is not
    // compared.
    if (!std::isnan(c.bandwidthAfter)) {
      EXPECT_EQ(real("bandwidth"), c.bandwidthAfter);
    }
    EXPECT_EQ(log.count(c.warning), 1u);
    // A time constant near 1e14 would be printed with "e+14". Small values such as 1e-05 carry
    // "e-" and pass.
    for (const std::string& write : loop.takeWrites()) EXPECT_THAT(write, ::testing::Not(HasSubstr("e+")));
    for (const auto& entry : nodes.parameters().demodulatorProperties()) {
      // A NaN time constant fails here as well, since any comparison with NaN is false.
      EXPECT_LT(entry.second.timeConstant, 1.0);
    }
  }
  // Leaving the automatic mode with a bandwidth of 0: 10 Hz, as the general
  // engine does.
  param("start").setDouble(1000);
  param("bandwidthcontrol").setInt(2);
  param("bandwidth").setDouble(0);
  // Here the 0 is already in place when the mode changes. The requested mode wins and the
  // bandwidth gives way, the reverse of the rows above with a positive start.
  param("bandwidthcontrol").setInt(1);
  EXPECT_EQ(integer("bandwidthcontrol"), 1);
  EXPECT_EQ(real("bandwidth"), 10);
}

TEST_F(TrqSweeperNodesTest, RemainingTimeAtTheFirstPointAndUnsupportedSettings) {
  // One demodulator at 10 ms (fixed mode, the device's fourth order).
  set("device", "dev1234");
  nodes.onSubscribe(NodePath("/dev1234/demods/0/sample"));
  param("samplecount").setInt(10);
  // The node takes a bandwidth, so the wanted 10 ms is converted with the fourth-order filter.
  param("bandwidth").setDouble(DemodulatorFilter(4).tcToNepBandwidth(0.01));
  param("bandwidthcontrol").setInt(1);
  param("settling/time").setDouble(0.5);
  nodes.parameters().setGridPointIndex(0);
  EXPECT_DOUBLE_EQ(nodes.parameters().settlingTime(), 0.5);
  // 10 * (0.05 + 0.5) is 5.5 s. The tolerance leaves room for rounding on the way from time
  // constant to bandwidth and back.
  EXPECT_NEAR(real("remainingtime"), 10 * (5 * 0.01 + 0.5), 1e-9);

  testing::CapturedLog log;
  // The settings above may have asked for restarts already, so only the difference counts. The
  // unsupported node keeps its new value but must not restart the sweep.
  const int before = restarts;
  param("sincfilter").setInt(1);
  EXPECT_EQ(integer("sincfilter"), 1);
  EXPECT_EQ(restarts, before);
  EXPECT_TRUE(log.contains(
      "Ignored node setting in the sweep: sincfilter, the node is not supported for this device"));
}

// The engine with its module thread played by the test.
class ServedEngine : public detail::TrqSweeper {
 public:
  using TrqSweeper::TrqSweeper;
  // No module thread is started here; the engine is told it runs, and the test thread serves the
  // request in its place.
  bool running() const override { return true; }
  using TrqSweeper::pendingRead_;
  using TrqSweeper::pendingReadMutex_;
  using TrqSweeper::readSlice_;
};

TEST(TrqSweeperReading, ARequestServedAsTheWaitRunsOutCountsAsRead) {
  testing::TrqLoopback loop;
  const auto owner = makeShared<ServedEngine>("sweep", std::make_shared<threading::ExceptionCarrier>(8),
                                              *loop.session, "", "");
  ServedEngine& engine = *owner;
  // Much shorter than the 300 ms the lock is held below, so the reader's wait surely runs out in
  // between.
  engine.readSlice_ = std::chrono::milliseconds(50);
  // Needs a thread of its own: a deferred call would first run in get() and never post the request
  // that the loop below waits for.
  auto reader = std::async(std::launch::async, [&] {
    CoreNodeTree read;
    engine.readInto(read);
  });
  // The module thread takes the request and holds its lock while the
  // reader's wait runs out, then serves it.
  EXPECT_TRUE(testing::waitFor(
      [&] {
        // Held across the pause and the call, so the reader cannot take its request back once this
        // thread has seen it.
        std::lock_guard<std::mutex> lock(engine.pendingReadMutex_);
        // Nothing posted yet: the lock is released on return and the poll tries again a
        // millisecond later.
        if (!engine.pendingRead_.valid()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        engine.pendingRead_();
        // A packaged task may run only once. The empty one makes valid() false again, so the
        // request cannot be served twice.
        engine.pendingRead_ = std::packaged_task<void()>();
        return true;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(1)))
      << "the reader never posted its request";
  // get() rethrows whatever left readInto, so a read that gave up despite being served would show
  // here.
  EXPECT_NO_THROW(reader.get());
}

}  // namespace
}  // namespace orvex
