// The impedance module's rules and handlers on a module that is built but
// not started, so that each handler runs on the test's thread: mode and
// expected status, next step, load and sweep-setting changes, the load
// checks, the message text, the cancel callback, the frequency-limit search
// with its filter and crossing index, and the transfer to a simulated
// instrument.

#include "modules/impedance/impedance_module.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/impedance/calibration_device_form.hpp"
#include "modules/impedance/calibration_json.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_impedance_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using impedance::CalibData;
using impedance::CalibTrace;
using impedance::DoublePair;

// Lifts the listed ImpedanceModule members to public through using-declarations, so a test can set
// state and call a step directly. It adds no state and overrides nothing, so what runs is the
// module's own code.
class Probe : public ImpedanceModule {
 public:
  using ImpedanceModule::ImpedanceModule;
  using ImpedanceModule::calibData;
  using ImpedanceModule::checkLoadValues;
  using ImpedanceModule::configureForDeviceFamily;
  using ImpedanceModule::currentInputIsAux;
  using ImpedanceModule::deviceFamily;
  using ImpedanceModule::device;
  using ImpedanceModule::expectedStatusParam;
  using ImpedanceModule::freqStopParam;
  using ImpedanceModule::hardwareRevision;
  using ImpedanceModule::highImpedanceLoadParam;
  using ImpedanceModule::interruptRequested_;
  using ImpedanceModule::loadCParams;
  using ImpedanceModule::loadRParams;
  using ImpedanceModule::maxFrequency;
  using ImpedanceModule::messageList;
  using ImpedanceModule::mode;
  using ImpedanceModule::modeParam;
  using ImpedanceModule::openStepParam;
  using ImpedanceModule::sampleCount;
  using ImpedanceModule::sampleCountParam;
  using ImpedanceModule::status;
  using ImpedanceModule::stepParam;
  using ImpedanceModule::transferToDevice;
  using ImpedanceModule::userRangeSettings;
  using ImpedanceModule::internalRangeSettings;
  using ImpedanceModule::highImpedanceRangeSettings;
  using ImpedanceModule::voltageInputIsAux;
  using ImpedanceModule::deviceParam;
  using ImpedanceModule::fileNameParam;
  using ImpedanceModule::freqStartParam;
  using ImpedanceModule::internalOpenC1;
  using ImpedanceModule::loadUserCompensation;
  using ImpedanceModule::openReference;
  using ImpedanceModule::pathParam;
};

// Flattens each entry to its kind number and text, so kind 2 with text "b" becomes "2 b".
// Comparing whole vectors then checks kind, wording, order and the absence of extra messages in
// one step.
std::vector<std::string> texts(const impedance::MessageList& list) {
  std::vector<std::string> out;
  for (const auto& m : list.entries) out.push_back(std::to_string(m.kind) + " " + m.text);
  return out;
}

// Members are built in the order written: the session needs the server's port and a connection
// from the factory, so both must stand above it. Destruction runs in reverse, which releases the
// fixture's hold on the module before the session and server it works with go away. GoogleTest
// makes a new fixture for each test, so no module state carries over between tests.
struct ModuleOnServer : ::testing::Test {
  static simserver::SimServerOptions options() {
    simserver::SimServerOptions o;
    simserver::addImpedanceInstrument(o.tree, "dev8000");
    // Reads then appear in the write record as lines starting with "get ". An empty record
    // therefore proves that nothing was read either, and tests that care only about writes have to
    // filter those lines out.
    o.recordReads = true;
    return o;
  }
  simserver::SimServer server{options()};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(8);
  std::shared_ptr<Probe> module;

  void SetUp() override {
    session.connect();
    module = makeShared<Probe>(carrier, session, "", "");
  }
};

// --- Rules without a module ---

TEST(ImpedanceRules, ExpectedStatusFollowsModeAndHighImpedanceLoad) {
  struct Case {
    int64_t mode;
    bool high;
    int64_t expected;
  };
  // The expected status is a bit mask with one bit per step, where 8 stands for the high-impedance
  // load. The flag adds 8 to modes 4 and 5 (4 + 8 = 12, 5 + 8 = 13) but not to 3, which has no
  // load bit, nor to 8, which stays at 7. Mode 16 gives 13 with or without the flag, and the
  // values 15, 17 and -4 give 0.
  const Case cases[] = {{0, false, 0},   {1, false, 1},  {3, true, 3},   {4, true, 12}, {5, true, 13},
                        {7, false, 7},   {8, false, 7},  {8, true, 7},   {9, true, 0},  {15, false, 0},
                        {16, false, 13}, {16, true, 13}, {17, false, 0}, {-4, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(impedance::expectedStatusFor(c.mode, c.high), c.expected) << c.mode << " " << c.high;
  }
}

TEST(ImpedanceRules, NextStepIsTheLowestMissingExpectedStep) {
  struct Case {
    uint64_t status;
    int64_t expected;
    int64_t step;
    int64_t next;
  };
  // The step is the position of the lowest bit that is in expected but not in status. For status 1
  // and expected 5 the missing bits are 4, so the next step is 2; for 3 and 7 it is also 2. When
  // no bit is missing, the current step is returned.
  const Case cases[] = {
      {5, 5, 2, 2},   // complete: stays
      {0, 0, 7, 7},   // nothing expected: stays
      {1, 5, 0, 2},   // SL after the short
      {0, 13, 9, 0},  // INTERNAL from the start
      {5, 13, 2, 3},  // the high-impedance load last
      {7, 15, 4, 3},  // a step above 2 goes back to 3
      {2, 2, 1, 1},   // open only, done
      {3, 7, 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(impedance::selectNextStep(c.status, c.expected, c.step), c.next)
        << c.status << " " << c.expected << " " << c.step;
  }
}

TEST(ImpedanceRules, MessageTextJoinsEntriesAndAddsTheProgressLine) {
  impedance::MessageList list;
  EXPECT_EQ(ImpedanceModule::messageText(list, false), "");
  // Progress is a fraction and is printed as a percentage, so 0.25 reads 25%. With no entries the
  // progress line stands alone, without a leading line break.
  list.progress = 0.25;
  EXPECT_EQ(ImpedanceModule::messageText(list, true), "Progress: 25%");
  list.appendMessage(0, "a");
  list.appendMessage(2, "b");
  EXPECT_EQ(ImpedanceModule::messageText(list, false), "a\nb");
  EXPECT_EQ(ImpedanceModule::messageText(list, true), "a\nb\nProgress: 25%");
}

TEST(ImpedanceRules, CancelCallbackThrowsOnlyOnceAStopIsRequested) {
  std::atomic<bool> flag{false};
  // The callback holds the address of the flag, not a copy of its value, so the later store is
  // seen by the next call. The flag has to outlive the callback.
  impedance::FileDownloadCancelCallback cancel(&flag);
  EXPECT_FALSE(cancel());
  EXPECT_FALSE(cancel());
  flag = true;
  // Two rounds show that throwing does not reset the flag: once a stop is requested, a repeated
  // call throws again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(testing::thrownBy([&] { cancel(); }),
                testing::Threw<OXException>("File download interrupted."));
  }
}

TEST(ImpedanceRules, CrossingIndexCases) {
  struct Case {
    std::vector<double> avg, orig;
    double compare;
    bool resolve;
    int32_t index;
    bool single;
  };
  // In the first row the values fall through 4.5 between positions 1 and 2, and the index is 1,
  // the last point above. Rows two and three cross more than once, so single is false, and the
  // resolve flag decides between 3 and 2. An index of -1 has several causes: with all points
  // above, single is true; with all points below, or with lists of different length, it is false.
  const Case cases[] = {
      {{5, 5, 4, 4}, {5, 5, 4, 4}, 4.5, true, 1, true},   {{5, 4, 5, 4}, {5, 4, 5, 4}, 4.5, true, 3, false},
      {{5, 4, 5, 4}, {5, 4, 5, 4}, 4.5, false, 2, false}, {{5, 6, 7}, {5, 6, 7}, 4.5, true, -1, true},
      {{1, 2, 3}, {1, 2, 3}, 4.5, true, -1, false},       {{5, 5}, {5}, 4.5, true, -1, false},
  };
  for (const Case& c : cases) {
    const auto r = impedance::ComputeBandwidth::computeIndex(c.avg, c.orig, c.compare, c.resolve);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.single, c.single);
  }
}

TEST(ImpedanceRules, MovingAverageUsesTheWidestCentredWindow) {
  const impedance::MovingAverageFilter filter(5, 2, 3);
  using C = std::complex<double>;
  std::vector<C> y;
  filter.filter({1, 2, 4, 8}, y);  // shorter than the order: a copy
  EXPECT_EQ(y, (std::vector<C>{1, 2, 4, 8}));
  const std::vector<C> x5{1, 2, 4, 8, 16};
  y.clear();
  // The window shrinks towards the ends so that it stays centred. For five points the ends are
  // unchanged, position 1 is (1 + 2 + 4) / 3, position 2 is the sum of all five, 31 / 5, and
  // position 3 is (4 + 8 + 16) / 3.
  filter.filter(x5, y);
  EXPECT_EQ(y, (std::vector<C>{1, 7.0 / 3, 31.0 / 5, 28.0 / 3, 16}));
  const std::vector<C> x7{1, 2, 4, 8, 16, 32, C(64, 64)};
  std::vector<C> y7(3);  // resized
  filter.filter(x7, y7);
  // Positions 2 to 4 have two neighbours on either side and use all five points, for example (2 +
  // 4 + 8 + 16 + 32) / 5 = 62 / 5. The complex last sample enters the two values before it, which
  // shows that imaginary parts are averaged too.
  const std::vector<C> expected{1,        7.0 / 3, 31.0 / 5, 62.0 / 5, C(124, 64) / 5.0, C(112, 64) / 3.0,
                                C(64, 64)};
  ASSERT_EQ(y7.size(), expected.size());
  // Complex quotients may round differently in the filter and in the expected list, so the
  // distance is checked against a small tolerance instead of for equality.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(std::abs(y7[i] - expected[i]), 0.0, 1e-12) << i;
}

// A load trace that is flat up to `corner` Hz and then falls.
CalibTrace fallingTrace(float currentRange, double corner, size_t points = 101) {
  CalibTrace t("", points);
  for (size_t i = 0; i < points; ++i) {
    // Frequencies are spaced evenly on a logarithmic scale from 100 Hz to 10 MHz. With 101 points
    // that is 20 per decade, so point 20 is at 1 kHz and point 40 at 10 kHz.
    const double f = 100.0 * std::pow(10.0, 5.0 * static_cast<double>(i) / static_cast<double>(points - 1));
    t.frequency[i] = f;
    // At the corner the magnitude is 1000 / sqrt(2), about 707. A decade below it is still about
    // 999.95, and a decade above it is about 10, so the fall is steep and one-sided.
    t.load[i] = {1000.0 / std::sqrt(1.0 + std::pow(f / corner, 4.0)), 0.0};
  }
  // The limit search looks a trace up by its current range, so this value decides which limit pair
  // the trace belongs to.
  t.currentRanges = {currentRange};
  return t;
}

TEST(ImpedanceRules, LimitOfOneRangeIsWhereTheSmoothedMagnitudeFalls) {
  const CalibTrace t = fallingTrace(1e-5f, 2e4);
  // The test brackets the result instead of fixing it: the limit has to lie below the 20 kHz
  // corner, where the fall has already begun, but above 1 kHz, where the trace is still flat.
  const double limit = ImpedanceModule::computeFreqLimitsMinRange(t.load, t.frequency, 1e6);
  EXPECT_GT(limit, 1e3);
  EXPECT_LT(limit, 2e4);
  // Unusable input and less than a decade give the limit back.
  EXPECT_EQ(ImpedanceModule::computeFreqLimitsMinRange({}, {}, 5e5), 5e5);
  // One frequency for 101 load values: the lengths disagree, so the input counts as unusable and
  // the given limit comes back.
  EXPECT_EQ(ImpedanceModule::computeFreqLimitsMinRange(t.load, {1.0}, 5e5), 5e5);
  // The trace starts at 100 Hz, so a limit of 900 Hz spans less than the decade that the search
  // needs.
  EXPECT_EQ(ImpedanceModule::computeFreqLimitsMinRange(t.load, t.frequency, 900.0), 900.0);
  // No point below the limit: a range error, which fails a transfer.
  EXPECT_THROW(ImpedanceModule::computeFreqLimitsMinRange(t.load, t.frequency, 50.0), std::out_of_range);
}

// The smallest record the search accepts: 100 Hz to 10 MHz is five decades, and 125 points are 25
// per decade. Each limit pair holds a current range in ampere and its highest frequency in hertz,
// and the (0, 0) pairs are empty slots. Tests change one thing at a time in a copy.
CalibData limitRecord() {
  CalibData d;
  d.start = 100.0;
  d.stop = 1e7;
  d.points = 125;
  d.freqLimit4T = {{1e-2, 1e7}, {1e-3, 1e6}, {1e-5, 1e3}, {0, 0}, {0, 0}};
  return d;
}

TEST(ImpedanceRules, FrequencyLimitSearch) {
  testing::CapturedLog log;
  {
    CalibData d = limitRecord();
    d.points = 124;  // 25 points per decade over 5 decades need 125
    EXPECT_FALSE(ImpedanceModule::findFreqLimitsMinRange(d, false, 1e8));
    EXPECT_TRUE(log.contains("Not enough points (need 25pts/decade minimum)"));
  }
  {
    // The 1 mA range starts to fall below 20 kHz: the limits of the 10 mA and
    // 1 mA pairs come down to where it does.
    CalibData d = limitRecord();
    // Corners at 1 GHz lie far above the last point at 10 MHz, so those two traces are flat in
    // practice. Only the 1 mA trace falls inside the sweep, and any lowered limit has to come from
    // it.
    d.traces = {fallingTrace(1e-2f, 1e9), fallingTrace(1e-3f, 2e4), fallingTrace(1e-5f, 1e9)};
    log.clear();
    EXPECT_TRUE(ImpedanceModule::findFreqLimitsMinRange(d, false, 1e8));
    EXPECT_LT(d.freqLimit4T[0].second, 2e4);
    EXPECT_GT(d.freqLimit4T[0].second, 1e3);
    // The 10 uA limit keeps its 1 kHz. The log lines below show why: the range searched after it
    // has no trace, and a missing trace is reported but does not make the whole search return
    // false once another limit has moved.
    EXPECT_EQ(d.freqLimit4T[2].second, 1e3);
    // The pair (0, 0) after 10 uA is searched as 1e-7 A with partner 1e-6 A.
    EXPECT_TRUE(log.contains("for range = 1e-07 A and partnerRange = 1e-06A."));
    EXPECT_TRUE(log.contains("No matching trace was found for current range 1e-07A."));
  }
  {
    // A limit at or above the stop frequency is kept.
    CalibData d = limitRecord();
    d.traces = {fallingTrace(1e-2f, 1e9), fallingTrace(1e-3f, 2e4)};
    log.clear();
    // The third argument is now 1 MHz instead of 100 MHz. The 10 mA and 1 mA limits, 10 MHz and 1
    // MHz, are not below it, so the same falling trace changes nothing here and the result is
    // false.
    EXPECT_FALSE(ImpedanceModule::findFreqLimitsMinRange(d, false, 1e6));
    EXPECT_EQ(d.freqLimit4T, limitRecord().freqLimit4T);
    EXPECT_TRUE(log.contains("Compensated range does not cover frequency range in which 0.001A"));
  }
  {
    // A trace without a range matches nothing.
    CalibData d = limitRecord();
    d.traces = {fallingTrace(1e-2f, 1e9), fallingTrace(1e-3f, 2e4)};
    d.traces[1].currentRanges.clear();
    EXPECT_FALSE(ImpedanceModule::findFreqLimitsMinRange(d, false, 1e8));
  }
}

// --- Handlers on a built module ---

TEST_F(ModuleOnServer, DefaultsBeforeAnyDevice) {
  EXPECT_EQ(module->getDouble("freq/start"), 0.0);
  EXPECT_EQ(module->getDouble("freq/stop"), 0.0);
  // The parameter and the member have separate defaults, 201 and 21. Setting the parameter brings
  // both to one value, which LoadAndSweepSettingChanges checks.
  EXPECT_EQ(module->getInt("freq/samplecount"), 201);
  EXPECT_EQ(module->sampleCount, 21);
  EXPECT_EQ(module->getInt("validation"), 1);
  EXPECT_NE(module->getString("path").find("Kelvane/WebServer/setting"), std::string::npos);
  // These three are results of the module, so a set through the module's public interface has to
  // throw instead of changing them.
  for (const char* readOnly : {"status", "message", "progress"}) {
    EXPECT_THAT(testing::thrownBy([&] { module->setInt(readOnly, 1); }),
                testing::Threw<OXException>(::testing::HasSubstr("is read-only")))
        << readOnly;
  }
}

TEST_F(ModuleOnServer, ModeHandlerSetsExpectedStatusStepAndCapacitances) {
  struct Case {
    int64_t mode, openStep, high;
    int32_t effective;
    int64_t expected, step;
  };
  // Mode 1 with the open step becomes effective mode 3, because the open adds bit 2 to the short's
  // bit 1. Mode 4 expects only the load and so starts at step 2. The row order matters: mode 0
  // expects nothing, and its step 2 is simply the one left by the row before.
  const Case cases[] = {
      {1, 1, 0, 3, 3, 0},    {5, 0, 1, 5, 13, 0}, {8, 0, 1, 8, 7, 0},
      {16, 0, 0, 16, 13, 0}, {4, 0, 0, 4, 4, 2},  {0, 0, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    // Both options are set before the mode, because the effective mode and the expected status are
    // worked out from them when the mode handler runs.
    module->openStepParam->setInt(c.openStep);
    module->highImpedanceLoadParam->setInt(c.high);
    module->modeParam->setInt(c.mode);
    EXPECT_EQ(module->mode, c.effective) << c.mode;
    EXPECT_EQ(module->expectedStatusParam->value(), c.expected) << c.mode;
    EXPECT_EQ(module->stepParam->value(), c.step) << c.mode;
    if (c.mode == 16) {
      EXPECT_EQ(module->loadCParams[0]->value(), 0.0);
      for (size_t i = 1; i < 4; ++i) EXPECT_EQ(module->loadCParams[i]->value(), 6.57e-15);
    }
    // The row before this one was mode 16, which filled three of the capacitances. Finding zeros
    // here shows that the internal values do not leak into a user mode, so the two rows must stay
    // next to each other.
    if (c.mode == 4) {
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(module->loadCParams[i]->value(), 0.0);
    }
  }
}

TEST_F(ModuleOnServer, ModeHandlerComparesTheRequestedMode) {
  module->openStepParam->setInt(1);
  // Requested mode 3 already contains the open bit, so the effective mode is 3 both here and after
  // the later request for 1. Only a comparison of the requested values can tell the two apart and
  // clear status and messages.
  module->modeParam->setInt(3);
  module->messageList.appendMessage(0, "old");
  module->status = 3;
  module->modeParam->setInt(1);  // effective 3 again, but the request changed
  EXPECT_EQ(module->mode, 3);
  EXPECT_EQ(module->status, 0u);
  EXPECT_TRUE(module->messageList.entries.empty());
  // A set to the value held runs no handler.
  module->status = 1;
  module->modeParam->setInt(1);
  EXPECT_EQ(module->status, 1u);
}

TEST_F(ModuleOnServer, LoadAndSweepSettingChanges) {
  module->status = 0b0101;
  // Load i belongs to step i. Changing load 2 clears bit 2 and takes the status from 0b0101 to
  // 0b0001; the capacitance of load 0 then clears bit 0. Steps done with other loads keep their
  // bits.
  module->loadRParams[2]->setDouble(2000.0);
  EXPECT_EQ(module->status, 0b0001u);
  module->loadCParams[0]->setDouble(1e-12);
  EXPECT_EQ(module->status, 0u);

  module->status = 1;
  // A sweep setting concerns all steps at once, so the whole status drops to 0 and the user is
  // told. The status was set to 1 just before, so there is something to invalidate.
  module->freqStopParam->setDouble(5e6);
  EXPECT_EQ(texts(module->messageList),
            (std::vector<std::string>{
                "0 Calibration data were invalidated due to change in calibration settings."}));
  EXPECT_EQ(module->status, 0u);

  struct Count {
    int64_t set, kept;
    bool message;
  };
  // The upper bound is 1500 and is inclusive: 1500 passes without a message, while 1501 and 2000
  // are cut to 1500 and reported. The status is 0 by now, so no invalidation message can blur the
  // result.
  for (const Count& c : {Count{2000, 1500, true}, Count{1500, 1500, false}, Count{1501, 1500, true}}) {
    // Going to 1 first makes the next set a real change. Without it, setting 1500 while 1500 is
    // held would run no handler and the row would test nothing. Messages are cleared afterwards,
    // so that only the second set counts.
    module->sampleCountParam->setInt(1);
    module->messageList.entries.clear();
    module->sampleCountParam->setInt(c.set);
    EXPECT_EQ(module->sampleCountParam->value(), c.kept);
    EXPECT_EQ(module->sampleCount, c.kept);
    EXPECT_EQ(!module->messageList.entries.empty(), c.message) << c.set;
  }

  module->maxFrequency = 5e6;
  module->messageList.entries.clear();
  module->freqStopParam->setDouble(2e8);
  EXPECT_EQ(texts(module->messageList),
            (std::vector<std::string>{"0 Please choose a stop frequency below 5 MHz."}));
  // Unlike the sample count, a stop frequency above the device's maximum is reported but not cut:
  // the parameter keeps 200 MHz.
  EXPECT_EQ(module->freqStopParam->value(), 2e8);
}

TEST_F(ModuleOnServer, LoadChecks) {
  struct Case {
    int64_t mode, high;
    double r[4];
    double c2;
    bool ok;
    std::vector<std::string> messages;
  };
  const std::string second =
      "0 Second load is too small. Please use a resistor >= 100k&#8486; for second load.";
  // Loads of 1000 and 5000 ohm differ by a factor of 5, which is too close, yet a capacitance on
  // the third load lets the same resistors pass. The high-impedance load may fall 2% short of 100
  // kOhm: 98000 passes and 97999 does not. Without the high-impedance flag the fourth load is not
  // checked at all, so 10 ohm is accepted there.
  const Case cases[] = {
      {8, 0, {1000, 5000, 1e6, 0}, 0, false, {"0 Load values R1 and R2 are too close to each other."}},
      {8, 0, {1000, 5000, 1e6, 0}, 1e-9, true, {}},
      {8,
       0,
       {0.05, 1e5, 2e8, 0},
       0,
       false,
       {"0 Load R1 is too close to the Short. Please set it above 100m&#8486;.",
        "0 Load R3 is too close to the Open. Please set it below 100M&#8486;."}},
      {8, 0, {10, 1e5, 20, 0}, 0, false, {"0 Load values R1 and R3 are too close to each other."}},
      // R3 of 0 is a short, and the ratios to it are not taken.
      {8,
       0,
       {10, 1e5, 0, 0},
       0,
       false,
       {"0 Load R3 is too close to the Short. Please set it above 100m&#8486;."}},
      {5, 1, {10, 1e5, 1000, 97999}, 0, false, {second}},
      {5, 1, {10, 1e5, 1000, 98000}, 0, true, {}},
      {5, 0, {10, 1e5, 1000, 10}, 0, true, {}},
  };
  for (const Case& c : cases) {
    // The flag and the mode come before the loads, because the mode handler writes capacitances
    // itself and could otherwise overwrite the values of the row.
    module->highImpedanceLoadParam->setInt(c.high);
    module->modeParam->setInt(c.mode);
    for (size_t i = 0; i < 4; ++i) {
      module->loadRParams[i]->setDouble(c.r[i]);
      module->loadCParams[i]->setDouble(0.0);
    }
    module->loadCParams[2]->setDouble(c.c2);
    // The setters above can leave messages of their own. Clearing here makes the comparison below
    // see just those of the load check.
    module->messageList.entries.clear();
    EXPECT_EQ(module->checkLoadValues(), c.ok) << c.mode << " " << c.r[0];
    EXPECT_EQ(texts(module->messageList), c.messages) << c.mode << " " << c.r[0];
  }
}

TEST_F(ModuleOnServer, DeviceChangesConfigureTheFamily) {
  testing::CapturedLog log;
  struct Case {
    const char* type;
    const char* revision;
    double maxFrequency;
    DeviceFamily family;
    double start, stop, openC1;
    const std::vector<std::complex<double>>* reference;
  };
  // The rows keep pointers to the reference vectors, so this empty one has to live as long as the
  // table.
  const std::vector<std::complex<double>> none;
  // The stop frequency is the smaller of the family's value and the device's maximum: the NP
  // family's 10 MHz is cut to 5 MHz in the first NPIA row and stands in the others. The VRXLI row
  // depends on its place: that family has no configuration, so the open capacitance and reference
  // are still those of the row above.
  const Case cases[] = {
      {"KT2", "", 6e8, familyKt2, 1000.0, 1e8, 2e-14, &none},
      {"NPIA", "1.3", 5e6, familyNp, 80.0, 5e6, 3.09e-13, &impedance::openReferenceTableA()},
      {"NPIA", "1.4B", 5e7, familyNp, 80.0, 1e7, 3.33e-13, &impedance::openReferenceTableB()},
      {"NPIA", "2.0", 5e7, familyNp, 80.0, 1e7, 3.33e-13, &impedance::openReferenceTableB()},
      {"VRXLI", "", 6e8, familyVrx, 1000.0, 1e8, 3.33e-13, &impedance::openReferenceTableB()},
  };
  module->modeParam->setInt(5);
  for (const Case& c : cases) {
    server.tree().setString("/dev8000/features/devtype", c.type);
    server.tree().setBytes("/dev8000/system/boardrevisions/0",
                           std::vector<uint8_t>(c.revision, c.revision + std::strlen(c.revision)));
    server.tree().setDouble("/dev8000/system/properties/maxfreq", c.maxFrequency);
    module->status = 5;
    // Each row uses the same device name, so the empty name in between is what makes the second
    // set a change and runs the handler again with the new node values.
    module->deviceParam->set("");
    module->deviceParam->set("dev8000");
    EXPECT_EQ(module->status, 0u) << c.type;
    EXPECT_EQ(module->deviceFamily, c.family) << c.type;
    if (c.family == familyNp) {
      EXPECT_EQ(module->hardwareRevision, c.revision);
    }
    EXPECT_EQ(module->freqStartParam->value(), c.start) << c.type;
    EXPECT_EQ(module->freqStopParam->value(), c.stop) << c.type;
    EXPECT_EQ(module->expectedStatusParam->value(), 5) << c.type;
    EXPECT_EQ(module->internalOpenC1, c.openC1) << c.type << c.revision;
    EXPECT_TRUE(module->openReference == *c.reference) << c.type << c.revision;
  }
  EXPECT_TRUE(log.contains("Impedance Analyzer not implemented for VRX device family"));
}

TEST_F(ModuleOnServer, NoDeviceReadsNothingAndAPatternIsRefused) {
  server.tree().setString("/dev8000/features/devtype", "NPIA");
  module->deviceParam->set("dev8000");
  server.clearWriteRecord();
  module->status = 1;
  module->deviceParam->set("");
  // Reads are recorded as well, so an empty list shows that clearing the device did not touch the
  // instrument at all.
  EXPECT_EQ(server.writeRecord(), std::vector<std::string>{});
  EXPECT_EQ(module->status, 0u);
  EXPECT_EQ(module->deviceFamily, familyNp);  // the lists of the previous device stay
  EXPECT_EQ(module->freqStopParam->value(), 5e6);

  module->deviceParam->set("dev8000");
  server.clearWriteRecord();
  // Wildcards and node paths are refused before anything is read. The old name has to survive in
  // both the parameter and the member, or the module would go on with a device that the user does
  // not see.
  for (const char* pattern : {"*", "dev*", "dev8000/imps"}) {
    EXPECT_THAT(testing::thrownBy([&] { module->deviceParam->set(pattern); }),
                testing::Threw<OXException>(::testing::HasSubstr("must be a device name")))
        << pattern;
    EXPECT_EQ(module->deviceParam->value(), "dev8000");
    EXPECT_EQ(module->device, "dev8000");
  }
  EXPECT_EQ(server.writeRecord(), std::vector<std::string>{});
}

TEST_F(ModuleOnServer, LoadGoesToTheUserNodeAndACancelledOneStoresNothing) {
  testing::TempDir dir;
  CalibData d;
  d.mode = 7;
  d.device = "dev8000";
  d.traces.assign(1, CalibTrace("", 2));
  d.traces[0].frequency = {1e3, 1e4};
  d.traces[0].currentRanges = {1e-3f};
  d.traces[0].voltageRanges = {1.0f};
  std::string text;
  impedance::writeCalibTraceJSON(d, text);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the module reads it. The file is called comp.cal while the parameter gets only "comp":
  // the module adds the extension.
  std::ofstream(dir.str() + "/comp.cal") << text;
  module->device = "dev8000";
  module->pathParam->set(dir.str());
  module->fileNameParam->set("comp");
  server.clearWriteRecord();
  // A user compensation goes to the user node also after an internal one.
  module->calibData.mode = 16;
  ASSERT_TRUE(module->loadUserCompensation()) << ::testing::PrintToString(texts(module->messageList));
  std::vector<std::string> uploads;
  for (const std::string& w : server.writeRecord()) {
    // An upload is recorded as path, index and byte count. Cutting at the last space drops the
    // count, so the check does not depend on the size of the encoded data.
    if (w.rfind("vector ", 0) == 0) uploads.push_back(w.substr(0, w.rfind(' ')));
  }
  EXPECT_EQ(uploads, std::vector<std::string>{"vector /dev8000/raw/impedance/calib/user/binarydata 0"});

  server.clearWriteRecord();
  module->setString("comment", "set by a client");  // raises the stop request
  EXPECT_FALSE(module->loadUserCompensation());
  EXPECT_EQ(texts(module->messageList).back(),
            "2 Failed to load user compensation 'comp.cal'. \nPlease make sure you are using an original "
            "compensation file.");
  // Searching backwards from position 0 is a test for a prefix. After the cancelled load only
  // reads may remain, so neither an upload nor a setting has reached the instrument.
  for (const std::string& w : server.writeRecord()) EXPECT_EQ(w.rfind("get ", 0), 0u) << w;
}

// --- The transfer ---

struct TransferOnServer : ModuleOnServer {
  // A complete SOL compensation of the NP lists: three range settings.
  void prepare() {
    // Members are set directly and the family is configured by hand, so the device handler does
    // not run and the device's nodes cannot influence the lists.
    module->device = "dev8000";
    module->deviceFamily = familyNp;
    module->hardwareRevision = "1.3";
    module->configureForDeviceFamily();
    module->modeParam->setInt(7);
    module->freqStopParam->setDouble(1e6);
    CalibData& d = module->calibData;
    // A fresh record drops what an earlier transfer left in the traces, which matters because
    // tests call prepare() more than once.
    d = CalibData();
    d.mode = 7;
    d.device = "dev8000";
    impedance::writeDefaultFreqLimits(d);
    // Traces and range settings are matched by position: trace i gets the ranges of setting i
    // during the transfer, so there must be one trace for each setting.
    d.traces.assign(module->userRangeSettings.size(), CalibTrace());
    for (CalibTrace& t : d.traces) {
      t = CalibTrace("", 3);
      t.frequency = {1e3, 1e4, 1e5};
      t.shortData = t.open = t.load = t.commonMode = t.short2Pt = t.load2Pt = {{1, 0}, {2, 0}, {3, 0}};
    }
  }
  // Keeps uploads and writes below the /imps/0/ branch, in the order they arrived, and drops reads
  // and other nodes. Order is part of what the tests compare.
  std::vector<std::string> deviceWrites() {
    std::vector<std::string> out;
    for (const std::string& w : server.writeRecord()) {
      if (w.rfind("get ", 0) == 0) continue;
      if (w.find("/imps/0/") != std::string::npos || w.rfind("vector", 0) == 0) out.push_back(w);
    }
    return out;
  }
};

TEST_F(TransferOnServer, SendsTheDeviceFormAndSwitchesTheInstrumentOver) {
  prepare();
  ASSERT_GE(module->userRangeSettings.size(), 2u);
  server.clearWriteRecord();
  ASSERT_TRUE(module->transferToDevice()) << ::testing::PrintToString(texts(module->messageList));
  // The second transfer finds ranges already stored in the traces. If they were appended instead
  // of replaced, the size checks below would see two per trace.
  ASSERT_TRUE(module->transferToDevice());
  // Each trace holds its range once, however often it went out.
  for (size_t i = 0; i < module->calibData.traces.size(); ++i) {
    const auto& t = module->calibData.traces[i];
    EXPECT_EQ(t.currentRanges, std::vector<float>{module->userRangeSettings[i].currentRange});
    EXPECT_EQ(t.voltageRanges, std::vector<float>{module->userRangeSettings[i].voltageRange});
  }
  // The expected bytes must be built after the transfer, because the transfer puts the ranges into
  // the traces and they are part of the binary form.
  std::vector<uint8_t> expected;
  impedance::writeCalibTraceBinary(module->calibData, expected);
  const auto stored = server.tree().get("/dev8000/raw/impedance/calib/user/binarydata");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, expected);
  const std::string n = std::to_string(expected.size());
  // The upload comes first and the enable nodes follow, so the data are on the instrument before
  // the user compensation is switched on. The vector is compared in order, and a swap would fail.
  const std::vector<std::string> once{"vector /dev8000/raw/impedance/calib/user/binarydata 0 " + n,
                                      "setint /dev8000/imps/0/enable 1",
                                      "setint /dev8000/imps/0/calib/internal/enable 1",
                                      "setint /dev8000/imps/0/calib/user/enable 1",
                                      "setint /dev8000/imps/0/auto/inputrange 1",
                                      "setint /dev8000/imps/0/auto/bw 1"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(deviceWrites(), twice);

  // What the instrument received, as an independent reader sees it.
  testing::TempDir dir;
  const std::string file = dir.str() + "/form.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored->bytes.data()),
             static_cast<std::streamsize>(stored->bytes.size()));
  boost::property_tree::ptree tree;
  // A separate Python script decodes the bytes. An error shared by the C++ writer and the
  // expectation above, which uses the same writer, would go unnoticed without it.
  std::istringstream in(
      testing::readWith({testing::kPython, OX_TEST_DATA_DIR "/modules/impedance/read_device_form.py", file}));
  boost::property_tree::read_json(in, tree);
  EXPECT_EQ(tree.get<int>("mode"), 7);
  EXPECT_EQ(tree.get<size_t>("traceCount"), module->userRangeSettings.size());
  size_t i = 0;
  for (const auto& trace : tree.get_child("traces")) {
    EXPECT_EQ(trace.second.get_child("currentRanges").size(), 1u);
    EXPECT_FLOAT_EQ(trace.second.get_child("currentRanges").front().second.get_value<float>(),
                    module->userRangeSettings[i++].currentRange);
  }
}

TEST_F(TransferOnServer, FailuresWriteNoEnableNodes) {
  prepare();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"no compensation", [&] { module->calibData.mode = 0; },
       "1 No calibration data available. Perform calibration first."},
      // No range settings and no traces: an empty device form.
      {"empty data",
       [&] {
         module->userRangeSettings.clear();
         module->calibData.traces.clear();
       },
       "2 Transfer to device failed. The calibration data are empty."},
      {"cancelled upload", [&] { module->interruptRequested_ = true; },
       "2 Transfer to device. File download interrupted."},
  };
  // Each row starts from a complete compensation, because the rows destroy parts of it. The stop
  // flag needs its own reset since prepare() does not touch it, and the record is cleared last so
  // that nothing from the set-up is counted.
  for (const Case& c : cases) {
    prepare();
    module->interruptRequested_ = false;
    c.arrange();
    module->messageList.entries.clear();
    server.clearWriteRecord();
    EXPECT_FALSE(module->transferToDevice()) << c.what;
    const auto messages = texts(module->messageList);
    // The message is searched for among all entries, since other progress messages may stand
    // beside it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
        << c.what << ": " << ::testing::PrintToString(messages);
    EXPECT_EQ(deviceWrites(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(TransferOnServer, AuxInputsAndInternalModeLeaveTheirEnableNodes) {
  prepare();
  module->currentInputIsAux = true;
  server.clearWriteRecord();
  ASSERT_TRUE(module->transferToDevice());
  auto writes = deviceWrites();
  // With an Aux current input the internal compensation is not switched on, so its enable node
  // must not be written at all, not even with 0.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "setint /dev8000/imps/0/calib/internal/enable 1"), 0);
  // Only the first trace takes ranges with an Aux current input.
  EXPECT_EQ(module->calibData.traces[1].currentRanges.size(), 0u);

  prepare();
  // prepare() leaves this flag as it was, so it has to be taken back by hand before the internal
  // transfer.
  module->currentInputIsAux = false;
  module->modeParam->setInt(16);
  // One default setting goes with the single trace kept below, so that settings and traces still
  // match by position.
  module->internalRangeSettings.assign(1, impedance::RangeSetting{});
  module->calibData.mode = 16;
  module->calibData.traces.resize(1);
  server.clearWriteRecord();
  ASSERT_TRUE(module->transferToDevice()) << ::testing::PrintToString(texts(module->messageList));
  writes = deviceWrites();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "setint /dev8000/imps/0/calib/user/enable 1"), 0);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].rfind("vector /dev8000/raw/impedance/calib/internal/binarydata", 0), 0u);

  // The internal open follows the board's reference where it has a value
  // for every point of the load trace.
  using C = std::complex<double>;
  const std::vector<C> measured{{1, 2}, {3, 4}, {5, 6}};
  for (const size_t referencePoints : {3u, 2u}) {
    // The reference replaces the open only if it has one value for each of the three trace points.
    // Two values are too few, and the second round has to leave the measured open alone.
    module->openReference.assign(referencePoints, C(0, -2000));
    CalibTrace& t = module->calibData.traces[0];
    t.load = measured;
    t.open = measured;
    t.loadRC = {1000.0, 0.0};
    ASSERT_TRUE(module->transferToDevice());
    for (size_t j = 0; j < 3; ++j) {
      // The open is the reference times the measured load divided by the 1000 ohm load. For point
      // 0 that is -2000i * (1 + 2i) / 1000 = 4 - 2i. The trace is refilled in each round because
      // the transfer writes its result into it.
      const C expected = referencePoints == 3 ? C(0, -2000) * measured[j] / 1000.0 : measured[j];
      EXPECT_EQ(t.open[j], expected) << referencePoints << " " << j;
    }
  }
}

}  // namespace
}  // namespace orvex
