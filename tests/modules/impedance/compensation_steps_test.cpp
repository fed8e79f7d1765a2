/*
 * Runs single compensation steps through runCalibrationStep, with a scripted sweeper as the
 * module's child and the simulated server as the device. A test picks the mode and the ranges,
 * scripts what the child measures or does while it is polled, and calls runStep. It then compares
 * the settings sent to the child, the writes that reached the device, the messages and the filed
 * traces. Messages, status and write records carry over from one step to the next, so tests that
 * run several steps clear what they compare in between.
 */
#include "compensation_fixture.hpp"

#include "modules/impedance/impedance_vocabulary.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace orvex::impedance {
namespace {

using namespace test::modes;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Cx = std::complex<double>;

struct CompensationStepsTest : ::testing::Test, test::CompensationFixture {
  // Sets module->step as well as passing the step on, so that the member and the argument agree.
  bool runStep(int32_t s) {
    module->step = s;
    return module->runCalibrationStep(s, stopFlag);
  }
  size_t writesContaining(const std::string& part) const {
    size_t n = 0;
    // The comparison yields true or false, which adds 1 or 0 to the count.
    for (const test::Write& w : writes()) n += w.path.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(CompensationStepsTest, FirstShortStepConfiguresTheChildAndFilesEachTrace) {
  module->mode = kModeSL;
  useRanges(2);
  child->impedance = [](double) { return Cx(2.0, 0.0); };
  child->voltage = [](double) { return Cx(0.1, -0.2); };
  child->current = [](double) { return Cx(1e-3, 0.0); };
  // With the inversion on, the voltage of 0.1 - 0.2i scripted above has to be filed as the common
  // mode -0.1 + 0.2i.
  module->voltageInvert = true;

  EXPECT_TRUE(runStep(0));

  EXPECT_THAT(child->sets,
              ElementsAre("sweep/device=" + device, "sweep/gridnode=oscs/0/freq", "sweep/start=1000",
                          "sweep/stop=100000", "sweep/samplecount=5", "sweep/loopcount=1", "sweep/xmapping=1",
                          "sweep/scan=0", "sweep/bandwidth=0", "sweep/maxbandwidth=10",
                          "sweep/bandwidthoverlap=1", "sweep/omegasuppression=160",
                          "sweep/settling/time=0.001", "sweep/settling/inaccuracy=4.5e-05",
                          "sweep/averaging/tc=20", "sweep/averaging/sample=20", "sweep/averaging/time=0.1"));
  EXPECT_THAT(child->subscriptions,
              ElementsAre("/" + device + "/imps/0/sample", "/" + device + "/demods/2/sample",
                          "/" + device + "/demods/0/sample"));
  // One sweep runs for each of the two ranges, while the settings and subscriptions above are made
  // once for the step.
  EXPECT_EQ(child->executes, 2);
  const std::string report = "0 Measurement Rs = 2.00 &#8486;, (target 0 &#8486;), Ls = NaN";
  EXPECT_THAT(texts(), ElementsAre("0 Started calibration step SHORT.", report, report,
                                   "0 Calibration step SHORT successfully finished."));
  // Drive 1 V, then 0.9 V for the 10 mA range (100 ohm source, 0.9 margin).
  EXPECT_THAT(writesTo({"sigouts/0/amplitudes/0", "sigouts/0/range", "currins/0/range"}),
              ElementsAre("currins/0/range=0.1", "sigouts/0/amplitudes/0=1", "sigouts/0/range=1.11111",
                          "currins/0/range=0.01", "sigouts/0/amplitudes/0=0.9", "sigouts/0/range=1"));
  // The two-point short is the drive divided by the current of 1 mA, so about 1000 ohm for the
  // first trace and 900 ohm for the second.
  const double drives[] = {1.0, 0.9};
  for (size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const CalibTrace& trace = module->calibData.traces[t];
    EXPECT_EQ(trace.frequency, child->grid());
    for (size_t j = 0; j < 5; ++j) {
      EXPECT_EQ(trace.shortData[j], Cx(2.0, 0.0));
      EXPECT_EQ(trace.commonMode[j], Cx(-0.1, 0.2));
      // The ranges are single precision.
      EXPECT_NEAR(trace.short2Pt[j].real(), drives[t] / 1e-3, 1e-3);
      // A short step must leave the open data at the NaN it started with.
      EXPECT_TRUE(std::isnan(trace.open[j].real()));
    }
    EXPECT_EQ(trace.shortRL, DoublePair(0.0, 0.0));
  }
}

TEST_F(CompensationStepsTest, SweepSettingsFollowPrecision) {
  module->mode = kModeSL;
  // The step still succeeds and sends its 17 settings with this argument, which is enough for
  // comparing them.
  useRanges(0);
  struct Case {
    int32_t precision;
    std::vector<std::string> settings;
  };
  const Case cases[] = {
      {1,
       {"sweep/maxbandwidth=2", "sweep/omegasuppression=200", "sweep/settling/inaccuracy=4.5e-06",
        "sweep/averaging/tc=50", "sweep/averaging/time=0.5"}},
      {2,
       {"sweep/maxbandwidth=10", "sweep/omegasuppression=160", "sweep/settling/inaccuracy=4.5e-05",
        "sweep/averaging/tc=20", "sweep/averaging/time=0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precision);
    // The child keeps adding to this list, so the fixed indices below hold only if it starts
    // empty.
    child->sets.clear();
    module->precision = c.precision;
    EXPECT_TRUE(runStep(0));
    ASSERT_EQ(child->sets.size(), 17u);
    // The indices follow the order checked in the first test: 9 is maxbandwidth, 11
    // omegasuppression, 13 settling inaccuracy, 14 averaging tc and 16 averaging time. These five
    // settings are the ones whose values differ between the two precisions.
    EXPECT_THAT((std::vector<std::string>{child->sets[9], child->sets[11], child->sets[13], child->sets[14],
                                          child->sets[16]}),
                ElementsAreArray(c.settings));
  }
}

TEST_F(CompensationStepsTest, ProgressRunsOverAllTracesOfTheStep) {
  module->mode = kModeSL;
  useRanges(4);
  // Four polls for each of the four traces give the 16 values expected below.
  child->pollsToFinish = 4;
  child->impedance = [](double) { return Cx(2.0, 0.0); };
  std::vector<double> seen;
  child->onPoll = [&](test::ScriptedSweeper&, int) { seen.push_back(module->progressParam->value()); };
  EXPECT_TRUE(runStep(0));
  // The value shown at each poll is the one of the poll before: trace k of
  // four covers k/4 to (k+1)/4 in steps of 1/16.
  std::vector<double> expected;
  // For example, k = 6 is the third poll of the second trace, which still shows 1/4 + 2/16 =
  // 0.375.
  for (int k = 0; k < 16; ++k) expected.push_back(k / 16.0);
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-12) << i;
  EXPECT_DOUBLE_EQ(module->progressValue.load(), 1.0);
  // Shown at the last poll: the reports of the three traces before it.
  const std::string report = "\nMeasurement Rs = 2.00 &#8486;, (target 0 &#8486;), Ls = NaN";
  EXPECT_EQ(module->messageParam->value(),
            "Started calibration step SHORT." + report + report + report + "\nProgress: 100%");
}

TEST_F(CompensationStepsTest, SettingChangedBetweenStepsIsWrittenBackAndReported) {
  module->mode = kModeSOL;
  useRanges(1);
  child->impedance = [](double) { return Cx(2.0, 0.0); };
  ASSERT_TRUE(runStep(0));
  // The next step is an open, so the 2 ohm of the short would be rejected as too small.
  child->impedance = [](double) { return Cx(1e9, 0.0); };
  module->status = 1;
  // Clearing the list makes the first message below the one about the changed setting, not one
  // left by the short step.
  module->messageList.entries.clear();
  // Current invert is a setting the module puts back by itself: the step goes on after reporting
  // it, unlike the input change in the next test.
  setInt("imps/0/current/invert", 1);
  server.clearWriteRecord();

  EXPECT_TRUE(runStep(1));
  EXPECT_EQ(value("imps/0/current/invert"), 0);
  // Guards the two indexed reads below against a list that is too short.
  ASSERT_GE(texts().size(), 2u);
  EXPECT_EQ(texts()[0],
            "0 Reseted following parameters as they were changed between compensation steps:\n"
            "Please do not enable or disable current invert during compensation.");
  EXPECT_EQ(texts()[1], "0 Started calibration step OPEN.");
  EXPECT_EQ(texts().back(), "0 Calibration step OPEN successfully finished.");
  // The open step of a mode with the open bit runs with the open-step limits.
  EXPECT_EQ(writesContaining("/raw/impedance/calib/freqlimit"), 64u);
}

TEST_F(CompensationStepsTest, InputChangedBetweenStepsIsKeptAndInvalidates) {
  module->mode = kModeSL;
  useRanges(1);
  ASSERT_TRUE(runStep(0));
  module->status = 1;
  module->messageList.entries.clear();
  // A changed voltage input is not written back. The user's choice of 8 stays, the step returns
  // false and the status drops from 1 to 0.
  setInt("imps/0/voltage/inputselect", 8);

  EXPECT_FALSE(runStep(1));
  EXPECT_EQ(value("imps/0/voltage/inputselect"), 8);
  EXPECT_EQ(module->status, 0u);
  EXPECT_THAT(texts(),
              ElementsAre("0 Calibration data were invalidated as some settings changed during "
                          "compensation.\nPlease do not change the voltage input during compensation."));
}

TEST_F(CompensationStepsTest, SettingsChangedWhileAStepRunsInvalidateTheCompensation) {
  module->mode = kModeSL;
  module->status = 0;
  useRanges(1);
  // The change happens inside the child's execute call, after the step has begun, so it has to be
  // noticed by a check that comes later than the one at the start.
  child->onExecute = [&](test::ScriptedSweeper&) {
    setInt("imps/0/mode", 1);
    setInt("system/impedance/calib/cablelength", 3);
  };
  EXPECT_FALSE(runStep(0));
  EXPECT_EQ(module->status, 0u);
  EXPECT_EQ(value("imps/0/mode"), 1);
  EXPECT_EQ(value("system/impedance/calib/cablelength"), 3);
  // Both changes are reported in a single message, with one line of advice for each.
  EXPECT_THAT(texts(), ElementsAre("0 Calibration data were invalidated as some settings changed during "
                                   "compensation.\nPlease do not change 2T/4T mode during compensation.\n"
                                   "Please do not change the cable length during compensation."));
}

// Tabulates how many sweeps a step runs and which guards it takes, depending on the mode, the step
// and the current input. The step name also depends on the mode: step 2 is LOAD in kModeSOL but
// LOAD2 in kModeLLL.
TEST_F(CompensationStepsTest, WhichRangesAStepMeasures) {
  struct Case {
    const char* what;
    int32_t mode;
    int32_t step;
    int64_t currentInputSelect;
    int executes;
    const char* name;
    size_t freqLimitWrites;
    size_t manualRangeWrites;
  };
  // clang-format off
  const Case cases[] = {
      {"three loads, third load: one trace", kModeLLL, 2, 0, 1, "LOAD2", 0, 0},
      {"current on an aux input: one trace, no manual range", kModeSOL, 2, 8, 1, "LOAD", 0, 0},
      {"load of an NP device: manual input range per trace", kModeSOL, 2, 0, 3, "LOAD", 0, 9},
      {"open without the open bit: no open-step limits", kModeSL, 1, 0, 3, "OPEN", 0, 0},
      {"no range has its load in step 4", kModeSOL, 4, 0, 0, "LOAD2", 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    module->mode = c.mode;
    module->status = 0;
    // Validation is off so that the scripted impedance need not fit the load of each case.
    module->validation = false;
    module->messageList.entries.clear();
    setInt("imps/0/current/inputselect", c.currentInputSelect);
    useRanges(3);
    // As the run loop read it from the device.
    module->currentInputSelect = static_cast<int32_t>(c.currentInputSelect);
    child->executes = 0;
    server.clearWriteRecord();
    EXPECT_TRUE(runStep(c.step));
    // In the last case no sweep runs at all and the step still returns true, so having nothing to
    // measure is not a failure.
    EXPECT_EQ(child->executes, c.executes);
    EXPECT_EQ(texts().front(), std::string("0 Started calibration step ") + c.name + ".");
    EXPECT_EQ(writesContaining("/raw/impedance/calib/freqlimit"), c.freqLimitWrites);
    // The manual-range guard writes twice on construction and once on destruction, so three traces
    // give 9 writes.
    EXPECT_EQ(writesContaining("/imps/0/auto/inputrange") + writesContaining("/sigins/0/autorange"),
              c.manualRangeWrites);
  }
}

TEST_F(CompensationStepsTest, StepWithoutANameFailsBeforeTheChildIsTouched) {
  module->mode = kModeSL;
  useRanges(1);
  testing::CapturedLog log;
  EXPECT_FALSE(runStep(5));
  EXPECT_THAT(texts(),
              ElementsAre("2 Calibration failed. Unhandled zIndex when making POINTS XY identifier."));
  EXPECT_TRUE(log.contains("Calibration failed. Unhandled zIndex when making POINTS XY identifier."));
  // Progress still at 0 and no settings sent show that the name is made before any work on the
  // sweep begins.
  EXPECT_EQ(module->progressParam->value(), 0.0);
  EXPECT_THAT(child->sets, IsEmpty());
}

TEST_F(CompensationStepsTest, InternalCompensationOfNpAddsTheTwoTerminalPass) {
  module->mode = kModeInternal;
  module->validation = false;
  // This resistance is subtracted from the real part of what is measured: 1.0 - 0.25 gives the
  // 0.75 expected below.
  module->internalShortR = 0.25;
  useRanges(2);
  child->impedance = [](double) { return Cx(1.0, 0.5); };
  EXPECT_TRUE(runStep(0));
  // Two ranges are swept in the first pass and again in the two-terminal pass.
  EXPECT_EQ(child->executes, 4);
  EXPECT_DOUBLE_EQ(module->progressValue.load(), 1.0);
  // The first write of mode 0 belongs to the step itself. The two guards follow and are undone in
  // reverse order, so the four-terminal mode is back before the voltage input is turned on again.
  EXPECT_THAT(
      writesTo({"imps/0/mode", "sigins/0/on"}),
      ElementsAre("imps/0/mode=0", "sigins/0/on=0", "imps/0/mode=1", "imps/0/mode=0", "sigins/0/on=1"));
  // The two-terminal short replaces the four-terminal drive / current data.
  ASSERT_EQ(module->calibData.traces.size(), 2u);
  for (const CalibTrace& trace : module->calibData.traces) {
    EXPECT_EQ(trace.shortData[0], Cx(0.75, 0.5));
    EXPECT_EQ(trace.short2Pt[0], Cx(0.75, 0.5));
  }

  // The same step on another family has no second pass: two sweeps, and neither guard writes.
  module->deviceFamily = familyKt2;
  module->messageList.entries.clear();
  child->executes = 0;
  server.clearWriteRecord();
  EXPECT_TRUE(runStep(0));
  EXPECT_EQ(child->executes, 2);
  EXPECT_THAT(writesTo({"imps/0/mode", "sigins/0/on"}), ElementsAre("imps/0/mode=0"));
}

TEST_F(CompensationStepsTest, StopDuringTheTwoTerminalPassRestoresTheGuards) {
  module->mode = kModeInternal;
  module->validation = false;
  useRanges(2);
  child->onPoll = [&](test::ScriptedSweeper&, int) {
    // Mode 1 is on the device only during the two-terminal pass, so the stop is raised in that
    // pass's first sweep. Two sweeps came before it, which makes the three counted below.
    if (value("imps/0/mode") == 1) stopFlag = true;
  };
  child->pollsToFinish = 3;
  testing::CapturedLog log;
  EXPECT_FALSE(runStep(0));
  EXPECT_EQ(child->executes, 3);
  // An interrupted pass must leave the same writes behind as a completed one, or the device would
  // stay in two-terminal mode with its voltage input off.
  EXPECT_THAT(
      writesTo({"imps/0/mode", "sigins/0/on"}),
      ElementsAre("imps/0/mode=0", "sigins/0/on=0", "imps/0/mode=1", "imps/0/mode=0", "sigins/0/on=1"));
  EXPECT_EQ(texts().back(), "0 Calibration interrupted.");
  EXPECT_TRUE(log.contains("Impedance module: Calibration interrupted."));
}

TEST_F(CompensationStepsTest, FailingGuardEndsTheStepAndLeavesAutoRange) {
  module->mode = kModeSOL;
  module->validation = false;
  useRanges(1);
  // Without the autorange node the manual-range guard fails half way.
  simserver::SimNodeTree tree = simserver::SimNodeTree::demo(device);
  // The tree is rebuilt by copying the integer and double nodes except the one to be left out,
  // which keeps the other settings as the fixture made them.
  for (const std::string& path : server.tree().list("/")) {
    const auto v = server.tree().get(path);
    if (path == node("sigins/0/autorange") || !v) continue;
    if (v->kind == simserver::SimValue::Kind::Integer) tree.setInteger(path, v->i);
    if (v->kind == simserver::SimValue::Kind::Double) tree.setDouble(path, v->d);
  }
  server.tree() = tree;
  EXPECT_FALSE(runStep(2));
  // The guard is taken before the sweep is started, so its failure means that nothing is measured.
  EXPECT_EQ(child->executes, 0);
  // The guard had already written 0 here before its second write was refused, so a 1 shows that
  // the first write was undone.
  EXPECT_EQ(value("imps/0/auto/inputrange"), 1);
  ASSERT_FALSE(texts().empty());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // server's own error text open.
  EXPECT_EQ(texts().back().rfind("2 Calibration failed. ", 0), 0u) << texts().back();
}

}  // namespace
}  // namespace orvex::impedance
