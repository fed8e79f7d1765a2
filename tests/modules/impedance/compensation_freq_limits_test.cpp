/*
 * Checks the exact sequence of writes SetOpenFreqLimits makes to the simulated device when it is
 * constructed and when it is destroyed. The fixture fills eight entries of the 4T and 2T tables
 * with range and freq values under system/, which the guard saves, and creates the raw/ nodes it
 * writes to. openStepWrites holds the writes expected from the constructor and restoreWrites those
 * from the destructor. Tests clear the server's write record between the two phases so that they
 * can be compared separately. Replacing the server's tree makes reads or writes fail.
 */
#include "modules/impedance/compensation_freq_limits.hpp"

#include "compensation_loopback.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex::impedance {
namespace {

using test::Write;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The device's own tables: a distinct value in every node.
double deviceRange(const char* table, int entry) { return (table[0] == '4' ? 1e-3 : 2e-3) * (entry + 1); }
// Entry 5 of "2T" gives 1500 * 6 = 9000 here and 2e-3 * 6 = 0.012 in deviceRange.
double deviceFreq(const char* table, int entry) { return (table[0] == '4' ? 1000.0 : 1500.0) * (entry + 1); }

// The constructor adds the full set of nodes before a test body runs, so a test that replaces
// server.tree() has to call addNodes again if it still needs them.
struct CompensationFreqLimitsTest : ::testing::Test, test::CompensationLoopback {
  CompensationFreqLimitsTest() { addNodes(); }

  // `missing`: a write node left out, whose write the server refuses.
  void addNodes(bool readable = true, const std::string& missing = "") {
    for (const char* table : {"4T", "2T"}) {
      for (int i = 0; i < 8; ++i) {
        const std::string entry = "impedance/freqlimit" + std::string(table) + "/" + std::to_string(i);
        // With readable false no system/ values are added, so the guard can write its limits but
        // has no tables to save.
        if (readable) {
          setDouble("system/" + entry + "/range", deviceRange(table, i));
          setDouble("system/" + entry + "/freq", deviceFreq(table, i));
        }
        for (const char* what : {"range", "freq"}) {
          const std::string raw =
              "raw/impedance/calib/freqlimit" + std::string(table) + "/" + std::to_string(i) + "/" + what;
          // -1 is neither an open-step limit nor a device value, so a node that was not written
          // stands out.
          if (raw != missing) setDouble(raw, -1);
        }
      }
    }
  }
  Write set(const char* table, int entry, const char* what, double v) const {
    return Write{"set", lowerPath(table, entry, what), v};
  }
  std::string lowerPath(const char* table, int entry, const char* what) const {
    // The server's record is expected to show "4t" where the tests pass "4T", so the second
    // character of a copy is lowered.
    std::string t = table;
    t[1] = 't';
    return node("raw/impedance/calib/freqlimit" + t + "/" + std::to_string(entry) + "/" + what);
  }
  // The writes that put the open-step limits on the device.
  static std::vector<Write> openStepWrites(const CompensationFreqLimitsTest& t) {
    // ElementsAreArray compares position by position, so this order is part of the check. The used
    // entries come first, three of 4T and then four of 2T, and the unused ones follow as zeros:
    // entry 3 for 4T alone, then entries 4 to 7 for both tables. That makes 2 tables * 8 entries *
    // 2 values = 32 writes, with frequency before range.
    return {
        t.set("4T", 0, "freq", 10000000.0), t.set("4T", 0, "range", 0.01),   t.set("4T", 1, "freq", 300000.0),
        t.set("4T", 1, "range", 0.001),     t.set("4T", 2, "freq", 2000.0),  t.set("4T", 2, "range", 1e-05),
        t.set("2T", 0, "freq", 10000000.0), t.set("2T", 0, "range", 0.01),   t.set("2T", 1, "freq", 300000.0),
        t.set("2T", 1, "range", 0.001),     t.set("2T", 2, "freq", 50000.0), t.set("2T", 2, "range", 0.0001),
        t.set("2T", 3, "freq", 2000.0),     t.set("2T", 3, "range", 1e-05),  t.set("4T", 3, "freq", 0),
        t.set("4T", 3, "range", 0),         t.set("4T", 4, "freq", 0),       t.set("4T", 4, "range", 0),
        t.set("2T", 4, "freq", 0),          t.set("2T", 4, "range", 0),      t.set("4T", 5, "freq", 0),
        t.set("4T", 5, "range", 0),         t.set("2T", 5, "freq", 0),       t.set("2T", 5, "range", 0),
        t.set("4T", 6, "freq", 0),          t.set("4T", 6, "range", 0),      t.set("2T", 6, "freq", 0),
        t.set("2T", 6, "range", 0),         t.set("4T", 7, "freq", 0),       t.set("4T", 7, "range", 0),
        t.set("2T", 7, "freq", 0),          t.set("2T", 7, "range", 0)};
  }
  // The destructor's writes of the given tables: per entry 4T frequency and
  // range, then 2T frequency and range.
  template <class Range, class Freq>
  std::vector<Write> restoreWrites(Range range, Freq freq) const {
    std::vector<Write> out;
    // The entry is the outer loop and the table the inner one, unlike the constructor's sequence,
    // which goes through the used entries of 4T before those of 2T.
    for (int i = 0; i < 8; ++i) {
      for (const char* table : {"4T", "2T"}) {
        out.push_back(set(table, i, "freq", freq(table, i)));
        out.push_back(set(table, i, "range", range(table, i)));
      }
    }
    return out;
  }
};

TEST_F(CompensationFreqLimitsTest, OpenStepLimitsWhileItLivesThenTheDevicesOwn) {
  testing::CapturedLog log;
  // The optional lets the test choose the moment of destruction with reset() and look at the
  // writes afterwards.
  std::optional<SetOpenFreqLimits> guard;
  guard.emplace(device, session);
  EXPECT_THAT(writes(), ElementsAreArray(openStepWrites(*this)));
  EXPECT_TRUE(log.contains("SetOpenFreqLimits: Successfully set frequency limits for open measurement."));
  ASSERT_EQ(guard->saved4T().size(), 8u);
  // A saved pair holds the range first and the frequency second, here 0.012 and 9000.
  EXPECT_EQ(guard->saved2T()[5], DoublePair(deviceRange("2T", 5), deviceFreq("2T", 5)));

  server.clearWriteRecord();
  guard.reset();
  EXPECT_THAT(writes(), ElementsAreArray(restoreWrites(deviceRange, deviceFreq)));
  EXPECT_TRUE(log.contains("SetOpenFreqLimits: Restored original Frequency limits."));
}

TEST_F(CompensationFreqLimitsTest, UnreadableTablesFallBackToTheDefaults) {
  // The new tree drops the system/ values that the fixture's constructor added.
  server.tree() = simserver::SimNodeTree::demo(device);
  addNodes(false);
  setDouble("system/impedance/freqlimit4T/0/range", 0.5);  // a table readable only in part
  testing::CapturedLog log;
  std::optional<SetOpenFreqLimits> guard;
  guard.emplace(device, session);
  EXPECT_TRUE(
      log.contains("SetOpenFreqLimits: failed to save original frequency limits. Will use default values."));
  EXPECT_THAT(writes(), ElementsAreArray(openStepWrites(*this)));

  // The expected fallback comes from writeDefaultFreqLimits itself, so this test holds no second
  // copy of the default numbers. The 0.5 set above must not turn up among the restored values.
  CalibHeader defaults;
  writeDefaultFreqLimits(defaults);
  server.clearWriteRecord();
  guard.reset();
  const auto pick = [&](const char* table, int entry, bool range) {
    const DoublePair& p = (table[0] == '4' ? defaults.freqLimit4T : defaults.freqLimit2T)[entry];
    return range ? p.first : p.second;
  };
  EXPECT_THAT(writes(),
              ElementsAreArray(restoreWrites([&](const char* t, int i) { return pick(t, i, true); },
                                             [&](const char* t, int i) { return pick(t, i, false); })));
}

TEST_F(CompensationFreqLimitsTest, FailedWriteRestoresWhatWasWritten) {
  // The 2T entry 1 range node is missing: the tenth write fails.
  server.tree() = simserver::SimNodeTree::demo(device);
  // Six writes go to 4T, then 2T entry 0 takes two and entry 1 its frequency, which makes nine
  // before the refused one.
  addNodes(true, "raw/impedance/calib/freqlimit2T/1/range");
  testing::CapturedLog log;
  // The destructor of an object whose constructor throws does not run, so the restoring writes
  // expected below have to come from the constructor itself.
  const testing::Thrown thrown =
      testing::thrownBy<OXException>([&] { SetOpenFreqLimits guard(device, session); });
  ASSERT_TRUE(thrown);

  const std::vector<Write> open = openStepWrites(*this);
  std::vector<Write> expected(open.begin(), open.begin() + 9);
  // The written nodes are restored in the order they were written, not in reverse. For example, i
  // = 7 is odd and past the six 4T writes, so it means 2T, entry (7 - 6) / 2 = 0, range.
  for (int i = 0; i < 9; ++i) {
    const char* table = i < 6 ? "4T" : "2T";
    const int entry = (i < 6 ? i : i - 6) / 2;
    const bool range = i % 2 == 1;
    expected.push_back(set(table, entry, range ? "range" : "freq",
                           range ? deviceRange(table, entry) : deviceFreq(table, entry)));
  }
  EXPECT_THAT(writes(), ElementsAreArray(expected));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(value("raw/impedance/calib/freqlimit4T/" + std::to_string(i) + "/freq"), deviceFreq("4T", i));
  }
  EXPECT_FALSE(log.contains("SetOpenFreqLimits: Could not restore original Frequency Limits to nodes."));
}

TEST_F(CompensationFreqLimitsTest, FailedRestoreIsLoggedOnceAndStops) {
  testing::CapturedLog log;
  std::optional<SetOpenFreqLimits> guard;
  guard.emplace(device, session);
  server.tree() = simserver::SimNodeTree::demo(device);  // every limit node gone
  server.clearWriteRecord();
  EXPECT_NO_THROW(guard.reset());
  // A count of one shows that the first refused write ends the restore; going on through the 32
  // nodes would risk a message for each.
  EXPECT_EQ(log.count("SetOpenFreqLimits: Could not restore original Frequency Limits to nodes."), 1u);
  EXPECT_FALSE(log.contains("SetOpenFreqLimits: Restored original Frequency limits."));
  EXPECT_THAT(writes(), IsEmpty());
}

}  // namespace
}  // namespace orvex::impedance
