/*
 * Checks how a PathIndexNode tree is searched, walked and pruned, using one small tree that each
 * test builds afresh. Searches return nodes, which a helper turns into paths so that content and
 * order are compared together. The tests vary three things: whether hidden nodes count, whether
 * "*" is a pattern or a plain name, and where a walk stops. Removal is checked through later
 * searches on the same tree.
 */
#include "nodes/common/path_index_node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvex {
namespace {

using Index = PathIndexNode<int>;

std::vector<std::string> paths(const std::vector<Index*>& nodes) {
  std::vector<std::string> out;
  for (const Index* n : nodes) out.push_back(n ? n->level().path() : "<none>");
  return out;
}

// /dev8123/demods/0, /dev8123/sigouts, /dev9, /ox/about, in name order per level.
struct RoutingTree {
  Index root;
  // Taken by reference on every insert. It lives beside the root because one test inserts again
  // later.
  uint32_t counter = 0;
  RoutingTree() {
    // Deliberately not in name order: "/ox/about" goes in first but must come out last, so a
    // result in insertion order would fail.
    for (const char* path : {"/ox/about", "/dev9", "/dev8123/demods/0", "/dev8123/sigouts"}) {
      root.getOrInsert(path, counter);
    }
  }
};

TEST(PathIndexNodeRoutingTest, FindNodeAndFindNodesStopAtTheExactDepth) {
  RoutingTree t;
  struct Case {
    const char* path;
    bool wildcards;
    std::vector<std::string> nodes;  // findNodes; findNode gives the last one
  };
  const Case cases[] = {
      {"/dev8123", false, {"/dev8123"}},  // an intermediate node
      {"dev8123/", false, {"/dev8123"}},
      {"/dev8123/demods", false, {"/dev8123/demods"}},
      {"/dev9/demods", false, {}},  // below a node that has no children
      {"/dev1", false, {}},
      {"", false, {}},
      {"/", true, {}},
      {"/*", true, {"/dev8123", "/dev9", "/ox"}},
      {"/*", false, {}},  // "*" is an ordinary name without wildcards
      {"/dev*/*", true, {"/dev8123/demods", "/dev8123/sigouts"}},
      {"/*/*/*", true, {"/dev8123/demods/0"}},
      {"/DEV*", true, {}},  // patterns are case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(t.root.findNodes(c.path, true, c.wildcards)), c.nodes) << c.path;
    Index* last = t.root.findNode(c.path, true, c.wildcards);
    EXPECT_EQ(last ? last->level().path() : "", c.nodes.empty() ? "" : c.nodes.back()) << c.path;
  }
  // Below a node the path counts from there.
  Index* device = t.root.findNode("/dev8123", false, false);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(paths(device->findNodes("demods/0", false, false)),
            std::vector<std::string>{"/dev8123/demods/0"});
}

TEST(PathIndexNodeRoutingTest, ChildrenNamedIsExactAndHiddenBlind) {
  RoutingTree t;
  EXPECT_EQ(paths(t.root.childrenNamed("dev9")), std::vector<std::string>{"/dev9"});
  // Neither a pattern nor a mere prefix is accepted here, only the full name.
  EXPECT_TRUE(t.root.childrenNamed("dev*").empty());
  EXPECT_TRUE(t.root.childrenNamed("dev").empty());
  // From here on "/dev9" is hidden, and the same call as before must still return it.
  t.root.findNode("/dev9", true, false)->setHidden(true);
  EXPECT_EQ(paths(t.root.childrenNamed("dev9")), std::vector<std::string>{"/dev9"});
  // An exact name reaches a hidden node; a pattern passes it by.
  EXPECT_EQ(paths(t.root.findNodes("/dev9", false, false)), std::vector<std::string>{"/dev9"});
  // The second argument is false and leaves hidden nodes out of a pattern search, so "/dev9" is
  // missing between the other two.
  EXPECT_EQ(paths(t.root.findNodes("/*", false, true)), (std::vector<std::string>{"/dev8123", "/ox"}));
}

TEST(PathIndexNodeRoutingTest, WalksArePreOrderInNameOrderAndTheVisitorSteersThem) {
  RoutingTree t;
  std::vector<std::string> seen;
  t.root.visitAll(
      [&seen](Index& n) {
        seen.push_back(n.level().path());
        // Returning false skips what lies below the current node but does not end the walk.
        // "/dev8123/demods" itself is seen, its child "0" is not, and "/dev8123/sigouts" follows.
        return n.level().name() != "demods";  // not below demods
      },
      false);
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev8123", "/dev8123/demods", "/dev8123/sigouts", "/dev9", "/ox",
                                            "/ox/about"}));

  // A walk along tokens, with and without the whole subtree where it ends.
  const std::vector<std::string_view> tokens = {"dev8123"};
  const auto walk = [&](bool visitAllAtEnd) {
    // The list is shared by both walks, so the paths of the previous one have to be cleared first.
    seen.clear();
    t.root.visit(
        tokens,
        [&seen](Index& n) {
          seen.push_back(n.level().path());
          return true;
        },
        false, visitAllAtEnd, false);
    return seen;
  };
  EXPECT_EQ(walk(true), (std::vector<std::string>{"/dev8123", "/dev8123/demods", "/dev8123/demods/0",
                                                  "/dev8123/sigouts"}));
  walk(false);
  EXPECT_EQ(seen, std::vector<std::string>{"/dev8123"});
}

TEST(PathIndexNodeRoutingTest, RemoveSubtreeTakesTheDescendantsAndLeavesTheSiblings) {
  RoutingTree t;
  t.root.findNode("/dev8123", false, false)->removeSubtree();
  // Looks for the deepest node as well as the removed one, to show that no descendant stays
  // reachable.
  EXPECT_EQ(t.root.findNode("/dev8123/demods/0", true, false), nullptr);
  EXPECT_EQ(t.root.findNode("/dev8123", true, false), nullptr);
  EXPECT_EQ(paths(t.root.findNodes("/*", true, true)), (std::vector<std::string>{"/dev9", "/ox"}));
  EXPECT_EQ(paths(t.root.findNodes("/ox/about", true, false)), std::vector<std::string>{"/ox/about"});
  // A removed route can be made again, and removing a leaf keeps its parent.
  Index& again = t.root.getOrInsert("/dev8123/demods", t.counter);
  EXPECT_EQ(again.level().path(), "/dev8123/demods");
  again.removeSubtree();
  EXPECT_NE(t.root.findNode("/dev8123", true, false), nullptr);
  // The parent outlives its last child as an empty node, so removal does not prune upwards.
  EXPECT_TRUE(t.root.findNode("/dev8123", true, false)->allChildren(true).empty());
  // The root stays.
  t.root.removeSubtree();
  // Called on the root, removal changes nothing: dev8123, dev9 and ox are all still there.
  EXPECT_EQ(t.root.allChildren(true).size(), 3u);
}

TEST(PathIndexNodeRoutingTest, LevelPatterns) {
  // A "*" stands for any run of characters, including none, and the whole name has to be covered.
  // In "d*v*3" the stars take "e" and "812" of "dev8123". The "?" has no special meaning, so
  // "d?v*" does not match "dev1".
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"dev*", "dev", true}, {"dev*", "dev8123", true},  {"dev*", "xdev8123", false}, {"*", "", true},
      {"*", "ox", true},     {"d*v*3", "dev8123", true}, {"DEV*", "dev8123", false},  {"", "", true},
      {"", "a", false},      {"**3", "dev8123", true},   {"d?v*", "dev1", false},     {"*1*", "dev2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardLevelMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace orvex
