#include "utils/text/regex.hpp"

#include "support/file_contents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace orvex::utils {
namespace {

TEST(Regex, MadePatternsMatchAsBoostRegexDoes) {
  static const boost::regex& lasting =
      lastingRegex("^/dev[0-9]+/demods/([0-9]+)/sample$", boost::regex::perl);
  boost::smatch found;
  const std::string path = "/dev8000/demods/3/sample";
  ASSERT_TRUE(boost::regex_match(path, found, lasting));
  EXPECT_EQ(found[1], "3");
  EXPECT_TRUE(boost::regex_search(path, makeRegex("DEMODS", boost::regex::perl | boost::regex::icase)));
  EXPECT_FALSE(boost::regex_search(path, makeRegex("DEMODS")));
}

// A child forked while a parent thread built a Boost.Regex pattern outside
// the build lock would wait for ever at its own first pattern: so no source
// of the library builds one from a pattern but through makeRegex or
// lastingRegex (copies and moves take no lock).
TEST(Regex, EveryPatternOfTheLibraryIsBuiltUnderTheBuildLock) {
  namespace fs = std::filesystem;
  const fs::path src = fs::path(OX_TEST_SOURCE_DIR) / "src";
  const fs::path own = src / "utils" / "text";
  // A temporary or a new pattern with arguments, a shared one made from
  // anything but a made pattern, a named one with arguments (a declaration's
  // parameters start with a type's "const").
  const std::regex built(
      R"(boost::regex\s*\(\s*[^)\s])"
      R"(|make_shared<\s*(const\s+)?boost::regex\s*>\s*\((?!\s*(orvex::)?utils::makeRegex))"
      R"(|boost::regex\s+\w+\s*[({](?!\s*(const\b|[)}])))");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    if (entry.path().parent_path() == own && entry.path().stem() == "regex") continue;
    const std::string text = orvex::testing::fileText(entry.path().string());
    std::smatch found;
    EXPECT_FALSE(std::regex_search(text, found, built)) << entry.path() << ": " << found.str();
    ++files;
  }
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace orvex::utils
