// The general engine's writes on every device, the AWG sweeper and its
// trigger scan, and the impedance ranging, against the simulated data
// server.
#include "support/captured_log.hpp"
#include "sweep_setup_fixture.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>

namespace orvex::sweep_setup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(SweepSetupTest, TheAwgRestartSequence) {
  start({{"dev8000"}, {"dev8001"}});
  sweeper_->sampleCount_ = 7;
  server_->clearWriteRecord();
  sweeper_->restartAwgSweep();
  EXPECT_THAT(
      record("/raw/awgs/0/sweeps/0/"),
      ElementsAre(
          "setint /dev8000/raw/awgs/0/sweeps/0/enable 0", "setint /dev8001/raw/awgs/0/sweeps/0/enable 0",
          "set /dev8000/raw/awgs/0/sweeps/0/duration 100", "set /dev8001/raw/awgs/0/sweeps/0/duration 100",
          "setint /dev8000/raw/awgs/0/sweeps/0/mode 1", "setint /dev8001/raw/awgs/0/sweeps/0/mode 1",
          "setint /dev8000/raw/awgs/0/sweeps/0/count 1", "setint /dev8001/raw/awgs/0/sweeps/0/count 1",
          "setbytes /dev8000/raw/awgs/0/sweeps/0/node 20", "setbytes /dev8001/raw/awgs/0/sweeps/0/node 20",
          "setint /dev8000/raw/awgs/0/sweeps/0/enable 1", "setint /dev8001/raw/awgs/0/sweeps/0/enable 1"));
  EXPECT_EQ(session_->getString(NodePath("/dev8001/raw/awgs/0/sweeps/0/node")), "/dev8001/oscs/0/freq");

  set("gridnode", "awgs/0/sweep/awgtrigs/2");
  server_->clearWriteRecord();
  sweeper_->restartAwgSweep();
  EXPECT_THAT(
      record("/dev8000/raw/awgs/0/sweeps/0/"),
      ElementsAre("setint /dev8000/raw/awgs/0/sweeps/0/enable 0",
                  "set /dev8000/raw/awgs/0/sweeps/0/duration 100",
                  "setint /dev8000/raw/awgs/0/sweeps/0/mode 0", "setint /dev8000/raw/awgs/0/sweeps/0/count 7",
                  "setint /dev8000/raw/awgs/0/sweeps/0/enable 1"))
      << "the AWG steps the grid by its trigger";
}

TEST_F(SweepSetupTest, AFailedAwgRestartIsLoggedAndTheSetUpGoesOn) {
  simserver::SweepDeviceProperties properties;
  properties.awgNodes = false;
  start({{"dev8000", "VRXLI", properties}});
  set("awgcontrol", 1);
  testing::CapturedLog log;
  ASSERT_NO_THROW(sweeper_->resetState());
  EXPECT_TRUE(log.contains("Could not restart AWG. Is the AWG available on the specified device?"));
  EXPECT_EQ(sweeper_->gridValues_.size(), 100u);
}

// Demodulator samples (64 bytes) with their time stamps and trigger words.
void fillTriggerEvent(OXEvent& event, const std::vector<std::pair<uint64_t, uint32_t>>& samples,
                      uint32_t valueType = OX_VALUE_TYPE_DEMOD_SAMPLE) {
  std::memset(event.path, 0, sizeof event.path);
  const char path[] = "/DEV8000/DEMODS/0/SAMPLE";
  std::memcpy(event.path, path, sizeof path);
  event.valueType = valueType;
  event.count = static_cast<uint32_t>(samples.size());
  event.value = event.data;
  std::memset(event.data, 0, 64 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::memcpy(event.data + 64 * i, &samples[i].first, 8);
    std::memcpy(event.data + 64 * i + 44, &samples[i].second, 4);
  }
}

class TriggerScan : public SweepSetupTest {
 protected:
  void SetUp() override {
    start({{"dev8000"}});
    set("gridnode", "awgs/0/sweep/awgtrigs/2");
    set("samplecount", 10);
    sweeper_->resetState();
    ASSERT_EQ(sweeper_->awgTriggerMask_, 1u << 12);
  }
  static uint32_t step(uint32_t index, bool started) { return (index << 18) | (started ? 1u << 12 : 0); }
};

TEST_F(TriggerScan, SkippedStepsAreMarkedDone) {
  sweeper_->scheduledPoints_ = 3;
  sweeper_->previousTriggerBits_ = step(3, false);
  fillTriggerEvent(sweeper_->pollEvent(), {{100, step(3, false)}, {110, step(6, true)}});
  EXPECT_TRUE(sweeper_->scheduleAwgTriggeredPoints(1e-3));
  EXPECT_THAT(sweeper_->pointDone_, ElementsAre(0, 0, 0, 1, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(sweeper_->scheduledPoints_, 7u) << "position 6 scheduled on the rising edge";
  EXPECT_EQ(sweeper_->pointSettleStart_[6], 110u);
  EXPECT_EQ(sweeper_->pointSettleEnd_[6],
            110u + static_cast<uint64_t>(std::ceil(sweeper_->pointSettlingTime_[6] / 1e-3)));
  EXPECT_EQ(sweeper_->lastSampleTimestamp_, 110u);
}

TEST_F(TriggerScan, OneStepPerRisingEdgeAndNothingWithoutNewSamples) {
  sweeper_->gridIsAwgTrigger_ = false;  // the step bit alone
  fillTriggerEvent(sweeper_->pollEvent(), {{10, step(0, true)}, {11, step(0, true)}, {12, step(0, true)}});
  EXPECT_TRUE(sweeper_->scheduleAwgTriggeredPoints(1e-3));
  EXPECT_EQ(sweeper_->scheduledPoints_, 1u) << "a bit that stays set is one step";
  fillTriggerEvent(sweeper_->pollEvent(), {{12, step(0, false)}, {12, step(0, true)}});
  EXPECT_FALSE(sweeper_->scheduleAwgTriggeredPoints(1e-3)) << "the last time stamp did not advance";
  EXPECT_EQ(sweeper_->scheduledPoints_, 1u);
  fillTriggerEvent(sweeper_->pollEvent(), {{13, step(0, false)}, {14, step(0, true)}});
  EXPECT_TRUE(sweeper_->scheduleAwgTriggeredPoints(1e-3));
  EXPECT_EQ(sweeper_->scheduledPoints_, 2u);
  fillTriggerEvent(sweeper_->pollEvent(), {{20, step(0, true)}}, OX_VALUE_TYPE_DOUBLE);
  EXPECT_FALSE(sweeper_->scheduleAwgTriggeredPoints(1e-3)) << "no trigger word";
}

TEST_F(TriggerScan, AJumpPastTheLastPointStopsTheScan) {
  sweeper_->scheduledPoints_ = 8;
  fillTriggerEvent(sweeper_->pollEvent(), {{100, step(12, true)}});
  EXPECT_FALSE(sweeper_->scheduleAwgTriggeredPoints(1e-3));
  EXPECT_EQ(sweeper_->scheduledPoints_, 8u);
  EXPECT_THAT(sweeper_->pointDone_, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(TriggerScan, TheEventThatStartsTheFirstPointIsScannedForSteps) {
  // A self-running AWG starts stepping when it is enabled, so the first
  // event after the restart may already hold the first steps.
  fillTriggerEvent(
      sweeper_->pollEvent(),
      {{100, step(0, false)}, {101, step(0, true)}, {140, step(1, false)}, {141, step(1, true)}});
  std::shared_ptr<detail::EventStatistics> entry;
  ASSERT_TRUE(sweeper_->updateStatsList("/dev8000/demods/0/sample", entry));
  ASSERT_EQ(sweeper_->pointState_, detail::PointState::nextPoint);
  sweeper_->dispatchEvent("/dev8000/demods/0/sample", *entry);
  EXPECT_EQ(sweeper_->pointState_, detail::PointState::awgTriggered);
  EXPECT_EQ(sweeper_->scheduledPoints_, 2u) << "steps 0 and 1 began in this event";
  EXPECT_THAT(sweeper_->pointDone_, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(sweeper_->pointSettleStart_[0], 101u);
  EXPECT_EQ(sweeper_->pointSettleStart_[1], 141u);
}

TEST_F(SweepSetupTest, ConfirmedWritesBesideSynchronisingSets) {
  start({{"dev8000", "KT2LI"}, {"dev8001", "VRXLI"}});
  server_->clearWriteRecord();
  sweeper_->setDoubleConfirmedOnAllDevices("demods/0/timeconstant", 0.01);
  const auto all = server_->writeRecord();
  EXPECT_THAT(
      all, ElementsAre("set /dev8000/demods/0/timeconstant 0.01", "sync",
                       "get /dev8000/demods/0/timeconstant", "syncset /dev8001/demods/0/timeconstant 0.01"))
      << "set, echo and read-back on the KT2 device";
  OXEvent& event = sweeper_->pollEvent();
  session_->poll(event, std::chrono::milliseconds(1000));
  EXPECT_EQ(event.valueType, static_cast<uint32_t>(OX_VALUE_TYPE_DOUBLE)) << "the read-back as poll data";
  EXPECT_STREQ(reinterpret_cast<const char*>(event.path), "/DEV8000/DEMODS/0/TIMECONSTANT");
}

TEST_F(SweepSetupTest, RangeSteppingByBand) {
  start({{"dev8000"}, {"dev8001"}});
  sweeper_->impRangeStepping_ = true;
  sweeper_->frequencyLimits_ = {{1e-3, 1e5}, {0, 1e3}};
  sweeper_->gridValues_ = {5e4, 2e4, 2e5, 10};
  server_->clearWriteRecord();
  sweeper_->applyRangeStepping(0);
  EXPECT_THAT(record("minrange"),
              ElementsAre("set /dev8000/raw/currins/0/rangestep/minrange 9.9999999999999995e-08",
                          "set /dev8001/raw/currins/0/rangestep/minrange 9.9999999999999995e-08"))
      << "band 1, whose range 0 is the lowest range";
  sweeper_->finishedPoints_ = 1;
  sweeper_->currentGridValue_ = 5e4;
  server_->clearWriteRecord();
  sweeper_->applyRangeStepping(1);
  EXPECT_THAT(record("minrange"), IsEmpty()) << "still band 1";
  sweeper_->applyRangeStepping(2);
  EXPECT_THAT(record("/dev8000/raw/currins/0/rangestep/minrange"),
              ElementsAre("set /dev8000/raw/currins/0/rangestep/minrange 0.001"));
  server_->clearWriteRecord();
  sweeper_->applyRangeStepping(3);
  EXPECT_THAT(record("minrange"), IsEmpty()) << "below every limit: no band";

  // The range-step trigger after the first point of a loop.
  sweeper_->impAutoRange_ = true;
  struct Case {
    bool currentBelow8;
    bool voltageBelow8;
    const char* node;
  };
  const Case cases[] = {{true, true, "/raw/impedance/rangesteptrigger"},
                        {true, false, "/currins/0/rangestep/trigger"},
                        {false, true, "/sigins/0/rangestep/trigger"}};
  for (const Case& c : cases) {
    sweeper_->allCurrentInputsBelow8_ = c.currentBelow8;
    sweeper_->allVoltageInputsBelow8_ = c.voltageBelow8;
    server_->clearWriteRecord();
    sweeper_->applyRangeStepping(1);
    EXPECT_THAT(record("trigger"), ElementsAre(std::string("setint /dev8000") + c.node + " 1",
                                               std::string("setint /dev8001") + c.node + " 1"));
  }
}

TEST_F(SweepSetupTest, ImpedanceSuppressionAndInputRanges) {
  start({{"dev8000", "NPLI"}, {"dev8001", "KT2LI"}, {"dev8002", "VRXLI"}});
  sweeper_->resetState();
  auto& record0 = sweeper_->deviceRecords_[0];
  ASSERT_TRUE(record0.imps.at(0).enabled);
  record0.timeBase = 1 / 60e6;
  server_->clearWriteRecord();
  sweeper_->refreshImpedanceSuppression(record0, 1000);
  EXPECT_EQ(record0.suppressUntil, 1000u + 600000000u);
  EXPECT_THAT(record("suppress"), ElementsAre("setint /dev8000/imps/0/auto/suppress 1"));

  sweeper_->impAutoRange_ = true;
  sweeper_->allCurrentInputsBelow8_ = true;
  sweeper_->allVoltageInputsBelow8_ = false;
  server_->clearWriteRecord();
  sweeper_->resetInputRanges();
  EXPECT_THAT(
      record("/"),
      ElementsAre("set /dev8000/currins/0/range 9.9999999999999995e-07",
                  "setint /dev8000/raw/impedance/minmaxreset 1", "setint /dev8000/currins/0/autorange 1",
                  "setint /dev8002/raw/impedance/minmaxreset 1", "setint /dev8002/currins/0/autorange 1"))
      << "not the KT2 device";
}

}  // namespace
}  // namespace orvex::sweep_setup
