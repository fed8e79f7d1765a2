// The manual and fixed bandwidth modes and what every mode answers to each
// change, on the simulated server: which changes write to the devices,
// which ask for a restart, and what is published.

#include "modules/sweeper/trq/demodulators_mastermind.hpp"
#include "support/thrown.hpp"
#include "trq_loopback.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using detail::DemodulatorsMastermind;

const DeviceSerial kTrq("dev1234");

struct DemodulatorsMastermindTest : ::testing::Test, TrqLoopback {
  DemodulatorsMastermind control{*session, constParameters, parameters};
  int published = 0;
  boost::signals2::scoped_connection observer =
      parameters.connectDemodulatorProperties([this](const DemodulatorPropertiesMap&) { ++published; });

  const DemodulatorProperties& properties(uint64_t index) {
    return parameters.demodulatorProperties().at(DemodulatorKey{kTrq, DemodulatorIndex(index)});
  }
  double deviceTimeConstant(int index) {
    return server.tree().get("/dev1234/demods/" + std::to_string(index) + "/timeconstant")->d;
  }
};

TEST_F(DemodulatorsMastermindTest, WhatEachModeDoesOnEachChange) {
  struct Change {
    const char* name;
    std::function<bool(DemodulatorsMastermind&)> call;
  };
  const Change changes[] = {
      {"bandwidth", [](DemodulatorsMastermind& m) { return m.setBandwidth(200); }},
      {"order", [](DemodulatorsMastermind& m) { return m.setOrder(2); }},
      {"omegasuppression", [](DemodulatorsMastermind& m) { return m.setOmegaSuppression(80); }},
      {"bandwidthoverlap", [](DemodulatorsMastermind& m) { return m.setBandwidthOverlap(true); }},
      {"maxbandwidth", [](DemodulatorsMastermind& m) { return m.setMaxBandwidth(1e5); }},
  };
  struct Mode {
    uint64_t mode;
    std::vector<bool> restarts;
    // Writes of each change, of a new subscription and of setMode itself.
    std::vector<std::vector<std::string>> writes;
    std::vector<std::string> onSubscribe;
    std::vector<std::string> onSetMode;
  };
  const std::string tc0 = "set /dev1234/demods/0/timeconstant ";
  const std::string tc1 = "set /dev1234/demods/1/timeconstant ";
  const std::string order2 = "setint /dev1234/demods/0/order 2";
  const std::string order2b = "setint /dev1234/demods/1/order 2";
  // Order 2 at 200 Hz: (pi/4) / (2 pi 200) = 1/1600 s, with the filter
  // table's factor rounded to 15 digits.
  const std::string fixedTc = "0.00062499999999999969";
  const Mode modes[] = {
      {0, {false, false, false, false, false}, {{}, {}, {}, {}, {}}, {}, {}},
      {1,
       {true, true, false, false, false},
       {{order2, tc0 + fixedTc}, {order2, tc0 + fixedTc}, {}, {}, {}},
       {order2, tc0 + fixedTc, order2b, tc1 + fixedTc},
       {order2, tc0 + fixedTc}},
      {2, {false, true, true, true, true}, {{}, {}, {}, {}, {}}, {}, {}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    // Order 2 from the start, so that the fixed mode writes it.
    control.setOrder(2);
    control.setBandwidth(200);
    control.clear();
    control.setMode(0);
    control.onSubscribe(kTrq, DemodulatorIndex(0));
    takeRecord();
    control.setMode(m.mode);
    EXPECT_EQ(takeWrites(), m.onSetMode);
    for (std::size_t c = 0; c < std::size(changes); ++c) {
      EXPECT_EQ(changes[c].call(control), m.restarts[c]) << changes[c].name;
      EXPECT_EQ(takeWrites(), m.writes[c]) << changes[c].name;
    }
    control.setOrder(2);
    control.setBandwidth(200);
    takeRecord();
    control.onSubscribe(kTrq, DemodulatorIndex(1));
    EXPECT_EQ(takeWrites(), m.onSubscribe);
  }
}

TEST_F(DemodulatorsMastermindTest, FixedModeReadsOrWritesTheOrderBeforeTheTimeConstant) {
  control.onSubscribe(kTrq, DemodulatorIndex(0));
  control.onSubscribe(kTrq, DemodulatorIndex(0));
  control.onUnsubscribe(kTrq, DemodulatorIndex(5));
  EXPECT_EQ(control.demodulators().size(), 1u);
  takeRecord();

  control.setMode(1);
  std::vector<std::string> record = takeRecord();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0], "get /dev1234/demods/0/order") << "order 0 keeps the device's";
  EXPECT_EQ(record[1].rfind("set /dev1234/demods/0/timeconstant ", 0), 0u) << record[1];
  // The device's order 4 at the default 100 Hz.
  EXPECT_DOUBLE_EQ(properties(0).timeConstant, 0.4908738521234052 / (2 * M_PI * 100));
  EXPECT_EQ(properties(0).order, 4);
  EXPECT_EQ(properties(0).bandwidth, 100);

  control.setOrder(4);
  record = takeRecord();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0], "setint /dev1234/demods/0/order 4");

  control.setOrder(1);
  takeRecord();
  EXPECT_DOUBLE_EQ(deviceTimeConstant(0), 0.0025);
  EXPECT_DOUBLE_EQ(properties(0).timeConstant, 0.0025);
  EXPECT_EQ(properties(0).order, 1);

  // Only grid point 0 applies; the time constant is not read back.
  parameters.setGridPointIndex(1);
  parameters.setGridPointIndex(2);
  EXPECT_TRUE(takeRecord().empty());
  parameters.setGridPointIndex(0);
  EXPECT_EQ(takeWrites().size(), 2u);
}

TEST_F(DemodulatorsMastermindTest, ManualModeReadsAtGridPointZeroOnly) {
  control.onSubscribe(kTrq, DemodulatorIndex(0));
  control.onSubscribe(DeviceSerial("dev2345"), DemodulatorIndex(3));
  server.tree().setDouble("/dev2345/demods/3/timeconstant", 2e-3);
  server.tree().setInteger("/dev2345/demods/3/order", 1);
  control.setMode(0);
  EXPECT_TRUE(takeRecord().empty());

  parameters.setGridPointIndex(0);
  EXPECT_EQ(takeRecord(),
            (std::vector<std::string>{"get /dev1234/demods/0/timeconstant", "get /dev1234/demods/0/order",
                                      "get /dev2345/demods/3/timeconstant", "get /dev2345/demods/3/order"}));
  EXPECT_EQ(properties(0).timeConstant, 1e-3);
  EXPECT_DOUBLE_EQ(properties(0).bandwidth, 0.4908738521234052 / (2 * M_PI * 1e-3));
  const auto& other =
      parameters.demodulatorProperties().at(DemodulatorKey{DeviceSerial("dev2345"), DemodulatorIndex(3)});
  EXPECT_DOUBLE_EQ(other.bandwidth, 0.25 / 2e-3) << "first order: (pi/2) / (2 pi tc)";

  const int before = published;
  parameters.setGridPointIndex(1);
  EXPECT_TRUE(takeRecord().empty());
  parameters.setGridPointIndex(0);
  EXPECT_EQ(takeRecord().size(), 4u) << "every sweep reads again";
  EXPECT_EQ(published, before) << "the same properties publish nothing";
}

TEST_F(DemodulatorsMastermindTest, DemodulatorTwelveKeepsItsIndex) {
  control.onSubscribe(kTrq, DemodulatorIndex(12));
  control.setOrder(3);
  takeRecord();
  control.setMode(1);
  const std::vector<std::string> writes = takeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "setint /dev1234/demods/12/order 3");
  EXPECT_EQ(writes[1].rfind("set /dev1234/demods/12/timeconstant ", 0), 0u) << writes[1];
  EXPECT_EQ(properties(12).order, 3);
}

TEST_F(DemodulatorsMastermindTest, RefusalsAndFailuresLeaveTheModeAndThePublishedProperties) {
  control.onSubscribe(kTrq, DemodulatorIndex(0));
  control.setMode(1);
  EXPECT_THAT(thrownBy<OXException>([&] { control.setMode(3); }),
              Threw<OXException>(0x8000, "Unsupported bandwidth mode."));
  EXPECT_TRUE(control.setBandwidth(50)) << "still fixed";

  // An order the filter tables do not know, read from the device.
  control.setMode(0);
  parameters.setGridPointIndex(0);
  const DemodulatorPropertiesMap before = parameters.demodulatorProperties();
  server.tree().setInteger("/dev1234/demods/0/order", 9);
  parameters.resetGridPointIndex();
  EXPECT_THAT(thrownBy<OXException>([&] { parameters.setGridPointIndex(0); }),
              Threw<OXAPIException>("Illegal order for demodulator."));
  EXPECT_TRUE(nearlyEqualProperties(parameters.demodulatorProperties(), before));

  // A node the device lacks fails the fixed mode before it is installed.
  server.tree().setInteger("/dev1234/demods/0/order", 4);
  control.onSubscribe(kTrq, DemodulatorIndex(40));
  takeRecord();
  EXPECT_THAT(thrownBy<OXException>([&] { control.setMode(1); }), Threw<ApiNotFoundException>());
  EXPECT_FALSE(control.setBandwidth(60)) << "still manual";
}

}  // namespace
}  // namespace orvex::testing
