/*
 * Checks the three guards that change a device setting for the length of a scope: voltage input
 * off, two-terminal mode and manual input range. The fixture gives the nodes known starting
 * values, and the tests compare the node values inside the scope and the ordered write record
 * after it. Write failures are provoked by replacing the server's tree with one that lacks a node,
 * both during construction and during destruction.
 */
#include "modules/impedance/compensation_guards.hpp"

#include "compensation_loopback.hpp"
#include "device/common/device_family.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvex::impedance {
namespace {

using test::Write;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These starting values are the opposite of what the guards write on construction, so a changed
// value proves that a write took place.
struct CompensationGuardsTest : ::testing::Test, test::CompensationLoopback {
  CompensationGuardsTest() {
    setInt("sigins/0/on", 1);
    setInt("imps/0/mode", 0);
    setInt("imps/0/auto/inputrange", 1);
    setInt("sigins/0/autorange", 0);
  }
  Write setint(const std::string& relative, double value) const {
    return Write{"setint", node(relative), value};
  }
};

TEST_F(CompensationGuardsTest, VoltageInputOffOnlyOnNp) {
  {
    SetVoltageInputOff guard(familyNp, device, session);
    EXPECT_EQ(value("sigins/0/on"), 0);
  }
  EXPECT_EQ(value("sigins/0/on"), 1);
  EXPECT_THAT(writes(), ElementsAre(setint("sigins/0/on", 0), setint("sigins/0/on", 1)));

  server.clearWriteRecord();
  // For these families the guard must write nothing, neither on construction nor on destruction,
  // which is why the record is read after the loop body has ended.
  for (DeviceFamily family : {familyKt2, familyVrx, familyNone}) {
    SetVoltageInputOff guard(family, device, session);
  }
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(CompensationGuardsTest, TwoTerminalModeWhileItLives) {
  {
    SetTwoTerminalMode guard(device, session);
    EXPECT_EQ(value("imps/0/mode"), 1);
  }
  EXPECT_THAT(writes(), ElementsAre(setint("imps/0/mode", 1), setint("imps/0/mode", 0)));
}

TEST_F(CompensationGuardsTest, ManualInputRangeWritesBothThenAutoAgain) {
  {
    SetManualInputRange guard(device, session);
    EXPECT_EQ(value("imps/0/auto/inputrange"), 0);
  }
  // The guard writes three times for two nodes: sigins/0/autorange is set to 1 on construction and
  // is not written again on destruction.
  EXPECT_THAT(writes(), ElementsAre(setint("imps/0/auto/inputrange", 0), setint("sigins/0/autorange", 1),
                                    setint("imps/0/auto/inputrange", 1)));
}

// The simulated server refuses writes to nodes it does not have, which is
// how these tests make one write fail.
TEST_F(CompensationGuardsTest, ManualInputRangeWhoseSecondWriteFailsLeavesAutoRange) {
  server.tree() = simserver::SimNodeTree::demo(device);
  // sigins/0/autorange is left out on purpose. The first write succeeds, the second is refused,
  // and the guard has to undo the first before the exception leaves its constructor.
  setInt("imps/0/auto/inputrange", 1);
  const testing::Thrown thrown =
      testing::thrownBy<OXException>([&] { SetManualInputRange guard(device, session); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(value("imps/0/auto/inputrange"), 1);
  EXPECT_THAT(writes(),
              ElementsAre(setint("imps/0/auto/inputrange", 0), setint("imps/0/auto/inputrange", 1)));
}

TEST_F(CompensationGuardsTest, FailedWritesInDestructorsAreLoggedNotThrown) {
  struct Case {
    const char* node;
    const char* warning;
  };
  const Case cases[] = {
      {"sigins/0/on", "Could not turn voltage on after 2T compensation."},
      {"imps/0/mode", "Could not change impedance mode after compensation."},
      {"imps/0/auto/inputrange", "Could not change back to auto mode after compensation."},
  };
  // Each pass removes one node and expects its warning once and the other two warnings not at all,
  // so a failure in one guard must not spread to the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    testing::CapturedLog log;
    std::optional<SetVoltageInputOff> off;
    std::optional<SetTwoTerminalMode> twoTerminal;
    std::optional<SetManualInputRange> manual;
    off.emplace(familyNp, device, session);
    twoTerminal.emplace(device, session);
    manual.emplace(device, session);
    // The node disappears while the guard lives: its destructor's write fails.
    simserver::SimNodeTree tree = simserver::SimNodeTree::demo(device);
    // sigins/0/autorange is in the list though no case removes it, because the manual-range guard
    // of the next pass needs it.
    for (const char* kept : {"sigins/0/on", "imps/0/mode", "imps/0/auto/inputrange", "sigins/0/autorange"}) {
      if (std::string(kept) != c.node) tree.setInteger(node(kept), 0);
    }
    server.tree() = tree;
    EXPECT_NO_THROW({
      manual.reset();
      twoTerminal.reset();
      off.reset();
    });
    EXPECT_EQ(log.count(c.warning), 1u);
    for (const Case& other : cases) {
      // Comparing addresses picks out the current case, since other and c both refer to elements
      // of the same array.
      if (&other != &c) {
        EXPECT_FALSE(log.contains(other.warning)) << other.warning;
      }
    }
    // The node removed in this pass is put back here; without it the next pass would fail while
    // constructing its guards.
    server.tree() = simserver::SimNodeTree::demo(device);
    for (const char* kept : {"sigins/0/on", "imps/0/mode", "imps/0/auto/inputrange", "sigins/0/autorange"})
      setInt(kept, 0);
  }
}

}  // namespace
}  // namespace orvex::impedance
