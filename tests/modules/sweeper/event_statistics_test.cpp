// The per-node statistics of the sweeper against numpy over golden events of
// every averaged kind, and the rules by which update takes values and
// reports a point complete.

#include "modules/sweeper/event_statistics.hpp"

#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using detail::makeEventStatistics;

// Poll events are assembled byte by byte and fed to the statistics object made for their value
// type, which is then asked for its count, read position, time stamp and averages. Event, putDemod
// and putRow write the records, and readGolden supplies rows with their expected results. One
// object lives through several update calls, so its read position and last time stamp carry over,
// and the later tests check what each call leaves behind.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A poll record on the heap (it is 4 MiB), filled value by value.
struct Event {
  std::unique_ptr<OXEvent> event = std::make_unique<OXEvent>();
  // Byte position of the next put in the event's data. It is not checked against the end of the
  // area, so callers keep their records within it.
  std::size_t offset = 0;

  explicit Event(uint32_t valueType) {
    event->valueType = valueType;
    event->count = 0;
    std::strcpy(reinterpret_cast<char*>(event->path), "/DEV8/DEMODS/0/SAMPLE");
    // Points into the event's own data area. The event is on the heap, so the pointer stays valid
    // when the Event holding it is moved.
    event->value = event->data;
  }
  template <class V>
  Event& put(V v) {
    // Copies as many bytes as the argument's type has, without padding, so the type must match the
    // record's field exactly: put(1.0) writes 8 bytes, while put(1) would write 4.
    std::memcpy(event->data + offset, &v, sizeof v);
    offset += sizeof v;
    return *this;
  }
  Event& next() {
    // Values written by put belong to no record until this raises the count; one call closes one
    // record.
    ++event->count;
    return *this;
  }
  const OXEvent& operator*() const { return *event; }
};

// One demodulator sample of x, y at a time stamp.
void putDemod(Event& e, uint64_t ts, double x, double y) {
  // A stamp, four doubles, two 32-bit words and two doubles: 8 + 32 + 8 + 16 = 64 bytes. The zeros
  // are spelled uint32_t to fix their width.
  e.put(ts).put(x).put(y).put(1e3).put(0.0).put(uint32_t{0}).put(uint32_t{0}).put(0.5).put(-0.5).next();
}

// from is the settling end handed to update, rows holds the fields as text until putRow knows
// their types, and each quantity lists mean, stddev and pwr in that order.
struct GoldenCase {
  std::string name;
  uint32_t valueType = 0;
  bool unwrap = false;
  uint64_t from = 0;
  std::vector<std::vector<std::string>> rows;
  uint64_t count = 0;
  std::vector<std::pair<std::string, std::array<double, 3>>> quantities;
  uint64_t flags = 0;
};

// A case line gives the name, type, unwrap flag, settling end and number of rows, and that many
// rows follow it. The count, q and flags lines after them belong to the latest case, so a case
// line has to come first.
std::vector<GoldenCase> readGolden() {
  std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/modules/sweeper/event_statistics.txt");
  std::vector<GoldenCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "case") {
      GoldenCase c;
      std::size_t n = 0;
      words >> c.name >> c.valueType >> c.unwrap >> c.from >> n;
      // Takes the rows from the same stream, so the outer loop goes on behind them. i < n is
      // tested first, or one line too many would be consumed.
      for (std::size_t i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        c.rows.push_back(row);
      }
      cases.push_back(c);
    } else if (word == "count") {
      words >> cases.back().count;
    } else if (word == "q") {
      // The figures are read as words and converted by std::stod, which also accepts nan, a value
      // expectNear has its own branch for.
      std::string name, mean, stddev, pwr;
      words >> name >> mean >> stddev >> pwr;
      cases.back().quantities.push_back({name, {std::stod(mean), std::stod(stddev), std::stod(pwr)}});
    } else if (word == "flags") {
      words >> cases.back().flags;
    }
  }
  return cases;
}

// The record bytes of one golden row, by the kind's layout.
void putRow(Event& e, uint32_t valueType, const std::vector<std::string>& f) {
  // at() makes a row with too few fields throw instead of reading past its end.
  const auto d = [&](std::size_t i) { return std::stod(f.at(i)); };
  // Parsed as an integer and not by way of a double, which would round values beyond 2^53.
  const auto i64 = [&](std::size_t i) { return static_cast<int64_t>(std::stoll(f.at(i))); };
  const auto u32 = [&](std::size_t i) { return static_cast<uint32_t>(std::stoul(f.at(i))); };
  const auto ts = [&] { return static_cast<uint64_t>(std::stoull(f.at(0))); };
  switch (valueType) {
    case OX_VALUE_TYPE_DOUBLE_UNTIMED:
      e.put(d(0));
      break;
    case OX_VALUE_TYPE_INTEGER_UNTIMED:
      e.put(i64(0));
      break;
    case OX_VALUE_TYPE_DOUBLE:
      e.put(ts()).put(d(1));
      break;
    case OX_VALUE_TYPE_INTEGER:
      e.put(ts()).put(i64(1));
      break;
    case OX_VALUE_TYPE_COUNTER_SAMPLE:
      // Both numbers are cast to 32 bits, making a record of 8 + 4 + 4 = 16 bytes; a 64-bit put
      // would shift every later record.
      e.put(ts()).put(static_cast<int32_t>(i64(1))).put(u32(2));
      break;
    case OX_VALUE_TYPE_AUXIN_SAMPLE:
      e.put(ts()).put(d(1)).put(d(2));
      break;
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
      e.put(ts()).put(d(1)).put(d(2)).put(d(3)).put(d(4)).put(u32(5)).put(u32(6)).put(d(7)).put(d(8));
      break;
    case OX_VALUE_TYPE_IMPEDANCE_SAMPLE:
      // Starts like a demodulator sample but ends in four doubles: 8 + 32 + 8 + 32 = 80 bytes, the
      // record size used in the test of the value area.
      e.put(ts()).put(d(1)).put(d(2)).put(d(3)).put(d(4)).put(u32(5)).put(u32(6));
      for (std::size_t i = 7; i <= 10; ++i) e.put(d(i));
      break;
    default:
      // FAIL returns from the function, so next() is not reached and no record is counted for an
      // unknown type.
      FAIL() << valueType;
  }
  e.next();
}

void expectNear(double expected, double actual, const std::string& what) {
  // NaN has to be tested apart, since a comparison with it is never true and EXPECT_NEAR would
  // fail even where NaN is expected.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
  } else {
    // The tolerance is relative for values above 1 and an absolute 1e-12 below, so expected values
    // near zero do not demand an exact match.
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
  }
}

TEST(EventStatistics, MatchNumpyForEveryAveragedKind) {
  const auto cases = readGolden();
  // Also catches a missing or shortened data file, which readGolden would return as fewer cases
  // without complaint.
  ASSERT_EQ(cases.size(), 11u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto statistics = makeEventStatistics(c.valueType, 6, 0, 0, c.unwrap);
    Event e(c.valueType);
    for (const auto& row : c.rows) putRow(e, c.valueType, row);
    // Untimed values count once the sweeper's clock is past the settling.
    const bool untimed =
        c.valueType == OX_VALUE_TYPE_DOUBLE_UNTIMED || c.valueType == OX_VALUE_TYPE_INTEGER_UNTIMED;
    if (untimed) statistics->setLastTimestamp(c.from + 1);
    // The count limit is far above the rows of a case, so the call takes what it can and does not
    // complete the point.
    EXPECT_FALSE(statistics->update(*e, c.from, 1000000));
    EXPECT_EQ(statistics->count(), c.count);
    // Written into a sweeper wave by name, as the result tree does.
    CoreSweeperWave wave(statistics->statistics(), 1, 0, 0, 0, false);
    wave.setPoint(1, statistics->statistics(), SweepPointSettings{1, kNaN, kNaN, kNaN, 0, 0, kNaN}, 0, 0.0);
    EXPECT_EQ(wave.uint64Signals.at("count")[0], c.count);
    for (const auto& [name, expected] : c.quantities) {
      // A single quantity is written as "value", "stddev", "pwr".
      const std::string prefix = name == "value" ? "" : name;
      // A quantity x is looked up as x, xstddev and xpwr; for value the prefix is empty and only
      // the mean keeps the name.
      expectNear(expected[0], wave.doubleSignals.at(name)[0], name);
      expectNear(expected[1], wave.doubleSignals.at(prefix + "stddev")[0], name + " stddev");
      expectNear(expected[2], wave.doubleSignals.at(prefix + "pwr")[0], name + " pwr");
    }
    if (c.valueType == OX_VALUE_TYPE_IMPEDANCE_SAMPLE) {
      EXPECT_EQ(wave.uint64Signals.at("flags")[0], c.flags);
    }
  }
}

// The update rules, one row per case: samples at the given time stamps
// (x = 1 each, NaN where the row says), a settling end, a count that
// completes the point, and what the call must leave behind.
TEST(EventStatistics, UpdateTakesLaterSamplesUpToTheCountTestedBeforeEachValue) {
  struct Case {
    const char* what;
    std::vector<uint64_t> timestamps;
    // May be shorter than timestamps: samples beyond its end are not NaN, so {} means none is.
    std::vector<bool> nanX;
    uint64_t readPosition;
    uint64_t from;
    uint64_t maxCount;
    bool complete;
    uint64_t count;
    uint64_t readPositionAfter;
    uint64_t lastTimestampAfter;
  };
  // The count is tested before a value is taken. With a limit of 3 and five samples, 11, 12 and 13
  // are taken, then 14 finds the count at 3 and ends the call with readPosition 3. With three
  // samples no value is left to make that test, so the call returns false. A call that does not
  // complete leaves readPosition where it was, as the rows starting at 2 show.
  const Case cases[] = {
      {"a stamp equal to the settling end is not taken", {10, 11, 12}, {}, 0, 10, 100, false, 2, 0, 12},
      {"maxCount 0 completes at once and takes nothing", {20, 21}, {}, 0, 10, 0, true, 0, 0, 0},
      {"3 of 5 fresh samples complete the point", {11, 12, 13, 14, 15}, {}, 0, 10, 3, true, 3, 3, 13},
      {"exactly 3 fresh samples are taken but not yet complete", {11, 12, 13}, {}, 0, 10, 3, false, 3, 0, 13},
      {"reading resumes at readPosition", {11, 12, 13, 14}, {}, 2, 10, 100, false, 2, 2, 14},
      {"no unread value: false whatever the count", {11, 12}, {}, 2, 10, 0, false, 0, 2, 0},
      {"a NaN sample is not counted but moves the time stamp",
       {11, 12},
       {false, true},
       0,
       10,
       100,
       false,
       1,
       0,
       12},
      {"nothing later than the settling: the stamp at readPosition",
       {5, 6, 7},
       {},
       1,
       10,
       100,
       false,
       0,
       1,
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto statistics = makeEventStatistics(OX_VALUE_TYPE_DEMOD_SAMPLE, 6, 0, 0, false);
    statistics->setReadPosition(c.readPosition);
    Event e(OX_VALUE_TYPE_DEMOD_SAMPLE);
    for (std::size_t i = 0; i < c.timestamps.size(); ++i) {
      // The size is tested before nanX is indexed, which keeps the short and empty lists within
      // bounds.
      putDemod(e, c.timestamps[i], i < c.nanX.size() && c.nanX[i] ? kNaN : 1.0, 2.0);
    }
    EXPECT_EQ(statistics->update(*e, c.from, c.maxCount), c.complete);
    EXPECT_EQ(statistics->count(), c.count);
    EXPECT_EQ(statistics->readPosition(), c.readPositionAfter);
    EXPECT_EQ(statistics->lastTimestamp(), c.lastTimestampAfter);
  }
}

TEST(EventStatistics, APointCompletedByTheLastValueIsReportedByTheNextCall) {
  auto statistics = makeEventStatistics(OX_VALUE_TYPE_DOUBLE, 6, 0, 0, false);
  Event first(OX_VALUE_TYPE_DOUBLE);
  for (uint64_t t : {11, 12, 13}) first.put(t).put(double(t)).next();
  EXPECT_FALSE(statistics->update(*first, 10, 3));
  Event second(OX_VALUE_TYPE_DOUBLE);
  second.put(uint64_t{14}).put(14.0).next();
  // The count is already 3 when stamp 14 is looked at, so the point completes without taking it.
  EXPECT_TRUE(statistics->update(*second, 10, 3));
  EXPECT_EQ(statistics->readPosition(), 0u) << "the new value stays for the next point";
  EXPECT_EQ(statistics->count(), 3u);
  // Clears the accumulated values only. Losing stamp 13 as well would make the object forget how
  // far the device's clock had come.
  statistics->reset();
  EXPECT_EQ(statistics->count(), 0u);
  EXPECT_EQ(statistics->lastTimestamp(), 13u) << "reset keeps the bookkeeping";
}

// Unlike a demodulator sample, a NaN double is no news of the device's clock.
TEST(EventStatistics, ANaNDoubleLeavesTheTimeStampWhereItWas) {
  auto statistics = makeEventStatistics(OX_VALUE_TYPE_DOUBLE, 6, 0, 0, false);
  Event e(OX_VALUE_TYPE_DOUBLE);
  // The two NaN values come last, so a time stamp moved by them would read 12 or 13 instead of 11.
  e.put(uint64_t{11}).put(1.5).next().put(uint64_t{12}).put(kNaN).next().put(uint64_t{13}).put(kNaN).next();
  EXPECT_FALSE(statistics->update(*e, 10, 100));
  EXPECT_EQ(statistics->count(), 1u);
  EXPECT_EQ(statistics->lastTimestamp(), 11u);
  // A single NaN let into the running mean would turn it into NaN.
  EXPECT_DOUBLE_EQ(std::get<RunningStatistics>(statistics->statistics()).mean(), 1.5);
}

TEST(EventStatistics, UntimedValuesCountOnlyOnceTheClockIsPastTheSettling) {
  auto statistics = makeEventStatistics(OX_VALUE_TYPE_DOUBLE_UNTIMED, 6, 0, 0, false);
  Event e(OX_VALUE_TYPE_DOUBLE_UNTIMED);
  e.put(1.0).next().put(2.0).next();
  // A clock equal to the settling end is not past it, so nothing counts. The read position stays
  // at 0, which lets the same event be offered again with the clock at 11.
  statistics->setLastTimestamp(10);
  EXPECT_FALSE(statistics->update(*e, 10, 100));
  EXPECT_EQ(statistics->count(), 0u);
  statistics->setLastTimestamp(11);
  EXPECT_FALSE(statistics->update(*e, 10, 100));
  EXPECT_EQ(statistics->count(), 2u);
  EXPECT_EQ(statistics->lastTimestamp(), 11u);
}

TEST(EventStatistics, UnwrappingAveragesAcrossTheBoundary) {
  for (const bool unwrap : {false, true}) {
    auto statistics = makeEventStatistics(OX_VALUE_TYPE_DEMOD_SAMPLE, 6, 0, 0, unwrap);
    Event e(OX_VALUE_TYPE_DEMOD_SAMPLE);
    putDemod(e, 11, std::cos(3.0), std::sin(3.0));
    putDemod(e, 12, std::cos(-3.0), std::sin(-3.0));
    statistics->update(*e, 10, 100);
    const double mean = std::get<DemodSampleStatistics>(statistics->statistics()).theta.mean();
    // The phases are 3 and -3. Averaged as they are they give 0; unwrapped, -3 becomes 2 pi - 3,
    // about 3.283, and the mean is pi.
    EXPECT_NEAR(mean, unwrap ? 3.0 + (2 * M_PI - 6.0) / 2 : 0.0, 1e-12) << unwrap;
  }
}

TEST(EventStatistics, KindsThatAreNotAveragedNeverCompleteAndUnknownKindsAreRefused) {
  for (const uint32_t type : {4u, 35u, 36u, 8u, 6u, 7u, 38u, 16u, 48u, 50u, 67u}) {
    auto statistics = makeEventStatistics(type, 6, 3, 2, true);
    Event e(type);
    e.put(uint64_t{99}).put(uint64_t{1}).next();
    // A limit of 0 completes an averaged kind at once, so false here shows that these kinds never
    // report a point.
    EXPECT_FALSE(statistics->update(*e, 0, 0)) << type;
    EXPECT_EQ(statistics->count(), 0u);
    EXPECT_EQ(statistics->nodeIndex(), 0u) << "indices apply to demodulator and impedance samples only";
    EXPECT_FALSE(statistics->unwrapPhase());
  }
  EXPECT_TRUE(makeEventStatistics(32, 6, 0, 0, false)->modeFlag());
  EXPECT_FALSE(makeEventStatistics(1, 6, 0, 0, false)->modeFlag());
  EXPECT_EQ(makeEventStatistics(68, 6, 3, 2, true)->signalIndex(), 2u);
  // Refused when the object is made, so an unsupported type does not get as far as update.
  for (const uint32_t type : {34u, 47u, 64u, 65u, 66u, 69u, 72u, 0u}) {
    EXPECT_THAT(thrownBy<OXAPIException>([&] { makeEventStatistics(type, 6, 0, 0, false); }),
                Threw<OXAPIException>("Unknown event type."))
        << type;
  }
}

TEST(EventStatistics, ACountBeyondTheValueAreaIsRefusedBeforeAnyRead) {
  auto statistics = makeEventStatistics(OX_VALUE_TYPE_IMPEDANCE_SAMPLE, 6, 0, 0, false);
  Event e(OX_VALUE_TYPE_IMPEDANCE_SAMPLE);
  // Only the count is raised, no record is written. At 80 bytes a record, this is one more than
  // the area can hold in full.
  e.event->count = OX_EVENT_DATA_SIZE / 80 + 1;
  EXPECT_THROW(statistics->update(*e, 0, 1000000000), OXAPIException);
  EXPECT_EQ(statistics->count(), 0u);
  e.event->count = OX_EVENT_DATA_SIZE / 80;  // exactly full is fine
  EXPECT_FALSE(statistics->update(*e, 0, 1000000000));
}

TEST(EventStatistics, AnAccumulatorOfAnotherKindIsABadVariantAccess) {
  auto statistics = makeEventStatistics(OX_VALUE_TYPE_DEMOD_SAMPLE, 6, 0, 0, false);
  // statistics() gives access to the stored variant itself, so this swaps the accumulator while
  // the object still handles demodulator samples. The mismatch shows up at the next update, not
  // here.
  statistics->statistics() = RunningStatistics();
  Event e(OX_VALUE_TYPE_DEMOD_SAMPLE);
  putDemod(e, 11, 1, 1);
  EXPECT_THROW(statistics->update(*e, 0, 10), std::bad_variant_access);
}

}  // namespace
}  // namespace orvex::testing
