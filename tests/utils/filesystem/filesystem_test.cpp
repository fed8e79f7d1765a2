#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/filesystem/xml_file.hpp"

#include "support/file_contents.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace orvex::utils {
namespace {

using ::orvex::testing::Threw;

using ::orvex::testing::fileText;
using ::orvex::testing::thrownBy;

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using orvex::testing::ScopedEnv;
using orvex::testing::TempDir;

void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file.string()) << text; }

TEST(OxFolder, UserFoldersAndTheirLayout) {
  ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(oxFolder(FolderType::Data), "/home/op");
  EXPECT_EQ(oxFolder(FolderType::Settings), "/home/op");
  struct Case {
    std::string base;
    std::string extra;
    std::string expected;
  };
  const Case cases[] = {
      {oxFolder(FolderType::Data), "", "/home/op/Vantorix/Kelvane/WebServer"},
      {oxFolder(FolderType::Settings), "setting", "/home/op/Vantorix/Kelvane/WebServer/setting"},
      {"/data", "", "/data/Kelvane/WebServer"},
      {"/settings", "setting", "/settings/Kelvane/WebServer/setting"},
      {"/data/x", "", "/data/x/Vantorix/Kelvane/WebServer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(makeOxPath("WebServer", c.base, c.extra).string(), c.expected) << c.base;
}

TEST(OxFolder, HomeFromTheUserDatabaseWithoutHome) {
  ScopedEnv home("HOME", nullptr);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(oxFolder(FolderType::Data), entry->pw_dir);
}

TEST(OxFolder, ApplicationFolderIsAboveTheExecutablesFolder) {
  // The test program lives in <build>/tests.
  EXPECT_EQ(fs::equivalent(oxFolder(FolderType::Application), OX_TEST_BINARY_DIR), true);
}

TEST(OxFolder, UnknownTypeThrows) {
  EXPECT_THAT(thrownBy([] { oxFolder(static_cast<FolderType>(3)); }),
              Threw<OXException>(0x8000, "Unknown directory type."));
}

TEST(FileAccess, QuotedPaths) {
  EXPECT_EQ(quotePath("/tmp/a b"), "\"/tmp/a b\"");
  EXPECT_EQ(quotePath("a\"b&c"), "\"a&\"b&&c\"");
}

TEST(FileAccess, WriteTestLeavesExistingFilesAlone) {
  TempDir dir;
  EXPECT_TRUE(canWriteFile(dir.path() / "new.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "new.txt"));

  writeFile(dir.path() / "Info.txt", "user data");
  EXPECT_TRUE(isDirectoryWritable(dir.path()));
  EXPECT_EQ(fileText(dir.path() / "Info.txt"), "user data");

  // A link is not followed: its target is neither created nor touched.
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_FALSE(canWriteFile(dir.path() / "link"));
  EXPECT_FALSE(fs::exists(dir.path() / "target"));

  EXPECT_FALSE(canWriteFile(dir.path() / "missing" / "file"));
}

TEST(FileAccess, MakeDirectories) {
  TempDir dir;
  const fs::path nested = dir.path() / "a" / "b";
  makeDirectories(nested);
  EXPECT_TRUE(fs::is_directory(nested));
  makeDirectories(nested);  // an existing folder is fine
  EXPECT_FALSE(fs::exists(nested / "Info.txt"));

  writeFile(dir.path() / "file", "x");
  const fs::path blocked = dir.path() / "file" / "sub";
  EXPECT_THAT(
      thrownBy([&] { makeDirectories(blocked); }),
      Threw<OXException>(0x8011, StartsWith("Could not create directory '\"" + blocked.string() + "\"'. ")));
}

TEST(XmlFile, ReadsTrimmedDocumentsAndReportsUnreadableFiles) {
  TempDir dir;
  writeFile(dir.path() / "settings.xml", "<root>\n  <value>  42  </value>\n  <name>dev</name>\n</root>\n");
  const auto tree =
      readXml((dir.path() / "settings.xml").string(), boost::property_tree::xml_parser::trim_whitespace);
  EXPECT_EQ(tree.get<int>("root.value"), 42);
  EXPECT_EQ(tree.get<std::string>("root.name"), "dev");

  for (const fs::path& path : {dir.path() / "missing.xml", dir.path()}) {
    EXPECT_THAT(thrownBy([&] { readXml(path.string(), 0); }),
                Threw<OXException>(0x8000, "Failed to open file '" + path.string() + "' for reading."));
  }

  writeFile(dir.path() / "broken.xml", "<root><open></root>");
  EXPECT_THROW(readXml((dir.path() / "broken.xml").string(), 0), boost::property_tree::xml_parser_error);
}

}  // namespace
}  // namespace orvex::utils
