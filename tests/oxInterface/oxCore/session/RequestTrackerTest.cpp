/*
 * Checks the bookkeeping of asynchronous requests and the way a client session runs poll commands.
 * Requests are tracked by tag with their command and path; a reply or an expiry takes them out
 * again, and the resulting log messages are compared word for word. One session test replaces the
 * polling itself with a stub, so that it sees what execute() adds: the recorded command line, the
 * tracker handed in and the stored poll time. The last test covers timestamp alignment across
 * nodes.
 */
#include "oxInterface/oxCore/session/RequestTracker.hpp"

#include "api/common/command_log.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/CommandInfo.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

namespace orvex {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRequestTracker, FindEraseAndDuplicateTags) {
  auto clock = makeTimeTrackerShared();
  AsyncRequestTracker tracker;
  tracker.track(clock, 6, "/dev1/a", 7);
  tracker.track(clock, 6, "/dev1/b", 7);  // the first request keeps the tag
  tracker.track(clock, 6, "/dev1/c", 8);
  EXPECT_EQ(tracker.size(), 2u);
  EXPECT_EQ(tracker.find(7).path, "/dev1/a");
  tracker.erase(7);
  // An unknown tag yields a record with tag 0, so 0 marks "not found"; erasing such a tag changes
  // nothing.
  EXPECT_EQ(tracker.find(7).tag, 0u);
  tracker.erase(7);
  tracker.erase(99);
  EXPECT_EQ(tracker.size(), 1u);
  // Erasing without a find, and after a find of another tag, still works.
  tracker.find(8);
  // Tag 8 is the last one found when tag 9 is erased, so erase must go by its argument and not by
  // a remembered lookup.
  tracker.track(clock, 6, "/dev1/d", 9);
  tracker.erase(9);
  tracker.erase(8);
  EXPECT_EQ(tracker.size(), 0u);
}

TEST(AsyncRequestTracker, ReplyMatching) {
  testing::CapturedLog logs;
  auto clock = makeTimeTrackerShared();
  AsyncRequestTracker tracker;
  std::set<std::string> requested{"/dev1/a", "/dev1/b", "/dev1/c"};
  tracker.track(clock, 6, "/dev1/a", 7);
  tracker.track(clock, 6, "/dev1/b", 8);
  tracker.track(clock, 6, "/dev1/c", 9);

  matchGetReply(tracker, 6, 0, 7, "/dev1/a", requested);
  EXPECT_EQ(tracker.size(), 2u);
  EXPECT_EQ(requested.count("/dev1/a"), 1u);  // success only ends the tracking
  EXPECT_TRUE(logs.messages().empty());

  matchGetReply(tracker, 6, 0, 42, "/dev1/x", requested);
  EXPECT_EQ(tracker.size(), 2u);

  // Unlike a success, an error reply also removes the path from the requested set. The code 0x8003
  // appears in the log as decimal 32771.
  matchGetReply(tracker, 6, 0x8003, 8, "/dev1/b", requested);
  EXPECT_EQ(tracker.size(), 1u);
  EXPECT_EQ(requested.count("/dev1/b"), 0u);

  // The tag alone decides: a reply with another command still ends the tracking, and the mismatch
  // is logged.
  matchGetReply(tracker, 5, 0, 9, "/dev1/c", requested);
  EXPECT_EQ(tracker.size(), 0u);

  EXPECT_THAT(logs.messages(),
              ::testing::ElementsAre(
                  "Get: no request tracking with tag=42, cmd=6 on path '/dev1/x'.",
                  "Get: got error=32771 reply for request with tag=8, cmd=6, path=/dev1/b",
                  "Get: cmd=5 in reply with tag=9 does not match cmd=6 in the request with the same tag"));
}

TEST(AsyncRequestTracker, ExpiryDropsOldRequestsAndLogsOnlyNonStreamedOnes) {
  testing::CapturedLog logs;
  auto clock = makeTimeTrackerShared();
  // Long enough that a request tracked just before the expiry cannot run
  // out on a loaded machine, which reads the clock between the two.
  AsyncRequestTracker tracker(500ms);
  tracker.expire(*clock);  // empty: nothing happens
  // Tags 1 and 3 share a streamed path and differ in the command: with 6 the request expires
  // silently, with 5 it is logged. Tag 2 has command 6 on a path that is not streamed and is
  // logged too.
  tracker.track(clock, 6, "/dev1/demods/0/sample", 1);
  tracker.track(clock, 6, "/dev1/sigins/0/range", 2);
  tracker.track(clock, 5, "/dev1/demods/0/sample", 3);
  // This is 100 ms past the limit, so the first three requests have run out while tag 4, tracked
  // afterwards, has not.
  std::this_thread::sleep_for(600ms);
  tracker.track(clock, 6, "/dev1/fresh", 4);
  tracker.expire(*clock);
  EXPECT_EQ(tracker.size(), 1u);
  EXPECT_EQ(tracker.find(4).path, "/dev1/fresh");
  const auto messages = logs.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "ASYNC: no reply for tag=2 within timeout=60s, cmd=6, path=/dev1/sigins/0/range - stop tracking");
  EXPECT_EQ(
      messages[1],
      "ASYNC: no reply for tag=3 within timeout=60s, cmd=5, path=/dev1/demods/0/sample - stop tracking");
}

// --- The command processor ---

struct CountingPollAndAppend : PollAndAppend {
  // The base is initialised before the member tree, so tree can be bound by reference here but not
  // yet used.
  CountingPollAndAppend() : PollAndAppend(500, tree, 0, 3.0) {}
  TimeTracker::TimePoint run(ClientSession& session, AsyncRequestTracker& tracker) override {
    if (fail) throw std::runtime_error("sample loss");
    session.timeTracker()->update();
    seenTracker = &tracker;
    return end;
  }
  bool fail = false;
  AsyncRequestTracker* seenTracker = nullptr;
  TimeTracker::TimePoint end = TimeTracker::TimePoint(std::chrono::seconds(12345));
  CoreNodeTree tree;
};

struct LineSink : ApiCommandInfoSink {
  void process(const ApiCommandInfo& record) override {
    std::ostringstream out;
    ApiCommandLog log(out, 0xFFFFFFFF);
    // Connected before writeTo, because the lines are delivered through the signal while the
    // record is written.
    log.lineSignal().connect([this](const std::string& l) { lines.push_back(l); });
    record.writeTo(log);
  }
  std::vector<std::string> lines;
};

TEST(ClientCommandProcessor, PollAndAppendRecordsStoresItsTimeAndKeepsTheTrackerClean) {
  auto script = std::make_shared<testing::Script>();
  ClientSession session("localhost", 8004, std::make_unique<testing::ScriptedConnection>(script),
                        OX_API_LEVEL_6, testing::recordingServices());
  LineSink sink;
  session.setCommandInfoSink(&sink);
  CountingPollAndAppend command;
  session.execute(command);
  EXPECT_THAT(sink.lines, ::testing::ElementsAre("# poll  500.000000000 3"));
  EXPECT_EQ(command.seenTracker, &session.requestTracker());
  EXPECT_EQ(session.lastPollTime(), command.end);

  const auto before = session.lastPollTime();
  command.fail = true;
  // A different end time would show up if a failed run were stored; the exception passes through
  // execute() and the last poll time stays at 12345 s.
  command.end = TimeTracker::TimePoint(std::chrono::seconds(1));
  EXPECT_THROW(session.execute(command), std::runtime_error);
  EXPECT_EQ(session.lastPollTime(), before);
}

TEST(ClientCommandProcessor, PollCommandsNeedPollHelpers) {
  auto script = std::make_shared<testing::Script>();
  ClientSession session("localhost", 8004, std::make_unique<testing::ScriptedConnection>(script),
                        OX_API_LEVEL_6, testing::recordingServices());
  ResetPollBuffer reset(false);
  EXPECT_THROW(session.execute(reset), OXException);
}

TEST(IsNodeTreeAligned, AllNodesMustConfirmTheCommonTimestamp) {
  std::vector<std::unique_ptr<testing::RecordingNode>> nodes;
  // With no nodes there is nothing out of step, so the result is true.
  EXPECT_TRUE(isNodeTreeAligned(nodes));
  for (uint64_t newest : {5u, 5u}) {
    nodes.push_back(std::make_unique<testing::RecordingNode>(32, true));
    nodes.back()->newest_ = newest;
  }
  EXPECT_TRUE(isNodeTreeAligned(nodes));
  // One node at 3 against another at 5 is enough to break the alignment.
  nodes.front()->newest_ = 3;
  EXPECT_FALSE(isNodeTreeAligned(nodes));
}

}  // namespace
}  // namespace orvex
