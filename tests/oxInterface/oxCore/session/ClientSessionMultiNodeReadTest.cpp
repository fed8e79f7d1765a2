/*
 * Drives ClientSession::get over several nodes against a scripted connection, along two routes.
 * With newGetSupport set, the connection's getNodes hands over lazy events. Otherwise the session
 * lists the paths, sends a tagged asynchronous request per path and polls for values and replies.
 * Each test fills the shared Script with listings, numbers and an onAsyncGet callback, calls get,
 * then compares the nodes with the recorded calls and poll time-outs. The order in which a
 * callback queues events matters, since the session meets them in that order.
 */
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace orvex {
namespace {

using testing::AsyncReply;
using testing::RecordingNode;
using testing::Script;
using testing::ScriptedConnection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct GetFixture : ::testing::Test {
  // Held by the fixture and by the connection inside the session, so a test can still change the
  // server's behaviour after the session has taken the connection over.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<ClientSession> session;

  GetFixture() {
    script->doubles["/dev1/system/properties/timebase"] = 1e-6;
    // Paths outside a device take the reciprocal of this clock as their time base, here 1e-3, so a
    // node given the wrong base would not show the 1e-6 set above.
    script->doubles["/ox/clockbase"] = 1e3;
    session = std::make_unique<ClientSession>("localhost", 8004, std::make_unique<ScriptedConnection>(script),
                                              OX_API_LEVEL_6, testing::recordingServices());
    session->connect();
  }
  // The cast to a reference throws std::bad_cast when the factory made another node type, which
  // ends the test instead of yielding a null pointer.
  static const RecordingNode& node(const std::unique_ptr<OxNode>& n) {
    return dynamic_cast<const RecordingNode&>(*n);
  }
  std::vector<std::string> names(const OxNodes& nodes) {
    std::vector<std::string> result;
    for (const auto& n : nodes) result.push_back(n->name());
    return result;
  }
  // A server that answers every request with the value and a success reply.
  void answerEveryRequest() {
    // The callback captures nothing and works on the Script passed in. The reply holds the command
    // 6, the result code 0 for success and the tag that ties it to its request.
    script->onAsyncGet = [](Script& s, const std::string& path, uint32_t tag) {
      s.events.push_back(testing::doubleEvent(path, {1.0}, 100));
      s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, tag}}));
    };
  }
  // Numbers are not padded, so from eleven leaves on the order differs from a text sort:
  // /dev1/n/10 follows /dev1/n/9 here but would sort before /dev1/n/2.
  std::vector<std::string> leaves(std::size_t n) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < n; ++i) result.push_back("/dev1/n/" + std::to_string(i));
    return result;
  }
};

TEST_F(GetFixture, NodeReadNamesNodesAndStampsThoseWithoutTimestamps) {
  script->newGetSupport = true;
  // Untimed values are stamped from this per-device entry, so 777 can only reach a node through
  // the lookup for /dev1.
  session->deviceTimestamps().set(NodePath("/dev1"), 777);
  testing::ScriptedEvent plain{1, 1, "/dev1/a", std::vector<uint8_t>(8)};
  // The untimed event comes last although its path sorts first, which lets the checks below tell
  // arrival order from sorted order.
  script->nodeEvents = {testing::doubleEvent("/dev1/b", {1, 2}), testing::doubleEvent("/dev1/b", {3}), plain};
  const OxNodes nodes = session->get(NodePaths("/dev1"), 0x5);
  // On this route the caller's flags reach the connection unchanged, unlike on the polled route,
  // where 0 goes out as 7.
  EXPECT_THAT(script->calls, ::testing::Contains("getNodes /dev1 flags=5"));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(node(nodes[0]).name(), "/dev1/b");
  EXPECT_EQ(node(nodes[0]).appends_, 2u);  // consecutive events of one path form one node
  // Two values from the first event and one from the second.
  EXPECT_EQ(node(nodes[0]).valuesAppended_, 3u);
  EXPECT_DOUBLE_EQ(node(nodes[0]).timebase(), 1e-6);
  EXPECT_EQ(node(nodes[0]).lastTimestamp_, 0u);  // timestamped: left alone
  EXPECT_EQ(node(nodes[1]).name(), "/dev1/a");
  EXPECT_EQ(node(nodes[1]).lastTimestamp_, 777u);
}

// A value that takes several fills, as a long vector of a kernel does.
class PartedLazyEvent final : public LazyNodeEvent {
 public:
  explicit PartedLazyEvent(std::vector<testing::ScriptedEvent> parts) : parts_(std::move(parts)) {}
  // at() throws std::out_of_range once the parts are used up, so a session that fills once too
  // often fails the test rather than reading past the end.
  void fill(OXEvent& event) override { parts_.at(next_++).fillInto(event); }
  // Both queries derive from next_, so an event built without parts is empty from the start and
  // one with three parts becomes empty after the third fill.
  bool isEmpty() override { return !hasMore(); }
  bool hasMore() const noexcept override { return next_ < parts_.size(); }

 private:
  std::vector<testing::ScriptedEvent> parts_;
  std::size_t next_ = 0;
};

class PartedConnection final : public ScriptedConnection {
 public:
  using ScriptedConnection::ScriptedConnection;
  // Paths and flags are ignored. Each call builds one fresh lazy event whose three parts carry the
  // same path, so the session sees a single value that needs three fills.
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths&, uint32_t) override {
    std::vector<std::unique_ptr<LazyNodeEvent>> events;
    events.push_back(std::make_unique<PartedLazyEvent>(std::vector<testing::ScriptedEvent>{
        testing::doubleEvent("/dev1/v", {1}), testing::doubleEvent("/dev1/v", {2}),
        testing::doubleEvent("/dev1/v", {3})}));
    return events;
  }
};

TEST(MultiNodeGet, NodeReadFillsEachValueUntilItHasNoMore) {
  auto script = std::make_shared<Script>();
  script->doubles["/dev1/system/properties/timebase"] = 1e-6;
  script->newGetSupport = true;
  ClientSession session("localhost", 8004, std::make_unique<PartedConnection>(script), OX_API_LEVEL_6,
                        testing::recordingServices());
  session.connect();
  const OxNodes nodes = session.get(NodePaths("/dev1/v"), 0);
  ASSERT_EQ(nodes.size(), 1u);
  // Each of the three fills brings one double. A session that filled just once per lazy event
  // would still return one node but with 1 value.
  EXPECT_EQ(dynamic_cast<const RecordingNode&>(*nodes[0]).valuesAppended_, 3u);
}

TEST_F(GetFixture, PolledReadSendsTaggedRequestsAndDrainsFromTheEleventh) {
  const auto paths = leaves(30);
  script->listings["/dev1/n"] = paths;
  answerEveryRequest();
  const OxNodes nodes = session->get(NodePaths("/dev1/n"), 0);

  // The caller passed 0, so the 7 is what the session adds by itself when it lists.
  EXPECT_EQ(script->count("listNodes /dev1/n flags=7"), 1u);
  std::vector<std::string> requests;
  for (const auto& call : script->calls) {
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    if (call.rfind("asyncGetValueAsPollData", 0) == 0) requests.push_back(call);
  }
  ASSERT_EQ(requests.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    // Tags start at 1 and follow the order of the listing, so paths[0] carries tag 1 and paths[29]
    // tag 30.
    EXPECT_EQ(requests[i], "asyncGetValueAsPollData " + paths[i] + " tag=" + std::to_string(i + 1));
  }
  // Requests 11 to 30 are each followed by one zero-time-out poll.
  ASSERT_GE(script->pollTimeouts.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(script->pollTimeouts[i].count(), 0) << i;
  // Entry 20 is the first poll after the last request went out. From here the session waits for
  // answers, no longer just draining what has already arrived.
  EXPECT_EQ(script->pollTimeouts[20], std::chrono::milliseconds(1));
  // Nodes come back in listing order, which for thirty unpadded leaves is not the text order.
  EXPECT_EQ(names(nodes), paths);
  EXPECT_EQ(node(nodes[0]).chunkCount(), 1u);
  EXPECT_DOUBLE_EQ(node(nodes[0]).timebase(), 1e-6);

  // The tag counter runs on across reads.
  script->calls.clear();
  // The leaf is read as a path of its own, so it needs its own listing. The first read used tags 1
  // to 30, which makes this request number 31.
  script->listings["/dev1/n/0"] = {"/dev1/n/0"};
  session->get(NodePaths("/dev1/n/0"), 0);
  EXPECT_EQ(script->count("asyncGetValueAsPollData /dev1/n/0 tag=31"), 1u);
}

// No onAsyncGet is set, so the requests get neither value nor reply. The nodes are listed as b, a
// but the message names them as a, b, so the missing paths are sorted before they are reported.
TEST_F(GetFixture, PolledReadOnASilentServerFailsNamingTheMissingNodes) {
  script->listings["/dev1/n"] = {"/dev1/n/b", "/dev1/n/a"};
  EXPECT_THAT(
      testing::thrownBy<OXAPIException>([&] { session->get(NodePaths("/dev1/n"), 0); }),
      testing::Threw<OXAPIException>(OX_ERROR_TIMEOUT, "Unable to get node(s):\n/dev1/n/a\n/dev1/n/b"));
}

// Node b gets a success reply without a value. Such a reply does not count as an answer, so the
// read throws and the value that did arrive for a is not returned.
TEST_F(GetFixture, PolledReadFailsWhenOnlySomeNodesArrive) {
  script->listings["/dev1/n"] = {"/dev1/n/a", "/dev1/n/b"};
  script->onAsyncGet = [](Script& s, const std::string& path, uint32_t tag) {
    if (path == "/dev1/n/a") s.events.push_back(testing::doubleEvent(path, {1.0}));
    s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, tag}}));
  };
  EXPECT_THROW(session->get(NodePaths("/dev1/n"), 0), OXAPIException);
}

// An error reply settles its path: the read then succeeds without that node. This differs from a
// success reply without data, which makes the read fail.
TEST_F(GetFixture, ErrorRepliesEndTheWaitForTheirPath) {
  testing::CapturedLog logs;
  script->listings["/dev1/n"] = {"/dev1/n/a", "/dev1/n/b"};
  script->onAsyncGet = [](Script& s, const std::string& path, uint32_t tag) {
    if (path == "/dev1/n/a") {
      s.events.push_back(testing::doubleEvent(path, {1.0}));
      s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, tag}}));
    } else {
      // A stray reply is named with the event's path as the server sent it.
      s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, 99}, AsyncReply{6, 0x8003, tag}}));
    }
  };
  const OxNodes nodes = session->get(NodePaths("/dev1/n"), 0);
  EXPECT_EQ(names(nodes), std::vector<std::string>{"/dev1/n/a"});
  EXPECT_TRUE(logs.contains("Get: no request tracking with tag=99, cmd=6 on path '/DEV1/N/B'."));
  // 0x8003 is logged in decimal as 32771. Node b was the second request, hence tag 2, and here the
  // path is spelled as requested.
  EXPECT_TRUE(logs.contains("Get: got error=32771 reply for request with tag=2, cmd=6, path=/dev1/n/b"));
}

TEST_F(GetFixture, StreamedDataOfOtherPathsAreKeptForTheNextPoll) {
  script->listings["/dev1/n"] = {"/dev1/n/a"};
  // Sample data of an unrequested path surround the answer, one event before it and one after the
  // reply, so both positions are covered.
  script->onAsyncGet = [](Script& s, const std::string& path, uint32_t tag) {
    s.events.push_back(testing::doubleEvent("/dev1/demods/0/sample", {7, 8}, 50));
    s.events.push_back(testing::doubleEvent(path, {1.0}));
    s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, tag}}));
    s.events.push_back(testing::doubleEvent("/dev1/demods/0/sample", {9}, 52));
  };
  const OxNodes nodes = session->get(NodePaths("/dev1/n"), 0);
  EXPECT_EQ(names(nodes), std::vector<std::string>{"/dev1/n/a"});

  auto event = std::make_unique<OXEvent>();
  std::vector<double> values;
  for (int i = 0; i < 2; ++i) {
    session->poll(*event, std::chrono::milliseconds(0));
    ASSERT_EQ(event->valueType, 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/DEV1/DEMODS/0/SAMPLE");
    // The value pointer must lead into the caller's own event. One copied along with a kept event
    // would still point into the storage that event was kept in.
    EXPECT_EQ(event->value, static_cast<void*>(event->data));
    for (uint32_t k = 0; k < event->count; ++k) {
      double v;
      // Elements are 16 bytes long with the double in the second half, so element 1 is read from
      // offset 24. memcpy avoids any demand on the alignment of the byte buffer.
      std::memcpy(&v, event->data + k * 16 + 8, sizeof v);
      values.push_back(v);
    }
  }
  EXPECT_EQ(values, (std::vector<double>{7, 8, 9}));
  // Kept events are handed out once. The third poll finds nothing, which a value type of 0
  // reports.
  session->poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->valueType, 0u);
}

TEST(MultiNodeGet, KeptStreamedDataIsBoundedOldestFirst) {
  auto script = std::make_shared<Script>();
  script->doubles["/dev1/system/properties/timebase"] = 1e-6;
  script->listings["/dev1/n"] = {"/dev1/n/a"};
  script->onAsyncGet = [](Script& s, const std::string& path, uint32_t tag) {
    // The events carry the values 0 to 3, so the values polled afterwards show which events were
    // kept.
    for (int i = 0; i < 4; ++i) {
      s.events.push_back(testing::doubleEvent("/dev1/demods/0/sample", {double(i)}, 50 + i));
    }
    s.events.push_back(testing::doubleEvent(path, {1.0}));
    s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, tag}}));
  };
  ClientSessionServices services = testing::recordingServices();
  // Room for two kept events of one timestamped double each (header and 16 bytes).
  services.setAsideLimitBytes = 2 * (offsetof(OXEvent, data) + 16);
  ClientSession session("localhost", 8004, std::make_unique<ScriptedConnection>(script), OX_API_LEVEL_6,
                        services);
  session.connect();
  // Dropping kept events must not disturb the read itself, which still delivers its node.
  ASSERT_EQ(session.get(NodePaths("/dev1/n"), 0).size(), 1u);

  auto event = std::make_unique<OXEvent>();
  std::vector<double> values;
  // Both the start and the step of the loop poll, so the condition tests a fresh event each time
  // and the empty one ends it.
  for (session.poll(*event, std::chrono::milliseconds(0)); event->valueType != 0;
       session.poll(*event, std::chrono::milliseconds(0))) {
    double v;
    std::memcpy(&v, event->data + 8, sizeof v);
    values.push_back(v);
  }
  // The third event pushes out value 0 and the fourth value 1.
  EXPECT_EQ(values, (std::vector<double>{2, 3}));  // the two newest survive
}

TEST_F(GetFixture, VectorPathsStayRequestedUntilAPieceCompletesTheSample) {
  // Plain vectors and the four TRQ kinds all arrive as multi-block transfers.
  for (const NodeValueType type :
       {NodeValueType::VectorData, NodeValueType::TrqWaveformVector, NodeValueType::TrqResultLoggerVector,
        NodeValueType::TrqScopeVector, NodeValueType::TrqDemodulatorVector}) {
    SCOPED_TRACE(toWord(type));
    script->listings["/dev1/v"] = {"/dev1/v"};
    script->onAsyncGet = [type](Script& s, const std::string& path, uint32_t tag) {
      // The success reply is queued before the data. It must not end the wait for a vector path;
      // the piece flagged as last does.
      s.events.push_back(testing::replyEvent(path, {AsyncReply{6, 0, tag}}));
      for (const auto& [piece, elements, last] : {std::tuple{0u, 10u, false}, std::tuple{1u, 5u, true}}) {
        s.events.push_back(testing::vectorPieceEvent(path, piece, elements, last));
        // The helper builds the piece, then the type under test is written over the event just
        // queued. The callback holds its own copy of the type.
        s.events.back().valueType = toWord(type);
      }
    };
    const OxNodes nodes = session->get(NodePaths("/dev1/v"), 0);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(node(nodes[0]).appends_, 2u);  // both pieces went into one node
    EXPECT_TRUE(node(nodes[0]).lastChunkHasSamples_);
  }
}

TEST_F(GetFixture, Kt2ServersKeepOnlyFlagEightAndSkipUnreadableNodes) {
  script->kt2Server = true;
  script->listings["/dev1"] = {"/DEV1/SCOPES/0/WAVE", "/dev1/a", "/dev1/status/echowrite"};
  answerEveryRequest();
  const OxNodes nodes = session->get(NodePaths("/dev1"), 0xFF);
  // Of 0xFF just the bit 8 survives, and the session's own 7 is added: 8 + 7 = 15.
  EXPECT_EQ(script->count("listNodes /dev1 flags=15"), 1u);
  // Three paths are listed but one is requested. The scope wave is skipped despite its capitals,
  // so that match ignores case, and the echowrite node is skipped too.
  EXPECT_EQ(script->count("asyncGetValueAsPollData"), 1u);
  EXPECT_EQ(names(nodes), std::vector<std::string>{"/dev1/a"});
}

TEST_F(GetFixture, GetNeedsANodeDataModel) {
  ClientSessionServices bare;
  // Only the polling time-outs are taken over, so this session has nothing to build nodes with.
  bare.polledGetTimeouts = testing::recordingServices().polledGetTimeouts;
  ClientSession plain("localhost", 8004, std::make_unique<ScriptedConnection>(script), OX_API_LEVEL_6, bare);
  plain.connect();
  script->newGetSupport = true;
  // A value is ready to be delivered, so the exception cannot come from an empty answer.
  script->nodeEvents = {testing::doubleEvent("/dev1/b", {1})};
  EXPECT_THROW(plain.get(NodePaths("/dev1/b"), 0), OXException);
}

}  // namespace
}  // namespace orvex
