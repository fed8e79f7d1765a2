#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"

#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvex::awg {
namespace {

TEST(MessageTracker, ResetClearsStateButKeepsTheReporter) {
  MessageTracker tracker;
  std::vector<std::pair<int32_t, std::string>> reports;
  tracker.setReporter([&](int32_t line, const std::string& text) { reports.emplace_back(line, text); });
  tracker.nextLine();
  tracker.beginBlockComment();
  tracker.setError();
  tracker.reset();
  EXPECT_EQ(tracker.line(), 1);
  EXPECT_FALSE(tracker.inComment());
  EXPECT_FALSE(tracker.hasError());
  tracker.nextLine();
  tracker.report("Unexpected character");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(2, std::string("Unexpected character")));
  // Reporting alone leaves the error flag to the reporter.
  EXPECT_FALSE(tracker.hasError());
}

TEST(MessageTracker, CommentsOfOneKindIgnoreTheOther) {
  MessageTracker tracker;
  tracker.beginLineComment();
  tracker.beginLineComment();
  tracker.beginBlockComment();  // "/*" inside "//"
  EXPECT_TRUE(tracker.inComment());
  tracker.endBlockComment();  // "*/" inside "//"
  EXPECT_TRUE(tracker.inComment());
  tracker.endLineComment();
  EXPECT_FALSE(tracker.inComment());

  tracker.beginBlockComment();
  tracker.beginLineComment();
  tracker.nextLine();
  tracker.endLineComment();  // a newline inside "/* */"
  EXPECT_TRUE(tracker.inComment());
  EXPECT_EQ(tracker.line(), 2);
  tracker.endBlockComment();
  EXPECT_FALSE(tracker.inComment());
}

TEST(MessageTracker, UntrackedReportGoesToTheLog) {
  ::orvex::testing::CapturedLog logs;
  MessageTracker tracker;
  for (int i = 1; i < 7; ++i) tracker.nextLine();
  tracker.report("boom");
  EXPECT_FALSE(tracker.hasError());
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Line 7: Warning not tracked: boom"});
}

}  // namespace
}  // namespace orvex::awg
