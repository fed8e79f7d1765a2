/*
 * Checks resolveSourcePath against paths derived from the build folder the tests were compiled
 * with.
 */
#include "logging/logging.hpp"

#include <gtest/gtest.h>

namespace orvex::logging {
namespace {

TEST(ResolveSourcePath, AbsolutePathsStayAndRelativeOnesResolveAgainstTheBuildFolder) {
  const std::string build = OX_TEST_BINARY_DIR;
  const std::string parent = build.substr(0, build.find_last_of('/'));
  const std::string grandParent = parent.substr(0, parent.find_last_of('/'));
  struct Case {
    std::string path;
    std::string expected;
  };
  // With a build folder "/w/p/build", "../../a/b" gives "/w/a/b". A drive letter counts as
  // absolute on this platform too.
  const Case cases[] = {
      {"/src/a/file", "/src/a/file"},
      {"C:/src/file", "C:/src/file"},
      {"../logging/src/logger", parent + "/logging/src/logger"},
      {"../../a/b", grandParent + "/a/b"},
      {"gen/x.cpp", build + "/gen/x.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveSourcePath(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace orvex::logging
