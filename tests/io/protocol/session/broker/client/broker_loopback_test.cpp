// The broker connection as a client session gets it from the connection
// factory, against a test orchestrator, its own kernel and two device
// kernels on loopback.

#include "io/protocol/session/broker/client/broker_client_connection.hpp"
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include "api/common/event_record.hpp"
#include "capnpkernel/test_kernel.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::kernelAt;
using testing::OrchestratorKernel;
using testing::TestKernel;
using testing::TestOrchestrator;

simserver::SimNodeTree treeOf(std::initializer_list<const char*> devices) {
  simserver::SimNodeTree tree;
  for (const char* device : devices) tree.addDevice(device);
  return tree;
}

// Polls until values of `count` paths have come (at most ten seconds);
// the paths as the events name them.
std::set<std::string> pollPaths(ClientConnection& connection, std::size_t count) {
  std::set<std::string> seen;
  auto event = std::make_unique<OXEvent>();
  testing::waitFor(
      [&] {
        if (seen.size() >= count) return true;
        connection.poll(*event, 100ms);
        if (eventHasData(*event)) seen.insert(reinterpret_cast<const char*>(event->path));
        return false;
      },
      10s, 0ms);
  return seen;
}

class BrokerLoopbackTest : public ::testing::Test {
 protected:
  ~BrokerLoopbackTest() noexcept override {}

  void SetUp() override {
    orchestrator_.addDevice("DEV1234", kernelAt(low_->port(), 0x10));
    orchestrator_.addDevice("DEV12345", kernelAt(low_->port(), 0x10));
    orchestrator_.addDevice("DEV8123", kernelAt(high_->port(), 0xF0));
  }
  std::size_t kernelRequests() const {
    std::size_t n = 0;
    for (const auto& r : orchestrator_.requests()) n += r.method == TestOrchestrator::kGetKernelInfo ? 1 : 0;
    return n;
  }

  testing::TempDir folder_;
  testing::CapturedLog log_;
  std::unique_ptr<TestKernel> self_ = std::make_unique<TestKernel>();
  std::unique_ptr<TestKernel> low_ = std::make_unique<TestKernel>(treeOf({"dev1234", "dev12345"}));
  std::unique_ptr<TestKernel> high_ = std::make_unique<TestKernel>(treeOf({"dev8123"}));
  TestOrchestrator orchestrator_{kernelAt(self_->port(), 0xAA)};
  MainClientConnectionFactory factory_;
};

TEST_F(BrokerLoopbackTest, ReadsSetsListsAndStreamsAcrossKernels) {
  auto connection = factory_.makeClientConnection(ServerKind::broker);
  EXPECT_FALSE(connection->isConnected());
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_TRUE(log_.contains("Broker successfully connected to Orchestrator at 127.0.0.1:" +
                            std::to_string(orchestrator_.port())));

  EXPECT_EQ(connection->getIntegerData(NodePath("/ox/about/revision")), 230241338);
  EXPECT_EQ(kernelRequests(), 0u);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")), 1.0e6);
  connection->setDoubleData(NodePath("/dev8123/oscs/0/freq"), 2.0e6, SetValueMode::Plain);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")), 2.0e6);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);
  EXPECT_EQ(kernelRequests(), 2u);

  // Joined in kernel-uid order: the 0x10 kernel's nodes first.
  const auto listed = connection->listNodes(NodePaths("/dev8123/demods/0/*,/dev1234/demods/0/*"), 0);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().rfind("/dev1234/", 0), 0u) << listed.front();
  EXPECT_EQ(listed.back().rfind("/dev8123/", 0), 0u) << listed.back();

  const JsonString json =
      connection->listNodesJson(NodePaths("/dev8123/oscs/0/freq,/dev1234/oscs/0/freq"), 0);
  const std::string file = folder_.str() + "/listing.json";
  std::ofstream(file) << json;
  // The script exits with the keys it found when they differ.
  testing::readWith({testing::kPython, "-c",
                     "import json,sys; d=json.load(open(sys.argv[1])); k=[x.lower() for x in d]; "
                     "sys.exit(0 if k==['/dev1234/oscs/0/freq','/dev8123/oscs/0/freq'] else 'keys: %s' % k)",
                     file});

  // Streamed values of both kernels arrive through one poll road.
  connection->subscribe(NodePath("/dev1234/demods/0/sample"));
  connection->subscribe(NodePath("/dev8123/demods/0/sample"));
  const std::set<std::string> seen = pollPaths(*connection, 2);
  EXPECT_EQ(seen, (std::set<std::string>{"/DEV1234/DEMODS/0/SAMPLE", "/DEV8123/DEMODS/0/SAMPLE"}));
  EXPECT_EQ(connection->unsubscribe(NodePath("/dev1234/demods/0/sample")).size(), 1u);
  connection->sync();

  // A kernel that goes: its routes with it; the next access asks again.
  const std::size_t before = kernelRequests();
  high_.reset();
  EXPECT_TRUE(testing::waitFor(
      [&] {
        return testing::thrownBy<OXException>(
                   [&] { connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")); }) &&
               kernelRequests() > before;
      },
      10s, 20ms))
      << "the route to the gone kernel was not dropped";
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);

  // Connecting a connected broker starts over on a new session.
  const std::size_t sessions = orchestrator_.connections();
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_EQ(orchestrator_.connections(), sessions + 1);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);

  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_THROW(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), OXAPIException);
}

// A kernel that goes takes its subscriptions with it: polling for them would
// only ever time out. The poll says the connection was lost, once, and the
// connection counts as closed until it connects again.
TEST_F(BrokerLoopbackTest, APollAfterAKernelWentAwaySaysTheConnectionWasLost) {
  auto connection = factory_.makeClientConnection(ServerKind::broker);
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  connection->subscribe(NodePath("/dev8123/demods/0/sample"));
  ASSERT_EQ(pollPaths(*connection, 1).size(), 1u);
  high_.reset();
  auto event = std::make_unique<OXEvent>();
  orvex::testing::Thrown lost;
  ASSERT_TRUE(orvex::testing::waitFor(
      [&] {
        lost = orvex::testing::thrownBy<ApiConnectionException>([&] { connection->poll(*event, 20ms); });
        return static_cast<bool>(lost);
      },
      10s));
  EXPECT_THAT(lost, orvex::testing::Threw<ApiConnectionException>(
                        ::testing::HasSubstr("The connection to the data server was lost.")));
  EXPECT_FALSE(connection->isConnected());
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);
}

// A client with nothing to poll (a module that only computes) looks at the
// link instead, and finds the kernel gone all the same.
TEST_F(BrokerLoopbackTest, ALookAtTheLinkAfterAKernelWentAwaySaysTheConnectionWasLost) {
  auto connection = factory_.makeClientConnection(ServerKind::broker);
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")), 1.0e6);
  connection->checkLink();
  high_.reset();
  orvex::testing::Thrown lost;
  ASSERT_TRUE(orvex::testing::waitFor(
      [&] {
        lost = orvex::testing::thrownBy<ApiConnectionException>([&] { connection->checkLink(); });
        return static_cast<bool>(lost);
      },
      10s));
  EXPECT_THAT(lost, orvex::testing::Threw<ApiConnectionException>(
                        ::testing::HasSubstr("The connection to the data server was lost.")));
  EXPECT_FALSE(connection->isConnected());
}

TEST_F(BrokerLoopbackTest, TheAutomaticKindFallsBackToTheBroker) {
  auto connection = factory_.makeClientConnection(ServerKind::automatic);
  const auto start = std::chrono::steady_clock::now();
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no wait for a hello that never comes";
  EXPECT_TRUE(log_.contains("Attempt to connect to 127.0.0.1:" + std::to_string(orchestrator_.port()) +
                            " using the binmsg protocol failed. Attempting with the capnp protocol"));
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")), 1.0e6);
  EXPECT_FALSE(connection->isServerRevisionAvailable()) << "now the broker connection";
  auto copy = connection->clone();
  EXPECT_FALSE(copy->isConnected());
  EXPECT_FALSE(copy->isServerRevisionAvailable()) << "a clone stays on the broker side";

  // The Cap'n Proto protocol is always reached through the broker.
  auto capnp = factory_.makeClientConnection(WireProtocol::capnp);
  capnp->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_DOUBLE_EQ(capnp->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);
}

// A level that the binary-message protocol does not carry is refused by it
// before any network work, and one that a binary-message server refuses
// after its greeting: either way the broker is asked, which does not use the
// level and reports the one asked for.
TEST_F(BrokerLoopbackTest, LevelsTheBinaryMessageProtocolRefusesFallBackOnTheBroker) {
  for (const OXAPIVersion_enum level : {2, 3, 7, -1}) {
    SCOPED_TRACE(level);
    log_.clear();
    const std::size_t before = orchestrator_.connections();
    auto connection = factory_.makeClientConnection(ServerKind::automatic);
    connection->connect("127.0.0.1", orchestrator_.port(), level);
    EXPECT_TRUE(log_.contains("using the binmsg protocol failed. Attempting with the capnp protocol"));
    EXPECT_EQ(orchestrator_.connections(), before + 1) << "only the broker reached the network";
    EXPECT_EQ(connection->connectionApiLevel(), level);
    EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")), 1.0e6);
  }

  // The old generation refuses level 4 after its greeting; the connections
  // after its first reach the orchestrator.
  simserver::SimServerOptions options;
  options.banner = simserver::kt2Banner();
  options.relayLaterConnectionsTo = orchestrator_.port();
  simserver::SimServer oldGeneration(options);
  log_.clear();
  auto connection = factory_.makeClientConnection(ServerKind::automatic);
  connection->connect("127.0.0.1", oldGeneration.port(), 4);
  EXPECT_TRUE(log_.contains("using the binmsg protocol failed. Attempting with the capnp protocol"));
  EXPECT_EQ(oldGeneration.acceptedConnections(), 2u);
  EXPECT_EQ(connection->connectionApiLevel(), 4);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8123/oscs/0/freq")), 1.0e6);
}

// A binary-message server behind the broker: reached through the
// asynchronous adapter, and polled directly, the shared queue drained
// before and after without waiting.
TEST_F(BrokerLoopbackTest, ABinaryMessageKernelIsReachedAndPolledDirectly) {
  simserver::SimServer binmsg;
  OrchestratorKernel described;
  described.port = binmsg.port();
  described.uid.fill(0x50);
  described.protocol = 0;
  orchestrator_.addDevice("DEV8000", described);
  auto connection = factory_.makeClientConnection(ServerKind::broker);
  connection->connect("127.0.0.1", orchestrator_.port(), 6);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev8000/oscs/0/freq")), 1.0e6);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(NodePath("/dev1234/oscs/0/freq")), 1.0e6);

  connection->subscribe(NodePath("/dev8000/demods/0/sample"));
  connection->subscribe(NodePath("/dev1234/demods/0/sample"));
  const std::set<std::string> seen = pollPaths(*connection, 2);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.count("/DEV1234/DEMODS/0/SAMPLE"), 1u);
  connection->disconnect();
}

// Without a wire protocol the asynchronous factory makes, with the maker it
// was given, a broker connection and hands it over connected.
TEST_F(BrokerLoopbackTest, TheAsynchronousFactoryMakesAConnectedNestedBroker) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  FairQueue sink(context->getTimer(), 1 << 20);
  MainAsyncClientConnectionFactory factory(
      context->getNetwork(), context->getTimer(), sink,
      [](kj::Network& network, kj::Timer& timer) -> std::unique_ptr<AsyncClientConnection> {
        return std::make_unique<broker::BrokerClientConnection>(network, timer);
      });
  auto made = factory.create("127.0.0.1", orchestrator_.port(), 6, std::nullopt)
                  .takePromise()
                  .wait(context->getWaitScope())
                  .unwrap();
  EXPECT_TRUE(made->isConnected());
  EXPECT_TRUE(log_.contains("Will create a new async broker connection"));
  EXPECT_DOUBLE_EQ(made->getDoubleData(NodePath("/dev8123/oscs/0/freq"))
                       .takePromise()
                       .wait(context->getWaitScope())
                       .unwrap(),
                   1.0e6);
}

}  // namespace
}  // namespace orvex
