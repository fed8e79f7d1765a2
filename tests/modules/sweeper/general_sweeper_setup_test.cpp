// The sweep set-up of the general engine against the simulated data server:
// its checks, the channel discovery and fast mode, the demodulator filters,
// the per-point plan, boxcars and impedance channels.
#include "modules/common/demodulator_filter.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "sweep_setup_fixture.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace orvex::sweep_setup {
namespace {

using ::testing::DoubleEq;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ---- checks -------------------------------------------------------------

TEST_F(SweepSetupTest, TheChecksRefuseBeforeAnyNodeIsRead) {
  // A null spoil does double duty: it marks the case in which no device is given at all, so there
  // is no set-up parameter left to damage.
  struct Case {
    const char* name;
    std::function<void(SetupSweeper&)> spoil;
    const char* text;
  };
  // The bounds are strict where the texts leave it open: a stop equal to the start is refused just
  // like a smaller one, and one sample is one too few. Every row but the first damages exactly one
  // field of an otherwise valid set-up, so the text it expects can come from that check alone.
  const Case cases[] = {
      {"no device", nullptr, "Device has not been set. The parameter 'device' must be set"},
      {"stop at start", [](SetupSweeper& s) { s.stop_ = s.start_; },
       "Sweep stop value is larger than start value."},
      {"one sample", [](SetupSweeper& s) { s.sampleCount_ = 1; },
       "At least two samples must be recorded in a sweep."},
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
    // Cleared after start(), so that the record holds only what resetState() causes. It lists
    // reads as well as writes, which is why an empty record proves that the checks ran before the
    // channel discovery.
    server_->clearWriteRecord();
    EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
                testing::Threw<OXAPIException>(HasSubstr(c.text)));
    EXPECT_THAT(server_->writeRecord(), IsEmpty()) << "nothing read, nothing written";
    // Each row needs a fresh server and sweeper, so the fixture is torn down by hand. GoogleTest
    // calls TearDown() once more after the body, when sweeper_ is already null, so the fixture has
    // to bear both calls.
    TearDown();
    sweeper_.reset();
  }
}

TEST_F(SweepSetupTest, ANotANumberSettlingTimePasses) {
  start({{"dev8000"}});
  // Any ordered comparison with NaN is false, so a refusal of the form "below zero" lets it
  // through. Turning the check round into "not at least zero" would start to refuse it and fail
  // here.
  sweeper_->settlingTime_ = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NO_THROW(sweeper_->resetState());
}

// The newest demodulator sample is the last the event's value area holds:
// a count beyond it leaves the note as it was, with nothing read past.
TEST_F(SweepSetupTest, TheNewestSampleIsLookedForWithinTheValueArea) {
  start({{"dev8000"}});
  // The number of whole samples that fit; the integer division drops a remainder at the end of the
  // area.
  constexpr uint32_t kFull = OX_EVENT_DATA_SIZE / sizeof(OXDemodSample);
  auto event = std::make_unique<OXEvent>();
  // All samples start at zero, so only the one slot filled below can make the newest sample a NaN.
  std::memset(event.get(), 0, sizeof(OXEvent));
  event->valueType = OX_VALUE_TYPE_DEMOD_SAMPLE;
  event->value = event->data;
  OXDemodSample last{};
  last.x = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(event->data + (kFull - 1) * sizeof last, &last, sizeof last);
  const std::string path = "/dev8000/demods/0/sample";
  // The first count is the largest that is still valid and sets the note. The two after it point
  // beyond the area and must leave the note standing; the largest uint32_t would lead far outside
  // the event if it were used as an index.
  for (const uint32_t count : {kFull, kFull + 1, std::numeric_limits<uint32_t>::max()}) {
    event->count = count;
    sweeper_->noteNotANumber(path, *event);
    EXPECT_EQ(sweeper_->notANumberPath_, path) << count;
  }
  last.x = 1.0;
  std::memcpy(event->data + (kFull - 1) * sizeof last, &last, sizeof last);
  // The count has to go back to a valid value here: with the loop's last one still in place the
  // finite sample would not be looked at, and the note would stay as it was.
  event->count = kFull;
  sweeper_->noteNotANumber(path, *event);
  EXPECT_EQ(sweeper_->notANumberPath_, "");
}

TEST_F(SweepSetupTest, TheFilterOrderMustBeAtLeastOne) {
  start({{"dev8000"}});
  subscribe("/dev8000/demods/0/sample");
  // The field is unsigned, so -1 is stored as 2^64 - 1. It is still refused with the text for
  // orders that are not positive, not with the one for orders that are too large.
  sweeper_->order_ = static_cast<uint64_t>(-1);
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
              testing::Threw<OXAPIException>(HasSubstr("Order must be larger than zero.")));
  // Zero in the parameter stands for "not given" and sends the set-up to the node of the
  // demodulator in use. A negative value there is refused in the same way as one in the parameter.
  sweeper_->order_ = 0;
  session_->setInt(NodePath("/dev8000/demods/0/order"), -2);
  EXPECT_THAT(testing::thrownBy([&] { sweeper_->resetState(); }),
              testing::Threw<OXAPIException>(HasSubstr("Order must be larger than zero.")))
      << "the order read from the first used demodulator";
  // Positive, so it passes the first check and is stopped by a second one with its own text. Order
  // 8 is still accepted, as the manual control test shows.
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
  // Zero in the node counts as no order and falls back to 4, while the -2 of the test above
  // throws. The two must not be folded into one condition.
  session_->setInt(NodePath("/dev8000/demods/2/order"), 0);
  sweeper_->resetState();
  EXPECT_EQ(sweeper_->effectiveOrder_, 4u);
}

// ---- channels and fast mode ---------------------------------------------

TEST_F(SweepSetupTest, FastModeNeedsADemodulatorOnTheSweptOscillator) {
  start({{"dev8000"}});
  set("gridnode", "oscs/1/freq");
  subscribe("/dev8000/demods/0/sample");
  // Demodulator 0 now follows oscillator 1, the one the grid node sweeps. That match, together
  // with the subscription, is what allows fast mode.
  session_->setInt(NodePath("/dev8000/demods/0/oscselect"), 1);
  sweeper_->resetState();
  EXPECT_TRUE(sweeper_->fastMode_);
  EXPECT_EQ(sweeper_->oscillatorIndex_, 1);
  // The active flag tells only that a demodulator sits on the swept oscillator. It does not depend
  // on a subscription: the manual control test finds it set on an unused demodulator.
  EXPECT_TRUE(sweeper_->deviceRecords_[0].demods[0].active);
  EXPECT_FALSE(sweeper_->deviceRecords_[0].demods[1].active);
  EXPECT_TRUE(sweeper_->deviceRecords_[0].hasControlledDemod);

  // Only the node on the server changes, no parameter of the sweeper. The next resetState() has to
  // read the selection again; keeping the earlier discovery would leave fast mode on.
  session_->setInt(NodePath("/dev8000/demods/0/oscselect"), 0);
  {
    testing::CapturedLog log;
    sweeper_->resetState();
    EXPECT_TRUE(log.contains(
        "Sweeper will run in slower synchronous set mode. Enable controlled demodulators to get fast mode."));
  }
  EXPECT_FALSE(sweeper_->fastMode_);

  set("gridnode", "sigouts/0/amplitudes/0");
  // A second capture, begun after the first has gone out of scope, so the zero count below covers
  // the last set-up only.
  testing::CapturedLog log;
  sweeper_->resetState();
  EXPECT_TRUE(log.contains("as sweep parameter is not a oscillator frequency."));
  // An amplitude has no oscillator number, so none may be reported for it.
  EXPECT_EQ(log.count("Oscillator index"), 0u);
  EXPECT_FALSE(sweeper_->fastMode_);
}

TEST_F(SweepSetupTest, WithoutOscillatorNodesTheFamilysTableDecides) {
  struct Case {
    const char* type;
    std::vector<bool> active;
    bool errorLogged;
  };
  // Entry i is the expected flag of demodulator i when oscillator 1 is swept. The last two entries
  // lie beyond the table and have to come out inactive instead of being read past its end.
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
    // Demodulator 4 is active in both families and so keeps fast mode on in both rows. Demodulator
    // 3 is active in the first family only, and 9 lies beyond the table, where a subscription does
    // not make it active.
    subscribe("/dev8000/demods/3/sample");
    subscribe("/dev8000/demods/4/sample");
    subscribe("/dev8000/demods/9/sample");
    testing::CapturedLog log;
    sweeper_->resetState();
    const auto& demods = sweeper_->deviceRecords_[0].demods;
    ASSERT_EQ(demods.size(), 10u);
    for (std::size_t i = 0; i < demods.size(); ++i) {
      EXPECT_EQ(demods[i].active, c.active[i]) << "demodulator " << i;
      // Without the nodes every record gets the swept index, even where the table says inactive.
      // The active flag can therefore not be worked out afterwards by comparing oscSelect with the
      // swept oscillator.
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
  // The columns are mode, oscillator of the voltage demodulator 0, number of the current
  // demodulator, and then the three expected flags. The second row shows that "controlled" and
  // "used" are separate: demodulator 0 stays on oscillator 0, so the channel is not controlled,
  // yet both demodulators are still marked as used by it.
  const Case cases[] = {
      {0, 1, 1, true, true, true},     // both sides follow the swept oscillator
      {0, 0, 1, false, true, true},    // mode 0 needs the voltage side too
      {1, 0, 1, true, false, true},    // mode 1: the current side alone
      {1, 1, 7, false, false, false},  // a current demodulator the device lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.currentDemod));
    // The nodes are given their values while the simulated device is built, so the discovery in
    // resetState() finds them in place and no session write is needed.
    start({{"dev8000"}}, [&](simserver::SimNodeTree& tree) {
      tree.setInteger("/dev8000/imps/0/mode", c.mode);
      tree.setInteger("/dev8000/imps/0/demod/oscselect", 1);
      // In the last row this is 7, a number the device has no demodulator for.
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
    // The record keeps the selected number even when no such demodulator exists, 7 in the last
    // row. Code that uses it as an index into demods has to check the range first.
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
  // The relative grid node is completed with the device's own name, so each record holds a path of
  // its own.
  EXPECT_EQ(sweeper_->deviceRecords_[0].gridPath, "/dev8000/oscs/0/freq");
  EXPECT_EQ(sweeper_->deviceRecords_[1].gridPath, "") << "the other family only with the sinc filter";
  set("sincfilter", 1);
  sweeper_->resetState();
  EXPECT_EQ(sweeper_->deviceRecords_[1].gridPath, "/dev8001/oscs/0/freq");
}

// ---- demodulator filters ------------------------------------------------

// Made by make_setup_fixtures.py.
constexpr double kOmegaFactor60dBOrder4 = 0.18070814047440562;
// With a factor 1 / sqrt(10^(60 / (10 * 4)) - 1) = 1 / sqrt(30.62) = 0.1807, the time constant
// that damps 1 kHz by 60 dB at order 4 is 1 / (2 pi * 1000 * 0.1807) = 0.881 ms. Its noise
// equivalent bandwidth, 0.078125 / tc at this order, is the 88.7 Hz.
constexpr double kLimit1kHz60dBOrder4 = 88.70490102472891;

TEST_F(SweepSetupTest, TheOmegaSuppressionFactorAndTheFrequencyLimit) {
  start({{"dev8000"}});
  // Set directly, as no set-up runs in this test that would settle the order; both calls below
  // depend on it.
  sweeper_->effectiveOrder_ = 4;
  EXPECT_NEAR(sweeper_->omegaSuppressionFactor(), kOmegaFactor60dBOrder4, 1e-12);
  EXPECT_NEAR(sweeper_->frequencyLimit(sweeper_->omegaSuppressionFactor(), 1000), kLimit1kHz60dBOrder4, 1e-9);
  set("omegasuppression", 0.0);
  // No suppression at all would make the root zero and the factor infinite; the result stays
  // finite at 1e9, so that the limit puts no real bound on the bandwidth.
  EXPECT_DOUBLE_EQ(sweeper_->omegaSuppressionFactor(), 1e9);
}

TEST_F(SweepSetupTest, ManualControlTakesTheSlowestDemodulatorWithoutDeadlock) {
  // The two demodulators are chosen so that the largest time constant and the longest settling
  // fall on different ones. A plan that took both from the same demodulator would fail one of the
  // checks below.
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
  // This stands in for the module's own thread: it takes the queued command and runs the set-up,
  // while the test's thread waits inside execute().
  auto moduleThread = std::async(std::launch::async, [&] {
    while (!executed) {
      sweeper_->processCommands();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // With no thread of its own running, the module gives the command one
  // slice to be taken; on a busy machine the passes above may come later,
  // and the command is withdrawn untaken (one that was taken is waited
  // for): it is asked again.
  const bool taken = testing::waitFor(
      [&] {
        try {
          sweeper_->execute();
          return true;
        } catch (const OXAPIException& e) {
          // The text is checked so that only a command that was not taken in time leads to another
          // try; any other refusal fails the test.
          EXPECT_THAT(e.what(), ::testing::HasSubstr("Timeout during execute"));
          return false;
        }
      },
      std::chrono::seconds(60));
  // An EXPECT, not an ASSERT: returning here would leave executed unset, the loop would go on, and
  // the future's destructor would wait for it without end.
  EXPECT_TRUE(taken);
  // Has to come before get(), because the loop ends on this flag alone.
  executed = true;
  moduleThread.get();
  EXPECT_FALSE(sweeper_->finished());
  // At order 1 the bandwidth is 1 / (4 tc), here 1 / (4 * 1.2 ms) = 208 Hz. Taking the 1.2 ms with
  // the other demodulator's order 8 would give a much smaller value.
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, DemodulatorFilter(1).tcToNepBandwidth(1.2e-3))
      << "the largest time constant at its own order";
  // Order 1 settles to 1 % in 4.6 time constants, so 4.6 * 1.2 ms = 5.5 ms. Order 8 needs about 16
  // of them, so 16 ms at 1 ms, and wins despite its smaller time constant.
  const double factor = DemodulatorFilter(8).settlingTimeInTc(0.01);
  EXPECT_DOUBLE_EQ(sweeper_->settlingTc_, factor) << "the longest settling: order 8 at 1 ms";
  // The factor is written back as a parameter from within the set-up, so a client reads the value
  // in use. This is the write that must not wait for the module mutex.
  EXPECT_DOUBLE_EQ(sweeper_->getDouble("settling/tc"), factor);
  EXPECT_TRUE(log.contains("D2 dev8000: subscribed=0, active=1, sinc=0, harm=1, order=1, rate=nan, tc=nan"))
      << "an unused demodulator keeps its reset values";
  EXPECT_TRUE(
      log.contains("D0 dev8000: subscribed=1, active=1, sinc=0, harm=1, order=8, rate=1674, tc=0.001"));
  // The stream's default of six significant digits has to match the log line; std::to_string would
  // give six decimals and another text.
  std::ostringstream used;
  used << "Used settlingTimeFactor " << factor;
  EXPECT_TRUE(log.contains(used.str()));
}

TEST_F(SweepSetupTest, ManualControlWithoutAUsedDemodulator) {
  start({{"dev8000", "VRXLI", {0, 5e6, 0, std::nullopt}}});
  set("bandwidthcontrol", 0);
  // Forces the zero that the set-up reports. It is then replaced by 1e-15 s, which keeps the
  // division finite: at order 4 the bandwidth becomes 0.078125 / 1e-15 = 7.8e13 Hz.
  sweeper_->minTimeConstant_ = 0;
  testing::CapturedLog log;
  sweeper_->resetState();
  EXPECT_TRUE(
      log.contains("Timeconstant is zero. This condition is illegal and could only be triggered if no "
                   "demodulator is subscribed."));
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, DemodulatorFilter(4).tcToNepBandwidth(1e-15));
}

TEST_F(SweepSetupTest, ControlledFiltersForceARateAndClearTheSinc) {
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) {
    // 5 mHz, below the 10 mHz from which a rate counts as usable. As this is the only subscribed
    // demodulator, the condition for all of them is met.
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
  EXPECT_TRUE(log.contains(
      "All subscribed demodulator sampling rates are smaller than 10mHz. Will force higher value."));
  EXPECT_THAT(record("demods/0/rate 200"), ElementsAre("set /dev8000/demods/0/rate 200"));
  // Order 3 is what the simulated demodulator already runs at: with no order given it is read from
  // the node and then written back.
  EXPECT_THAT(record("setint /dev8000/demods/0/order"), ElementsAre("setint /dev8000/demods/0/order 3"));
  EXPECT_THAT(record("setint /dev8000/demods/0/sinc"), ElementsAre("setint /dev8000/demods/0/sinc 0"));
  EXPECT_FALSE(sweeper_->sincActive_);
  // The record has to follow the forced value, as the plan is made from it; the old 0.005 would
  // give 200 s for a single sample.
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[0].demods[0].rate, 200);
  EXPECT_THAT(record("demods/1/"),
              ElementsAre("get /dev8000/demods/1/oscselect", "get /dev8000/demods/1/rate"))
      << "an unused demodulator is only read";
  EXPECT_TRUE(log.contains("Sweep fast: 1, bandwidth control: 1, bw: 10"));
}

TEST_F(SweepSetupTest, SynchronousFiltersFollowTheOscillators) {
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) { tree.setDouble("/dev8000/oscs/0/freq", 20); });
  set("sincfilter", 1);
  set("gridnode", "auxouts/0/offset");
  subscribe("/dev8000/demods/0/sample");
  subscribe("/dev8000/demods/1/sample");
  // This puts demodulator 1 on another oscillator than the 20 Hz one, so the sinc filter has to be
  // decided for each demodulator and not for the device.
  session_->setInt(NodePath("/dev8000/demods/1/oscselect"), 1);
  server_->clearWriteRecord();
  sweeper_->resetState();
  ASSERT_FALSE(sweeper_->fastMode_);
  // The bandwidth is the frequency itself: the sinc filter takes care of the components at 20 Hz,
  // so the suppression limit does not hold the bandwidth below it.
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, 20) << "the sinc-filtered 20 Hz oscillator";
  EXPECT_THAT(record("setint /dev8000/demods/0/sinc"), ElementsAre("setint /dev8000/demods/0/sinc 1"));
  EXPECT_THAT(record("setint /dev8000/demods/1/sinc"), ElementsAre("setint /dev8000/demods/1/sinc 0"));
  // One bandwidth serves both demodulators, with or without the sinc filter. At order 3 the time
  // constant is 0.09375 / 20 Hz = 4.69 ms.
  const double tc = DemodulatorFilter(3).nepBandwidthToTc(20);
  EXPECT_DOUBLE_EQ(node("/dev8000/demods/1/timeconstant"), tc);
  EXPECT_DOUBLE_EQ(sweeper_->deviceRecords_[0].demods[0].timeConstant, tc) << "read back";
  EXPECT_EQ(sweeper_->deviceRecords_[0].demods[0].sinc, 1u);

  // Fixed control without a bandwidth is automatic control.
  session_->setDouble(NodePath("/dev8000/oscs/0/freq"), 1e6);
  set("sincfilter", 0);
  set("bandwidthcontrol", 1);
  // Zero means that no bandwidth is given. The result of 2000 Hz is far below what 60 dB of
  // suppression would allow at 1 MHz and order 3, about 59 kHz.
  sweeper_->bandwidth_ = 0;
  sweeper_->resetState();
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, 2000);

  // Fixed control: the sinc filter where the limit is below the bandwidth.
  set("sincfilter", 1);
  session_->setDouble(NodePath("/dev8000/oscs/0/freq"), 20);
  // At order 3 and 60 dB the limit is about 0.0592 times the frequency, so 1.2 Hz at 20 Hz. Fixed
  // control keeps the 100 Hz all the same and switches on the sinc filter instead of narrowing the
  // bandwidth.
  sweeper_->bandwidth_ = 100;
  server_->clearWriteRecord();
  sweeper_->resetState();
  EXPECT_DOUBLE_EQ(sweeper_->bandwidth_, 100);
  EXPECT_THAT(record("setint /dev8000/demods/0/sinc"), ElementsAre("setint /dev8000/demods/0/sinc 1"))
      << "the limit at 20 Hz lies below 100 Hz";
  EXPECT_THAT(record("setint /dev8000/demods/1/sinc"), ElementsAre("setint /dev8000/demods/1/sinc 0"));
}

// ---- grid and per-point plan --------------------------------------------

// Made by make_setup_fixtures.py.
const std::vector<double> kFixedTc{0.0007766874068648479, 0.0007766874068648479, 0.0007766874068648479};
// Not exactly the 100 Hz asked for: the ideal time constant at order 4 would be 0.078125 / 100 =
// 0.78125 ms, while the planned one is 0.77669 ms, and 0.078125 / 0.00077669 s = 100.587 Hz. The
// plan reports the bandwidth that belongs to the time constant it uses.
const std::vector<double> kFixedBandwidth{100.58744265644391, 100.58744265644391, 100.58744265644391};
// Up to 500 Hz the suppression is the tighter limit, 0.0887 times the frequency: 8.87 Hz at 100 Hz
// and 44.4 Hz at 500 Hz, before the time constant is adjusted. From 600 Hz on it would allow 53
// Hz, and the 100 Hz spacing takes over at about half its width, which makes the rest of the table
// flat.
const std::vector<double> kAutoTc{0.00932063999995479,   0.004660302222131799,  0.0031068562961606614,
                                  0.002330133333152486,  0.0016946327270240603, 0.0015534103700990968,
                                  0.0015534103700990968, 0.0015534103700990968, 0.0015534103700990968,
                                  0.0015534103700990968, 0.0015534103700990968};
const std::vector<double> kAutoBandwidth{8.381935146125047, 16.76393424207211,  25.145997288816996,
                                         33.52812428733555, 46.101434696823716, 50.29257014359713,
                                         50.29257014359713, 50.29257014359713,  50.29257014359713,
                                         50.29257014359713, 50.29257014359713};

// The tolerance scales with the expected value, so an expected zero demands an exact match. The
// ASSERT leaves only this helper, not the test that called it, but it does prevent reading past
// the shorter vector.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double relative) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], std::abs(expected[i]) * relative) << "point " << i;
  }
}

class PlanTest : public SweepSetupTest {
 protected:
  // Synchronous mode at a fixed 100 Hz over 1000, 1500 and 2000.
  void startFixed(const std::string& type = "VRXLI") {
    // An auxiliary output as grid node rules out fast mode. Order 4 is set because the tables were
    // made for it, while the simulated demodulators run at order 3.
    start({{"dev8000", type}});
    set("gridnode", "auxouts/0/offset");
    set("order", 4);
    set("bandwidthcontrol", 1);
    set("bandwidth", 100.0);
    set("start", 1000.0);
    set("stop", 2000.0);
    set("samplecount", 3);
    subscribe("/dev8000/demods/0/sample");
  }
  // Fast mode, automatic bandwidth, 100 to 1100 Hz in 11 points.
  void startAuto() {
    // The grid node stays at its default, the frequency of oscillator 0, which demodulator 0
    // follows; that gives fast mode. Eleven points make a step of exactly 100 Hz, on which the
    // flat part of the tables depends.
    start({{"dev8000"}});
    set("order", 4);
    set("start", 100.0);
    set("stop", 1100.0);
    set("samplecount", 11);
    subscribe("/dev8000/demods/0/sample");
  }
  // What each point adds to the time estimate, and the per-point overhead of
  // one sample at 1674 Sa/s.
  static double expectedTotal(const std::vector<double>& tcs) {
    double total = 0;
    // Settling, five time constants of averaging and one sample period. At the fixed bandwidth
    // this is 0.77669 ms * (9.998 + 5) + 0.597 ms = 12.25 ms for a point and 36.7 ms for all
    // three.
    for (double tc : tcs) total += tc * settlingFactor() + 5 * tc + 1 / 1674.0;
    return total;
  }
  // Order and inaccuracy are fixed here and have to agree with the plan under test: order 4 is set
  // by both start functions, and 0.01 is the inaccuracy they leave at its default.
  static double settlingFactor() { return DemodulatorFilter(4).settlingTimeInTc(0.01); }
};

TEST_F(PlanTest, ASynchronousPlanAtAFixedBandwidth) {
  startFixed();
  sweeper_->resetState();
  ASSERT_FALSE(sweeper_->fastMode_);
  EXPECT_THAT(sweeper_->gridValues_, ElementsAre(1000, 1500, 2000));
  expectNear(sweeper_->pointTimeConstant_, kFixedTc, 1e-9);
  expectNear(sweeper_->pointBandwidth_, kFixedBandwidth, 1e-9);
  EXPECT_NEAR(settlingFactor(), 9.998, 1e-3);
  std::vector<double> settling;
  for (double tc : kFixedTc) settling.push_back(tc * settlingFactor());
  expectNear(sweeper_->pointSettlingTime_, settling, 1e-9);
  expectNear(sweeper_->pointAveragingTc_, kFixedTc, 1e-9);
  EXPECT_THAT(sweeper_->pointSinc_, ElementsAre(0, 0, 0));
  EXPECT_THAT(sweeper_->pointOnePeriod_, ElementsAre(0, 0, 0));
  EXPECT_NEAR(sweeper_->totalTimeEstimate_, expectedTotal(kFixedTc), 1e-12);
  EXPECT_THAT(sweeper_->scanOrder_, ElementsAre(0, 1, 2));
  EXPECT_FALSE(sweeper_->bandwidthPerPoint_);
}

TEST_F(PlanTest, AFastPlanLimitedByTheSuppressionAndTheSpacing) {
  startAuto();
  sweeper_->resetState();
  ASSERT_TRUE(sweeper_->fastMode_);
  ASSERT_EQ(sweeper_->effectiveOrder_, 4u);
  expectNear(sweeper_->gridValues_, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}, 1e-12);
  expectNear(sweeper_->pointTimeConstant_, kAutoTc, 1e-9);
  expectNear(sweeper_->pointBandwidth_, kAutoBandwidth, 1e-9);
  std::vector<double> settling;
  for (double tc : kAutoTc) settling.push_back(tc * settlingFactor());
  expectNear(sweeper_->pointSettlingTime_, settling, 1e-9);
  EXPECT_NEAR(sweeper_->totalTimeEstimate_, expectedTotal(kAutoTc), 1e-12);
}

TEST_F(PlanTest, ReverseAndBidirectionalPlans) {
  startAuto();
  set("scan", 3);
  sweeper_->resetState();
  // A reverse scan turns the grid itself round, and the per-point vectors go with it. Index 0 is
  // always the first point visited, here 1100 Hz with the shortest time constant.
  EXPECT_DOUBLE_EQ(sweeper_->gridValues_.front(), 1100);
  EXPECT_DOUBLE_EQ(sweeper_->gridValues_.back(), 100);
  EXPECT_NEAR(sweeper_->pointTimeConstant_.front(), kAutoTc.back(), kAutoTc.back() * 1e-9);
  EXPECT_NEAR(sweeper_->pointTimeConstant_.back(), kAutoTc.front(), kAutoTc.front() * 1e-9);

  set("scan", 2);
  set("samplecount", 4);
  sweeper_->resetState();
  const auto& grid = sweeper_->gridValues_;
  // Four samples give eight points: 100, 433, 767 and 1100 Hz, then the same values backwards. The
  // turning point appears twice, which is why index i mirrors index 7 - i.
  ASSERT_EQ(grid.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(grid[i], grid[7 - i]);
  EXPECT_LT(grid[0], grid[3]);
  EXPECT_EQ(sweeper_->pointSettleStart_.size(), 8u);
  EXPECT_EQ(sweeper_->pointTimeConstant_.size(), 8u);
  // With the overhead taken out, only settling and averaging are left. These depend on the grid
  // value alone, so the way there and back must cost twice the single scan, whatever overhead each
  // plan has.
  const double both = sweeper_->totalTimeEstimate_ - 8 * sweeper_->pointOverhead_;
  set("scan", 0);
  sweeper_->resetState();
  const double one = sweeper_->totalTimeEstimate_ - 4 * sweeper_->pointOverhead_;
  EXPECT_NEAR(both, 2 * one, 1e-12);
}

TEST_F(PlanTest, TheBinaryVisitingOrder) {
  start({{"dev8000"}});
  sweeper_->scan_ = 1;
  // The orders start at index step - 1 and go on in strides of twice the step, which is then
  // halved. For 8 points: step 8 gives 7, step 4 gives 3, step 2 gives 1 and 5, step 1 gives 0, 2,
  // 4, 6. For 5 points the indices 7 and 5 fall outside and are left out, so each point is still
  // visited exactly once.
  const std::pair<std::size_t, std::vector<uint64_t>> cases[] = {
      {8, {7, 3, 1, 5, 0, 2, 4, 6}}, {5, {3, 1, 0, 2, 4}}, {2, {1, 0}}, {1, {0}}, {0, {}}};
  for (const auto& [count, order] : cases) {
    // Only the number of grid values matters for the order, so zeros will do and no set-up has to
    // run.
    sweeper_->gridValues_.assign(count, 0);
    sweeper_->buildScanOrder();
    EXPECT_EQ(sweeper_->scanOrder_, order) << count << " points";
  }
}

TEST_F(PlanTest, TheFirstLogLine) {
  start({{"dev8000"}});
  set("averaging/sample", 10);
  set("averaging/time", 0.1);
  set("averaging/tc", 15.0);
  set("settling/time", 0.5);
  set("settling/tc", 3.0);
  set("settling/inaccuracy", 0.001);
  testing::CapturedLog log;
  sweeper_->resetState();
  // An ASSERT, because front() on an empty list is undefined behaviour.
  ASSERT_FALSE(log.messages().empty());
  EXPECT_THAT(log.messages().front(),
              HasSubstr("Sweep execute, averaging 10 samples 0.1 s or 15 x tc, settling "
                        "0.5s or 3 x tc (0.001)"));
}

TEST_F(PlanTest, WithoutAUsedDemodulator) {
  start({{"dev8000"}});
  set("gridnode", "auxouts/0/offset");
  set("settling/time", 0.25);
  sweeper_->resetState();
  EXPECT_THAT(sweeper_->pointAveragingTc_, Each(0.0));
  // With no demodulator there is no filter to wait for, so the settling time given in seconds is
  // the whole settling.
  EXPECT_THAT(sweeper_->pointSettlingTime_, Each(0.25));
  EXPECT_DOUBLE_EQ(sweeper_->pointOverhead_, 0.1 + 0.007);
}

TEST_F(PlanTest, TheHardwareMockIsPlannedWithTheVrxModel) {
  startFixed("HWMOCK");
  testing::CapturedLog log;
  ASSERT_NO_THROW(sweeper_->resetState()) << "no filter model of its own";
  expectNear(sweeper_->pointTimeConstant_, kFixedTc, 1e-9);
  EXPECT_EQ(log.count("Planning the sweep with the VRX model."), 1u) << "once, not once per point";
}

// ---- boxcars and impedance channels -------------------------------------

TEST_F(SweepSetupTest, BoxcarsLengthenTheSettling) {
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) {
    tree.setDouble("/dev8000/oscs/0/freq", 1000);
    tree.setInteger("/dev8000/boxcars/0/enable", 0);
  });
  set("gridnode", "auxouts/0/offset");
  subscribe("/dev8000/boxcars/0/sample");
  {
    testing::CapturedLog log;
    sweeper_->resetState();
    // This is only a warning: the settling time checked next still counts the boxcar although it
    // is disabled.
    EXPECT_TRUE(log.contains("Boxcar 0 is subscribed but not enabled."));
  }
  EXPECT_THAT(sweeper_->pointSettlingTime_, Each(DoubleEq(0.02))) << "10 periods of 1 kHz, twice";

  // In fast mode a boxcar on the swept oscillator settles for twice its
  // periods at every point.
  set("gridnode", "oscs/0/freq");
  set("start", 100.0);
  set("stop", 1100.0);
  set("samplecount", 11);
  // Twice 40 periods is 80 / f: 0.8 s at 100 Hz, but 73 ms at 1100 Hz. A single value for the
  // whole sweep, as in the synchronous case, would be wrong at every point but one.
  session_->setInt(NodePath("/dev8000/boxcars/0/periods"), 40);
  // Added for fast mode, which needs a controlled demodulator. It also brings in a filter settling
  // time, so each point now takes the longer of the two.
  subscribe("/dev8000/demods/0/sample");
  sweeper_->resetState();
  ASSERT_TRUE(sweeper_->fastMode_);
  for (std::size_t i = 0; i < sweeper_->gridValues_.size(); ++i) {
    const double boxcar = 80 / sweeper_->gridValues_[i];
    const double filter =
        sweeper_->pointTimeConstant_[i] * DemodulatorFilter(sweeper_->effectiveOrder_).settlingTimeInTc(0.01);
    EXPECT_DOUBLE_EQ(sweeper_->pointSettlingTime_[i], std::max(boxcar, filter)) << "point " << i;
  }
}

// Both channels follow oscillator 0, the swept one: fast mode.
void impedanceInFastMode(simserver::SimNodeTree& tree, const std::string& device, int64_t autoRange) {
  // 1 switches auto range on and 0 leaves it off; the value 2 used further down means range
  // stepping without auto range.
  tree.setInteger(device + "/imps/0/auto/inputrange", autoRange);
}

TEST_F(SweepSetupTest, AutoRangeShortensTheRangeStepsOfEveryDevice) {
  start({{"dev8000"}, {"dev8001"}}, [](simserver::SimNodeTree& tree) {
    impedanceInFastMode(tree, "/dev8000", 1);
    impedanceInFastMode(tree, "/dev8001", 0);
  });
  subscribe("/dev8000/imps/0/sample");
  subscribe("/dev8001/imps/0/sample");
  server_->clearWriteRecord();
  testing::CapturedLog log;
  sweeper_->resetState();
  ASSERT_TRUE(sweeper_->fastMode_);
  EXPECT_TRUE(sweeper_->impAutoRange_);
  EXPECT_TRUE(sweeper_->impRangeStepping_);
  // Two messages, although only dev8000 is in auto range: the flag belongs to the sweeper, and one
  // such device changes the range steps of all of them.
  EXPECT_EQ(log.count("Found impedance in auto range mode. Will set invalidation time to 0.08s."), 2u);
  for (const char* device : {"dev8000", "dev8001"}) {
    // The writes are compared in order, and 0.08 appears with 17 significant digits, as the record
    // prints it.
    const std::string raw = std::string("set /") + device + "/raw/";
    EXPECT_THAT(record(std::string("/") + device + "/raw/"),
                ElementsAre(raw + "sigins/0/rangestep/invalidatetime 0.080000000000000002",
                            raw + "currins/0/rangestep/invalidatetime 0.080000000000000002",
                            raw + "sigins/0/rangestep/minacquisitiontime 0.080000000000000002",
                            raw + "currins/0/rangestep/minacquisitiontime 0.080000000000000002"))
        << device;
  }
  // The four-terminal limits of the first device, as the simulated server
  // has them.
  ASSERT_EQ(sweeper_->frequencyLimits_.size(), 8u);
  EXPECT_DOUBLE_EQ(sweeper_->frequencyLimits_[0].first, 0.01);
  EXPECT_DOUBLE_EQ(sweeper_->frequencyLimits_[0].second, 1e7);
  EXPECT_DOUBLE_EQ(sweeper_->frequencyLimits_[3].first, 1e-5);
  EXPECT_DOUBLE_EQ(sweeper_->frequencyLimits_[3].second, 1e4);
  // The record also lists reads, so these nodes were not even asked for.
  EXPECT_THAT(record("freqlimit2T"), IsEmpty());
}

TEST_F(SweepSetupTest, MissingFrequencyLimitsFallBackToTheStandardTable) {
  struct Case {
    int64_t mode;
    std::vector<std::pair<double, double>> expected;
  };
  // The modes differ in the third entry: mode 1 has a range up to 50 kHz that mode 0 lacks, which
  // moves the 1 kHz entry up by one place. Both are filled with zero pairs to eight entries, the
  // same size as when the limits are read from the device.
  const Case cases[] = {
      {1, {{0.01, 1e7}, {0.001, 1e6}, {0.0001, 50000}, {0.00001, 1000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {0, {{0.01, 1e7}, {0.001, 1e6}, {0.00001, 1000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    simserver::SweepDeviceProperties properties;
    properties.frequencyLimitNodes = false;
    start({{"dev8000", "VRXLI", properties}}, [&](simserver::SimNodeTree& tree) {
      tree.setInteger("/dev8000/imps/0/auto/inputrange", 2);
      tree.setInteger("/dev8000/imps/0/mode", c.mode);
    });
    subscribe("/dev8000/imps/0/sample");
    testing::CapturedLog log;
    sweeper_->resetState();
    EXPECT_FALSE(sweeper_->impAutoRange_) << "range stepping without auto range";
    EXPECT_TRUE(log.contains("Cannot access frequency limit registers. Use Fallback values."));
    EXPECT_TRUE(log.contains("Sweeper: wrote standard frequency limits."));
    EXPECT_EQ(sweeper_->frequencyLimits_, c.expected);
    TearDown();
    sweeper_.reset();
  }
}

TEST_F(SweepSetupTest, WithoutRangeSteppingTheLimitsStay) {
  start({{"dev8000"}});
  subscribe("/dev8000/imps/0/sample");
  // A pair that neither the simulated server nor the standard table supplies, so any overwriting
  // would show. Limits of an earlier set-up can thus outlive it; impRangeStepping_ tells whether
  // they apply.
  sweeper_->frequencyLimits_ = {{1, 2}};
  sweeper_->resetState();
  EXPECT_FALSE(sweeper_->impRangeStepping_);
  EXPECT_EQ(sweeper_->frequencyLimits_, (std::vector<std::pair<double, double>>{{1, 2}}));
  EXPECT_THAT(record("system/impedance"), IsEmpty());
}

TEST_F(SweepSetupTest, OnePeriodAveragingAtLowFrequencies) {
  struct Case {
    const char* name;
    int64_t currentDemod;
    std::vector<uint8_t> onePeriod;
  };
  // The grid is 0.5, 5.5 and 10.5 Hz. At 1000 Sa/s a period spans 2000, 182 and 95 samples, so
  // only the first point qualifies. At 860000 Sa/s even 10.5 Hz gives about 81900 samples, and all
  // three do.
  const Case cases[] = {
      // 1000 Sa/s: only 0.5 Hz spans more than 999 samples.
      {"current demodulator at 1000 Sa/s", 1, {1, 0, 0}},
      // A current demodulator the device lacks sets no rate: 860000 Sa/s.
      {"no such demodulator", 7, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({{"dev8000"}}, [&](simserver::SimNodeTree& tree) {
      tree.setInteger("/dev8000/imps/0/oneperiod/enable", 1);
      tree.setInteger("/dev8000/imps/0/current/demodselect", c.currentDemod);
      // The rate is set on demodulator 1 in both rows but counts only in the first, where the
      // impedance channel takes its current from there.
      tree.setDouble("/dev8000/demods/1/rate", 1000);
    });
    set("start", 0.5);
    set("stop", 10.5);
    set("samplecount", 3);
    subscribe("/dev8000/imps/0/sample");
    subscribe("/dev8000/demods/2/sample");  // keeps fast mode in both cases
    sweeper_->resetState();
    ASSERT_TRUE(sweeper_->fastMode_);
    EXPECT_TRUE(sweeper_->anyImpOnePeriod_);
    EXPECT_EQ(sweeper_->pointOnePeriod_, c.onePeriod);
    const DemodulatorFilter filter(sweeper_->effectiveOrder_);
    // Only index 0 is checked in detail, as it is the one point that uses one-period averaging in
    // both rows. Its filter is set by a 3 dB bandwidth of 100 Hz, far above the 0.5 Hz of the
    // grid, so neither suppression nor spacing limits it.
    EXPECT_DOUBLE_EQ(sweeper_->pointBandwidth_[0], filter.bandwidth3dBToNep(100));
    EXPECT_DOUBLE_EQ(sweeper_->pointTimeConstant_[0], filter.bandwidth3dBToTc(100));
    EXPECT_DOUBLE_EQ(sweeper_->pointSettlingTime_[0], 0.2) << "application filter mode";
    EXPECT_DOUBLE_EQ(sweeper_->pointAveragingTc_[0], 0);
    EXPECT_EQ(sweeper_->pointSinc_[0], 0);
    TearDown();
    sweeper_.reset();
  }
}

TEST_F(PlanTest, LogarithmicGrids) {
  start({{"dev8000"}});
  set("gridnode", "auxouts/0/offset");
  set("xmapping", 1);
  set("start", 10.0);
  set("stop", 1000.0);
  set("samplecount", 3);
  sweeper_->resetState();
  expectNear(sweeper_->gridValues_, {10, 100, 1000}, 1e-12);
  EXPECT_TRUE(sweeper_->bandwidthPerPoint_) << "automatic bandwidth control";
  // The logarithm of zero is minus infinity and would spoil the whole grid, so a start of zero is
  // replaced by 1e-15. The zero is put straight into the field, as the earlier start value came
  // through a parameter.
  sweeper_->start_ = 0;
  sweeper_->resetState();
  EXPECT_DOUBLE_EQ(sweeper_->gridValues_.front(), 1e-15);
  set("bandwidthcontrol", 1);
  sweeper_->resetState();
  EXPECT_FALSE(sweeper_->bandwidthPerPoint_);
}

TEST_F(PlanTest, AFastSweepMovesTheOscillatorOffItsFirstPoint) {
  // The oscillator already stands at the first grid point, the one situation in which it has to be
  // moved.
  start({{"dev8000"}}, [](simserver::SimNodeTree& tree) { tree.setDouble("/dev8000/oscs/0/freq", 1000); });
  set("start", 1000.0);
  set("stop", 2000.0);
  subscribe("/dev8000/demods/0/sample");
  sweeper_->resetState();
  ASSERT_TRUE(sweeper_->fastMode_);
  EXPECT_DOUBLE_EQ(node("/dev8000/oscs/0/freq"), 1010) << "1.01 times the first point";
  // The plan still starts at 1000; the moved oscillator does not feed back into the grid.
  EXPECT_DOUBLE_EQ(sweeper_->currentGridValue_, 1000);
  // A repeated set-up neither adds another 1 % nor returns the oscillator to the first point.
  sweeper_->resetState();
  EXPECT_DOUBLE_EQ(node("/dev8000/oscs/0/freq"), 1010) << "already off the first point";
}

TEST_F(SweepSetupTest, MissingRangeStepNodesArePassedOver) {
  simserver::SweepDeviceProperties properties;
  properties.rangeStepNodes = false;
  start({{"dev8000", "VRXLI", properties}},
        [](simserver::SimNodeTree& tree) { tree.setInteger("/dev8000/imps/0/auto/inputrange", 1); });
  subscribe("/dev8000/imps/0/sample");
  testing::CapturedLog log;
  // The failed access is caught inside the set-up and logged. It must not end the impedance part
  // early, as the frequency limits are read independently of the range step nodes.
  ASSERT_NO_THROW(sweeper_->resetState());
  ASSERT_TRUE(sweeper_->fastMode_);
  EXPECT_TRUE(log.contains("Cannot access impedance registers."));
  EXPECT_EQ(sweeper_->frequencyLimits_.size(), 8u) << "the limits are read all the same";
  EXPECT_DOUBLE_EQ(sweeper_->frequencyLimits_[1].second, 1e6);
}

TEST_F(SweepSetupTest, ASynchronousSetUpGivesTheArrivingDataTheirStatistics) {
  start({{"dev8000"}});
  set("gridnode", "auxouts/0/offset");
  subscribe("/dev8000/demods/1/sample");
  sweeper_->resetState();
  ASSERT_FALSE(sweeper_->fastMode_);
  // Asserted first, because at() throws when the path is missing.
  ASSERT_EQ(sweeper_->statistics_.count("/dev8000/demods/1/sample"), 1u);
  // The index is the demodulator's number, not its place among the subscriptions: this is the only
  // one and would otherwise have index 0.
  EXPECT_EQ(sweeper_->statistics_.at("/dev8000/demods/1/sample")->signalIndex(), 1u);
  EXPECT_EQ(sweeper_->pointState_, detail::PointState::nextPoint);
  EXPECT_EQ(sweeper_->currentPoint_, 0u);
  // One entry for each point of the default sample count, made during the set-up, so that arriving
  // data find their place by index.
  EXPECT_EQ(sweeper_->pointSettleStart_.size(), 100u);
}

}  // namespace
}  // namespace orvex::sweep_setup
