// The one bound the modules of a process share: what each may hold beside
// the others, and the sum they tell.

#include "modules/common/memory_bound.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvex {
namespace {

constexpr uint64_t kBound = uint64_t{1} << 20;

class ModuleMemoryShareTest : public ::testing::Test {
 protected:
  void SetUp() override { setModuleMemoryBoundForTesting(kBound); }
  void TearDown() override { setModuleMemoryBoundForTesting(0); }
};

TEST_F(ModuleMemoryShareTest, AModuleMayHoldWhatTheOthersLeaveButNeverLessThanItsShare) {
  struct Case {
    const char* what;
    // What the others hold, and this module.
    std::vector<uint64_t> others;
    uint64_t own;
    uint64_t allowance;
  };
  const Case cases[] = {
      {"alone, holding nothing yet", {}, 0, kBound},
      {"alone, at the bound", {}, kBound, kBound},
      {"beside one that holds little", {kBound / 8}, kBound / 4, kBound - kBound / 8},
      {"new beside one at the bound", {kBound}, 0, kBound / 2},
      {"beside one above its share", {3 * kBound / 4}, kBound / 8, kBound / 2},
      {"one of four, each at its share", {kBound / 4, kBound / 4, kBound / 4}, kBound / 4, kBound / 4},
      // Holding nothing, a module is none of those that share.
      {"beside one that holds nothing", {0}, kBound / 2, kBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<ModuleMemoryShare>> others;
    for (uint64_t bytes : c.others) {
      others.push_back(std::make_unique<ModuleMemoryShare>());
      others.back()->hold(bytes);
    }
    ModuleMemoryShare own;
    own.hold(c.own);
    EXPECT_EQ(own.allowance(), c.allowance);
    EXPECT_EQ(own.over(), c.own > c.allowance);
  }
  EXPECT_EQ(modulesMemoryHeld(), 0u);
}

TEST_F(ModuleMemoryShareTest, TheSumFollowsEveryChangeAndLosesAModuleThatGoes) {
  ModuleMemoryShare a;
  a.hold(1000);
  {
    ModuleMemoryShare b;
    b.hold(500);
    EXPECT_EQ(modulesMemoryHeld(), 1500u);
    a.hold(200);
    EXPECT_EQ(modulesMemoryHeld(), 700u);
    EXPECT_FALSE(a.over());
    EXPECT_FALSE(b.over());
  }
  EXPECT_EQ(modulesMemoryHeld(), 200u);
  a.hold(0);
  EXPECT_EQ(modulesMemoryHeld(), 0u);
  // The one that grew beyond its share while another came back to it
  // comes back itself at its next look.
  ModuleMemoryShare grown;
  ModuleMemoryShare other;
  grown.hold(kBound);
  other.hold(kBound / 2);
  EXPECT_TRUE(grown.over());
  EXPECT_FALSE(other.over());
}

}  // namespace
}  // namespace orvex
