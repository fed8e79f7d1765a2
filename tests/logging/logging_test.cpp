/*
 * Checks the records themselves: their format, numbering, thresholds and order, and how repeated
 * starts treat the sinks. Each test logs in a child process, so it begins with logging not yet
 * started and line numbers at zero. The parent then reads the files through logLines and parse,
 * and the console copy from the child's captured output. Threads are joined inside the child
 * before it returns, so their records are complete when the parent looks.
 */
#include "logging/logging.hpp"

#include "log_files.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

namespace orvex::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orvex::testing::runInChild;
using orvex::testing::TempDir;
using test::logLines;

// The groups are thread name, line number, severity and message. The name takes exactly 15
// characters, padding included, and the severity may be empty, as it is for a value without a
// name. Seconds follow the minutes after a dot, as in "12:34.56.789012".
const std::regex kFileLine(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}\.\d{2}\.\d{6} \[0x[0-9a-f]{16}/(.{15})\] \[(\d+)\] \[([a-z]*)\] (.*)$)");
// The console line leaves out the date. It has no groups because it is only matched as a whole.
const std::regex kConsoleLine(
    R"(^\d{2}:\d{2}\.\d{2}\.\d{6} \[0x[0-9a-f]{16}/.{15}\] \[\d+\] \[[a-z]*\] .*$)");

// The fields of one file line as text, with the padding of the thread name kept so that tests can
// check it.
struct Line {
  std::string threadName;
  unsigned lineId;
  std::string severity;
  std::string message;
};

// Parses the file lines; a line that does not match the format fails the test.
std::vector<Line> parse(const std::vector<std::string>& lines) {
  std::vector<Line> parsed;
  for (const auto& text : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, kFileLine)) << text;
    // A line that does not match is reported and left out, so the caller's check of the number of
    // lines fails as well and no index is read from an empty match.
    if (!m.empty()) parsed.push_back({m[1], static_cast<unsigned>(std::stoul(m[2])), m[3], m[4]});
  }
  return parsed;
}

TEST(Logging, NothingIsWrittenOrNumberedBeforeTheFirstStart) {
  TempDir dir;
  auto child = runInChild([&] {
    int evaluated = 0;
    // Counts how often the streamed operands are evaluated. While logging is off, the macro must
    // skip them and not just discard the text.
    auto sideEffect = [&evaluated] { return ++evaluated; };
    for (int s = 0; s <= 7; ++s) OX_LOG(static_cast<Severity>(s)) << "early " << sideEffect();
    if (evaluated != 0) return 1;
    for (int s = 0; s <= 6; ++s) {
      // The early records must not have been counted either, and the first record after the start
      // accordingly gets number 0 below.
      if (logRecordCount(static_cast<Severity>(s)) != 0) return 2;
    }
    if (!initLogging("t", dir.str())) return 3;
    OX_LOG(Severity::status) << "first";
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_THAT(child.output, Not(HasSubstr("early")));
  const auto lines = parse(logLines(dir.path(), "t"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].lineId, 0u);
  EXPECT_EQ(lines[0].message, "first");
}

TEST(Logging, RecordFormatThreadNamesAndSeverities) {
  TempDir dir;
  auto child = runInChild([&] {
    if (!initLogging("t", dir.str())) return 1;
    // The starting thread keeps the name "main" in the expected lines, so this later name has no
    // effect.
    setThreadName("second name ignored");
    OX_LOG(Severity::status) << "from main";
    OX_LOG(Severity::warning) << "ends with break\n";
    OX_LOG(static_cast<Severity>(7)) << "severity seven";
    // Each thread is joined before the next one starts, which fixes the order of the records and
    // lets the expected ones be compared by index.
    std::thread([] {
      setThreadName("a-twenty-char-name-x");
      OX_LOG(Severity::error) << "long name";
    }).join();
    std::thread([] {
      setThreadName("four");
      OX_LOG(Severity::fatal) << "short name";
    }).join();
    std::thread([] { OX_LOG(Severity::status) << "no name"; }).join();
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;

  const auto lines = parse(logLines(dir.path(), "t"));
  ASSERT_EQ(lines.size(), 6u);
  struct Expected {
    const char* message;
    const char* threadName;
    const char* severity;
  };
  // Names are cut or padded to 15 characters: "a-twenty-char-name-x" becomes "a-twenty-char-n",
  // and "four" gets 11 spaces. Severity 7 is written but has no name.
  const Expected expected[] = {
      {"from main", "main           ", "status"}, {"ends with break", "main           ", "warning"},
      {"severity seven", "main           ", ""},  {"long name", "a-twenty-char-n", "error"},
      {"short name", "four           ", "fatal"}, {"no name", "unnamed_thread ", "status"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, expected[i].message);
    EXPECT_EQ(lines[i].threadName, expected[i].threadName) << expected[i].message;
    EXPECT_EQ(lines[i].severity, expected[i].severity) << expected[i].message;
    // No record was dropped, so the numbers run on without a gap.
    EXPECT_EQ(lines[i].lineId, i);
  }

  // The console shows the same records with the short time format; the
  // message that ended with a line break gets no second one.
  std::vector<std::string> console;
  for (const auto& line : test::splitLines(child.output)) {
    // Picks the records by their thread id and so passes over the line that announces the folder.
    if (line.find(" [0x") != std::string::npos) console.push_back(line);
  }
  ASSERT_EQ(console.size(), 6u) << child.output;
  for (const auto& line : console) EXPECT_TRUE(std::regex_match(line, kConsoleLine)) << line;
  EXPECT_THAT(child.output, Not(HasSubstr("ends with break\n\n")));
  EXPECT_THAT(child.output, HasSubstr("Will log to directory '" + dir.str() + "'\n"));
}

TEST(Logging, ThresholdsDropRecordsThatStillTakeALineNumber) {
  TempDir dir;
  auto child = runInChild([&] {
    if (!initLogging("t", dir.str())) return 1;
    OX_LOG(Severity::status) << "a";
    int evaluated = 0;
    // Dropped by the level in force after the start. Its operand is not evaluated, yet it takes
    // line number 1 and is counted.
    OX_LOG(Severity::info) << "dropped " << ++evaluated;
    OX_LOG(Severity::status) << "b";
    // Level 5 drops the warning and lets the error through.
    setLogLevel(5);
    OX_LOG(Severity::warning) << "dropped too";
    OX_LOG(Severity::error) << "c";
    setLogLevel(-1);
    OX_LOG(Severity::trace) << "d";
    // The level is kept as given, below the lowest severity, and not raised to 0.
    if (consoleLogLevel() != static_cast<Severity>(-1) || fileLogLevel() != static_cast<Severity>(-1))
      return 2;
    shutdownLogging();
    // After the shutdown a record is neither written nor counted, which is why the count for fatal
    // stays 0.
    OX_LOG(Severity::fatal) << "after shutdown";
    if (evaluated != 0) return 3;
    if (logRecordCount(Severity::info) != 1 || logRecordCount(Severity::status) != 2 ||
        logRecordCount(Severity::warning) != 1 || logRecordCount(Severity::fatal) != 0) {
      return 4;
    }
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;

  const auto lines = parse(logLines(dir.path(), "t"));
  ASSERT_EQ(lines.size(), 4u);
  // Numbers 1 and 3 belong to the dropped info and warning records: a is 0, b is 2, c is 4 and d
  // is 5.
  const unsigned expectedIds[] = {0, 2, 4, 5};
  const char* expectedMessages[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].message, expectedMessages[i]);
    EXPECT_EQ(lines[i].lineId, expectedIds[i]);
  }
}

TEST(Logging, ConcurrentRecordsKeepTheirLinesAndNumbers) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  auto child = runInChild([&] {
    if (!initLogging("t", dir.str())) return 1;
    std::fclose(stderr);  // the console copy is of no interest here
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        setThreadName("worker" + std::to_string(t));
        for (int i = 0; i < kRecords; ++i) OX_LOG(Severity::status) << "thread " << t << " record " << i;
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  const auto lines = parse(logLines(dir.path(), "t"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  // There are 2000 lines, and each number must be below 2000 and unseen so far, so together they
  // cover 0 to 1999 without a gap. The lines themselves need not be in the order of their numbers.
  std::vector<bool> seen(lines.size(), false);
  std::vector<int> nextRecord(kThreads, 0);
  for (const auto& line : lines) {
    // An assertion, not an expectation, because the number is used as an index next.
    ASSERT_LT(line.lineId, seen.size());
    EXPECT_FALSE(seen[line.lineId]) << line.lineId;
    seen[line.lineId] = true;
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.message.c_str(), "thread %d record %d", &t, &i), 2) << line.message;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // "worker" and one digit make 7 characters, so 8 spaces fill the name up to 15. This holds for
    // up to ten threads.
    EXPECT_EQ(line.threadName, "worker" + std::to_string(t) + "        ");
    EXPECT_EQ(i, nextRecord[t]++) << "records of one thread keep their order";
  }
}

// Starts from several threads at once beside their records: each start's
// line on standard error and each console record stays a line of its own.
TEST(Logging, StartsFromManyThreadsWriteWholeLinesBesideTheConsoleRecords) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  auto child = runInChild([&] {
    if (!initLogging("t", dir.str())) return 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&dir, t] {
        for (int i = 0; i < kRounds; ++i) {
          // The result is not looked at here: the parent counts the announcement each start
          // prints.
          initLogging("t", dir.str());
          OX_LOG(Severity::status) << "thread " << t << " round " << i;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  const std::string startLine = "Will log to directory '" + dir.str() + "'";
  std::size_t starts = 0;
  std::size_t records = 0;
  for (const auto& line : test::splitLines(child.output)) {
    if (line == startLine) {
      ++starts;
    } else {
      // Two lines run together, or one split in two, end up here and fail the pattern.
      EXPECT_TRUE(std::regex_match(line, kConsoleLine)) << "a broken line: " << line;
      ++records;
    }
  }
  // One start before the threads and 8 * 40 = 320 within them make 321 announcements, beside 320
  // records.
  EXPECT_EQ(starts, 1u + kThreads * kRounds);
  EXPECT_EQ(records, static_cast<std::size_t>(kThreads * kRounds));
}

// A second start must neither duplicate console records nor truncate the
// files of the first; a start in another folder moves the file log there.
TEST(Logging, LaterStartsReuseTheSinks) {
  TempDir first;
  TempDir second;
  auto child = runInChild([&] {
    if (!initLogging("t", first.str())) return 1;
    OX_LOG(Severity::status) << "before";
    if (!initLogging("t", first.str())) return 2;
    OX_LOG(Severity::status) << "after second start";
    if (!initLogging("t", second.str())) return 3;
    OX_LOG(Severity::status) << "in second folder";
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;

  std::size_t consoleCount = 0;
  // The bracket that closes the severity is part of the search text, so only a record's message is
  // counted. A second console sink would make it two.
  for (std::size_t at = child.output.find("] after second start"); at != std::string::npos;
       at = child.output.find("] after second start", at + 1)) {
    ++consoleCount;
  }
  EXPECT_EQ(consoleCount, 1u) << child.output;

  const auto firstLines = parse(logLines(first.path(), "t"));
  ASSERT_EQ(firstLines.size(), 2u);
  EXPECT_EQ(firstLines[0].message, "before");
  EXPECT_EQ(firstLines[1].message, "after second start");
  // The second start in the same folder goes on with the open file and does not begin another one.
  EXPECT_EQ(test::logFiles(first.path(), "t").size(), 1u);
  const auto secondLines = parse(logLines(second.path(), "t"));
  ASSERT_EQ(secondLines.size(), 1u);
  EXPECT_EQ(secondLines[0].message, "in second folder");
}

}  // namespace
}  // namespace orvex::logging
