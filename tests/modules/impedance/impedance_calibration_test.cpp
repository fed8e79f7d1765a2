/*
 * Checks the impedance module's text lookups, message list and calibration data types by calling
 * them directly, with no server or device. The lookup tests go through known values first and then
 * feed neighbouring values that must throw, using one helper to turn the exception into comparable
 * text. The calibration tests build traces by hand, where NaN marks a point without a measurement,
 * and follow them through the completeness check, resizing and interpolator fitting. The tests
 * share no state; the one that reads the log starts logging in its own temporary directory before
 * it captures.
 */
#include "modules/impedance/impedance_calibration.hpp"

#include "modules/impedance/impedance_vocabulary.hpp"
#include "modules/impedance/message_list.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvex::impedance {
namespace {

// Returns the exception's text so that callers can compare it with one EXPECT_EQ. If the work
// returns normally, the fixed text at the end makes that comparison fail. An exception of another
// type is not caught here and fails the test through gtest.
template <class Work>
std::string thrownText(Work&& work) {
  try {
    work();
  } catch (const OXException& e) {
    EXPECT_EQ(e.getErrorCode(), 0x8000u);
    return e.what();
  }
  return "nothing thrown";
}

TEST(ImpedanceVocabulary, ModeTexts) {
  // Modes 1, 2 and 4 combine as bits: 5 is 1 + 4 and reads "SL", 7 reads "SOL". Modes 8 and 16
  // stand alone, which is why 9 (8 + 1) and 17 (16 + 1) are among the rejected values below.
  const std::pair<uint32_t, const char*> known[] = {{0, "NONE"}, {1, "S"},        {2, "O"},  {3, "SO"},
                                                    {4, "L"},    {5, "SL"},       {6, "OL"}, {7, "SOL"},
                                                    {8, "LLL"},  {16, "INTERNAL"}};
  for (const auto& [mode, text] : known) EXPECT_EQ(impedanceCalibrationModeToString(mode), text);
  for (uint32_t mode : {9u, 15u, 17u, 32u, 0xFFFFFFFFu}) {
    EXPECT_EQ(thrownText([&] { impedanceCalibrationModeToString(mode); }), "Unknown compensation mode.")
        << mode;
  }
}

TEST(ImpedanceVocabulary, StepTextsDependOnThreeLoadMode) {
  struct Case {
    uint32_t mode;
    uint64_t step;
    const char* text;
  };
  // The same step reads differently by mode: step 0 is "SHORT" in mode 7 but "LOAD0" in mode 8. In
  // mode 8, steps 1 and 3 both give "LOAD1", so the text alone does not identify the step.
  const Case cases[] = {{7, 0, "SHORT"}, {8, 0, "LOAD0"},      {5, 1, "OPEN"},      {8, 1, "LOAD1"},
                        {0, 2, "LOAD"},  {8, 2, "LOAD2"},      {8, 3, "LOAD1"},     {4, 3, "LOAD1"},
                        {4, 4, "LOAD2"}, {8, 8, "COMMONMODE"}, {16, 9, "SHORT2PT"}, {8, 10, "LOAD2PT"}};
  for (const Case& c : cases)
    EXPECT_EQ(impedanceStep2String(c.mode, c.step), c.text) << c.mode << "/" << c.step;
  for (uint64_t step : {5u, 6u, 7u, 11u}) {
    EXPECT_EQ(thrownText([&] { impedanceStep2String(7, step); }),
              "Unhandled zIndex when making POINTS XY identifier.");
  }
}

TEST(ImpedanceVocabulary, InputTexts) {
  EXPECT_EQ(impedanceCurrentInputNumberToString(0), "CURRENTINPUT1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(0), "VOLTAGEINPUT1");
  EXPECT_EQ(impedanceCurrentInputNumberToString(8), "AUXIN1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(9), "AUXIN2");
  // Valid inputs are not contiguous: 0, 8 and 9 are accepted, while numbers in the gap and 10,
  // just past the end, throw.
  for (uint64_t n : {1u, 2u, 7u, 10u}) {
    EXPECT_EQ(thrownText([&] { impedanceCurrentInputNumberToString(n); }),
              "Invalid number for impedance input.");
    EXPECT_EQ(thrownText([&] { impedanceVoltageInputNumberToString(n); }),
              "Invalid number for impedance input.");
  }
}

TEST(ImpedanceMessages, AppendKeepsOrderAndTakesTheText) {
  MessageList list;
  EXPECT_EQ(list.progress, -1.0);
  std::string text(100, 'x');
  list.appendMessage(1, std::move(text));
  list.appendMessage(2, "second");
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].kind, 1u);
  EXPECT_EQ(list.entries[0].text, std::string(100, 'x'));
  EXPECT_EQ(list.entries[1].text, "second");
}

// NaN compares unequal even to itself, so missing points need this test instead of EXPECT_EQ. Both
// parts must be NaN.
bool isMissing(const Complex& v) { return std::isnan(v.real()) && std::isnan(v.imag()); }

TEST(CalibTrace, MadeForPointsHoldsNaNEverywhere) {
  CalibTrace trace("t", 3);
  EXPECT_EQ(trace.name, "t");
  ASSERT_EQ(trace.frequency.size(), 3u);
  EXPECT_TRUE(std::isnan(trace.frequency[2]));
  for (const auto* data :
       {&trace.shortData, &trace.open, &trace.load, &trace.commonMode, &trace.short2Pt, &trace.load2Pt}) {
    ASSERT_EQ(data->size(), 3u);
    EXPECT_TRUE(isMissing((*data)[1]));
  }
  EXPECT_EQ(trace.extVoltageGain, 1.0f);
  EXPECT_EQ(trace.flags, 0u);

  CalibTrace empty("e", 0);
  EXPECT_TRUE(empty.frequency.empty());
  EXPECT_TRUE(empty.shortData.empty());
}

TEST(CalibTrace, CompletenessPadsShortArraysAndNeedsRanges) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::startLoggingForCapture(dir.str()));
  testing::LogCapture log;

  // A trace without points is incomplete too, but is refused without the log message.
  CalibTrace none("n", 0);
  EXPECT_FALSE(isCalibTraceComplete(none));
  EXPECT_FALSE(log.contains("Calib trace is invalid as some data is missing."));

  CalibTrace trace;
  trace.frequency = {1, 2, 3, 4, 5};
  trace.shortData.assign(5, Complex{1, 2});
  trace.load.assign(5, Complex{3, 4});
  // Three values against five frequencies: the check replaces the whole array with five NaN
  // points, so even the three given values are lost. Arrays of the right length stay untouched.
  trace.open.assign(3, Complex{5, 6});
  EXPECT_FALSE(isCalibTraceComplete(trace));
  EXPECT_TRUE(log.contains("Calib trace is invalid as some data is missing."));
  EXPECT_EQ(trace.shortData, std::vector<Complex>(5, Complex{1, 2}));
  EXPECT_EQ(trace.load, std::vector<Complex>(5, Complex{3, 4}));
  for (const auto* data : {&trace.open, &trace.commonMode, &trace.short2Pt, &trace.load2Pt}) {
    ASSERT_EQ(data->size(), 5u);
    for (const Complex& v : *data) EXPECT_TRUE(isMissing(v));
  }

  // Both range lists must be filled; one alone is not enough.
  trace.voltageRanges = {1.0f};
  EXPECT_FALSE(isCalibTraceComplete(trace));
  trace.currentRanges = {0.01f};
  log.clear();
  // The trace now passes although four of its arrays hold only NaN, so completeness depends on
  // array lengths and ranges, not on measured values. The log was cleared first because the
  // earlier failures had left the message in it.
  EXPECT_TRUE(isCalibTraceComplete(trace));
  EXPECT_FALSE(log.contains("Calib trace is invalid as some data is missing."));
}

TEST(CalibData, DefaultsResizeAndDefaultLimits) {
  CalibData data;
  EXPECT_EQ(data.version, 1u);
  EXPECT_EQ(data.start, 1000.0);
  EXPECT_EQ(data.stop, 10000.0);
  EXPECT_EQ(data.points, 2);
  data.resizeTraces(3);
  data.traces[0].name = "first";
  data.traces[2].name = "last";
  // Shrinking drops traces from the end: "first" survives, "last" goes, and the unnamed middle
  // trace becomes the final one.
  data.resizeTraces(2);
  ASSERT_EQ(data.traces.size(), 2u);
  EXPECT_EQ(data.traces[0].name, "first");
  EXPECT_EQ(data.traces[1].name, "");

  writeDefaultFreqLimits(data);
  // Both tables have eight entries, with unused ones as {0, 0}; four-terminal limits fill three,
  // two-terminal limits four.
  const std::vector<DoublePair> limits4T{{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}, {0, 0},
                                         {0, 0},      {0, 0},       {0, 0},       {0, 0}};
  const std::vector<DoublePair> limits2T{{0.01, 1e7}, {0.001, 1e6}, {1e-4, 50000}, {1e-5, 1000},
                                         {0, 0},      {0, 0},       {0, 0},        {0, 0}};
  EXPECT_EQ(data.freqLimit4T, limits4T);
  EXPECT_EQ(data.freqLimit2T, limits2T);
}

TEST(CalibData, CopiesCarryFittedInterpolators) {
  CalibData data;
  data.resizeTraces(1);
  CalibTrace& t = data.traces[0];
  t.frequency = {1, 2, 4};
  t.shortData = {{1, 0}, {2, 1}, {3, 5}};
  t.open = t.load = t.short2Pt = t.load2Pt = t.shortData;
  buildInterpolators(t);
  // Copied after the fit and not fitted again, so the coefficients must travel with the copy.
  // Three frequencies leave two intervals, hence two sets of cubic coefficients.
  const CalibData copy = data;
  EXPECT_EQ(copy.traces[0].shortInterpolator.slopes, t.shortInterpolator.slopes);
  EXPECT_EQ(copy.traces[0].load2PtInterpolator.cubicCoefficients.size(), 2u);
}

}  // namespace
}  // namespace orvex::impedance
