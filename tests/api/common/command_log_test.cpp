/*
 * Checks the command log from two sides: the formatter that turns command codes into names and
 * text pieces, and the log that filters records, writes them to a stream and signals the emitted
 * text. Records push themselves into a log through writeTo, while the file variant takes them
 * through process. The fixture keeps the stream text and the signalled text side by side, because
 * the two differ in the header and the line feeds. Its log selects nothing until setKindMask is
 * called, so a test that expects output has to set the mask first.
 */
#include "api/common/command_log.hpp"
#include "api/common/command_log_formatter.hpp"
#include "oxInterface/oxCore/session/CommandInfo.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

TEST(LogFormatterTelnet, CommandNames) {
  LogFormatterTelnet f;
  // The code is looked up as a whole value, not bit by bit: 0x3 contains the bit of "set" (0x1)
  // and is still unknown.
  const std::pair<uint32_t, const char*> cases[] = {{0x1, "set"},
                                                    {0x8, "set"},
                                                    {0x10000000, "set"},
                                                    {0x20000000, "set"},
                                                    {0x10, "syncSet"},
                                                    {0x80, "syncSet"},
                                                    {0x100, "?"},
                                                    {0x8000, "?"},
                                                    {0x8000000, "?"},
                                                    {0x10000, "ls"},
                                                    {0x20000, "subs"},
                                                    {0x40000, "unsubs"},
                                                    {0x80000, "# getAsEvent"},
                                                    {0x100000, "update"},
                                                    {0x200000, "# pollEvent"},
                                                    {0x400000, "# poll"},
                                                    {0x800000, "# connectDevice"},
                                                    {0x1000000, "# disconnectDevice"},
                                                    {0x2000000, "# sync"},
                                                    {0x4000000, "# echoDevice"},
                                                    {0, "# unknown"},
                                                    {0x40000000, "# unknown"},
                                                    {0x40000001, "# unknown"},
                                                    {0x40000002, "# unknown"},
                                                    {0x3, "# unknown"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(f.commandName(code), name) << std::hex << code;
}

// Module commands have a name table of their own: 0x400000 is "# poll" as a plain command but
// progress here, and 0x80000, a named plain command, is unknown here.
TEST(LogFormatterTelnet, ModuleCommandNamesAndHeader) {
  LogFormatterTelnet f;
  EXPECT_EQ(f.moduleCommandName(0x10000000), "# module set");
  EXPECT_EQ(f.moduleCommandName(0x40), "# module get");
  EXPECT_EQ(f.moduleCommandName(0x400000), "# module progress");
  EXPECT_EQ(f.moduleCommandName(0x400), "# module unknown");
  EXPECT_EQ(f.moduleCommandName(0x80000), "# module unknown");

  // The flag is state that the latest moduleHeader call leaves behind, so the order of these calls
  // matters. The name is compared with its case: "awgModule" clears the flag, "awgmodule" sets it
  // again.
  EXPECT_TRUE(f.moduleFlag());
  EXPECT_EQ(f.moduleHeader("awgModule").rfind("# Starting module awgModule on ", 0), 0u);
  EXPECT_FALSE(f.moduleFlag());
  f.moduleHeader("awgmodule");
  EXPECT_TRUE(f.moduleFlag());
  f.moduleHeader("multiDeviceSyncModule");
  EXPECT_FALSE(f.moduleFlag());

  // regex_match has to cover the whole text, so a line feed at the end of the header would fail
  // here. The digits are left open because they come from the clock.
  EXPECT_TRUE(std::regex_match(
      f.header(), std::regex("# Log sequence recorded on \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d")));
}

TEST(LogFormatterTelnet, Pieces) {
  LogFormatterTelnet f;
  EXPECT_EQ(f.complexText(1.5, -2), "1.5 + -2i");
  // Complex parts are rounded to six significant digits, and a zero imaginary part is still
  // written out.
  EXPECT_EQ(f.complexText(1.0 / 3, 0), "0.333333 + 0i");
  // Nine spaces are as wide as "# unknown", which puts later list items below the "[" of the first
  // one.
  EXPECT_EQ(f.listIndent(), std::string(9, ' '));
  EXPECT_EQ(f.connectLine("localhost", 8004, 6), "");
  EXPECT_EQ(f.pathText("/Dev1/X"), "/Dev1/X");
}

struct LogFixture : ::testing::Test {
  std::ostringstream out;
  // The log writes into out, so out has to be declared, and thereby constructed, before it.
  ApiCommandLog log{out, 0};
  std::vector<std::string> emitted;

  LogFixture() {
    log.lineSignal().connect([this](const std::string& line) { emitted.push_back(line); });
  }
  // A final line feed adds no empty element, and a last line without one is still returned, so the
  // size is the number of lines written.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
};

// With nothing selected even the header is missing, so creating the log or announcing a connection
// does not write it.
TEST_F(LogFixture, EmptyMaskWritesNothing) {
  ConnectServerInfo("localhost", 8004, 6).writeTo(log);
  GenericApiCommandInfo<double>(0x1, "/dev1/a", 1.0).writeTo(log);
  BasicApiCommandInfo(0x100000).writeTo(log);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(emitted.empty());
}

TEST_F(LogFixture, HeaderOnceThenCommandLines) {
  log.setKindMask(0x1);
  ConnectServerInfo("localhost", 8004, 6).writeTo(log);
  GenericApiCommandInfo<double>(0x1, "/dev1234/oscs/0/freq", 1e6).writeTo(log);
  GenericApiCommandInfo<double>(0x1, "/dev1234/oscs/0/freq", 2.5).writeTo(log);
  // A connection record after the header changes nothing in the file.
  ConnectServerInfo("otherhost", 1, 1).writeTo(log);
  GenericApiCommandInfo<double>(0x1, "/dev1234/a", 3).writeTo(log);

  const auto written = lines();
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written[0].rfind("# Log sequence recorded on ", 0), 0u);
  // The blank line goes with the connection record sent first. Tests that send none find their
  // first command directly below the header.
  EXPECT_EQ(written[1], "");
  // The value is spelled out in full, where a stream with default settings would write 1e+06.
  EXPECT_EQ(written[2], "set /dev1234/oscs/0/freq 1000000");
  EXPECT_EQ(written[3], "set /dev1234/oscs/0/freq 2.5");
  EXPECT_EQ(written[4], "set /dev1234/a 3");
  // Receivers get the command lines only, without line feeds.
  EXPECT_EQ(emitted, (std::vector<std::string>{"set /dev1234/oscs/0/freq 1000000",
                                               "set /dev1234/oscs/0/freq 2.5", "set /dev1234/a 3"}));
}

TEST_F(LogFixture, FilterLooksAtTheHighestBitOfTheCode) {
  // 0x40000002 passes because its highest bit, 0x40000000, is in the mask. For 0x1 the highest bit
  // is 0x1 itself, which is not.
  log.setKindMask(0x40000000);
  BeginTransactionInfo(0x40000000).writeTo(log);
  NodeValListItem<double>(0x40000002, "/dev1234/a", 1).writeTo(log);
  GenericApiCommandInfo<double>(0x1, "/dev1234/c", 9).writeTo(log);  // not selected
  NodeValListItem<double>(0x40000002, "/dev1234/b", 2).writeTo(log);
  BasicApiCommandInfo(0x40000001).writeTo(log);
  // A second transaction starts its first item directly with "[".
  BeginTransactionInfo(0x40000000).writeTo(log);
  NodeValListItem<int64_t>(0x40000002, "/dev1234/c", 3).writeTo(log);
  BasicApiCommandInfo(0x40000001).writeTo(log);

  // Drops the header line, whose time changes from run to run.
  const std::string body = out.str().substr(out.str().find('\n') + 1);
  EXPECT_EQ(body,
            "# unknown[/dev1234/a 1] \n         [/dev1234/b 2]# unknown\n"
            "# unknown[/dev1234/c 3]# unknown\n");
  // The separator in front of a second item is signalled as part of that item, while the line feed
  // that ends the transaction is not signalled.
  EXPECT_EQ(emitted, (std::vector<std::string>{"# unknown", "[/dev1234/a 1]", " \n         [/dev1234/b 2]",
                                               "# unknown", "# unknown", "[/dev1234/c 3]", "# unknown"}));
}

TEST_F(LogFixture, BadStreamStopsTheLog) {
  log.setKindMask(0xFFFFFFFF);
  BasicApiCommandInfo(0x100000).writeTo(log);
  out.setstate(std::ios::badbit);
  // The mask still selects this record, so the missing signal shows that a bad stream silences the
  // receivers as well as the file.
  BasicApiCommandInfo(0x100000).writeTo(log);
  EXPECT_EQ(emitted.size(), 1u);
}

TEST(ApiCommandLogFileStream, ClosedFileWritesNothingAndOpenFileGetsLines) {
  ApiCommandLogFileStream sink;
  std::vector<std::string> emitted;
  sink.log().lineSignal().connect([&](const std::string& l) { emitted.push_back(l); });
  sink.process(BasicApiCommandInfo(0x100000));
  EXPECT_TRUE(emitted.empty());

  testing::TempDir dir;
  const auto file = dir.path() / "commands.log";
  // The file is opened after the log was built, yet it must still receive the header.
  sink.stream().open(file);
  sink.log().setKindMask(0x100000);
  sink.process(BasicApiCommandInfo(0x100000));
  // Closing flushes the text to disk before a second stream reads the file.
  sink.stream().close();
  boost::filesystem::ifstream in(file);
  std::string header, line;
  std::getline(in, header);
  std::getline(in, line);
  EXPECT_EQ(header.rfind("# Log sequence recorded on ", 0), 0u);
  EXPECT_EQ(line, "update");
  EXPECT_EQ(emitted, std::vector<std::string>{"update"});
}

}  // namespace
}  // namespace orvex
