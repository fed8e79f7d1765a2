/*
 * Checks the two traces that a ClientSession command leaves: the record given to the command sink
 * and the call made on the connection. RecordingSink keeps the first, the shared Script the
 * second, and SessionFixture ties both to one session, with a connect() that clears them so a test
 * sees its own traffic. Further tests cover failed connects, cached server facts, vectors
 * converted by node rules, and the poll helpers told about unsubscribed paths. Services are fixed
 * at construction, so a test that needs others replaces the session before it connects.
 */
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include "api/common/command_log.hpp"
#include "nodes/common/node_props.hpp"
#include "oxInterface/oxCore/session/CommandInfo.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::AsyncReply;
using testing::RecordingNode;
using testing::Script;
using testing::ScriptedConnection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the code and the log line of every record.
class RecordingSink : public ApiCommandInfoSink {
 public:
  // Renders the record at once through a log of its own, whose signal hands the finished text
  // back. A record that emits several lines would end up as one joined string.
  void process(const ApiCommandInfo& record) override {
    std::ostringstream out;
    ApiCommandLog log(out, 0xFFFFFFFF);
    std::string line;
    log.lineSignal().connect([&line](const std::string& l) { line += l; });
    // One entry is added to each list per record, so equal indexes in codes and lines belong
    // together.
    record.writeTo(log);
    codes.push_back(codeOf(record));
    lines.push_back(line);
  }
  // Finds the code by trying the concrete record types in turn. Each instance of a template is a
  // separate type and needs its own cast. A record type missing from this list falls through to
  // the last line and would be counted as a connection record, so a new type must be added here.
  static uint32_t codeOf(const ApiCommandInfo& r) {
    if (auto* b = dynamic_cast<const BasicApiCommandInfo*>(&r)) return b->code();
    if (auto* t = dynamic_cast<const BeginTransactionInfo*>(&r)) return t->code();
    if (auto* g = dynamic_cast<const GenericApiCommandInfo<double>*>(&r)) return g->code();
    if (auto* g = dynamic_cast<const GenericApiCommandInfo<int64_t>*>(&r)) return g->code();
    if (auto* g = dynamic_cast<const GenericApiCommandInfo<uint32_t>*>(&r)) return g->code();
    if (auto* g = dynamic_cast<const GenericApiCommandInfo<std::string>*>(&r)) return g->code();
    if (auto* g = dynamic_cast<const GenericApiCommandInfo<std::complex<double>>*>(&r)) return g->code();
    if (auto* g = dynamic_cast<const GenericApiCommandInfo<VectorParams>*>(&r)) return g->code();
    if (auto* i = dynamic_cast<const NodeValListItem<double>*>(&r)) return i->code();
    if (auto* i = dynamic_cast<const NodeValListItem<int64_t>*>(&r)) return i->code();
    if (auto* i = dynamic_cast<const NodeValListItem<std::string>*>(&r)) return i->code();
    if (auto* i = dynamic_cast<const NodeValListItem<std::complex<double>>*>(&r)) return i->code();
    if (auto* i = dynamic_cast<const NodeValListItem<VectorParams>*>(&r)) return i->code();
    return 0xFFFFFFFF;  // a connection record
  }
  std::vector<uint32_t> codes;
  std::vector<std::string> lines;
};

// Member order matters: makeSession uses script and sink, so both must be built before session.
// Destruction runs backwards, so the session goes first, while the sink it points to still exists.
struct SessionFixture : ::testing::Test {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  RecordingSink sink;
  std::unique_ptr<ClientSession> session = makeSession();

  // Every session made here works on the same script and sink, so their calls and records end up
  // in the same lists, whichever session they come from.
  std::unique_ptr<ClientSession> makeSession(ClientSessionServices services = testing::recordingServices()) {
    auto s = std::make_unique<ClientSession>("localhost", 8004, std::make_unique<ScriptedConnection>(script),
                                             OX_API_LEVEL_6, std::move(services));
    s->setCommandInfoSink(&sink);
    return s;
  }
  // Drops what connecting itself left behind, so later checks can compare complete lists instead
  // of searching in them. Tests about connecting call session->connect() directly to keep those
  // entries.
  void connect() {
    session->connect();
    script->calls.clear();
    sink.codes.clear();
    sink.lines.clear();
  }
};

NodePath p(const char* path) { return NodePath(path); }

// --- Records and connection calls of single commands ---

struct OperationCase {
  const char* name;
  // Performs the one command under test. Some entries also check its return value inside, as
  // getString does.
  std::function<void(ClientSession&)> run;
  // Code, log line and connection call are each expected exactly once, so a command that records
  // or sends something extra fails too.
  uint32_t code;
  const char* line;
  const char* call;
};

TEST_F(SessionFixture, EachOperationRecordsItsCodeAndCallsTheConnection) {
  // The same path is filled in four stores with different contents, so a getter that asked for the
  // wrong kind of data would also get a wrong value.
  script->doubles["/dev1/a"] = 1;
  script->integers["/dev1/a"] = 2;
  script->complexes["/dev1/a"] = {1, 2};
  script->bytes["/dev1/a"] = "xy";
  const std::vector<uint8_t> bytes{'h', 'i'};
  const double vector[] = {1, 2, 3};
  // The mode in the call is 0 for plain, 1 for synchronous and 2 for asynchronous writes.
  // Synchronous double and integer writes have codes of their own, 0x10 and 0x20, and log syncSet.
  // Synchronous string and byte writes share code and wording with the plain ones, so there the
  // mode is the sole difference.
  const OperationCase cases[] = {
      {"getDouble", [](ClientSession& s) { s.getDouble(p("/dev1/a")); }, 0x100, "? /dev1/a",
       "getDoubleData /dev1/a"},
      {"getInt", [](ClientSession& s) { s.getInt(p("/dev1/a")); }, 0x200, "? /dev1/a",
       "getIntegerData /dev1/a"},
      {"getComplex", [](ClientSession& s) { s.getComplex(p("/dev1/a")); }, 0x8000, "? /dev1/a",
       "getComplexData /dev1/a"},
      {"getByte", [](ClientSession& s) { s.getByte(p("/dev1/a")); }, 0x400, "? /dev1/a",
       "getBinaryData /dev1/a"},
      {"getString", [](ClientSession& s) { EXPECT_EQ(s.getString(p("/dev1/a")), "xy"); }, 0x800, "? /dev1/a",
       "getBinaryData /dev1/a"},
      {"getSample",
       [](ClientSession& s) { EXPECT_EQ(s.getSample(p("/dev1/DEMODS/0/sample")).timestamp, 42u); }, 0x1000,
       "? /dev1/demods/0/sample", "getSample /dev1/demods/0/sample size=64 kind=3"},
      {"getDioSample", [](ClientSession& s) { s.getDioSample(p("/dev1/dios/0/input")); }, 0x2000,
       "? /dev1/dios/0/input", "getSample /dev1/dios/0/input size=16 kind=6"},
      {"getAuxInSample", [](ClientSession& s) { s.getAuxInSample(p("/dev1/auxins/0/sample")); }, 0x4000,
       "? /dev1/auxins/0/sample", "getSample /dev1/auxins/0/sample size=24 kind=5"},
      {"listNodes", [](ClientSession& s) { s.listNodes(NodePaths("/dev1/a,/dev1/b"), 3); }, 0x10000,
       "ls /dev1/a,/dev1/b 3", "listNodes /dev1/a,/dev1/b flags=3"},
      {"listNodesJson", [](ClientSession& s) { s.listNodesJson(NodePaths("/dev1"), 0); }, 0x10000,
       "ls /dev1 0", "listNodesJson /dev1 flags=0"},
      {"setDouble", [](ClientSession& s) { s.setDouble(p("/dev1/a"), 1e6); }, 0x1, "set /dev1/a 1000000",
       "setDoubleData /dev1/a 1e+06 mode=0"},
      {"asyncSetDouble", [](ClientSession& s) { s.asyncSetDouble(p("/dev1/a"), 0.5); }, 0x1,
       "set /dev1/a 0.5", "setDoubleData /dev1/a 0.5 mode=2"},
      {"syncSetDouble", [](ClientSession& s) { s.syncSetDouble(p("/dev1/a"), 0.5); }, 0x10,
       "syncSet /dev1/a 0.5", "setDoubleData /dev1/a 0.5 mode=1"},
      {"setInt", [](ClientSession& s) { s.setInt(p("/dev1/a"), -3); }, 0x2, "set /dev1/a -3",
       "setIntegerData /dev1/a -3 mode=0"},
      {"asyncSetInt", [](ClientSession& s) { s.asyncSetInt(p("/dev1/a"), 3); }, 0x2, "set /dev1/a 3",
       "setIntegerData /dev1/a 3 mode=2"},
      {"syncSetInt", [](ClientSession& s) { s.syncSetInt(p("/dev1/a"), 3); }, 0x20, "syncSet /dev1/a 3",
       "setIntegerData /dev1/a 3 mode=1"},
      {"setComplex",
       [](ClientSession& s) {
         s.setComplex(p("/dev1/a"), {1.5, 2});
       },
       0x10000000, "set /dev1/a 1.5 + 2i", "setComplexData /dev1/a (1.5,2) mode=0"},
      {"setString", [](ClientSession& s) { s.setString(p("/dev1/a"), "txt"); }, 0x8, "set /dev1/a txt",
       "setStringData /dev1/a txt mode=0"},
      {"asyncSetString", [](ClientSession& s) { s.asyncSetString(p("/dev1/a"), "txt"); }, 0x8,
       "set /dev1/a txt", "setStringData /dev1/a txt mode=2"},
      {"syncSetString", [](ClientSession& s) { s.syncSetString(p("/dev1/a"), "txt"); }, 0x8,
       "set /dev1/a txt", "setStringData /dev1/a txt mode=1"},
      {"setByte", [&bytes](ClientSession& s) { s.setByte(p("/dev1/a"), bytes); }, 0x4, "set /dev1/a hi",
       "setBinaryData /dev1/a hi mode=0"},
      {"asyncSetByte", [&bytes](ClientSession& s) { s.asyncSetByte(p("/dev1/a"), bytes); }, 0x4,
       "set /dev1/a hi", "setBinaryData /dev1/a hi mode=2"},
      {"syncSetByte", [&bytes](ClientSession& s) { s.syncSetByte(p("/dev1/a"), bytes); }, 0x4,
       "set /dev1/a hi", "setBinaryData /dev1/a hi mode=1"},
      {"setVector",
       [&vector](ClientSession& s) { s.setVector(p("/dev1/v"), vector, OX_VECTOR_ELEMENT_DOUBLE, 3); },
       0x20000000, "set /dev1/v vector_double_3", "setVector /dev1/v type=5 count=3 mode=0"},
      {"subscribe", [](ClientSession& s) { s.subscribe(p("/dev1/a")); }, 0x20000, "subs /dev1/a",
       "subscribe /dev1/a"},
      {"unsubscribe", [](ClientSession& s) { s.unsubscribe(p("/dev1/a")); }, 0x40000, "unsubs /dev1/a",
       "unsubscribe /dev1/a"},
      {"asyncSubscribe", [](ClientSession& s) { s.asyncSubscribe(p("/dev1/a"), 5); }, 0x20000, "subs /dev1/a",
       "asyncSubscribe /dev1/a tag=5"},
      {"asyncUnsubscribe", [](ClientSession& s) { s.asyncUnsubscribe(p("/dev1/a"), 6); }, 0x40000,
       "unsubs /dev1/a", "asyncUnsubscribe /dev1/a tag=6"},
      {"getValueAsPollData", [](ClientSession& s) { s.getValueAsPollData(p("/dev1/a")); }, 0x80000,
       "# getAsEvent /dev1/a", "getValueAsPollData /dev1/a"},
      {"asyncGetValueAsPollData", [](ClientSession& s) { s.asyncGetValueAsPollData(p("/dev1/a"), 7); },
       0x80000, "# getAsEvent /dev1/a", "asyncGetValueAsPollData /dev1/a tag=7"},
      {"updateDevices", [](ClientSession& s) { s.updateDevices(); }, 0x100000, "update", "updateDevices"},
      {"connectDevice", [](ClientSession& s) { s.connectDevice("dev1234", "1GbE", "p"); }, 0x800000,
       "# connectDevice dev1234 1GbE", "connectDevice DEV1234 2 p"},
      {"disconnectDevice", [](ClientSession& s) { s.disconnectDevice("dev1234"); }, 0x1000000,
       "# disconnectDevice dev1234", "disconnectDevice DEV1234"},
      {"sync", [](ClientSession& s) { s.sync(); }, 0x2000000, "# sync", "sync"},
      {"echoDevice", [](ClientSession& s) { s.echoDevice("dev1234"); }, 0x4000000, "# echoDevice",
       "echoDevice DEV1234"},
  };
  // Device commands do nothing before a connect. In the table, the log keeps a device name as the
  // caller wrote it while the connection gets it in capitals: dev1234 is sent as DEV1234, and the
  // interface 1GbE as 2. Node paths appear in lower case in both.
  connect();
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that ElementsAre with one element proves a single record and a
    // single call.
    script->calls.clear();
    sink.codes.clear();
    sink.lines.clear();
    c.run(*session);
    EXPECT_THAT(sink.codes, ElementsAre(c.code));
    EXPECT_THAT(sink.lines, ElementsAre(c.line));
    EXPECT_THAT(script->calls, ElementsAre(c.call));
  }
}

TEST_F(SessionFixture, WithoutSinkNothingIsRecordedButEverythingIsSent) {
  connect();
  // A null sink is allowed and switches recording off for the writes that follow.
  session->setCommandInfoSink(nullptr);
  session->setDouble(p("/dev1/a"), 1);
  session->setString(p("/dev1/features/code"), "secret");
  EXPECT_TRUE(sink.codes.empty());
  EXPECT_EQ(script->calls.size(), 2u);
}

TEST_F(SessionFixture, RecordsASinkDeclinesAreNotBuiltButConnectionRecordsAlwaysArrive) {
  // A sink that only wants double writes (code 0x1).
  struct Picky : RecordingSink {
    bool accepts(uint32_t code) const override { return code == 0x1u; }
  } picky;
  script->doubles["/dev1/a"] = 1;
  session->setCommandInfoSink(&picky);
  session->connect();
  session->setDouble(p("/dev1/a"), 1);
  session->setInt(p("/dev1/b"), 2);
  session->setString(p("/dev1/c"), "x");
  session->getDouble(p("/dev1/a"));
  // One connect and four commands leave two records: the connection and the double write.
  EXPECT_EQ(picky.codes, (std::vector<uint32_t>{0xFFFFFFFF, 0x1u}));
  EXPECT_EQ(script->count("setDoubleData"), 1u);
  // Declining a record affects the log alone; the integer write still reaches the connection.
  EXPECT_EQ(script->count("setIntegerData"), 1u);
}

TEST_F(SessionFixture, SynchronousSetsReturnTheServersValueOrTheRequestedOne) {
  connect();
  // The script reports no value of its own yet, so the call falls back to the requested 5.
  EXPECT_EQ(session->syncSetInt(p("/dev1/a"), 5), 5);
  EXPECT_DOUBLE_EQ(session->syncSetDouble(p("/dev1/a"), 0.5), 0.5);
  // Once the server reports what it really set, that value wins: 5 is requested and 4 returned,
  // 0.5 is requested and 0.25 returned.
  script->reportedInteger = 4;
  script->reportedDouble = 0.25;
  EXPECT_EQ(session->syncSetInt(p("/dev1/a"), 5), 4);
  EXPECT_DOUBLE_EQ(session->syncSetDouble(p("/dev1/a"), 0.5), 0.25);
}

TEST_F(SessionFixture, SecretsStayOutOfTheLogButReachTheServer) {
  connect();
  // The mask has a fixed length, so a secret of nine characters and one of a single character look
  // the same in the log.
  const std::string mask = "XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX";
  session->setString(p("/DEV1/FEATURES/CODE"), "ABCD-1234");
  // The raw byte write is masked as well, so masking depends on the node and not on the type of
  // the value.
  session->asyncSetByte(p("/dev1/features/code"), {'k', 'e', 'y'});
  script->transactionSupport = true;
  session->transactionalSetByte(p("/dev1/Features/Code"), {'k'});
  // One letter more makes a different node whose value is logged in full, so the path must match
  // as a whole. Letter case does not count, as the spellings above show.
  session->setString(p("/dev1/features/codes"), "visible");
  EXPECT_THAT(sink.lines,
              ElementsAre("set /dev1/features/code " + mask, "set /dev1/features/code " + mask,
                          "[/dev1/features/code " + mask + "]", "set /dev1/features/codes visible"));
  EXPECT_THAT(script->calls, ElementsAre("setStringData /dev1/features/code ABCD-1234 mode=0",
                                         "setBinaryData /dev1/features/code key mode=2",
                                         "setBinaryData /dev1/features/code k mode=3",
                                         "setStringData /dev1/features/codes visible mode=0"));
}

// Runs the same seven commands with and without transaction support. Callers can thus use the
// transactional setters without asking what the server offers.
TEST_F(SessionFixture, TransactionsFallBackToPlainWritesWithoutServerSupport) {
  const double v[] = {1};
  const auto runAll = [&] {
    session->beginTransaction();
    session->transactionalSetDouble(p("/dev1/a"), 1);
    session->transactionalSetInt(p("/dev1/b"), 2);
    session->transactionalSetComplex(p("/dev1/c"), {3, 0});
    session->transactionalSetByte(p("/dev1/d"), {'x'});
    session->transactionalSetVector(p("/dev1/e"), v, OX_VECTOR_ELEMENT_DOUBLE, 1);
    session->endTransaction();
  };
  connect();
  runAll();
  // Five codes for seven commands: without support, beginning and ending a transaction leave
  // neither a record nor a call, and each write takes its ordinary code with mode 0.
  EXPECT_THAT(sink.codes, ElementsAre(0x1, 0x2, 0x10000000, 0x4, 0x20000000));
  EXPECT_THAT(script->calls,
              ElementsAre("setDoubleData /dev1/a 1 mode=0", "setIntegerData /dev1/b 2 mode=0",
                          "setComplexData /dev1/c (3,0) mode=0", "setBinaryData /dev1/d x mode=0",
                          "setVector /dev1/e type=5 count=1 mode=0"));
  script->transactionSupport = true;
  // The session is already connected, so this serves to empty the recorded calls and codes before
  // the second run.
  connect();
  runAll();
  // Within a transaction the five writes share the code 0x40000002 whatever their value type,
  // framed by one code for the beginning and one for the end. In the calls they differ from plain
  // writes by mode 3.
  EXPECT_THAT(sink.codes, ElementsAre(0x40000000, 0x40000002, 0x40000002, 0x40000002, 0x40000002, 0x40000002,
                                      0x40000001));
  EXPECT_THAT(
      script->calls,
      ElementsAre("beginTransaction", "setDoubleData /dev1/a 1 mode=3", "setIntegerData /dev1/b 2 mode=3",
                  "setComplexData /dev1/c (3,0) mode=3", "setBinaryData /dev1/d x mode=3",
                  "setVector /dev1/e type=5 count=1 mode=3", "endTransaction"));
}

TEST_F(SessionFixture, GetSampleAcceptsOnlyDemodulatorPathsAfterRecording) {
  connect();
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { session->getSample(p("/dev1/auxins/0/sample")); }),
              testing::Threw<OXAPIException>(0x8000, "getSample is only supported for demod samples."));
  // The record is written before the path is checked, so a rejected read still shows up in the log
  // although nothing is sent.
  EXPECT_THAT(sink.codes, ElementsAre(0x1000));
  EXPECT_TRUE(script->calls.empty());
}

TEST_F(SessionFixture, DeviceCommandsNeedAConnectionExceptSyncAndEcho) {
  // The fixture's connect() is left out on purpose here. On an unconnected session these three
  // return quietly, without exception, record or call.
  session->updateDevices();
  session->connectDevice("dev1", "USB", "");
  session->disconnectDevice("dev1");
  EXPECT_TRUE(script->calls.empty());
  EXPECT_TRUE(sink.codes.empty());
  // These two skip the connection check and are both recorded and sent.
  session->sync();
  session->echoDevice("dev1");
  EXPECT_THAT(script->calls, ElementsAre("sync", "echoDevice DEV1"));
  EXPECT_THAT(sink.codes, ElementsAre(0x2000000, 0x4000000));
}

// --- Connecting ---

TEST_F(SessionFixture, ConnectTwiceSendsOnceAndRecordsTheServerOnce) {
  // Called on the session and not through the fixture, whose connect() would clear the very
  // entries counted below.
  session->connect();
  session->connect();
  EXPECT_EQ(script->count("connect "), 1u);
  // 0xFFFFFFFF is what codeOf returns for a connection record, so the second connect added none.
  EXPECT_EQ(std::count(sink.codes.begin(), sink.codes.end(), 0xFFFFFFFFu), 1);
  EXPECT_EQ(session->connectionApiLevel(), OX_API_LEVEL_6);
}

TEST_F(SessionFixture, ConnectFailuresAreReplacedByClearMessages) {
  const std::string where = "host 'localhost' and port 8004. ";
  const std::string advice =
      "Make sure that the server is running, host / port names are correct, API / DataServer versions match.";
  // Three outcomes are told apart: an unsupported API level gets its own text, a connection
  // failure gets the general advice, and another standard exception gets that advice followed by
  // its own message, here " refused".
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(ApiLevelException()),
       "Unsupported API level for specified server on " + where +
           "Make sure that the selected API level 6 is supported."},
      {std::make_exception_ptr(ApiConnectionException()),
       "Could not connect to a Vantorix data server on " + where + advice},
      {std::make_exception_ptr(std::runtime_error("refused")),
       "Could not connect to a Vantorix data server on " + where + advice + " refused"},
  };
  for (const auto& [failure, message] : cases) {
    // The same session is used for each round, so a failed connect must leave it able to try
    // again.
    script->failures["connect"] = failure;
    EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { session->connect(); }),
                testing::Threw<OXAPIException>(0x8000, message));
  }
  // An int is no standard exception and has no message to add, so it passes through with its type
  // unchanged.
  script->failures["connect"] = std::make_exception_ptr(42);
  EXPECT_THROW(session->connect(), int);
}

TEST_F(SessionFixture, FailedConnectStillDisconnects) {
  script->failures["connect"] = std::make_exception_ptr(ApiConnectionException());
  EXPECT_THROW(session->connect(), OXAPIException);
  // A failed connect still leaves something to close, so the first disconnect is passed on. After
  // that the session counts as closed and the second one sends nothing.
  session->disconnect();
  EXPECT_EQ(script->count("disconnect"), 1u);
  session->disconnect();
  EXPECT_EQ(script->count("disconnect"), 1u);
}

TEST_F(SessionFixture, DestructorSurvivesAFailingDisconnect) {
  connect();
  script->failures["disconnect"] = std::make_exception_ptr(ApiConnectionException());
  // Destructors are noexcept by default, so an escaping exception would end the whole test program
  // and not merely fail this line. The session must catch it inside.
  EXPECT_NO_THROW(session.reset());
  EXPECT_EQ(script->count("disconnect"), 1u);
}

// A clone takes over host, port and API level but neither the connected state nor the sink.
TEST_F(SessionFixture, CloneIsUnconnectedAndUnrecorded) {
  connect();
  auto copy = session->clone();
  EXPECT_EQ(copy->host(), "localhost");
  EXPECT_EQ(copy->port(), 8004);
  EXPECT_EQ(copy->apiLevel(), OX_API_LEVEL_6);
  copy->updateDevices();  // not connected: nothing happens
  // A write does not need the connected state, so it goes out even here. It lands in the
  // original's script, so both connections share one Script.
  copy->setDouble(p("/dev1/a"), 1);
  EXPECT_TRUE(sink.codes.empty());
  EXPECT_THAT(script->calls, ElementsAre("setDoubleData /dev1/a 1 mode=0"));
}

// --- Cached server facts ---

TEST_F(SessionFixture, TimeBasesAreReadOncePerBase) {
  script->doubles["/dev1234/system/properties/timebase"] = 1.0 / 60e6;
  script->doubles["/ox/clockbase"] = 1e9;
  connect();
  EXPECT_DOUBLE_EQ(session->getTimeBase("/dev1234/demods/0/sample"), 1.0 / 60e6);
  // Another node of the same device is answered from the cache, without a read.
  EXPECT_DOUBLE_EQ(session->getTimeBase("/dev1234/demods/1/sample"), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(session->getTimeBase("/ox/about/revision"), 1e-9);
  // Served by the same clock as /ox, yet read again, because the cache is kept by base path and
  // /session is a base of its own. Four queries therefore make three reads.
  EXPECT_DOUBLE_EQ(session->getTimeBase("/session/x"), 1e-9);
  EXPECT_THAT(script->calls, ElementsAre("getDoubleData /dev1234/system/properties/timebase",
                                         "getDoubleData /ox/clockbase", "getDoubleData /ox/clockbase"));
  EXPECT_THAT(sink.codes, ElementsAre(0x100, 0x100, 0x100));
  // The path is used as given here, and a device in capitals is refused. getMaxDemodRate accepts
  // such a path.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { session->getTimeBase("/DEV1234/x"); }),
              testing::Threw<OXAPIException>("Could not extract base path from '/DEV1234/x'."));
  // A failed read caches nothing.
  EXPECT_THROW(session->getTimeBase("/dev9/x"), ApiNotFoundException);
  script->doubles["/dev9/system/properties/timebase"] = 2;
  // A device's time base is used as read, so 2 stays 2, while /ox/clockbase is inverted. Had the
  // failure been cached, this call would throw again.
  EXPECT_DOUBLE_EQ(session->getTimeBase("/dev9/x"), 2);
}

TEST_F(SessionFixture, MaxDemodRateIsCachedPerDevice) {
  script->doubles["/dev1234/system/properties/maxdemodrate"] = 14e6;
  connect();
  EXPECT_DOUBLE_EQ(session->getMaxDemodRate("/DEV1234/demods/0/rate"), 14e6);
  // Differs from the first query in letter case and node, yet finds the same cache entry.
  EXPECT_DOUBLE_EQ(session->getMaxDemodRate("/dev1234/demods/1/rate"), 14e6);
  EXPECT_EQ(script->count("getDoubleData"), 1u);
}

TEST_F(SessionFixture, DeviceFamilyFromPath) {
  script->bytes["/dev8047/features/devtype"] = "TRQQA4";
  script->bytes["/dev8047/features/options"] = "";
  connect();
  // Paths without a device give an empty family and no error.
  EXPECT_EQ(session->getDeviceFamilyFromPath("/ox/clockbase"), "");
  EXPECT_EQ(session->getDeviceFamilyFromPath("/"), "");
  // Surrounding blanks, a missing leading slash and a trailing slash are tolerated. The family is
  // the leading part of the device type: TRQQA4 gives TRQ.
  EXPECT_EQ(session->getDeviceFamilyFromPath(" dev8047/sigouts/0/on/ "), "TRQ");
  for (const char* wildcard : {"/dev*/sigouts", "*"}) {
    // A wildcard could stand for devices of different families, so it is refused rather than
    // resolved.
    EXPECT_THAT(testing::thrownBy<OXException>([&] { session->getDeviceFamilyFromPath(wildcard); }),
                testing::Threw<OXException>(0x8000, "Device ID must not contain wildcards."))
        << wildcard;
  }
}

// --- Vector writes through the node-property rules ---

// Doubles become uint32 words of twice their value, so a converted write
// differs from the caller's in type, size and bytes.
class DoublingPreprocessor final : public ValuePreprocessor {
 public:
  // Rules refer to a preprocessor by this name, so it must equal the text in kVectorRules.
  DoublingPreprocessor() : ValuePreprocessor("DoublingPreprocessor") {}

 private:
  // The source type is ignored and the data are read as doubles, so this must be given double
  // vectors only.
  PreprocessedValue doPreprocess(const void* data, uint32_t, uint64_t count) const override {
    PreprocessedValue converted(OX_VECTOR_ELEMENT_UINT32);
    converted.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      // The cast binds before the index, so element i is read as a double: 1.0, 2.0, 3.0 become 2,
      // 4, 6.
      const auto word = static_cast<uint32_t>(2 * static_cast<const double*>(data)[i]);
      converted.append(&word, sizeof word);
    }
    return converted;
  }
};

// The three leaves stand for a registered preprocessor, a name nobody registers and no
// preprocessor at all. The device attribute restricts the first two to the TRQ family.
constexpr char kVectorRules[] = R"(<nodeProps>
  <defaultNodeRule match=".*"><desc lang="en">[empty]</desc></defaultNodeRule>
  <branchRule match="/dev[0-9]+">
    <branchRule match="/dev[0-9]+/waves">
      <leafRule match="/dev[0-9]+/waves/doubled"><preprocessor device="TRQ">DoublingPreprocessor</preprocessor></leafRule>
      <leafRule match="/dev[0-9]+/waves/unregistered"><preprocessor device="TRQ">NoSuchPreprocessor</preprocessor></leafRule>
      <leafRule match="/dev[0-9]+/waves/plain"><desc lang="en">A wave without conversion</desc></leafRule>
    </branchRule>
  </branchRule>
</nodeProps>)";

std::shared_ptr<const NodeProps> vectorRules() {
  // Registered by address below, and the rules may be shared by sessions that live on after this
  // function. Static storage keeps the object valid for them.
  static DoublingPreprocessor doubling;
  // The size leaves out the terminating zero of the string literal, so the parser gets the XML
  // text alone.
  auto rules = std::make_shared<NodeProps>(std::make_shared<GenericNodePropsContext>(
      "no_such_rules_file.xml", reinterpret_cast<const unsigned char*>(kVectorRules),
      sizeof kVectorRules - 1));
  rules->addPreprocessor(&doubling);
  return rules;
}

std::vector<uint8_t> bytesOf(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Replaces the session that the base fixture built, because the rules belong to the services
// passed at construction. One device of the TRQ family and one of another family let the tests
// show that the family decides.
struct VectorRulesFixture : SessionFixture {
  void SetUp() override {
    auto services = testing::recordingServices();
    services.nodeProps = vectorRules();
    session = makeSession(services);
    script->bytes["/dev8047/features/devtype"] = "TRQQA4";
    script->bytes["/dev8047/features/options"] = "";
    script->bytes["/dev2/features/devtype"] = "VRXQA";
    script->bytes["/dev2/features/options"] = "";
    // Comes last, so tests start with empty call and record lists.
    connect();
  }
  const double data[3] = {1.0, 2.0, 3.0};
};

TEST_F(VectorRulesFixture, ANodeWhosePreprocessorIsRegisteredReceivesTheConvertedVector) {
  const uint32_t doubled[3] = {2, 4, 6};
  session->setVector(p("/dev8047/waves/doubled"), data, OX_VECTOR_ELEMENT_DOUBLE, 3);
  // The element type changes from 5 to 2 while the count stays 3, so the 24 bytes of the caller
  // become 12.
  EXPECT_EQ(script->calls.back(), "setVector /dev8047/waves/doubled type=2 count=3 mode=0");
  EXPECT_EQ(script->vectors.back(), bytesOf(doubled, sizeof doubled));
  // The log names what the caller wrote, not what was sent.
  EXPECT_EQ(sink.lines.front(), "set /dev8047/waves/doubled vector_double_3");

  script->transactionSupport = true;
  // The transactional write is converted too, and the rule is found although the path is in
  // capitals.
  session->transactionalSetVector(p("/DEV8047/WAVES/DOUBLED"), data, OX_VECTOR_ELEMENT_DOUBLE, 3);
  EXPECT_EQ(script->calls.back(), "setVector /dev8047/waves/doubled type=2 count=3 mode=3");
  EXPECT_EQ(script->vectors.back(), bytesOf(doubled, sizeof doubled));
}

TEST_F(VectorRulesFixture, OtherVectorsReachTheConnectionUnchanged) {
  struct Case {
    const char* path;
    const char* why;
  };
  const Case cases[] = {
      {"/dev8047/waves/plain", "the rule names no preprocessor"},
      {"/dev8047/waves/nowhere", "no rule describes the node"},
      {"/dev2/waves/doubled", "the preprocessor is named for another family"},
      {"/dev8047/waves/unregistered", "the named preprocessor is not registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    session->setVector(p(c.path), data, OX_VECTOR_ELEMENT_DOUBLE, 3);
    EXPECT_EQ(script->calls.back(), std::string("setVector ") + c.path + " type=5 count=3 mode=0");
    // Compares the bytes as well, since a conversion that kept type and count would pass the check
    // above.
    EXPECT_EQ(script->vectors.back(), bytesOf(data, sizeof data));
  }
}

TEST_F(VectorRulesFixture, OnlyNodesWithAPreprocessorRuleAskForTheDeviceType) {
  session->setVector(p("/dev8047/waves/plain"), data, OX_VECTOR_ELEMENT_DOUBLE, 3);
  // The rule for this node names no preprocessor, so the family is irrelevant and the write costs
  // a single call.
  EXPECT_THAT(script->calls, ElementsAre("setVector /dev8047/waves/plain type=5 count=3 mode=0"));
  script->calls.clear();
  session->setVector(p("/dev8047/waves/unregistered"), data, OX_VECTOR_ELEMENT_DOUBLE, 3);
  // Naming a preprocessor is enough to trigger the lookup, even when it turns out not to be
  // registered. Both device reads happen before the write.
  EXPECT_THAT(script->calls,
              ElementsAre(HasSubstr("/dev8047/features/devtype"), HasSubstr("/dev8047/features/options"),
                          "setVector /dev8047/waves/unregistered type=5 count=3 mode=0"));
}

TEST_F(SessionFixture, SessionsShareTheProcessWideDeviceRules) {
  auto other = makeSession();
  // Compares addresses: equal contents in two separate rule sets would not do. The clone below is
  // held to the same.
  EXPECT_EQ(&session->nodeProps(), &other->nodeProps());
  EXPECT_EQ(&session->nodeProps(), sharedDeviceNodeProps().get());
  EXPECT_EQ(&session->clone()->nodeProps(), &session->nodeProps());
  const auto& context = dynamic_cast<const GenericNodePropsContext&>(session->nodeProps().context());
  EXPECT_EQ(context.fileName(), "node_props.xml");
  // The device rules name the TRQ waveform conversion for this node: complex
  // samples go out as full-scale integer pairs.
  script->bytes["/dev12000/features/devtype"] = "TRQQA4";
  script->bytes["/dev12000/features/options"] = "";
  connect();
  const double wave[2] = {0.5, -0.5};
  const NodePath path("/dev12000/qachannels/0/generator/waveforms/0/wave");
  // Stops the test here if the rules lack the conversion, because the write below would then go
  // out unconverted and fail for a less obvious reason.
  ASSERT_TRUE(session->nodeProps().hasPropertyWithPrefix(path.str(), kPreprocessorProperty));
  // One complex sample leaves as two integers, hence count 2 in the call below.
  session->setVector(path, wave, OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, 1);
  EXPECT_EQ(script->calls.back(), "setVector " + path.str() + " type=2 count=2 mode=0");
  // Full scale is 131072, so 0.5 becomes 65536 and the imaginary -0.5 becomes -65536. The real
  // part comes first.
  const int32_t words[2] = {65536, -65536};
  EXPECT_EQ(script->vectors.back(), bytesOf(words, sizeof words));
  // The same memory labelled as two plain doubles is refused, so the element type decides and no
  // implicit pairing takes place.
  EXPECT_THROW(session->setVector(path, wave, OX_VECTOR_ELEMENT_DOUBLE, 2), OXTypeMismatchException);
}

// Run only by the test below, in a process of its own whose working
// directory holds the file: the rules are built once per process, by its
// first session.
TEST(ClientSessionRules, DISABLED_ReadFromTheWorkingDirectory) {
  ClientSession session("localhost", 8004, std::make_unique<ScriptedConnection>(std::make_shared<Script>()),
                        OX_API_LEVEL_6, testing::recordingServices());
  ASSERT_EQ(::chdir("/"), 0);  // the rules were read at construction and stay
  // Built where the file can no longer be found by its relative name, so the text below can come
  // only from the rules read by the first session.
  ClientSession later("localhost", 8004, std::make_unique<ScriptedConnection>(std::make_shared<Script>()),
                      OX_API_LEVEL_6, testing::recordingServices());
  EXPECT_EQ(later.nodeProps().getText("/dev8", "desc"), "From the file");
}

TEST(ClientSessionRules, TheProcessWideRulesComeFromTheWorkingDirectoryWhenItHoldsAFile) {
  const testing::TempDir dir;
  {
    // The inner block ends the life of the stream, which flushes and closes the file before the
    // child process reads it.
    std::ofstream file((dir.path() / "node_props.xml").string());
    file
        << R"(<nodeProps><leafRule match="/dev[0-9]+"><desc lang="en">From the file</desc></leafRule></nodeProps>)";
  }
  const auto run =
      testing::runOwnTestIn(dir.str(), "ClientSessionRules.DISABLED_ReadFromTheWorkingDirectory");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // A run whose filter matches no test also exits with 0, so the exit code alone would not show
  // that the test was really run.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// --- Unsubscribe and the poll helpers ---

struct FakeHelpers : PollHelperFactory {
  // Buffer and Handler write into the one list of the factory that made them, which makes the
  // order of calls between the two visible.
  struct Buffer : PollDataBuffer {
    Buffer(ClientSession& session, OXEvent& event, std::vector<std::string>& log)
        : PollDataBuffer(session, event), log(log) {}
    void clear() override { log.push_back("buffer clear"); }
    void forget(const std::vector<std::string>& paths) override {
      for (const auto& path : paths) log.push_back("buffer forget " + path);
    }
    void reset(bool flag) override { log.push_back("buffer flag " + std::to_string(flag)); }
    // A reference into the factory, which must therefore outlive the helpers it makes.
    std::vector<std::string>& log;
  };
  struct Handler : MissingSampleHandler {
    explicit Handler(std::vector<std::string>& log) : log(log) {}
    void clear() override { log.push_back("handler clear"); }
    void forget(const std::vector<std::string>& paths) override {
      for (const auto& path : paths) log.push_back("handler forget " + path);
    }
    std::vector<std::string>& log;
  };
  std::unique_ptr<PollDataBuffer> makePollDataBuffer(ClientSession& session, OXEvent& event) override {
    return std::make_unique<Buffer>(session, event, log);
  }
  std::unique_ptr<MissingSampleHandler> makeMissingSampleHandler() override {
    return std::make_unique<Handler>(log);
  }
  std::vector<std::string> log;
};

struct NoopPollToNodeTree : PollToNodeTree {
  NoopPollToNodeTree() : PollToNodeTree(0, tree, 0, nullptr) {}
  // Does nothing with the handler it is given. Executing it merely makes the session supply one.
  void run(ClientSession&, OXAPIVersion_enum, DeviceTimestamps&, MissingSampleHandler&) override {}
  CoreNodeTree tree;
};

TEST_F(SessionFixture, UnsubscribeForgetsTheReportedPathsAsyncUnsubscribeDoesNot) {
  auto services = testing::recordingServices();
  auto helpers = std::make_shared<FakeHelpers>();
  services.pollHelpers = helpers;
  session = makeSession(services);
  connect();
  ResetPollBuffer reset(true);
  NoopPollToNodeTree poll;
  // Executing both commands first gives the session a buffer and a handler to notify. What that
  // leaves in the log is cleared afterwards.
  session->execute(reset);
  session->execute(poll);
  helpers->log.clear();
  // The server reports paths in capitals, whereas the helpers are expected to receive them in
  // lower case.
  script->unsubscribed = {"/DEV1/DEMODS/0/SAMPLE"};
  session->asyncUnsubscribe(p("/dev1/demods/0/sample"), 3);
  EXPECT_TRUE(helpers->log.empty());
  // Subscribed with a wildcard or not, what the helpers forget is the concrete path reported by
  // the server, not the pattern passed here.
  session->unsubscribe(p("/dev1/demods/*"));
  EXPECT_THAT(helpers->log,
              ElementsAre("buffer forget /dev1/demods/0/sample", "handler forget /dev1/demods/0/sample"));
  helpers->log.clear();
  session->disconnect();
  // Disconnecting clears both helpers completely, the buffer before the handler, instead of
  // forgetting single paths.
  EXPECT_THAT(helpers->log, ElementsAre("buffer clear", "handler clear"));
}

}  // namespace
}  // namespace orvex
