/*
 * Tests what happens to a single trace: validating the measured impedance, applying a range to the
 * device, filing the results and failing when the sweep gives none. Some tests call validateTrace,
 * applyRangeSetting or measureCalibrationTrace directly, others go through runCalibrationStep with
 * the scripted child. The validation tests build their signals by hand, while the rest script the
 * child's impedance, current or missing results. Calibration data start as NaN, which is how the
 * tests tell filled points from untouched ones.
 */
#include "compensation_fixture.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace orvex::impedance {
namespace {

using namespace test::modes;

using ::testing::ElementsAre;
using Cx = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

struct CompensationTraceTest : ::testing::Test, test::CompensationFixture {};

// A constant impedance at the given frequencies.
struct Trace {
  // The four vectors run in parallel: index i is the same grid point in each.
  std::vector<double> frequency;
  std::vector<double> realZ;
  std::vector<double> imagZ;
  std::vector<uint64_t> flags;
};

// Gives every point the same impedance and the same flag, so the expected averages are the input
// values themselves.
Trace flat(std::vector<double> frequency, Cx z, uint64_t flag = 0) {
  Trace t{frequency, {}, {}, {}};
  for (size_t i = 0; i < frequency.size(); ++i) {
    t.realZ.push_back(z.real());
    t.imagZ.push_back(z.imag());
    t.flags.push_back(flag);
  }
  return t;
}

TEST_F(CompensationTraceTest, ValidationReportsTheLoadAndRejectsImplausibleOnes) {
  const std::vector<double> low = {1000.0, 1500.0};  // below every lower limit
  // The cases sit on either side of the limits: a short passes at 10.5 ohm and fails at 10.6, and
  // a load fails at 1051 ohm for 1000 declared. The open case's 40.673 zF is a mean over its three
  // points: 1e9 - 1000i ohm has a susceptance of about 1e-15 S, which divided by 2 pi f gives
  // 79.58, 31.83 and 10.61 zF at 2, 5 and 15 kHz. Having no point below 2 kHz leaves its Rp at
  // NaN.
  struct Case {
    const char* what;
    int32_t mode;
    int64_t step;
    DoublePair load;
    Trace trace;
    bool twoTerminal;
    const char* report;   // "" when nothing is reported
    const char* failure;  // "" when the trace passes
  };
  // clang-format off
  const Case cases[] = {
      {"short, 10.5 ohm", kModeSL, 0, {0, 0}, flat(low, {10.5, 0}), false,
       "Measurement Rs = 10.50 &#8486;, (target 0 &#8486;), Ls = NaN", ""},
      {"short, 10.6 ohm", kModeSL, 0, {0, 0}, flat(low, {10.6, 0}), false,
       "Measurement Rs = 10.60 &#8486;, (target 0 &#8486;), Ls = NaN", "Too big measurement value during calibration."},
      {"1 kohm load measured 1051 ohm", kModeSOL, 2, {1000, 0}, flat(low, {1051, 0}), false,
       "Measurement Rp = 1.05 k&#8486;, (target 1 k&#8486;), Cp = NaN", "Measurement value out of tolerance. "},
      {"100 ohm load measured 106 ohm", kModeSOL, 2, {100, 0}, flat(low, {106, 0}), false,
       "Measurement Rs = 106.00 &#8486;, (target 100 &#8486;), Ls = NaN",
       "Measurement value out of tolerance. Try to use a calibration resistor > 1k&#8486;."},
      {"open with every point at 2 kHz or above", kModeSOL, 1, {1e18, 0}, flat({2000, 5000, 15000}, {1e9, -1e3}), false,
       "Measurement Rp = NaN (target 1000 P&#8486;), Cp = 40.673 zF", ""},
      {"open measured 900 kohm", kModeSOL, 1, {1e18, 0}, flat(low, {9e5, 0}), false,
       "Measurement Rp = 900.00 k&#8486;, (target 1000 P&#8486;), Cp = NaN",
       "Too small measurement value during calibration."},
      {"open with an underflow", kModeSOL, 1, {1e18, 0}, flat(low, {1e7, 0}, 0x40), false,
       "Measurement Rp = 10.00 M&#8486;, (target 1000 P&#8486;), Cp = NaN",
       "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is used for "
       "open calibration by mistake."},
      {"10 pF declared: neither reported nor tested", kModeSOL, 2, {1000, 1e-11}, flat(low, {5, 0}), false, "", ""},
      {"internal 2T short up to 115.5 ohm", kModeInternal, 0, {0, 0}, flat(low, {115.5, 0}), true,
       "2T measurement Rs = 115.50 &#8486;, (target 0 &#8486;), Ls = NaN, (10.00mA / 1.00V).", ""},
  };
  // clang-format on
  module->lastCurrentRange = 0.01f;
  // The two last ranges appear in the two-terminal report as 10.00mA / 1.00V.
  module->lastVoltageRange = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second call at the end of each pass reports again, so the list has to be emptied before
    // the next case is compared.
    module->messageList.entries.clear();
    module->mode = c.mode;
    module->step = c.step;
    const testing::Thrown thrown = testing::thrownBy<OXException>([&] {
      module->validateTrace(c.trace.frequency, c.trace.realZ, c.trace.imagZ, c.load, c.trace.flags,
                            c.twoTerminal, true);
    });
    // Tests the first character, which is the terminating zero for an empty string.
    if (*c.report) {
      // The report is expected even when the trace is rejected, so it has to be written before the
      // exception is thrown.
      EXPECT_THAT(texts(), ElementsAre(std::string("0 ") + c.report));
    } else {
      EXPECT_TRUE(texts().empty());
    }
    if (*c.failure) {
      EXPECT_THAT(thrown, testing::Threw<OXException>(0x8000, c.failure));
    } else {
      EXPECT_FALSE(thrown) << thrown.what;
    }
    // Without validation the same trace is reported and passes.
    EXPECT_NO_THROW(module->validateTrace(c.trace.frequency, c.trace.realZ, c.trace.imagZ, c.load,
                                          c.trace.flags, c.twoTerminal, false));
  }
}

TEST_F(CompensationTraceTest, ValidationEstimatesFromTheirFrequencyBands) {
  // A series inductance of 2 mH over 2 to 20 kHz, and a point beyond the
  // scan's end that would spoil the estimate.
  module->mode = kModeSL;
  module->step = 0;
  Trace t;
  // The points at 5 and 10 kHz lie inside the band for the inductance, and both give 2 pi f * 2 mH
  // / (2 pi f) = 2 mH. The 25 kHz point carries 1e6 ohm and a negative imaginary part, so
  // including it would visibly change both estimates.
  for (double f : {1000.0, 1900.0, 5000.0, 10000.0, 25000.0}) {
    t.frequency.push_back(f);
    t.realZ.push_back(f < 20000 ? 3.0 : 1e6);
    t.imagZ.push_back(f < 20000 ? 2 * kPi * f * 2e-3 : -1.0);
    t.flags.push_back(0);
  }
  module->validateTrace(t.frequency, t.realZ, t.imagZ, {0, 0}, t.flags, false, true);
  EXPECT_THAT(texts(), ElementsAre("0 Measurement Rs = 3.00 &#8486;, (target 0 &#8486;), Ls = 2.000 mH"));

  // A signal shorter than the grid ends the check as out of range once the
  // scan needs a point beyond it.
  t.imagZ.resize(2);
  // The imaginary part now ends after 1900 Hz, so the point at 5 kHz has no value to read.
  EXPECT_THAT(testing::thrownBy<OXException>([&] {
                module->validateTrace(t.frequency, t.realZ, t.imagZ, {0, 0}, t.flags, false, true);
              }),
              testing::Threw<OXOutOfRangeException>());
}

// Checks the amplitude returned for a range and load together with the exact device writes, which
// differ by family. For the 1 kohm case, 0.9 * 1 V * (100 + 1000) / 1000 gives 0.99 V, less than
// the 9.9 V that 0.9 * 10 mA * 1100 ohm would allow. The output range that follows is 0.99 / 0.9 =
// 1.1.
TEST_F(CompensationTraceTest, RangeSettingPerFamily) {
  struct Case {
    const char* what;
    DeviceFamily family;
    int32_t mode;
    double load;
    RangeSetting range;
    double offsetOnDevice;
    double amplitude;
    std::vector<std::string> writes;
  };
  RangeSetting np;
  np.currentRange = 0.01f;
  np.voltageRange = 1.0f;
  np.currentSignalRange = 0.01f;
  // Starts as a copy of np, so the current and voltage ranges set above apply to the KT2 cases as
  // well.
  RangeSetting kt2 = np;
  kt2.currentGain = 10;
  kt2.voltageGain = 1;
  kt2.currentOffset = 0.5;
  kt2.currentSignalRange = 0.1f;
  // clang-format off
  const Case cases[] = {
      {"NP short: the current limits the drive", familyNp, kModeSL, 0.0, np, 0.0, 0.9,
       {"currins/0/range=0.01", "sigins/0/range=1", "sigouts/0/amplitudes/0=0.9", "sigouts/0/range=1"}},
      {"NP 1 kohm: the voltage limits the drive", familyNp, kModeSL, 1000.0, np, 0.0, 0.99,
       {"currins/0/range=0.01", "sigins/0/range=1", "sigouts/0/amplitudes/0=0.99", "sigouts/0/range=1.1"}},
      {"NP internal: 0.3 V", familyNp, kModeInternal, 0.0, np, 0.0, 0.3,
       {"currins/0/range=0.01", "sigins/0/range=1", "sigouts/0/amplitudes/0=0.3", "sigouts/0/range=0.333333"}},
      {"KT2: gains and offset rewritten", familyKt2, kModeSL, 0.0, kt2, 0.0, 0.25,
       {"zctrls/0/tamp/0/currentgain=10", "zctrls/0/tamp/0/offset=0.5", "sigins/0/range=0.1", "sigins/1/range=1",
        "sigouts/0/amplitudes/0=0.25"}},
      {"KT2: an offset 1e-7 away is kept", familyKt2, kModeSL, 0.0, kt2, 0.5 + 1e-7, 0.25,
       {"zctrls/0/tamp/0/currentgain=10", "sigins/0/range=0.1", "sigins/1/range=1", "sigouts/0/amplitudes/0=0.25"}},
      {"VRX: nothing written", familyVrx, kModeSL, 0.0, np, 0.0, 1.0, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the same amplitude and gain, because the case before may have
    // rewritten them. The offset differs by case to show when it is left alone.
    setDouble("sigouts/0/amplitudes/0", 1.0);
    setInt("zctrls/0/tamp/0/currentgain", 1);
    setDouble("zctrls/0/tamp/0/offset", c.offsetOnDevice);
    server.clearWriteRecord();
    module->deviceFamily = c.family;
    module->mode = c.mode;
    // The ranges are single precision.
    EXPECT_NEAR(module->applyRangeSetting(c.range, c.load), c.amplitude, 1e-6);
    // The list also names nodes that a family should not touch, so an unwanted write to one of
    // them fails the comparison. The voltage gain is watched this way: no case expects it to be
    // written.
    EXPECT_EQ(writesTo({"currins/0/range", "sigins/0/range", "sigins/1/range", "sigouts/0/amplitudes/0",
                        "sigouts/0/range", "zctrls/0/tamp/0/currentgain", "zctrls/0/tamp/0/voltagegain",
                        "zctrls/0/tamp/0/offset"}),
              c.writes);
  }
}

// Checks which members of the trace a measurement fills, depending on the step and on whether it
// is a two-terminal one, and which declared load is stored beside the data.
TEST_F(CompensationTraceTest, FilingByStepAndTerminals) {
  useRanges(1);
  module->validation = false;
  child->impedance = [](double) { return Cx(5.0, 1.0); };
  child->current = [](double) { return Cx(0.0, 1e-3); };
  struct Case {
    int32_t mode;
    uint32_t step;
    bool twoTerminal;
    // Pointers to members let each case name the vector and the pair it expects to be filled, so
    // one loop body serves them all.
    std::vector<Cx> CalibTrace::*filled;
    DoublePair CalibTrace::*pair;
    DoublePair declared;
  };
  const Case cases[] = {
      {kModeSOL, 1, false, &CalibTrace::open, &CalibTrace::openRC, {1e18, 0.0}},
      {kModeSOL, 2, false, &CalibTrace::load, &CalibTrace::loadRC, {1000.0, 2e-12}},
      {kModeInternal, 2, true, &CalibTrace::load2Pt, &CalibTrace::load2TRC, {1000.0, 2e-12}},
      {kModeInternal, 0, true, &CalibTrace::short2Pt, &CalibTrace::short2TRL, {0.0, 0.0}},
  };
  // measureCalibrationTrace is called directly here, without runCalibrationStep, so the child has
  // to be configured by hand first.
  configureChild();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.step));
    // Done again for every case so that data filed by the case before cannot satisfy the checks.
    useRanges(1);
    module->mode = c.mode;
    module->step = c.step;
    // The declared load for step 2, which has to come back unchanged in the stored pair.
    module->loads[2] = {1000.0, 2e-12};
    setDouble("sigouts/0/amplitudes/0", 1.0);
    uint64_t counter = 0;
    module->measureCalibrationTrace(c.step, 0, module->userRangeSettings[0], c.twoTerminal, counter, 1,
                                    stopFlag, true);
    const CalibTrace& t = module->calibData.traces[0];
    EXPECT_EQ((t.*c.filled)[4], Cx(5.0, 1.0));
    EXPECT_EQ(t.*c.pair, c.declared);
    // A four-terminal load also fills the two-point data, from the drive and the current: 0.99 V /
    // (i * 1 mA) = -990i ohm.
    if (c.step == 2 && !c.twoTerminal) {
      // Drive 0.99 V over a current of 1 mA at 90 degrees.
      EXPECT_NEAR(t.load2Pt[0].imag(), -990.0, 1e-3);
      EXPECT_EQ(t.load2TRC, DoublePair(1000.0, 2e-12));
    }
    // For the open and load steps the short data must stay NaN. The short case is exempt from this
    // check.
    EXPECT_TRUE(std::isnan(t.shortData[0].real()) || c.step == 0);
  }
}

// Sweep results the trace cannot be made of fail the step; the trace keeps
// what it had.
TEST_F(CompensationTraceTest, MissingSweepResultsFailTheStep) {
  // A case leaves out either a whole node or one signal; the empty string means that nothing of
  // that kind is missing.
  struct Case {
    const char* node;
    const char* signal;
    std::string failure;
  };
  const std::string imps = "/" + device + "/imps/0/sample";
  const std::string voltage = "/" + device + "/demods/2/sample";
  const Case cases[] = {
      {"/imps/0/sample", "", "No sweep result for " + imps + "."},
      {"/demods/2/sample", "", "No sweep result for " + voltage + "."},
      {"", "realz", "The sweep result for " + imps + " has no signal realz."},
      {"", "flags", "The sweep result for " + imps + " has no signal flags."},
      {"", "grid", "The sweep result for " + imps + " has no signal grid."},
  };
  module->mode = kModeSL;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    useRanges(1);
    // The sets keep their entries between cases, so without clearing them an earlier gap could
    // cause the wrong failure message.
    child->missingNodes.clear();
    child->missingSignals.clear();
    if (*c.node) child->missingNodes.insert("/" + device + c.node);
    if (*c.signal) child->missingSignals.insert(c.signal);
    module->messageList.entries.clear();
    module->status = 0;
    EXPECT_FALSE(module->runCalibrationStep(0, stopFlag));
    EXPECT_EQ(texts().back(), "2 Calibration failed. " + c.failure);
    // This holds for the missing voltage too, where the impedance itself was delivered: nothing is
    // filed until the results needed have been found.
    EXPECT_TRUE(std::isnan(module->calibData.traces[0].shortData[0].real()));
    EXPECT_TRUE(std::isnan(module->calibData.traces[0].frequency[0]));
  }
}

TEST_F(CompensationTraceTest, ShorterSweepResultsFillWhatTheyReachAndLeaveNaN) {
  module->mode = kModeSL;
  useRanges(1, 5);
  for (const Cx& v : module->calibData.traces[0].shortData) ASSERT_TRUE(std::isnan(v.real()));
  // These stale values must not survive: the points the shorter sweep does not reach have to
  // become NaN, not stay at 7.
  module->calibData.traces[0].shortData.assign(5, Cx(7.0, 7.0));  // left by an earlier step
  child->points = 3;
  child->impedance = [](double) { return Cx(1.0, 0.0); };
  EXPECT_TRUE(module->runCalibrationStep(0, stopFlag));
  const CalibTrace& t = module->calibData.traces[0];
  ASSERT_EQ(t.shortData.size(), 5u);
  for (size_t j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    // Points 0 to 2 come from the three-point sweep, and points 3 and 4 lie beyond it.
    EXPECT_EQ(std::isnan(t.shortData[j].real()), j >= 3);
    EXPECT_EQ(std::isnan(t.commonMode[j].real()), j >= 3);
    EXPECT_EQ(std::isnan(t.short2Pt[j].real()), j >= 3);
  }
  // The frequency vector takes the length of the sweep, while shortData keeps its five points, so
  // the two can differ in length.
  EXPECT_EQ(t.frequency.size(), 3u);
}

// Checks that waiting for the sweep ends with an error when the child stops, throws or makes no
// progress, instead of going on forever or filing results.
TEST_F(CompensationTraceTest, AChildThatEndsOrStallsFailsTheStep) {
  struct Case {
    const char* what;
    std::function<void(test::ScriptedSweeper&)> onExecute;
    int pollsToFinish;
    const char* failure;
  };
  const Case cases[] = {
      {"stopped", [](test::ScriptedSweeper& s) { s.stop(); }, -1,
       "The sweeper module stopped before the sweep finished."},
      {"threw", [](test::ScriptedSweeper& s) { s.failLoop = true; }, -1,
       "The sweeper module stopped before the sweep finished."},
      // Already finished when the step first looks: its results are still
      // no sweep's.
      {"threw and reads finished",
       [](test::ScriptedSweeper& s) {
         // The callback returns once the child has thrown, so the step's first look already finds
         // it both ended and reporting itself finished.
         s.failLoop = true;
         s.finishedAfterFailure = true;
         EXPECT_TRUE(orvex::testing::waitFor([&] { return s.threw(); }));
       },
       -1, "The sweeper module stopped before the sweep finished."},
      {"stalled", nullptr, -1, "The sweep did not finish in time."},
  };
  module->mode = kModeSL;
  module->sweepTimeMargin = 0.0;
  // Together with the margin of zero this keeps the wait short in the stalled case, which ends by
  // running out of time.
  module->sweepTimeAllowance = std::chrono::milliseconds(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useRanges(1);
    // The earlier child may have ended by stopping or throwing, so each case gets a new one. The
    // old one is stopped and joined before it is replaced, and the module is pointed at the same
    // object that the test scripts.
    child->stop();
    child->join();
    child = makeShared<test::ScriptedSweeper>(carrier);
    module->sweeper = child;
    child->start();
    child->onExecute = c.onExecute;
    // The value is -1 in all four cases, so no sweep here completes by being polled.
    child->pollsToFinish = c.pollsToFinish;
    module->messageList.entries.clear();
    module->status = 0;
    EXPECT_FALSE(module->runCalibrationStep(0, stopFlag));
    EXPECT_EQ(texts().back(), std::string("2 Calibration failed. ") + c.failure);
  }
}

}  // namespace
}  // namespace orvex::impedance
