/*
 * Checks five trace-calibration rules, three 4T and two 2T, against one shared expectation. A
 * table pairs each rule with the trace fields and flag bits it touches, so every test body loops
 * over the table and reaches the fields through member pointers. Each check starts from four
 * freshly built traces, copies them as the reference, runs the rule and compares the two. The
 * number of sources selects the behaviour: none does nothing, one copies, two is refused and three
 * forms a quotient.
 */
#include "modules/impedance/calibration_rules.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvex::impedance {
namespace {

using RuleFn = std::function<void(CalibData&, uint64_t, const TraceSources&)>;

// Four traces of three points whose values tell trace and point apart.
CalibData fourTraces() {
  CalibData data;
  data.resizeTraces(4);
  for (size_t t = 0; t < 4; ++t) {
    CalibTrace& trace = data.traces[t];
    // Starts at 1, not 0, so no array value is zero and each trace can serve as a divisor. Trace 2
    // (k = 3) holds {3, 1}, {6, -1}, {9, 0.5}.
    const double k = static_cast<double>(t + 1);
    trace.frequency = {10.0 * k, 20.0 * k, 30.0 * k};
    for (auto* array :
         {&trace.shortData, &trace.open, &trace.load, &trace.commonMode, &trace.short2Pt, &trace.load2Pt}) {
      *array = {{k, 1.0}, {2.0 * k, -1.0}, {3.0 * k, 0.5}};
    }
    trace.shortRL = trace.openRC = trace.loadRC = trace.short2TRL = trace.load2TRC = {k, -k};
  }
  return data;
}

// The member pointers name the fields a rule writes. `combinedBit` is the flag expected after a
// quotient of three sources, `takenBit` the one after a single source; both 2T rules share 0x4000
// for the latter.
struct RuleCase {
  const char* name;
  RuleFn rule;
  DoublePair CalibTrace::*pair;
  std::vector<Complex> CalibTrace::*combined;
  bool takesFrequency;
  uint32_t combinedBit;
  uint32_t takenBit;
};

const RuleCase kRules[] = {
    {"short4T", calculateShort4T, &CalibTrace::shortRL, &CalibTrace::shortData, true, 0x1, 0x10},
    {"open4T", calculateOpen4T, &CalibTrace::openRC, &CalibTrace::open, true, 0x2, 0x20},
    {"load4T", calculateLoad4T, &CalibTrace::loadRC, &CalibTrace::load, true, 0x4, 0x40},
    {"short2T", calculateShort2T, &CalibTrace::short2TRL, &CalibTrace::short2Pt, false, 0x100, 0x4000},
    {"load2T", calculateLoad2T, &CalibTrace::load2TRC, &CalibTrace::load2Pt, false, 0x400, 0x4000},
};

TEST(CalibrationRules, ThreeSourcesGiveFirstTimesQuotient) {
  for (const RuleCase& r : kRules) {
    SCOPED_TRACE(r.name);
    CalibData data = fourTraces();
    const CalibData before = data;
    // At point 0 this gives (2+i)(3+i)/(4+i) = (25+15i)/17. The pair is not combined but comes
    // from the first source alone.
    r.rule(data, 0, {1, 2, 3});
    const CalibTrace& t = data.traces[0];
    EXPECT_EQ(t.flags, r.combinedBit);
    EXPECT_EQ(t.*r.pair, before.traces[1].*r.pair);
    EXPECT_EQ(t.frequency, r.takesFrequency ? before.traces[1].frequency : before.traces[0].frequency);
    for (size_t i = 0; i < 3; ++i) {
      const Complex expected = (before.traces[1].*r.combined)[i] * (before.traces[2].*r.combined)[i] /
                               (before.traces[3].*r.combined)[i];
      // Multiplying before or after the division rounds differently, hence a tolerance here, while
      // copied values are compared exactly.
      EXPECT_NEAR(std::abs((t.*r.combined)[i] - expected), 0.0, 1e-14) << i;
    }
    // In place: the target times b/c.
    CalibData inPlace = fourTraces();
    // Trace 2 is target, first source and numerator at once, so each point must be computed from
    // its old value: point 0 becomes (3+i)²/(4+i).
    r.rule(inPlace, 2, {2, 2, 3});
    for (size_t i = 0; i < 3; ++i) {
      const Complex v = (before.traces[2].*r.combined)[i];
      const Complex expected = v * (v / (before.traces[3].*r.combined)[i]);
      EXPECT_NEAR(std::abs((inPlace.traces[2].*r.combined)[i] - expected), 0.0, 1e-14) << i;
    }
    EXPECT_EQ(inPlace.traces[2].frequency, before.traces[2].frequency);
  }
}

TEST(CalibrationRules, OneSourceCopiesAndSelfIsOnlyMarked) {
  for (const RuleCase& r : kRules) {
    SCOPED_TRACE(r.name);
    CalibData data = fourTraces();
    const CalibData before = data;
    r.rule(data, 0, {3});
    EXPECT_EQ(data.traces[0].flags, r.takenBit);
    EXPECT_EQ(data.traces[0].*r.combined, before.traces[3].*r.combined);
    EXPECT_EQ(data.traces[0].*r.pair, before.traces[3].*r.pair);

    r.rule(data, 1, {1});
    EXPECT_EQ(data.traces[1].flags, r.takenBit);
    EXPECT_EQ(data.traces[1].*r.combined, before.traces[1].*r.combined);

    // An empty source list is accepted without an exception and leaves the flags at zero.
    r.rule(data, 2, {});
    EXPECT_EQ(data.traces[2].flags, 0u);
  }
  // The short rule also takes the common-mode data over; the others leave them.
  CalibData data = fourTraces();
  calculateShort4T(data, 0, {2});
  EXPECT_EQ(data.traces[0].commonMode, data.traces[2].commonMode);
  calculateLoad4T(data, 1, {2});
  EXPECT_NE(data.traces[1].commonMode, data.traces[2].commonMode);
  EXPECT_NE(data.traces[1].shortData, data.traces[2].shortData);
}

// `data` is taken by reference so that the caller can inspect what a rule left behind after
// throwing.
std::string ruleFailure(const RuleFn& rule, CalibData& data, uint64_t target, const TraceSources& sources) {
  try {
    rule(data, target, sources);
  } catch (const OXException& e) {
    return e.what();
  }
  return "nothing thrown";
}

// A refusal for the source count comes after the copy, so the target's data has changed although
// no flag is set.
TEST(CalibrationRules, TwoSourcesAreRefusedAfterTakingTheFirstOver) {
  for (const RuleCase& r : kRules) {
    SCOPED_TRACE(r.name);
    CalibData data = fourTraces();
    const CalibData before = data;
    EXPECT_EQ(ruleFailure(r.rule, data, 0, {1, 2}), "Illegal calculation rule for impedance trace.");
    EXPECT_EQ(data.traces[0].*r.pair, before.traces[1].*r.pair);
    EXPECT_EQ(data.traces[0].*r.combined, before.traces[1].*r.combined);
    EXPECT_EQ(data.traces[0].flags, 0u);
  }
}

TEST(CalibrationRules, OutOfRangeIndicesAndShortSourcesChangeNothing) {
  struct Case {
    const char* name;
    uint64_t target;
    TraceSources sources;
    size_t shortenTrace;  // 4: none
  };
  // Valid indices are 0 to 3, so 4 is the first one refused. The huge index would wrap to 0 if a
  // bounds check added one to it.
  const Case cases[] = {
      {"target beyond the list", 4, {1}, 4},
      {"first source beyond the list", 0, {7}, 4},
      {"quotient source beyond the list", 0, {1, 2, 4}, 4},
      {"huge index", 0, {1, 0xFFFFFFFFFFFFFFFFu, 3}, 4},
      {"numerator shorter than the data taken over", 0, {1, 2, 3}, 2},
      {"denominator shorter than the target", 0, {0, 2, 3}, 3},
  };
  for (const RuleCase& r : kRules) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ": " + c.name);
      CalibData data = fourTraces();
      if (c.shortenTrace < 4) (data.traces[c.shortenTrace].*r.combined).pop_back();
      // Copied after the shortening, so the comparison below expects the shortened array to stay
      // as it is.
      const CalibData before = data;
      EXPECT_EQ(ruleFailure(r.rule, data, c.target, c.sources),
                "Illegal calculation rule for impedance trace.");
      // Covers the sources as well as the target: these refusals must come before the first write.
      for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(data.traces[t].flags, 0u);
        EXPECT_EQ(data.traces[t].*r.combined, before.traces[t].*r.combined);
        EXPECT_EQ(data.traces[t].*r.pair, before.traces[t].*r.pair);
      }
    }
  }
}

}  // namespace
}  // namespace orvex::impedance
