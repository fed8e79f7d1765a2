// The Broker and the broker client connection over scripted kernel
// connections, routed by the real connection manager through a test
// orchestrator.

#include "io/protocol/session/broker/client/broker.hpp"
#include "io/protocol/session/broker/client/broker_client_connection.hpp"

#include "api/common/event_record.hpp"
#include "broker_loop_fixture.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_async_factory.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::broker {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::AsyncScript;
using testing::kernelAt;
using testing::ScriptedAsyncFactory;
using testing::TestOrchestrator;

// Runs a Broker against three scripted kernels, told apart by port and uid: the orchestrator's own
// at 9100 (0xAA), DEV1's at 9101 (0x7F) and DEV2's at 9102 (0x80). Tests change a kernel's script
// through state_ and count the calls that reached it, which shows how the broker routed them.
class BrokerTest : public BrokerLoopFixture {
 protected:
  ~BrokerTest() noexcept override {}

  void SetUp() override {
    orchestrator_->addDevice("DEV1", kernelAt(9101, 0x7F));
    orchestrator_->addDevice("DEV2", kernelAt(9102, 0x80));
    // Same port and uid as DEV1, so one kernel serves two devices whose serials share a prefix.
    orchestrator_->addDevice("DEV1234", kernelAt(9101, 0x7F));
    auto queue = std::make_unique<FairQueue>(context_->getTimer(), 1 << 20);
    // Taken before the move below: the Broker owns the queue, and this raw pointer lets push()
    // feed it. It is valid only while broker_ lives.
    queue_ = queue.get();
    auto manager =
        settle(BrokerConnectionManager::launch(rpc_->bootstrap().castAs<orvex_capnp::Orchestrator>(),
                                               std::make_unique<ScriptedAsyncFactory>(state_), 6));
    broker_ = std::make_unique<Broker>(std::move(queue), std::move(manager));
  }

  std::size_t kernelRequests() const {
    std::size_t n = 0;
    // Queries by any other method, such as the one for the orchestrator's own kernel, are left
    // out, so the count shows device lookups alone.
    for (const auto& r : orchestrator_->requests()) n += r.method == TestOrchestrator::kGetKernelInfo ? 1 : 0;
    return n;
  }
  std::size_t callsOf(uint16_t port, const std::string& name) {
    auto& script = state_->scripts[port];
    // A port without a script counts as zero calls instead of dereferencing null.
    return script ? static_cast<std::size_t>(std::count(script->calls.begin(), script->calls.end(), name))
                  : 0;
  }

  // One double of `path` at `timestamp`, pushed as a kernel would.
  void push(const std::string& path, uint64_t timestamp) {
    // The queue receives a reader into this builder, so the builder is kept in messages_ until the
    // fixture ends and the reader cannot dangle while the value is queued.
    auto& m = *messages_.emplace_back(std::make_unique<capnp::MallocMessageBuilder>());
    auto root = m.initRoot<orvex_capnp::AnnotatedValue>();
    root.initMetadata().setTimestamp(timestamp);
    root.getMetadata().setPath(path);
    root.initValue().setDouble(static_cast<double>(timestamp));
    queue_->push(root.asReader());
  }
  // Polls until nothing comes: each path with the time stamps it delivered.
  std::map<std::string, std::size_t> drain() {
    std::map<std::string, std::size_t> counts;
    auto event = std::make_unique<OXEvent>();
    for (;;) {
      settle(broker_->poll(*event, 0ms));
      if (!eventHasData(*event)) return counts;
      // An event can stand for several values of its path, so its count is added rather than 1.
      // The keys are the event's own paths, which are upper case.
      counts[reinterpret_cast<const char*>(event->path)] += event->count;
    }
  }

  // Shared with the factory handed to the connection manager, so a script changed in a test
  // affects connections that are already open.
  std::shared_ptr<ScriptedAsyncFactory::State> state_ = std::make_shared<ScriptedAsyncFactory::State>();
  std::unique_ptr<TestOrchestrator> orchestrator_ = std::make_unique<TestOrchestrator>(kernelAt(9100, 0xAA));
  // Members are initialised in declaration order: the link needs the orchestrator's port, so it
  // must stay below orchestrator_. In reverse, the link is torn down before the orchestrator.
  std::unique_ptr<kj_asio::RpcClient> rpc_ =
      kj_asio::RpcClient::launch(context_->getNetwork(), "127.0.0.1", orchestrator_->port(),
                                 capnp_orchestrator::orchestratorReaderOptions(),
                                 capnp_orchestrator::orchestratorConnectionHeader().size())
          .wait(context_->getWaitScope());
  std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> messages_;
  FairQueue* queue_ = nullptr;
  // Declared last and so destroyed first, with its queue and connections, while the messages, the
  // link and the orchestrator still exist.
  std::unique_ptr<Broker> broker_;
};

TEST_F(BrokerTest, RoutesEachPathToTheGreatestUidThatServesIt) {
  EXPECT_EQ(settle(broker_->routed<double>(
                NodePath("/ox/about/revision"),
                [](AsyncClientConnection& c) { return c.getDoubleData(NodePath("/ox/about/revision")); })),
            1.5);
  EXPECT_EQ(callsOf(9100, "getDoubleData"), 1u);
  EXPECT_EQ(kernelRequests(), 0u) << "\"/ox\" is routed from the start";

  // The broker picks the connection from the path and the callback then reads on it, so the
  // getDoubleData counts per port reveal the choice. The callback holds the bare pointer, which is
  // fine for the string literals passed here.
  const auto get = [this](const char* path) {
    return broker_->routed<double>(
        NodePath(path), [path](AsyncClientConnection& c) { return c.getDoubleData(NodePath(path)); });
  };
  settle(get("/dev1/demods/0/rate"));
  settle(get("/dev1/oscs/0/freq"));
  EXPECT_EQ(kernelRequests(), 1u) << "a first access asks once";
  // The path says dev1 in lower case, yet the orchestrator is asked for the serial in upper case.
  EXPECT_EQ(orchestrator_->requests().back().serial, "DEV1");
  settle(get("/dev2/demods/0/rate"));
  EXPECT_EQ(callsOf(9101, "getDoubleData"), 2u);
  EXPECT_EQ(callsOf(9102, "getDoubleData"), 1u);

  // Both kernels serve "/dev*": the bytes compare unsigned, so 0x80 wins.
  settle(get("/dev*/demods/0/enable"));
  // This count goes from 1 to 2 while 9101 stays at 2. As signed bytes, 0x80 would be -128 and
  // lose to 0x7F, which is 127. The orchestrator's kernel has a greater uid still, 0xAA, but does
  // not serve the pattern.
  EXPECT_EQ(callsOf(9102, "getDoubleData"), 2u);
  EXPECT_EQ(callsOf(9101, "getDoubleData"), 2u);

  EXPECT_EQ(failureOf(get("/foo/bar")), "No ClientConnection found for path /foo/bar");
  // One request for dev1 and one for dev2; neither the wildcard nor the unknown path added
  // another.
  EXPECT_EQ(kernelRequests(), 2u) << "no request for a path without a device";

  // A kernel's refusal comes back unchanged; no other kernel is touched.
  state_->scripts[9102]->answers["getDoubleData"] = Answer::error;
  state_->scripts[9102]->errors["getDoubleData"] =
      std::make_exception_ptr(ApiServerException(0x8011, "refused"));
  EXPECT_NE(failureOf(get("/dev2/x")).find("refused"), std::string::npos);
  EXPECT_EQ(callsOf(9101, "getDoubleData"), 2u);
}

TEST_F(BrokerTest, FansOutToTheKernelsConcernedAndJoinsTheirAnswers) {
  // Before any device is routed, sync asks nobody.
  EXPECT_TRUE(settle(broker_->sync()).empty());
  EXPECT_EQ(callsOf(9100, "sync"), 0u);
  EXPECT_TRUE(settle(broker_->isKt2Server()));
  EXPECT_TRUE(settle(broker_->hasTransactionSupport()));

  const auto listed = settle(broker_->listNodes(NodePaths("/dev1/a,/dev2/b"), 3));
  // Each scripted kernel lists the same two nodes by default, so the pair appears twice: the
  // answers are appended and duplicates stay.
  EXPECT_EQ(listed, (std::vector<std::string>{"/dev1/a", "/dev1/b", "/dev1/a", "/dev1/b"}));
  EXPECT_EQ(callsOf(9100, "listNodes"), 0u) << "a kernel serving none of the paths is not asked";
  // With no kernel to ask, a listing is empty rather than an error, unlike a routed read of an
  // unknown path. The JSON form is an empty object.
  EXPECT_TRUE(settle(broker_->listNodes(NodePaths("/foo"), 0)).empty());
  EXPECT_EQ(settle(broker_->listNodesJson(NodePaths("/foo"), 0)), "{\n}\n");

  // Joined in uid order whatever the order of the answers.
  state_->scripts[9101]->listed = {"/dev1/low"};
  state_->scripts[9102]->listed = {"/dev2/high"};
  state_->scripts[9101]->answers["listNodes"] = Answer::late;
  // The paths name dev2 first and the dev1 kernel answers last, so neither the order of the
  // request nor that of the answers can produce the expected result by chance.
  auto late = broker_->listNodes(NodePaths("/dev2/b,/dev1/a"), 0);
  // Lets the loop place the calls, so that the late kernel has a pending entry to fulfil.
  turn();
  state_->scripts[9101]->pending.back()->fulfill();
  EXPECT_EQ(settle(kj::mv(late)), (std::vector<std::string>{"/dev1/low", "/dev2/high"}));

  // Kernels of both generations cannot serve one session.
  state_->scripts[9102]->kt2 = false;
  EXPECT_EQ(failureOf(broker_->isKt2Server()),
            "The Broker is connected to a mix of KT2 and newer data servers. This is not supported");
  // With 9102 already switched, all three kernels now agree, and the answer is a plain false
  // instead of the error.
  for (uint16_t port : {9100, 9101}) state_->scripts[port]->kt2 = false;
  EXPECT_FALSE(settle(broker_->isKt2Server()));

  // Broadcasts reach every open kernel, the orchestrator's own included;
  // of several failures the first wins and the others are logged.
  settle(broker_->updateDevices());
  for (uint16_t port : {9100, 9101, 9102}) EXPECT_EQ(callsOf(port, "updateDevices"), 1u) << port;
  for (uint16_t port : {9101, 9102}) {
    state_->scripts[port]->answers["beginTransaction"] = Answer::error;
    state_->scripts[port]->errors["beginTransaction"] =
        std::make_exception_ptr(std::runtime_error("kernel " + std::to_string(port)));
  }
  // Matches the common part of "kernel 9101" and "kernel 9102", so the test does not fix which
  // failure comes first. The logged 2 counts the failures, not the third kernel, which succeeded.
  EXPECT_NE(failureOf(broker_->beginTransaction()).find("kernel 910"), std::string::npos);
  EXPECT_TRUE(logged("Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:"));

  // sync asks every device kernel, in uid order.
  const auto stamps = settle(broker_->sync());
  EXPECT_EQ(stamps.size(), 2u);
  EXPECT_EQ(callsOf(9100, "sync"), 0u);

  // unsubscribe reaches both kernels of a pattern, subscribe only the greater uid.
  settle(broker_->subscribe(NodePath("/dev*/demods/0/sample")));
  EXPECT_EQ(callsOf(9101, "subscribe"), 0u);
  EXPECT_EQ(callsOf(9102, "subscribe"), 1u);
  // One path from each of the two kernels, joined; a single kernel would have given one entry.
  EXPECT_EQ(settle(broker_->unsubscribe(NodePath("/dev*/demods/0/sample"))),
            (std::vector<std::string>{"/dev1/a", "/dev1/a"}));

  // Device calls reach the device's kernel; echo is that kernel's sync.
  settle(broker_->echoDevice(DeviceSerial("dev2")));
  // One call from the sync() above and one from echoDevice.
  EXPECT_EQ(callsOf(9102, "sync"), 2u);
  EXPECT_EQ(callsOf(9102, "echoDevice"), 0u);
  settle(broker_->disconnectDevice(DeviceSerial("dev1")));
  EXPECT_EQ(callsOf(9101, "disconnectDevice"), 1u);
}

TEST_F(BrokerTest, SyncDropsOlderQueuedValuesOfExactlyThatDevice) {
  // dev12345 begins with the text dev1234, so a filter that compared prefixes would wrongly drop
  // its value at 5.
  for (uint64_t t : {5, 10, 15}) {
    push("/dev1234/demods/0/sample", t);
    push("/dev12345/demods/0/sample", t);
  }
  push("/dev1234/auxins/0/sample", 3);
  // The mark is inclusive: of 5, 10 and 15 only 5 goes. The auxins value at 3 goes too, since the
  // mark holds for the whole device and not for one path. dev99 has nothing queued, so its mark
  // changes nothing here.
  broker_->filterOldPollData(
      {SyncTimestamp{DeviceSerial("dev1234"), 10}, SyncTimestamp{DeviceSerial("dev99"), 50}});
  push("/dev1234/demods/0/sample", 7);  // older than the mark: refused
  push("/dev1234/demods/0/sample", 20);

  // A kernel's sync answer filters the queue as it arrives (dev1 at 7).
  settle(broker_->connectDevice(DeviceSerial("dev1"), interfaceUsb, ""));
  push("/dev1/demods/0/sample", 6);
  push("/dev1/demods/0/sample", 8);
  EXPECT_EQ(settle(broker_->sync()).size(), 1u);

  auto counts = drain();
  EXPECT_EQ(counts["/DEV1/DEMODS/0/SAMPLE"], 1u);
  // 10, 15 and the later 20 remain; 5 was dropped from the queue and 7 was refused on arrival.
  EXPECT_EQ(counts["/DEV1234/DEMODS/0/SAMPLE"], 3u);
  EXPECT_EQ(counts["/DEV12345/DEMODS/0/SAMPLE"], 3u);
  // Uses count() because operator[] would insert the missing path with a zero.
  EXPECT_EQ(counts.count("/DEV1234/AUXINS/0/SAMPLE"), 0u);
}

TEST_F(BrokerTest, PollDrainsTheQueueBeforeAndAfterTheDirectPoller) {
  // The scripted kernels poll directly: a value already queued comes first,
  // and the direct poller is not asked.
  push("/dev1/demods/0/sample", 1);
  auto event = std::make_unique<OXEvent>();
  settle(broker_->poll(*event, 300ms));
  EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/DEV1/DEMODS/0/SAMPLE")
      << "event paths are upper case";
  EXPECT_TRUE(state_->scripts[9100]->pollTimeouts.empty());

  // With nothing queued the direct poller gets the caller's time-out.
  settle(broker_->poll(*event, 300ms));
  ASSERT_EQ(state_->scripts[9100]->pollTimeouts.size(), 1u);
  EXPECT_EQ(state_->scripts[9100]->pollTimeouts[0], 300ms);
}

// ---- Broker client connection ----------------------------------------------------

TEST_F(BrokerTest, AnUnconnectedBrokerConnectionRefusesAtTheCall) {
  BrokerClientConnection connection(context_->getNetwork(), context_->getTimer());
  EXPECT_FALSE(connection.isConnected());
  EXPECT_EQ(connection.connectionApiLevel(), 6);
  EXPECT_TRUE(connection.hasNewGetSupport());
  EXPECT_FALSE(connection.isServerRevisionAvailable());
  EXPECT_TRUE(connection.pollsDirectly());
  // The exception leaves the call itself, before there is any promise to wait on. onDisconnect()
  // below differs: it returns normally and its result carries the failure.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { connection.getDoubleData(NodePath("/dev1/a")); }),
              testing::Threw<OXAPIException>("Broker not connected to a data server/orchestrator."));
  EXPECT_THROW(connection.sync(), OXAPIException);
  EXPECT_NE(failureOf(connection.onDisconnect()).find("Broker not connected"), std::string::npos);

  uint16_t closed = 0;
  {
    // Started only to obtain a port number; once it is destroyed nobody listens there, so
    // connect() has to fail.
    TestOrchestrator gone;
    closed = gone.port();
  }
  const std::string reason = failureOf(connection.connect("127.0.0.1", closed, 5));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(logged("Failed to connect to Orchestrator, " + reason));
  EXPECT_FALSE(connection.isConnected());
  // The level passed to connect() is kept even though connecting failed, while a clone starts
  // again from the default 6.
  EXPECT_EQ(connection.connectionApiLevel(), 5);
  EXPECT_EQ(connection.clone()->connectionApiLevel(), 6);
}

TEST_F(BrokerTest, AFailedManagerLaunchLeavesTheSessionOnly) {
  // The link itself still comes up; the manager's launch fails on the orchestrator's error reply.
  // The fixture's own broker was launched in SetUp, before the fault was set.
  orchestrator_->setFault(testing::OrchestratorFault::errorReply);
  BrokerClientConnection connection(context_->getNetwork(), context_->getTimer());
  EXPECT_FALSE(failureOf(connection.connect("127.0.0.1", orchestrator_->port(), 6)).empty());
  EXPECT_FALSE(connection.isConnected());
  EXPECT_FALSE(logged("Broker successfully connected to Orchestrator"));
  // The session is held and watched.
  auto ended = connection.onDisconnect();
  // Still pending, where a connection without a session would have failed at once.
  EXPECT_FALSE(ended.promise().poll(context_->getWaitScope()));
}

}  // namespace
}  // namespace orvex::broker
