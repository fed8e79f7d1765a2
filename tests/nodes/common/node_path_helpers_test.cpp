#include "nodes/common/node_path_helpers.hpp"
#include "utils/text/regex.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(NodePathHelpers, WildcardForms) {
  struct Case {
    const char* path;
    bool matchAll;
    bool pattern;
  };
  const Case cases[] = {
      {"*", true, true},
      {"/*", true, true},
      {"**", false, false},
      {"/dev8/*", false, false},
      {"/dev*/demods", false, true},
      {"/dev8/*/rate", false, true},
      {"/dev8/demods/*", false, false},
      {"/a/b*c*/d", false, false},
      {"dev*/demods/", false, false},  // no leading "/"
      {"/dev8/demods/0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMatchAll(c.path), c.matchAll) << c.path;
    EXPECT_EQ(isWildcardPattern(c.path), c.pattern) << c.path;
  }
  EXPECT_TRUE(hasWildcard("/a/*"));
  EXPECT_FALSE(hasWildcard("/a/b"));
  EXPECT_TRUE(hasComma("/a,/b"));
  EXPECT_FALSE(hasComma("/a"));
}

TEST(NodePathHelpers, WildcardToRegexMatchesWholePaths) {
  struct Case {
    const char* pattern;
    bool deeper;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/dev8/demods/0/rate", false, "/DEV8/demods/0/rate", true},  // letter case ignored
      {"/dev8/demods/0/rate", false, "/dev8/demods/0/rate/x", false},
      {"/dev8/demods/*/rate", false, "/dev8/demods/12/rate", true},
      {"/dev8/demods/*/rate", false, "/dev8/demods/1/2/rate", false},  // one level only
      {"/dev8/demods/*/rate", false, "/dev8/demods//rate", false},
      {"/dev8/demods/*", true, "/dev8/demods/0/sample/x", true},
      {"/dev8/demods/*", true, "/dev8/demods/", true},
      {"/dev8/demods", true, "/dev8/demodsx", true},
      {"/dev8/demods", true, "/dev8/demods/0", true},
      {"/dev8/demods", false, "/dev8/demods/0", false},
      {"/dev8/a.b", false, "/dev8/aXb", true},  // "." is not escaped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boost::regex_match(std::string(c.path), wildcardToRegex(c.pattern, c.deeper)), c.matches)
        << c.pattern << (c.deeper ? " (deeper) " : " ") << c.path;
  }
  EXPECT_EQ(wildcardToRegex("/dev8/demods/*/rate", false).str(), R"(/dev8/demods/[^\/]+/rate)");
  EXPECT_EQ(wildcardToRegex("/dev8/demods/*", true).str(), "/dev8/demods/.*");
  EXPECT_EQ(wildcardToRegex("/dev8/demods", true).str(), "/dev8/demods.*");
}

TEST(NodePathHelpers, DevicePrefixes) {
  struct Case {
    const char* path;
    const char* stripped;
    bool startsWithDeviceOrRoot;
  };
  const Case cases[] = {
      {"/dev8/demods/0", "demods/0", true},
      {"/DEV8/x", "x", true},
      {"/ox/about", "about", true},
      {"/OX/about", "about", true},
      {"/devices/x", "/devices/x", false},
      {"/dev8", "/dev8", false},
      {"dev8/x", "dev8/x", false},
      {"", "", false},
      // A prefix after a line feed does not start the path.
      {"x\n/dev8/y", "x\n/dev8/y", false},
      {"x\n/ox/y", "x\n/ox/y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripDevicePrefix(c.path), c.stripped) << c.path;
    EXPECT_EQ(startsWithDeviceOrRoot(c.path), c.startsWithDeviceOrRoot) << c.path;
  }
  EXPECT_TRUE(boost::regex_search(std::string("/DEV12/x"), devicePrefixRegex()));
  EXPECT_FALSE(boost::regex_search(std::string("/ox/x"), devicePrefixRegex()));
  EXPECT_TRUE(boost::regex_search(std::string("/OX/x"), rootPrefixRegex()));
  EXPECT_FALSE(boost::regex_search(std::string("a\n/dev8/x"), devicePrefixRegex()));
  boost::smatch m;
  const std::string indexed = "/dev8/demods/12/rate";
  ASSERT_TRUE(boost::regex_search(indexed, m, indexLevelRegex()));
  EXPECT_EQ(m.str(1), "12");
  EXPECT_FALSE(boost::regex_search(std::string("/dev8/demods/0/rate"), indexLevelRegex()));

  EXPECT_EQ(devicePath("dev8", "features/devtype"), "/dev8/features/devtype");
  EXPECT_EQ(devicePath("dev8", "/features/devtype"), "/dev8/features/devtype");
  EXPECT_EQ(devicePath("dev8", ""), "/dev8/");
}

TEST(NodePathHelpers, ListsAndNormalisation) {
  EXPECT_EQ(splitNodeList(" /dev8/a ,\n/dev8/b,,"), (std::vector<std::string>{"/dev8/a", "/dev8/b"}));
  EXPECT_TRUE(splitNodeList(" , \n ,").empty());
  EXPECT_TRUE(splitNodeList("").empty());

  struct Case {
    const char* text;
    const char* normalised;
  };
  const Case cases[] = {
      {"  dev8/demods/ ", "/DEV8/DEMODS"}, {"///", ""}, {"/a//", "/A/"}, {"   ", ""}, {"/", ""}, {"x", "/X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizePath(std::string(c.text)), c.normalised) << '"' << c.text << '"';
    std::string inPlace = c.text;
    normalizePath(inPlace);
    EXPECT_EQ(inPlace, c.normalised);
  }

  EXPECT_EQ(firstPathLevel("/DEV8/DEMODS"), "DEV8");
  EXPECT_EQ(firstPathLevel("/DEV8"), "DEV8");
  EXPECT_EQ(firstPathLevel("/"), "");
  EXPECT_EQ(firstPathLevel(""), "");
}

TEST(NodePathHelpers, DeviceNamesAndPlainPatterns) {
  struct Case {
    const char* text;
    bool deviceList;
  };
  const Case lists[] = {
      {"dev1, DEV2", true}, {"dev1,,dev2", true}, {"", true},     {"dev1,x", false},
      {",dev1", false},     {"dev1,", false},     {"dev", false}, {" dev7 ", true},
  };
  for (const auto& c : lists) EXPECT_EQ(isDeviceList(c.text), c.deviceList) << '"' << c.text << '"';
  EXPECT_TRUE(isDeviceName("DEV8"));
  EXPECT_FALSE(isDeviceName("dev8x"));
  EXPECT_FALSE(isDeviceName(" dev8"));

  EXPECT_TRUE(isPlainPathPattern("  /dev8/demods/*/Rate_1  "));
  EXPECT_TRUE(isPlainPathPattern("   "));
  EXPECT_FALSE(isPlainPathPattern("/dev8/a.b"));
  EXPECT_FALSE(isPlainPathPattern("/dev8/a-b"));
  EXPECT_FALSE(isPlainPathPattern("/dev8/a b"));

  EXPECT_TRUE(containsDemodsLevel("/dev8/DEMODS/0"));
  EXPECT_FALSE(containsDemodsLevel("/dev8/demods"));
}

TEST(NodePathHelpers, PathIndexLevels) {
  const PathIndexLevel root;
  const PathIndexLevel device(root, "dev8xyz", 4);
  EXPECT_EQ(device.depth(), 1u);
  EXPECT_EQ(device.name(), "dev8");
  EXPECT_EQ(device.path(), "/dev8");
  const PathIndexLevel demods(device, "demods", 6);
  EXPECT_EQ(demods.depth(), 2u);
  EXPECT_EQ(demods.path(), "/dev8/demods");
}

}  // namespace
}  // namespace orvex
