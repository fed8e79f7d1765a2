#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/filesystem/xml_file.hpp"

#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_cpu.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace orvex::utils {
namespace {

using ::orvex::testing::Threw;

using ::orvex::testing::fileText;
using ::orvex::testing::runInChild;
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

// Threads that test one folder at once (two saves into one folder) each find
// it writable, although another's test file comes and goes under them, and
// leave nothing behind.
TEST(FileAccess, TestsOfOneFolderAtOnceAllFindItWritable) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kTests = 2000;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTests; ++i) {
        if (!isDirectoryWritable(dir.path())) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "Info.txt"));
}

// A write at a name reaches the file at the end of its links, existing or
// not; links that never end reach nothing.
TEST(FileAccess, WriteTargetFollowsLinksToTheirEnd) {
  TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "other");
  writeFile(d / "plain", "x");
  writeFile(d / "other" / "real", "x");
  fs::create_symlink(d / "other" / "real", d / "absolute");
  fs::create_symlink("real", d / "other" / "relative");
  fs::create_symlink("other/relative", d / "chained");
  fs::create_symlink("missing", d / "other" / "dangling");
  fs::create_symlink("loop2", d / "loop1");
  fs::create_symlink("loop1", d / "loop2");
  const struct {
    fs::path name;
    fs::path target;
  } cases[] = {
      {d / "plain", d / "plain"},
      {d / "new", d / "new"},
      {d / "absolute", d / "other" / "real"},
      {d / "other" / "relative", d / "other" / "real"},
      {d / "chained", d / "other" / "real"},
      {d / "other" / "dangling", d / "other" / "missing"},
      {d / "loop1", fs::path()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeTarget(c.name).lexically_normal(), c.target) << c.name;
  }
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
  // The folder as a quoted path, then the file-system library's own text
  // of the failure, whole.
  std::string account;
  try {
    fs::create_directories(blocked);
  } catch (const fs::filesystem_error& e) {
    account = e.what();
  }
  ASSERT_NE(account.find(blocked.string()), std::string::npos) << account;
  EXPECT_THAT(
      thrownBy([&] { makeDirectories(blocked); }),
      Threw<OXException>(0x8011, "Could not create directory '\"" + blocked.string() + "\"'. " + account));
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

std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// A root holding `elements` empty elements side by side.
std::string dense(std::size_t elements) {
  std::string text = "<a>";
  for (std::size_t i = 0; i < elements; ++i) text += "<e/>";
  return text + "</a>";
}

std::size_t depthOf(std::string_view text) { return countXml(text, {100, kMaxXmlParts}).depth; }

// Files that would block, exhaust the memory or overflow the parser's stack
// are refused before a byte of them reaches the parser; the message names the
// file and why. A link to a regular file is a regular file.
TEST(XmlFile, RefusesWhatNoDocumentIsBeforeParsingIt) {
  TempDir dir;
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  ASSERT_EQ(::mkfifo(path("fifo.xml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", path("zero.xml"));
  writeFile(path("large.xml"), "<a/>");
  fs::resize_file(path("large.xml"), kMaxXmlFileBytes + 1);  // sparse: costs no disk
  writeFile(path("deep.xml"), nested(30000));
  writeFile(path("deeper.xml"), nested(kMaxXmlNesting + 1));
  writeFile(path("dense.xml"), dense(kMaxXmlParts));  // the root is one part more
  struct Case {
    const char* name;
    std::string reason;
  };
  const Case refused[] = {
      {"fifo.xml", "it is not a regular file."},
      {"zero.xml", "it is not a regular file."},
      {"large.xml", "it holds 67108865 bytes, more than 67108864."},
      {"deep.xml", "its elements nest deeper than 256 levels."},
      {"deeper.xml", "its elements nest deeper than 256 levels."},
      {"dense.xml", "it holds more than 500000 elements, attributes, texts and comments."},
  };
  for (const Case& c : refused) {
    EXPECT_THAT(
        thrownBy([&] { readXml(path(c.name), 0); }),
        Threw<XmlFileRefusedException>(0x8000, "Refused to read file '" + path(c.name) + "': " + c.reason))
        << c.name;
  }

  // As deep as allowed, and long: many elements side by side, through a link.
  writeFile(path("deepest.xml"), nested(kMaxXmlNesting));
  std::string innermost = "a";
  for (std::size_t i = 1; i < kMaxXmlNesting; ++i) innermost += ".a";
  EXPECT_EQ(readXml(path("deepest.xml"), 0).get_child(innermost).size(), 0u);
  std::string wide = "<root>";
  for (int i = 0; i < 100000; ++i) wide += "<v n=\"" + std::to_string(i) + "\">" + std::to_string(i) + "</v>";
  writeFile(path("wide.xml"), wide + "</root>");
  fs::create_symlink(path("wide.xml"), path("link.xml"));
  const auto tree = readXml(path("link.xml"), 0);
  EXPECT_EQ(tree.get_child("root").size(), 100000u);
  EXPECT_EQ(tree.get_child("root").back().second.get<int>("<xmlattr>.n"), 99999);
}

// What nests in the parser's eyes: markup that only looks like an end tag
// (in comments, character data, instructions, declarations and attribute
// values) must not lower the count, or a deep document would pass.
TEST(XmlFile, NestingIsCountedAsTheParserReadsIt) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"<a/>", 1},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a><b/><c>t</c></a>", 2},
      {"<a><b><c/></b></a><d/>", 3},
      {"<a><!-- </a> --><b><!--</b>--><c/></b></a>", 3},
      {"<a><![CDATA[</a></a>]]><b><c/></b></a>", 3},
      {"<a><?pi </a> ?><b x='</b>' y = \"/>\"><c/></b></a>", 3},
      {"<!DOCTYPE a [<!ENTITY e '</a>'> [nested] ]><a><b/></a>", 2},
      {"<a><!unknown </a><b/></a>", 2},
      {"<a>1 &lt; 2 > 1<b/></a>", 2},
      // Where the parser fails, counting stops too.
      {"<a><b attr></b><c><d/></c></a>", 1},
      {"</a><b><c/></b>", 0},
      {"<a><!-- never closed <b><c/>", 1},
      // A NUL byte is data: the parser stops at it, so counting on counts more.
      {std::string("<a>\0<b><c/></b></a>", 20), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(depthOf(c.text), c.depth) << c.text;
  }
  // The parser itself agrees on what it accepts.
  for (const char* text :
       {"<a><!-- </a> --><b><!--</b>--><c/></b></a>", "<a><?pi </a> ?><b x='</b>'><c/></b></a>",
        "<!DOCTYPE a [<!ENTITY e '</a>'> [nested] ]><a><b/></a>"}) {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    EXPECT_NO_THROW(boost::property_tree::read_xml(in, tree)) << text;
  }
  // Counting ends once the limit is passed.
  EXPECT_EQ(countXml(nested(30000), {256, kMaxXmlParts}).depth, 257u);
}

// The parts the parser makes a node of, each of which costs it memory:
// elements, attributes, comments, CDATA sections and character data.
TEST(XmlFile, PartsAreCountedAsTheParserMakesThem) {
  struct Case {
    std::string text;
    std::size_t parts;
  };
  const Case cases[] = {
      {"", 0},
      {"<a/>", 1},
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e 'x'>]><a x='1' y=\"2\"/>", 3},
      {"<a>t<!--c--><![CDATA[d]]><!unknown><?pi?>u<b/></a><!--after-->", 7},
      {"<a>\n  <b>1</b>\n</a>", 5},
      {dense(1000), 1001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countXml(c.text, {kMaxXmlNesting, kMaxXmlParts}).parts, c.parts) << c.text;
  }
  // Counting ends once the limit is passed.
  EXPECT_EQ(countXml(dense(1000), {kMaxXmlNesting, 10}).parts, 11u);
}

// The scan looks at every byte once: its searches stay within the text and
// never measure the rest of it anew (a sanitizer's string functions do), and
// a NUL byte is data. Thousands of declarations that only a search ends, a
// text that took seconds under the sanitizers, take milliseconds; the bound
// is far above what any load makes of that.
TEST(XmlFile, ScanIsLinearAndReadsPastNulBytes) {
  const std::string fragment = "<a><!]--@ a declaration that nobody knows ></a>";
  std::string text = "<settings format=\"9\">";
  for (int i = 0; i < 30000; ++i) text += fragment;
  std::string withNul = text;
  for (std::size_t at = withNul.find('@'); at != std::string::npos; at = withNul.find('@', at + 1)) {
    withNul[at] = '\0';
  }
  using namespace std::string_literals;
  withNul += "<!-- \0 --><![CDATA[\0]]><b x='\0'>\0</b><c>"s + nested(300) + "</c></settings>";
  ASSERT_GT(text.size(), 1400000u);

  const double start = ::orvex::testing::thisThreadCpuSeconds();
  // The root, its attribute and an element per fragment.
  EXPECT_EQ(countXml(text, {kMaxXmlNesting, kMaxXmlParts}).parts, 2 + 30000u);
  const XmlCounts counts = countXml(withNul, {kMaxXmlNesting, kMaxXmlParts});
  EXPECT_LT(::orvex::testing::thisThreadCpuSeconds() - start, 2.0);
  EXPECT_EQ(counts.depth, kMaxXmlNesting + 1) << "the nesting past the NUL bytes is counted";
}

// A dense file under the size bound is refused before the parser builds its
// tree: reading it costs about the file once (the parser would take some 100
// times that). Measured in a child process of its own, whose peak starts at
// what it holds when it begins.
TEST(XmlFile, DenseFileIsRefusedAtTheCostOfItsBytes) {
  TempDir dir;
  const std::string file = (dir.path() / "dense.xml").string();
  {
    std::ofstream out(file, std::ios::binary);
    out << "<settings format=\"9\">";
    const std::string block = [] {
      std::string b;
      for (int i = 0; i < 4096; ++i) b += "<e/>";
      return b;
    }();
    while (static_cast<std::uint64_t>(out.tellp()) + block.size() + 16 < kMaxXmlFileBytes) out << block;
    out << "</settings>";
  }
  const auto bytes = fs::file_size(file);
  ASSERT_GT(bytes, kMaxXmlFileBytes - 32 * 1024);
  ASSERT_LE(bytes, kMaxXmlFileBytes);

  const auto peak = runInChild([&] {
    const auto kilobytes = [](const char* field) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
      }
      return 0ull;
    };
    // Sets the peak to what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = kilobytes("VmHWM:");
    try {
      readXml(file, boost::property_tree::xml_parser::trim_whitespace);
      std::printf("not refused\n");
    } catch (const XmlFileRefusedException& e) {
      std::printf("%s\n", e.what());
    }
    std::printf("peak %llu kB above %llu kB\n", kilobytes("VmHWM:") - before, before);
    return 0;
  });
  ASSERT_EQ(peak.exitCode, 0) << peak.output;
  EXPECT_THAT(peak.output,
              HasSubstr("': it holds more than 500000 elements, attributes, texts and comments.\n"));
  unsigned long long grown = 0, held = 0;
  ASSERT_EQ(std::sscanf(peak.output.substr(peak.output.find("peak ")).c_str(), "peak %llu kB above %llu kB",
                        &grown, &held),
            2)
      << peak.output;
  EXPECT_GT(held, 0u);
  EXPECT_LT(grown * 1024, 3 * bytes) << peak.output;
}

}  // namespace
}  // namespace orvex::utils
