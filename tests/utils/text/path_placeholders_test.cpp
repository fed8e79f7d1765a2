/*
 * Checks the replacement of $name$ placeholders in a path template by values held in a
 * PathPlaceholders object. The constructor takes the first name and value, set() adds further ones
 * or overwrites them, and expandPlaceholders() builds the path from the template. Text that
 * matches no stored name comes out unchanged.
 */
#include "utils/text/path_placeholders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvex {
namespace {

struct ExpandCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> values;  // set in this order
  std::string pathTemplate;
  std::string expected;
};

TEST(PathPlaceholders, Expand) {
  // Scanning runs from left to right, and a name may itself begin with a dollar. In "a$$x$b" the
  // placeholder is "$$x$" with the name "$x", so a value for "x" does not apply. In "$a$b$" the
  // first two dollars enclose "a", giving "A"; the rest, "b$", has no closing partner and is
  // copied, giving "Ab$".
  const ExpandCase cases[] = {
      {"two placeholders",
       {{"device", "dev8"}, {"demod", "3"}},
       "/$device$/demods/$demod$/rate",
       "/dev8/demods/3/rate"},
      {"placeholder without value stays",
       {{"device", "dev8"}},
       "/$device$/awgs/$index$/elf/data",
       "/dev8/awgs/$index$/elf/data"},
      {"same placeholder twice", {{"device", "dev8"}}, "$device$$device$", "dev8dev8"},
      {"names are case-sensitive",
       {{"relativepath", "lower"}, {"relativePath", "upper"}},
       "$relativePath$/$relativepath$",
       "upper/lower"},
      {"$$ is no placeholder, $$x$ is one", {{"", "empty"}, {"x", "X"}}, "a$$x$b", "a$$x$b"},
      {"key $$x$ found verbatim", {{"$x", "hit"}}, "a$$x$b", "ahitb"},
      {"empty name never replaced", {{"", "empty"}}, "/$$/", "/$$/"},
      {"unclosed dollar copied", {{"a", "A"}, {"b", "B"}}, "$a$b$", "Ab$"},
      {"single dollar", {{"a", "A"}}, "/x$y", "/x$y"},
      {"values are not scanned again", {{"a", "$b$"}, {"b", "B"}}, "/$a$/", "/$b$/"},
      {"a placeholder may span a line feed", {{"a\nb", "joined"}}, "<$a\nb$>", "<joined>"},
      {"second set replaces the value", {{"device", "dev1"}, {"device", "dev2"}}, "/$device$", "/dev2"},
      {"empty template", {{"device", "dev8"}}, "", ""},
      {"no placeholder at all", {{"device", "dev8"}}, "/dev1/demods/0/rate", "/dev1/demods/0/rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The constructor needs a first pair, so each case must list at least one value; the loop then
    // starts at index 1.
    PathPlaceholders placeholders(c.values.front().first, c.values.front().second);
    for (std::size_t i = 1; i < c.values.size(); ++i) placeholders.set(c.values[i].first, c.values[i].second);
    EXPECT_EQ(expandPlaceholders(placeholders, c.pathTemplate), c.expected);
  }
}

TEST(PathPlaceholders, SetKeepsOneEntryPerNameInFirstSetOrder) {
  PathPlaceholders placeholders("device", "dev1");
  placeholders.set("index", "0");
  placeholders.set("device", "dev2");
  // Entries store the name with its dollars, and overwriting "device" keeps its place before
  // "index".
  const std::vector<std::pair<std::string, std::string>> expected = {{"$device$", "dev2"}, {"$index$", "0"}};
  EXPECT_EQ(placeholders.entries(), expected);
}

TEST(PathPlaceholders, NumberValuesAreDecimal) {
  // INT32_MIN has no positive counterpart in int32_t, so it covers a conversion that would negate
  // first.
  for (const auto& [value, text] :
       {std::pair<int32_t, const char*>{0, "0"}, {12, "12"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}}) {
    EXPECT_EQ(expandPlaceholders(PathPlaceholders("group", value), "/ox/mds/groups/$group$/status"),
              std::string("/ox/mds/groups/") + text + "/status");
  }
}

TEST(PathPlaceholders, ExpandsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can count in its own element
  // without a lock.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &mismatches] {
      PathPlaceholders placeholders("device", "dev" + std::to_string(t));
      for (int i = 0; i < 500; ++i) {
        // From the second round on this overwrites the entry, so a stale value would show up as a
        // mismatch.
        placeholders.set("index", std::to_string(i));
        const std::string expected = "/dev" + std::to_string(t) + "/awgs/" + std::to_string(i);
        if (expandPlaceholders(placeholders, "/$device$/awgs/$index$") != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace orvex
