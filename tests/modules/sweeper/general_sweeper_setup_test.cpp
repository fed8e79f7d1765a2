// The sweep set-up of the general engine against the simulated data server:
// its checks, the channel discovery and fast mode, the demodulator filters,
// the per-point plan, boxcars and impedance channels.
#include "modules/common/demodulator_filter.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "sweep_setup_fixture.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

namespace orvex::sweep_setup {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---- checks -------------------------------------------------------------

TEST_F(SweepSetupTest, TheChecksRefuseBeforeAnyNodeIsRead) {
  struct Case {
    const char* name;
    std::function<void(SetupSweeper&)> spoil;
    const char* text;
  };
  const Case cases[] = {
      {"no device", nullptr, "Device has not been set. The parameter 'device' must be set"},
      {"stop at start", [](SetupSweeper& s) { s.stop_ = s.start_; }, "Sweep stop value is larger than start value."},
      {"one sample", [](SetupSweeper& s) { s.sampleCount_ = 1; }, "At least two samples must be recorded in a sweep."},
      {"negative settling", [](SetupSweeper& s) { s.settlingTime_ = -1; },
       "Sweep settling time must be equal or larger zero."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.spoil) {
      start({{"dev8000"}});
      c.spoil(*sweeper_);
    } else {
      start({});
    }
    server_->clearWriteRecord();
    EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
                testing::Threw<OXAPIException>(HasSubstr(c.text)));
    EXPECT_THAT(server_->writeRecord(), IsEmpty()) << "nothing read, nothing written";
    TearDown();
    sweeper_.reset();
  }
}

TEST_F(SweepSetupTest, ANotANumberSettlingTimePasses) {
  start({{"dev8000"}});
  sweeper_->settlingTime_ = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NO_THROW(sweeper_->resetState());
}

TEST_F(SweepSetupTest, TheFilterOrderMustBeAtLeastOne) {
  start({{"dev8000"}});
  subscribe("/dev8000/demods/0/sample");
  sweeper_->order_ = static_cast<uint64_t>(-1);
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
              testing::Threw<OXAPIException>(HasSubstr("Order must be larger than zero.")));
  sweeper_->order_ = 0;
  session_->setInt(NodePath("/dev8000/demods/0/order"), -2);
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
              testing::Threw<OXAPIException>(HasSubstr("Order must be larger than zero.")))
      << "the order read from the first used demodulator";
  sweeper_->order_ = 9;
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
              testing::Threw<OXAPIException>(HasSubstr("Illegal order for demodulator.")));
}

TEST_F(SweepSetupTest, TheOrderOfTheFirstUsedDemodulatorOrFour) {
  start({{"dev8000"}});
  sweeper_->resetState();
  EXPECT_EQ(sweeper_->effectiveOrder_, 4u) << "no demodulator used";
  subscribe("/dev8000/demods/2/sample");
  sweeper_->resetState();
  EXPECT_EQ(sweeper_->effectiveOrder_, 3u) << "the simulated demodulators run at order 3";
  session_->setInt(NodePath("/dev8000/demods/2/order"), 0);
  sweeper_->resetState();
  EXPECT_EQ(sweeper_->effectiveOrder_, 4u);
}

// ---- channels and fast mode ---------------------------------------------

TEST_F(SweepSetupTest, FastModeNeedsADemodulatorOnTheSweptOscillator) {
  start({{"dev8000"}});
  set("gridnode", "oscs/1/freq");
  subscribe("/dev8000/demods/0/sample");
  session_->setInt(NodePath("/dev8000/demods/0/oscselect"), 1);
  sweeper_->resetState();
  EXPECT_TRUE(sweeper_->fastMode_);
  EXPECT_EQ(sweeper_->oscillatorIndex_, 1);
  EXPECT_TRUE(sweeper_->deviceRecords_[0].demods[0].active);
  EXPECT_FALSE(sweeper_->deviceRecords_[0].demods[1].active);
  EXPECT_TRUE(sweeper_->deviceRecords_[0].hasControlledDemod);

  session_->setInt(NodePath("/dev8000/demods/0/oscselect"), 0);
  {
    testing::CapturedLog log;
    sweeper_->resetState();
    EXPECT_TRUE(log.contains(
        "Sweeper will run in slower synchronous set mode. Enable controlled demodulators to get fast mode."));
  }
  EXPECT_FALSE(sweeper_->fastMode_);

  set("gridnode", "sigouts/0/amplitudes/0");
  testing::CapturedLog log;
  sweeper_->resetState();
  EXPECT_TRUE(log.contains("as sweep parameter is not a oscillator frequency."));
  EXPECT_EQ(log.count("Oscillator index"), 0u);
  EXPECT_FALSE(sweeper_->fastMode_);
}

TEST_F(SweepSetupTest, WithoutOscillatorNodesTheFamilysTableDecides) {
  struct Case {
    const char* type;
    std::vector<bool> active;
    bool errorLogged;
  };
  const Case cases[] = {
      {"KT2LI", {false, false, false, true, true, true, false, true, false, false}, false},
      {"VRXLI", {false, false, false, false, true, true, true, true, false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    simserver::SweepDeviceProperties properties;
    properties.demodCount = 10;  // two beyond the table
    properties.oscSelectNodes = false;
    start({{"dev8000", c.type, properties}});
    set("gridnode", "oscs/1/freq");
    subscribe("/dev8000/demods/3/sample");
    subscribe("/dev8000/demods/4/sample");
    subscribe("/dev8000/demods/9/sample");
    testing::CapturedLog log;
    sweeper_->resetState();
    const auto& demods = sweeper_->deviceRecords_[0].demods;
    ASSERT_EQ(demods.size(), 10u);
    for (std::size_t i = 0; i < demods.size(); ++i) {
      EXPECT_EQ(demods[i].active, c.active[i]) << "demodulator " << i;
      EXPECT_EQ(demods[i].oscSelect, 1u);
    }
    EXPECT_TRUE(sweeper_->fastMode_);
    EXPECT_EQ(log.contains("All newer devices should have a valid oscselect node for the demodulators."),
              c.errorLogged);
    TearDown();
    sweeper_.reset();
  }
}

TEST_F(SweepSetupTest, ImpedanceChannelsMarkTheirDemodulators) {
  struct Case {
    int64_t mode;
    int64_t voltageOscillator;
    int64_t currentDemod;
    bool controlled;
    bool voltageUsed;
    bool currentUsed;
  };
  const Case cases[] = {
      {0, 1, 1, true, true, true},    // both sides follow the swept oscillator
      {0, 0, 1, false, true, true},   // mode 0 needs the voltage side too
      {1, 0, 1, true, false, true},   // mode 1: the current side alone
      {1, 1, 7, false, false, false}, // a current demodulator the device lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.currentDemod));
    start({{"dev8000"}}, [&](simserver::SimNodeTree& tree) {
      tree.setInteger("/dev8000/imps/0/mode", c.mode);
      tree.setInteger("/dev8000/imps/0/demod/oscselect", 1);
      tree.setInteger("/dev8000/imps/0/current/demodselect", c.currentDemod);
      tree.setInteger("/dev8000/demods/0/oscselect", c.voltageOscillator);
      tree.setInteger("/dev8000/demods/1/oscselect", 1);
    });
    set("gridnode", "oscs/1/freq");
    subscribe("/dev8000/imps/0/sample");
    sweeper_->resetState();
    const auto& record = sweeper_->deviceRecords_[0];
    EXPECT_EQ(record.imps[0].controlled, c.controlled);
    EXPECT_EQ(record.demods[0].usedByImpedance, c.voltageUsed);
    EXPECT_EQ(record.demods[1].usedByImpedance, c.currentUsed);
    EXPECT_EQ(sweeper_->anyImpMode1_, c.mode == 1);
    EXPECT_EQ(record.imps[0].currentDemod, static_cast<uint64_t>(c.currentDemod));
    TearDown();
    sweeper_.reset();
  }
}

TEST_F(SweepSetupTest, APxawgSubscribesItsGridNodeWithoutTheSincFilter) {
  start({{"dev8000", "PXAWG"}, {"dev8001", "VRXLI"}});
  testing::CapturedLog log;
  sweeper_->resetState();
  EXPECT_TRUE(log.contains("Device is an PXAWG."));
  EXPECT_EQ(sweeper_->deviceRecords_[0].gridPath, "/dev8000/oscs/0/freq");
  EXPECT_EQ(sweeper_->deviceRecords_[1].gridPath, "") << "the other family only with the sinc filter";
  set("sincfilter", 1);
  sweeper_->resetState();
  EXPECT_EQ(sweeper_->deviceRecords_[1].gridPath, "/dev8001/oscs/0/freq");
}

// ---- demodulator filters ------------------------------------------------

// Made by make_setup_fixtures.py.
constexpr double kOmegaFactor60dBOrder4 = 0.18070814047440562;
constexpr double kLimit1kHz60dBOrder4 = 88.70490102472891;

TEST_F(SweepSetupTest, TheOmegaSuppressionFactorAndTheFrequencyLimit) {
  start({{"dev8000"}});
  sweeper_->effectiveOrder_ = 4;
  EXPECT_NEAR(sweeper_->omegaSuppressionFactor(), kOmegaFactor60dBOrder4, 1e-12);
  EXPECT_NEAR(sweeper_->frequencyLimit(sweeper_->omegaSuppressionFactor(), 1000), kLimit1kHz60dBOrder4, 1e-9);
  set("omegasuppression", 0.0);
  EXPECT_DOUBLE_EQ(sweeper_->omegaSuppressionFactor(), 1e9);
}

TEST_F(SweepSetupTest, ManualControlTakesTheSlowestDemodulatorWithoutDeadlock) {
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) {
    tree.setDouble("/dev8000/demods/0/timeconstant", 1e-3);
    tree.setInteger("/dev8000/demods/0/order", 8);
    tree.setDouble("/dev8000/demods/1/timeconstant", 1.2e-3);
    tree.setInteger("/dev8000/demods/1/order", 1);
  });
  set("bandwidthcontrol", 0);
  subscribe("/dev8000/demods/0/sample");
  subscribe("/dev8000/demods/1/sample");
  testing::CapturedLog log;
  // An execute runs the set-up under the module mutex; its parameter write
  // must not wait for it. The module thread's passes run beside the
  // client's execute, which waits for them.
  std::atomic<bool> executed{false};
  auto moduleThread = std::async(std::launch::async, [&] {
    while (!executed) {
      sweeper_->processCommands();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_NO_THROW(sweeper_->execute());
  executed = true;
  moduleThread.get();
  EXPECT_FALSE(sweeper_->finished());
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, DemodulatorFilter(1).tcToNepBandwidth(1.2e-3))
      << "the largest time constant at its own order";
  const double factor = DemodulatorFilter(8).settlingTimeInTc(0.01);
  EXPECT_DOUBLE_EQ(sweeper_->settlingTc_, factor) << "the longest settling: order 8 at 1 ms";
  EXPECT_DOUBLE_EQ(sweeper_->getDouble("settling/tc"), factor);
  EXPECT_TRUE(log.contains("D2 dev8000: subscribed=0, active=1, sinc=0, harm=1, order=1, rate=nan, tc=nan"))
      << "an unused demodulator keeps its reset values";
  EXPECT_TRUE(log.contains("D0 dev8000: subscribed=1, active=1, sinc=0, harm=1, order=8, rate=1674, tc=0.001"));
  std::ostringstream used;
  used << "Used settlingTimeFactor " << factor;
  EXPECT_TRUE(log.contains(used.str()));
}

TEST_F(SweepSetupTest, ManualControlWithoutAUsedDemodulator) {
  start({{"dev8000", "VRXLI", {0, 5e6, 0, std::nullopt}}});
  set("bandwidthcontrol", 0);
  sweeper_->minTimeConstant_ = 0;
  testing::CapturedLog log;
  sweeper_->resetState();
  EXPECT_TRUE(log.contains("Timeconstant is zero. This condition is illegal and could only be triggered if no "
                           "demodulator is subscribed."));
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, DemodulatorFilter(4).tcToNepBandwidth(1e-15));
}

TEST_F(SweepSetupTest, ControlledFiltersForceARateAndClearTheSinc) {
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) {
    tree.setDouble("/dev8000/demods/0/rate", 0.005);
    tree.setInteger("/dev8000/demods/0/sinc", 1);
  });
  set("bandwidthcontrol", 1);
  set("bandwidth", 10.0);
  subscribe("/dev8000/demods/0/sample");
  server_->clearWriteRecord();
  testing::CapturedLog log;
  sweeper_->resetState();
  ASSERT_TRUE(sweeper_->fastMode_);
  EXPECT_TRUE(log.contains("All subscribed demodulator sampling rates are smaller than 10mHz. Will force higher value."));
  EXPECT_THAT(record("demods/0/rate 200"), ElementsAre("set /dev8000/demods/0/rate 200"));
  EXPECT_THAT(record("setint /dev8000/demods/0/order"), ElementsAre("setint /dev8000/demods/0/order 3"));
  EXPECT_THAT(record("setint /dev8000/demods/0/sinc"), ElementsAre("setint /dev8000/demods/0/sinc 0"));
  EXPECT_FALSE(sweeper_->sincActive_);
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[0].demods[0].rate, 200);
  EXPECT_THAT(record("demods/1/"), ElementsAre("get /dev8000/demods/1/oscselect", "get /dev8000/demods/1/rate"))
      << "an unused demodulator is only read";
  EXPECT_TRUE(log.contains("Sweep fast: 1, bandwidth control: 1, bw: 10"));
}

TEST_F(SweepSetupTest, SynchronousFiltersFollowTheOscillators) {
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) { tree.setDouble("/dev8000/oscs/0/freq", 20); });
  set("sincfilter", 1);
  set("gridnode", "auxouts/0/offset");
  subscribe("/dev8000/demods/0/sample");
  subscribe("/dev8000/demods/1/sample");
  session_->setInt(NodePath("/dev8000/demods/1/oscselect"), 1);
  server_->clearWriteRecord();
  sweeper_->resetState();
  ASSERT_FALSE(sweeper_->fastMode_);
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, 20) << "the sinc-filtered 20 Hz oscillator";
  EXPECT_THAT(record("setint /dev8000/demods/0/sinc"), ElementsAre("setint /dev8000/demods/0/sinc 1"));
  EXPECT_THAT(record("setint /dev8000/demods/1/sinc"), ElementsAre("setint /dev8000/demods/1/sinc 0"));
  const double tc = DemodulatorFilter(3).nepBandwidthToTc(20);
  EXPECT_DOUBLE_EQ(node("/dev8000/demods/1/timeconstant"), tc);
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[0].demods[0].timeConstant, tc) << "read back";
  EXPECT_EQ(sweeper_->deviceRecords_[0].demods[0].sinc, 1u);

  // Fixed control without a bandwidth is automatic control.
  session_->setDouble(NodePath("/dev8000/oscs/0/freq"), 1e6);
  set("sincfilter", 0);
  set("bandwidthcontrol", 1);
  sweeper_->bandwidth_ = 0;
  sweeper_->resetState();
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, 2000);

  // Fixed control: the sinc filter where the limit is below the bandwidth.
  set("sincfilter", 1);
  session_->setDouble(NodePath("/dev8000/oscs/0/freq"), 20);
  sweeper_->bandwidth_ = 100;
  server_->clearWriteRecord();
  sweeper_->resetState();
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, 100);
  EXPECT_THAT(record("setint /dev8000/demods/0/sinc"), ElementsAre("setint /dev8000/demods/0/sinc 1"))
      << "the limit at 20 Hz lies below 100 Hz";
  EXPECT_THAT(record("setint /dev8000/demods/1/sinc"), ElementsAre("setint /dev8000/demods/1/sinc 0"));
}

}  // namespace
}  // namespace orvex::sweep_setup
