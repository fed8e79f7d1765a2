#include "nodes/common/path_index_node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex {
namespace {

using Index = PathIndexNode<int>;

std::vector<std::string> names(const std::vector<Index*>& nodes) {
  std::vector<std::string> out;
  for (const Index* n : nodes) out.push_back(n->level().name());
  return out;
}

std::vector<std::string> matches(Index& root, const std::string& pattern, bool wildcards,
                                 bool hidden = false) {
  std::vector<std::string> out;
  root.findMatches(
      pattern, [&](Index& n) { out.push_back(n.level().path()); }, hidden, false, wildcards);
  return out;
}

TEST(PathIndexNodeTest, GetOrInsertCreatesTheMissingLevelsOnce) {
  Index root;
  uint32_t counter = 0;
  bool created = false;
  Index& leaf = root.getOrInsert("/dev1234/demods/0/sample", counter, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(counter, 4u);
  EXPECT_EQ(leaf.level().depth(), 4u);
  EXPECT_EQ(leaf.level().path(), "/dev1234/demods/0/sample");
  EXPECT_EQ(leaf.parent()->parent()->level().path(), "/dev1234/demods");
  EXPECT_EQ(&root.getOrInsert("dev1234//demods/0/sample/", counter, &created), &leaf);
  EXPECT_FALSE(created);
  EXPECT_EQ(counter, 8u);  // advances for existing levels too
  EXPECT_EQ(&root.getOrInsert("/", counter, &created), &root);
  EXPECT_FALSE(created);
  EXPECT_EQ(root.find("/dev1234/demods"), leaf.parent()->parent());
  EXPECT_EQ(root.find("/dev1234/nothing"), nullptr);
}

TEST(PathIndexNodeTest, ChildrenStaySortedByName) {
  Index root;
  uint32_t counter = 0;
  for (const char* p : {"/b", "/a", "/ab"}) root.getOrInsert(p, counter);
  EXPECT_EQ(names(root.allChildren(false)), (std::vector<std::string>{"a", "ab", "b"}));
}

TEST(PathIndexNodeTest, WildcardsMatchWithinOneLevel) {
  struct Case {
    const char* token;
    const char* name;
    bool match;
  };
  for (const Case& c : std::vector<Case>{{"d*s", "demods", true},
                                         {"d*s", "dios", true},
                                         {"d*s", "ds", true},
                                         {"d*s", "dsx", false},
                                         {"*", "", true},
                                         {"d*m*s", "demods", true},
                                         {"*x", "demods", false},
                                         {"d**s", "demods", true},
                                         {"", "", true},
                                         {"", "a", false},
                                         {"abc", "abc", true},
                                         {"abc", "abd", false}}) {
    EXPECT_EQ(wildcardLevelMatches(c.token, c.name), c.match) << c.token << " " << c.name;
  }
  Index root;
  uint32_t counter = 0;
  for (const char* p :
       {"/dev1/demods/0/sample", "/dev1/demods/0/rate", "/dev1/demods/1/sample", "/dev1/dios/0", "/dev1/*"}) {
    root.getOrInsert(p, counter);
  }
  EXPECT_EQ(matches(root, "/dev1/*/0/sample", true), std::vector<std::string>{"/dev1/demods/0/sample"});
  EXPECT_EQ(matches(root, "/dev1/demods/*/sample", true),
            (std::vector<std::string>{"/dev1/demods/0/sample", "/dev1/demods/1/sample"}));
  // Without wildcards a "*" is a plain name.
  EXPECT_EQ(matches(root, "/dev1/*", false), std::vector<std::string>{"/dev1/*"});
  EXPECT_EQ(matches(root, "/dev1/demods/0/rate", true), std::vector<std::string>{"/dev1/demods/0/rate"});
}

TEST(PathIndexNodeTest, HiddenNodesAreFoundExactlyButNotByWildcards) {
  Index root;
  uint32_t counter = 0;
  root.getOrInsert("/dev1/secret", counter).setHidden(true);
  root.getOrInsert("/dev1/open", counter);
  EXPECT_EQ(matches(root, "/dev1/secret", false), std::vector<std::string>{"/dev1/secret"});
  EXPECT_EQ(matches(root, "/dev1/*", true), std::vector<std::string>{"/dev1/open"});
  EXPECT_EQ(matches(root, "/dev1/*", true, true), (std::vector<std::string>{"/dev1/open", "/dev1/secret"}));
}

}  // namespace
}  // namespace orvex
