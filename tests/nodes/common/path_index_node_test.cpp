/*
 * Checks the basics of PathIndexNode: inserting paths level by level, keeping children sorted,
 * matching wildcards and respecting hidden nodes. Small hand-written trees fix the exact rules.
 * The last test then generates names and tokens and compares the results with a sorted list and
 * with std::regex, two independent ways to reach the same answer.
 */
#include "nodes/common/path_index_node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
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

// Collects the paths of all matches in the order in which they are reported. Hidden nodes are left
// out unless the caller asks for them.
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
  // Four levels are missing, so four nodes are created, the counter moves from 0 to 4, and the
  // returned leaf has depth 4.
  Index& leaf = root.getOrInsert("/dev1234/demods/0/sample", counter, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(counter, 4u);
  EXPECT_EQ(leaf.level().depth(), 4u);
  EXPECT_EQ(leaf.level().path(), "/dev1234/demods/0/sample");
  // Going up from "sample" passes "0" first and then reaches "demods".
  EXPECT_EQ(leaf.parent()->parent()->level().path(), "/dev1234/demods");
  // Missing, doubled and trailing slashes make no difference: this spelling splits into the same
  // four levels and returns the same node.
  EXPECT_EQ(&root.getOrInsert("dev1234//demods/0/sample/", counter, &created), &leaf);
  EXPECT_FALSE(created);
  EXPECT_EQ(counter, 8u);  // advances for existing levels too
  // A path without levels names the root itself, so nothing is created.
  EXPECT_EQ(&root.getOrInsert("/", counter, &created), &root);
  EXPECT_FALSE(created);
  EXPECT_EQ(root.find("/dev1234/demods"), leaf.parent()->parent());
  EXPECT_EQ(root.find("/dev1234/nothing"), nullptr);
}

TEST(PathIndexNodeTest, ChildrenStaySortedByName) {
  Index root;
  uint32_t counter = 0;
  // Inserted out of order on purpose. A name sorts before any longer name that begins with it, so
  // "a" comes before "ab".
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
  // The last path has a level that is literally named "*", needed below to show the difference
  // between a name and a pattern.
  for (const char* p :
       {"/dev1/demods/0/sample", "/dev1/demods/0/rate", "/dev1/demods/1/sample", "/dev1/dios/0", "/dev1/*"}) {
    root.getOrInsert(p, counter);
  }
  // A "*" covers exactly one level. It also fits "dios" here, but "/dev1/dios/0" has no "sample"
  // below it, so one match remains.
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
  // The returned reference lets the new leaf be hidden at once, while its parent "/dev1" stays
  // visible.
  root.getOrInsert("/dev1/secret", counter).setHidden(true);
  root.getOrInsert("/dev1/open", counter);
  EXPECT_EQ(matches(root, "/dev1/secret", false), std::vector<std::string>{"/dev1/secret"});
  EXPECT_EQ(matches(root, "/dev1/*", true), std::vector<std::string>{"/dev1/open"});
  EXPECT_EQ(matches(root, "/dev1/*", true, true), (std::vector<std::string>{"/dev1/open", "/dev1/secret"}));
}

// Generated names over a small alphabet, so that prefixes, shared runs and
// names longer than eight bytes are common: children stay in byte order and
// are found, and a wildcard token matches exactly what the regular
// expression it stands for matches.
TEST(PathIndexNodeTest, GeneratedNamesKeepOrderAndMatchAsTheirRegex) {
  // The fixed seed makes every run use the same names and tokens, so a failure can be repeated.
  std::mt19937 random(1218);
  auto text = [&random](std::size_t most, const std::string& alphabet) {
    // The remainder of a division by most+1 gives a length from 0 to most, so an empty text is
    // possible.
    std::string out(random() % (most + 1), ' ');
    for (char& c : out) c = alphabet[random() % alphabet.size()];
    return out;
  };
  Index root;
  uint32_t counter = 0;
  std::vector<std::string> made;
  for (int i = 0; i < 400; ++i) {
    std::string name = text(12, "abc");
    // An empty name would give the path "/", which is the root and not a child.
    if (name.empty()) continue;
    root.getOrInsert("/" + name, counter);
    made.push_back(name);
  }
  std::sort(made.begin(), made.end());
  // Repeated names are likely with three letters. Inserting one again returns the existing node,
  // so the expected list must hold it once.
  made.erase(std::unique(made.begin(), made.end()), made.end());
  EXPECT_EQ(names(root.allChildren(true)), made);
  for (const std::string& name : made) ASSERT_NE(root.find("/" + name), nullptr) << name;
  // The alphabet has no "z", so this name cannot have been generated.
  EXPECT_EQ(root.find("/abcabcabcabcz"), nullptr);

  for (int i = 0; i < 300; ++i) {
    const std::string token = text(6, "abc*");
    std::string expression;
    // Only a, b, c and "*" occur, so no other character needs escaping for the regular expression.
    // The token "a*b" becomes "a.*b".
    for (char c : token) expression += c == '*' ? std::string(".*") : std::string(1, c);
    const std::regex pattern(expression);
    for (const std::string& name : made) {
      // regex_match has to cover the whole name, just as a token does. ASSERT ends the test at the
      // first difference, which avoids a flood of messages from the many pairs.
      ASSERT_EQ(wildcardLevelMatches(token, name), std::regex_match(name, pattern)) << token << " " << name;
    }
  }
}

}  // namespace
}  // namespace orvex
