/*
 * Tests broker routing in three layers: the index that maps kernel uids and first path levels to
 * connections, the router that opens connections and drops ended ones, and the manager that asks
 * an orchestrator about unknown devices. Connections and factories are scripted, so a test decides
 * when an open completes or a connection ends by fulfilling entries in a pending list. Effects of
 * an ended connection show up after turn() has run the event loop, with routes removed first and
 * the connection freed in a later turn. The manager tests use a real RPC client against a test
 * orchestrator, while kernel connections remain scripted and are identified by port.
 */
#include "io/protocol/session/broker/client/broker_connection_manager.hpp"
#include "io/protocol/session/broker/client/broker_router.hpp"
#include "io/protocol/session/broker/client/connections_index.hpp"

#include "broker_loop_fixture.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_async_connection.hpp"
#include "support/scripted_async_factory.hpp"
#include "support/temp_dir.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::broker {
namespace {

using testing::Answer;
using testing::AsyncScript;
using testing::ScriptedAsyncConnection;

// Repeats one byte through the whole uid, so ids sort by that byte and are easy to spot in logs:
// 0x77 prints as 77777777-7777-7777-7777-777777777777.
KernelUid uidOf(uint8_t byte) {
  KernelUid uid;
  for (auto& b : uid.value) b = byte;
  return uid;
}

using ScriptedFactory = testing::ScriptedAsyncFactory;

class BrokerRoutingTest : public BrokerLoopFixture {
 protected:
  ~BrokerRoutingTest() noexcept override {}

  // A scripted connection whose end the test decides (fulfil pending[0]).
  static std::unique_ptr<AsyncClientConnection> connectionOf(const std::shared_ptr<AsyncScript>& script) {
    return std::make_unique<ScriptedAsyncConnection>(script);
  }
  // With a late answer the disconnect promise stays open and its fulfiller is queued in
  // script->pending.
  static std::shared_ptr<AsyncScript> scriptEndingLate() {
    auto script = std::make_shared<AsyncScript>();
    script->answers["onDisconnect"] = Answer::late;
    return script;
  }
  // The continuation discards the ExceptionOr, so an end that carries an error completes this
  // promise just like a clean one. A promise that is itself rejected still passes its exception
  // on.
  static kj::Promise<void> endOf(AsyncClientConnection& connection) {
    return connection.onDisconnect().takePromise().then([](kj_asio::ExceptionOr<void>&&) {});
  }
  // A scripted connection that `index` holds for `uid`; it ends once the
  // test fulfils its script's first pending answer.
  struct Held {
    std::shared_ptr<AsyncScript> script;
    // The index owns the connection; this reference dangles once the index has freed it.
    AsyncClientConnection& connection;
  };
  // The connection is reached through script->alive for its disconnect watch, because the
  // unique_ptr itself is handed to the index. endOf() is the first call made on the fresh script,
  // which is what makes pending[0] the disconnection.
  static Held hold(ConnectionsIndex& index, uint8_t uid) {
    auto script = scriptEndingLate();
    auto connection = connectionOf(script);
    AsyncClientConnection& held = index.addConnection(uidOf(uid), connection, endOf(*script->alive.back()));
    return Held{script, held};
  }
};

// ---- Connections index --------------------------------------------------------

TEST_F(BrokerRoutingTest, IndexAnswersTheFirstLevelOfAPath) {
  ConnectionsIndex index;
  AsyncClientConnection& heldA = hold(index, 0x0A).connection;
  AsyncClientConnection& heldB = hold(index, 0x0B).connection;

  index.route("ox", uidOf(0x0A));
  index.route(DeviceSerial("dev8123"), uidOf(0x0A));
  // Serials compare without regard to case, so this and the next route share one key and the later
  // one wins: dev8124 ends up at 0x0B.
  index.route(DeviceSerial("DEV8124"), uidOf(0x0A));
  index.route(DeviceSerial("dev8124"), uidOf(0x0B));  // overwrites
  index.route("/dev8125/demods", uidOf(0x0B));        // below the first level: never consulted
  index.route(DeviceSerial("dev9"), uidOf(0x77));     // no such kernel
  EXPECT_TRUE(
      logged("Cannot route requests for dev9 to 77777777-7777-7777-7777-777777777777. "
             "There's no kernel with such id."));

  struct Case {
    const char* path;
    std::vector<AsyncClientConnection*> expected;
  };
  // Expected lists are in uid order with each kernel once. "/" meets several routes to 0x0A but
  // lists it a single time, and "/d*3" matches dev8123 but not dev8124. An unknown device gives an
  // empty list, not an error.
  const Case cases[] = {
      {"/ox/about/revision", {&heldA}},
      {"/dev8123/demods/0/sample", {&heldA}},
      {"/dev8124/demods/0/sample", {&heldB}},
      {"/dev8125/demods/0/sample", {}},
      {"/dev9/demods", {}},
      {"/dev8126", {}},
      {"/dev*/demods", {&heldA, &heldB}},
      {"/", {&heldA, &heldB}},
      {"/d*3", {&heldA}},
  };
  for (const auto& c : cases) {
    // Compares addresses, so the result must hold the very connections the index took, in the same
    // order.
    std::vector<AsyncClientConnection*> got;
    for (const auto& entry : index.connectionsForPath(NodePath(c.path))) got.push_back(&entry.second.get());
    EXPECT_EQ(got, c.expected) << c.path;
  }
  EXPECT_EQ(index.findConnection(DeviceSerial("dev8123")), &heldA);
  EXPECT_EQ(index.findConnection(DeviceSerial("dev9")), nullptr);
  EXPECT_EQ(index.findConnection(uidOf(0x0B)), &heldB);
  int count = 0;
  // A connection that is neither of the two adds 100, so a stranger cannot be mistaken for a
  // correct total of 2.
  for (AsyncClientConnection& c : index.all()) count += (&c == &heldA || &c == &heldB) ? 1 : 100;
  EXPECT_EQ(count, 2);
}

TEST_F(BrokerRoutingTest, ASecondConnectionForAKernelIsNotTaken) {
  ConnectionsIndex index;
  auto first = scriptEndingLate();
  auto second = scriptEndingLate();
  auto a = connectionOf(first);
  auto b = connectionOf(second);
  // addConnection takes the unique_ptr by reference and empties it only on acceptance. For a uid
  // already held it returns the existing connection and leaves the caller's pointer alone.
  AsyncClientConnection& held = index.addConnection(uidOf(1), a, endOf(*first->alive.back()));
  EXPECT_EQ(&index.addConnection(uidOf(1), b, endOf(*second->alive.back())), &held);
  ASSERT_NE(b, nullptr);  // still the caller's
  b.reset();
  EXPECT_EQ(second->destroyed, 1);
  EXPECT_EQ(first->destroyed, 0);
}

// A kernel that ends loses its routes (routes below them too) at once; its
// connection goes in a later turn, and only once the promises it handed out
// are settled or dropped.
TEST_F(BrokerRoutingTest, AnEndedKernelIsDroppedAndFreedOnceNothingOfItIsPending) {
  ConnectionsIndex index;
  const Held a = hold(index, 0x0A);
  const Held b = hold(index, 0x0B);
  const auto& scriptA = a.script;
  const auto& scriptB = b.script;
  AsyncClientConnection& heldA = a.connection;
  // This answer stays outstanding until the test drops it, which is what holds the connection back
  // from being freed further down.
  scriptA->answers["getIntegerData"] = Answer::never;
  index.route(DeviceSerial("dev8123"), uidOf(0x0A));
  // Leads to the surviving kernel but lies below a route of the ending one, so it is removed along
  // with it.
  index.route("/dev8123/x", uidOf(0x0B));
  index.route(DeviceSerial("dev8124"), uidOf(0x0B));
  index.route("ox", uidOf(0x0A));

  auto outstanding = heldA.getIntegerData(NodePath("/dev8123/a"));
  // Entry 0 is the disconnect watch that hold() registered before getIntegerData was called.
  scriptA->pending.at(0)->fulfill();
  turn();
  EXPECT_EQ(index.findConnection(DeviceSerial("dev8123")), nullptr);
  EXPECT_EQ(index.findConnection(uidOf(0x0A)), nullptr);
  EXPECT_TRUE(index.connectionsForPath(NodePath("/ox")).empty());
  // What remains is the other kernel, still reached through dev8124.
  EXPECT_EQ(index.connectionsForPath(NodePath("/")).size(), 1u);
  int listed = 0;
  for (AsyncClientConnection& c : index.all()) listed += &c == &heldA ? 100 : 1;
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(scriptA->destroyed, 0) << "a promise of it is still pending";

  { auto dropped = kj::mv(outstanding); }
  EXPECT_EQ(scriptA->destroyed, 0) << "freed inside the release of its own promise";
  // Dropping the last promise only schedules the release; destroying the connection on the spot
  // would happen while its own promise is still being torn down.
  turn();
  EXPECT_EQ(scriptA->destroyed, 1);
  EXPECT_EQ(scriptB->destroyed, 0);
  EXPECT_NE(index.findConnection(DeviceSerial("dev8124")), nullptr);
}

// A watch that fails says the kernel is gone as surely as one that completes.
TEST_F(BrokerRoutingTest, AFailedWatchCountsAsADisconnection) {
  ConnectionsIndex index;
  auto script = std::make_shared<AsyncScript>();
  auto connection = connectionOf(script);
  // The watch is already rejected when it is handed over, so the index has to cope with a kernel
  // that is gone from the start.
  index.addConnection(uidOf(3), connection, kj::Promise<void>(KJ_EXCEPTION(DISCONNECTED, "watch lost")));
  index.route(DeviceSerial("dev5"), uidOf(3));
  // One turn lets the failed watch remove the kernel, the next frees its connection.
  turn();
  turn();
  EXPECT_EQ(index.findConnection(uidOf(3)), nullptr);
  EXPECT_EQ(script->destroyed, 1);
  EXPECT_TRUE(log_.contains("watch lost"));
}

TEST_F(BrokerRoutingTest, DestroyingTheIndexFreesEveryConnectionWithoutRemovals) {
  // Declared outside the block so that the destruction count can still be read after the index is
  // gone. The disconnection is not fulfilled here, which leaves the index's destructor as the one
  // that frees the connection.
  std::shared_ptr<AsyncScript> script;
  {
    ConnectionsIndex index;
    script = hold(index, 1).script;
  }
  EXPECT_EQ(script->destroyed, 1);
}

// ---- Router -------------------------------------------------------------------

KernelDescriptor kernelAt(uint16_t port, uint8_t uidByte) {
  // The port selects the script, the open counter and any planned failure in the scripted factory,
  // while the uid is the key under which the router stores the connection. Calls meant for the
  // same kernel must agree on both.
  KernelDescriptor kernel;
  kernel.host = "127.0.0.1";
  kernel.port = port;
  kernel.uid = uidOf(uidByte);
  kernel.protocol = WireProtocol::capnp;
  return kernel;
}

TEST_F(BrokerRoutingTest, RouterReusesOpensAndDropsKernelConnections) {
  auto state = std::make_shared<ScriptedFactory::State>();
  BrokerRouter router(std::make_unique<ScriptedFactory>(state), 6);
  AsyncClientConnection& first = settle(router.connectionForKernel(kernelAt(9002, 2))).get();
  AsyncClientConnection& again = settle(router.connectionForKernel(kernelAt(9002, 2))).get();
  EXPECT_EQ(&first, &again);
  // Both calls returned the same connection, and the factory was asked once: the second call was
  // answered from the index.
  EXPECT_EQ(state->opened[9002], 1);

  router.route(DeviceSerial("dev8123"), uidOf(2));
  // Ends the kernel by completing the disconnect watch the router placed on the connection when it
  // opened it.
  state->scripts[9002]->pending.at(0)->fulfill();
  turn();
  EXPECT_TRUE(logged("Closing connection to data server at 127.0.0.1:9002"));
  EXPECT_EQ(router.findConnection(DeviceSerial("dev8123")), nullptr);
  turn();
  EXPECT_EQ(state->scripts[9002]->destroyed, 1);

  // A factory failure arrives unchanged and registers nothing.
  state->failures.push_back(9003);
  EXPECT_NE(failureOf(router.connectionForKernel(kernelAt(9003, 3))).find("Cannot reach kernel"),
            std::string::npos);
  // The earlier kernel has already been dropped and the failed one was not added, so nothing is
  // left to match.
  EXPECT_TRUE(router.connectionsForPath(NodePath("/")).empty());
}

// How an end with an error is told, and that the kernel goes all the same.
TEST_F(BrokerRoutingTest, RouterLogsAnEndWithAnErrorAndDropsTheKernel) {
  struct Case {
    Answer answer;
    std::exception_ptr error;
    std::string tail;
  };
  // The first case ends with a value that carries an exception, the second with a promise that is
  // itself rejected. Log text is checked for the case with a tail; for the other the drop alone is
  // checked.
  const Case cases[] = {
      {Answer::error, std::make_exception_ptr(std::runtime_error("socket gone")),
       "std::exception occurred: socket gone"},
      {Answer::broken, nullptr, ""},
  };
  uint16_t port = 9100;
  for (const auto& c : cases) {
    // Incremented before use, so the cases run on 9101 and 9102, and the log lines expected for
    // one cannot come from the other.
    ++port;
    auto state = std::make_shared<ScriptedFactory::State>();
    auto script = std::make_shared<AsyncScript>();
    script->answers["onDisconnect"] = c.answer;
    if (c.error) script->errors["onDisconnect"] = c.error;
    // Has to be in place before the router opens this port, since the disconnect watch is started
    // as part of connecting.
    state->scripts[port] = script;
    BrokerRouter router(std::make_unique<ScriptedFactory>(state), 6);
    log_.clear();
    settle(router.connectionForKernel(kernelAt(port, 5)));
    turn();
    turn();
    EXPECT_EQ(script->destroyed, 1) << port;
    EXPECT_EQ(router.connectionsForPath(NodePath("/")).size(), 0u);
    if (!c.tail.empty()) {
      EXPECT_TRUE(logged("Closing connection to data server at 127.0.0.1:" + std::to_string(port)));
      EXPECT_TRUE(
          logged("The wait for data-server 127.0.0.1:" + std::to_string(port) +
                 " disconnection completed with an exception. Will assume the data-server disconnected "
                 "anyway. The exception was: " +
                 c.tail));
    }
  }
}

TEST_F(BrokerRoutingTest, OverlappingOpensOfOneKernelKeepOneConnection) {
  auto state = std::make_shared<ScriptedFactory::State>();
  // Holds both opens back until the test fulfils them, so the second call looks for the kernel
  // before the first has registered it.
  state->late = true;
  BrokerRouter router(std::make_unique<ScriptedFactory>(state), 6);
  auto first = router.connectionForKernel(kernelAt(9004, 4));
  auto second = router.connectionForKernel(kernelAt(9004, 4));
  // Two pending opens prove that the second call did not wait for the first or share its attempt.
  ASSERT_EQ(state->pending.size(), 2u);
  for (auto& f : state->pending) f->fulfill();
  AsyncClientConnection& a = settle(kj::mv(first)).get();
  AsyncClientConnection& b = settle(kj::mv(second)).get();
  EXPECT_EQ(&a, &b);
  // Both connections were built on the same script, so its counters cover the pair: one is alive
  // in the index and the surplus one was destroyed.
  EXPECT_EQ(state->scripts[9004]->alive.size(), 1u);
  EXPECT_EQ(state->scripts[9004]->destroyed, 1);
}

// ---- Connection manager over a test orchestrator --------------------------------

using testing::OrchestratorFault;
using testing::TestOrchestrator;

class BrokerManagerTest : public BrokerRoutingTest {
 protected:
  ~BrokerManagerTest() noexcept override {}

  // The factory is moved into the manager but shares state_ with the fixture, so a test can still
  // plan failures and read counters afterwards. Anything that should affect the start-up
  // connection must be set before this call.
  std::unique_ptr<BrokerConnectionManager> launch() {
    return settle(BrokerConnectionManager::launch(rpc_->bootstrap().castAs<orvex_capnp::Orchestrator>(),
                                                  std::make_unique<ScriptedFactory>(state_), 6));
  }
  std::size_t kernelRequests() const {
    std::size_t n = 0;
    for (const auto& r : orchestrator_->requests()) n += r.method == TestOrchestrator::kGetKernelInfo ? 1 : 0;
    return n;
  }

  std::shared_ptr<ScriptedFactory::State> state_ = std::make_shared<ScriptedFactory::State>();
  // Port 9001 is where launch() makes its first connection. It goes through the scripted factory,
  // so no kernel has to listen there.
  std::unique_ptr<TestOrchestrator> orchestrator_ =
      std::make_unique<TestOrchestrator>(testing::kernelAt(9001, 0xAA));
  std::unique_ptr<kj_asio::RpcClient> rpc_ =
      kj_asio::RpcClient::launch(context_->getNetwork(), "127.0.0.1", orchestrator_->port(),
                                 capnp_orchestrator::orchestratorReaderOptions(),
                                 capnp_orchestrator::orchestratorConnectionHeader().size())
          .wait(context_->getWaitScope());
};

TEST_F(BrokerManagerTest, RoutesOnAMissAndAnswersHitsFromTheIndex) {
  orchestrator_->addDevice("DEV8123", testing::kernelAt(9002, 0x01));
  orchestrator_->addDevice("DEV8124", testing::kernelAt(9003, 0x02));
  auto manager = launch();
  auto ox = settle(manager->getServersForPath(NodePath("/ox/about/revision")));
  ASSERT_EQ(ox.size(), 1u);
  EXPECT_EQ(kernelRequests(), 0u);
  // A wildcard is matched against routes already known and does not ask the orchestrator, so it
  // finds nothing before the first device lookup.
  EXPECT_TRUE(settle(manager->getServersForPath(NodePath("/dev*"))).empty());
  EXPECT_TRUE(settle(manager->getServersForPath(NodePath("/foo/bar"))).empty());
  EXPECT_EQ(kernelRequests(), 0u);

  auto dev = settle(manager->getServersForPath(NodePath("/dev8123/demods/0/sample")));
  ASSERT_EQ(dev.size(), 1u);
  ASSERT_EQ(kernelRequests(), 1u);
  EXPECT_EQ(orchestrator_->requests().back().serial, "DEV8123");
  EXPECT_EQ(orchestrator_->requests().back().code, 4);
  settle(manager->getServersForPath(NodePath("/dev8123/sigins/0/range")));
  // The device is already routed, so asking for another interface neither sends a request nor
  // opens a second connection.
  EXPECT_EQ(&settle(manager->getServerFor(DeviceSerial("dev8123"), interfaceUsb)).get(), &dev[0].get());
  EXPECT_EQ(kernelRequests(), 1u);

  // dev8124 is a miss and costs the second request, dev8123 is a hit, and /foo/bar contributes
  // nothing without failing the list. Uid 0x01 sorts before 0x02, so dev8123 comes first although
  // it is listed second.
  auto both = settle(manager->getServersForPaths(NodePaths("/dev8124/b,/dev8123/a,/foo/bar")));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(&both[0].get(), &dev[0].get()) << "kernel uid order";
  EXPECT_EQ(settle(manager->getServersForPath(NodePath("/dev*"))).size(), 2u);
  int all = 0;
  for (AsyncClientConnection& c : manager->getAllServers()) all += c.isConnected() ? 1 : 0;
  // The start-up kernel on 9001 plus the two device kernels on 9002 and 9003.
  EXPECT_EQ(all, 3);

  // The kernel goes: its routes with it; the next access asks again.
  state_->scripts[9002]->pending.at(0)->fulfill();
  turn();
  settle(manager->getServersForPath(NodePath("/dev8123/demods/0/sample")));
  // One request for the first dev8123 lookup, one for dev8124 and one for this renewed lookup,
  // which also opens port 9002 a second time.
  EXPECT_EQ(kernelRequests(), 3u);
  EXPECT_EQ(state_->opened[9002], 2);
}

TEST_F(BrokerManagerTest, FailuresAreCarried) {
  auto manager = launch();
  // Unknown device, then the first failure of a list.
  EXPECT_NE(failureOf(manager->getServersForPath(NodePath("/dev1/a")))
                .find(TestOrchestrator::unknownDeviceMessage("DEV1")),
            std::string::npos);
  // dev1 and dev2 both fail while /ox succeeds. The caller gets the error of dev1, the first in
  // the list, and the dropped ones are reported in the log.
  EXPECT_NE(failureOf(manager->getServersForPaths(NodePaths("/dev1/a,/ox,/dev2/b")))
                .find(TestOrchestrator::unknownDeviceMessage("DEV1")),
            std::string::npos);
  EXPECT_TRUE(logged("Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:"));
  // A kernel that cannot be opened: the factory's error, and no route.
  orchestrator_->addDevice("DEV7", testing::kernelAt(9007, 0x07));
  state_->failures.push_back(9007);
  EXPECT_NE(failureOf(manager->getServerFor(DeviceSerial("dev7"), interfaceUsb)).find("Cannot reach kernel"),
            std::string::npos);
  // The wildcard sees existing routes alone, so an empty answer shows that the failed open left
  // none for dev7.
  EXPECT_TRUE(settle(manager->getServersForPath(NodePath("/dev*"))).empty());
}

TEST_F(BrokerManagerTest, AFailedStartYieldsNoManager) {
  // Planned before launch(), because the manager opens the orchestrator's own kernel on 9001 while
  // starting. The factory's message reaches the caller in place of a manager.
  state_->failures.push_back(9001);
  auto started = BrokerConnectionManager::launch(rpc_->bootstrap().castAs<orvex_capnp::Orchestrator>(),
                                                 std::make_unique<ScriptedFactory>(state_), 6);
  EXPECT_NE(failureOf(kj::mv(started)).find("Cannot reach kernel"), std::string::npos);
}

}  // namespace
}  // namespace orvex::broker
