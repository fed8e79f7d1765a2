#include "io/protocol/session/client-async/async_connection_adapter.hpp"

#include "capnpkernel/test_kernel.hpp"
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/capnp/client/capnp_proto_connection.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "io/protocol/session/client-async/fair_queue.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using kj_asio::AsyncBehavior;
using kj_asio::ExceptionOr;
using kj_asio::Hopefully;
using kj_asio::makeExecutor;

const NodePath kPath("/dev1/demods/0/rate");

// The outcome of a promise of the calling thread's loop, waited for.
template <class T>
ExceptionOr<T> settle(Hopefully<T>&& result) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  return kj::mv(result).takePromise().wait(context->getWaitScope());
}

struct Scripted {
  explicit Scripted(AsyncBehavior behavior = AsyncBehavior::immediate)
      : script(std::make_shared<testing::Script>()),
        adapter(makeExecutor(behavior), std::make_unique<testing::ScriptedConnection>(script)) {}
  std::shared_ptr<testing::Script> script;
  AsyncConnectionAdapter adapter;
};

TEST(AsyncConnectionAdapterTest, BlockingCallsRunInsideTheOperation) {
  Scripted s;
  s.script->integers["/dev1/demods/0/rate"] = 7;
  auto connected = s.adapter.connect("localhost", 8004, 6);
  // Ready before anyone waits: the blocking call ran inside connect.
  ASSERT_EQ(s.script->calls.size(), 1u);
  EXPECT_TRUE(settle(std::move(connected)).hasValue());
  EXPECT_TRUE(s.adapter.isConnected());
  EXPECT_EQ(s.adapter.connectionApiLevel(), 6);
  EXPECT_EQ(settle(s.adapter.getIntegerData(kPath)).unwrap(), 7);
  s.script->integers["/dev1/demods/0/rate"] = 8;  // nothing is cached
  EXPECT_EQ(settle(s.adapter.getIntegerData(kPath)).unwrap(), 8);
  EXPECT_TRUE(settle(s.adapter.sync()).unwrap().empty());
  EXPECT_EQ(s.script->count("sync"), 1u);
  EXPECT_TRUE(s.adapter.pollsDirectly());
}

TEST(AsyncConnectionAdapterTest, FailuresOfTheBlockingCallTravelInsideTheResult) {
  Scripted s;
  s.script->failures["getDoubleData"] = std::make_exception_ptr(ApiTimeoutException());
  auto result = settle(s.adapter.getDoubleData(kPath));
  ASSERT_TRUE(result.hasException());
  EXPECT_THAT(testing::thrownBy<ApiTimeoutException>([&] { result.unwrap(); }),
              testing::Threw<ApiTimeoutException>(0x800D, ApiTimeoutException().what()));
}

TEST(AsyncConnectionAdapterTest, ADeferringExecutorIsRefusedAtEveryPostedCall) {
  Scripted s(AsyncBehavior::defer);
  OXEvent event{};
  for (auto call : std::vector<std::function<void()>>{
           [&] { s.adapter.connect("localhost", 8004, 6); },
           [&] { s.adapter.poll(event, std::chrono::milliseconds(1)); },
           [&] { s.adapter.getIntegerData(kPath); },
       }) {
    EXPECT_THAT(testing::thrownBy<ApiInternalException>(call),
                testing::Threw<ApiInternalException>(::testing::HasSubstr(
                    "AsyncBehavior::defer is not supported because it causes stack overflow "
                    "on poll due a needed copy of a OXEvent function argument onto the "
                    "stack.")));
  }
  EXPECT_TRUE(s.script->calls.empty());
  // The direct operations work with any executor.
  EXPECT_FALSE(s.adapter.isConnected());
  EXPECT_TRUE(s.adapter.isServerRevisionAvailable());
  EXPECT_FALSE(s.adapter.hasNewGetSupport());
  s.adapter.disconnect();
  EXPECT_TRUE(s.adapter.clone()->pollsDirectly());
}

TEST(AsyncConnectionAdapterTest, OnDisconnectFiresOnlyWhenItsOwnDisconnectEndsASession) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& waitScope = context->getWaitScope();
  Scripted s;
  auto early = s.adapter.onDisconnect();
  s.adapter.disconnect();  // not connected: nothing to report
  EXPECT_FALSE(early.promise().poll(waitScope));

  settle(s.adapter.connect("localhost", 8004, 6)).unwrap();
  auto clone = s.adapter.clone();
  auto cloneWait = clone->onDisconnect();
  settle(clone->connect("localhost", 8004, 6)).unwrap();
  clone->disconnect();  // the clone's own signal
  EXPECT_TRUE(cloneWait.promise().poll(waitScope));
  EXPECT_FALSE(early.promise().poll(waitScope));

  s.adapter.disconnect();
  ASSERT_TRUE(early.promise().poll(waitScope));
  EXPECT_TRUE(kj::mv(early).takePromise().wait(waitScope).hasValue());
  auto late = s.adapter.onDisconnect();  // waits for the next transition
  EXPECT_FALSE(late.promise().poll(waitScope));
}

TEST(AsyncConnectionAdapterTest, DestructionCompletesPendingWaitsWithSuccess) {
  testing::CapturedLog logs;
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto scripted = std::make_unique<Scripted>();
  auto wait = scripted->adapter.onDisconnect();
  scripted.reset();
  EXPECT_TRUE(kj::mv(wait).takePromise().wait(context->getWaitScope()).hasValue());
  EXPECT_TRUE(logs.contains("onDisconnect completed with an exception: "));
}

TEST(AsyncConnectionAdapterTest, ServesTheRealBinaryMessageConnection) {
  simserver::SimServer server;
  AsyncConnectionAdapter adapter(makeExecutor(AsyncBehavior::immediate),
                                 std::make_unique<BinmsgConnection>());
  auto disconnected = adapter.onDisconnect();
  settle(adapter.connect("127.0.0.1", server.port(), 6)).unwrap();
  EXPECT_TRUE(adapter.isConnected());
  const auto nodes = settle(adapter.listNodes(NodePaths("/dev8000/oscs"), 0)).unwrap();
  EXPECT_EQ(nodes, std::vector<std::string>{"/dev8000/oscs/0/freq"});
  // A failure of the server reaches the caller inside the result, with its class.
  auto missing = settle(adapter.getDoubleData(NodePath("/dev8000/no/such/node")));
  EXPECT_TRUE(missing.hasException());
  adapter.disconnect();
  EXPECT_FALSE(adapter.isConnected());
  auto context = kj_asio::getThreadLocalExecutionContext();
  EXPECT_TRUE(disconnected.promise().poll(context->getWaitScope()));
}

// The factory, asked on the loop that will own the connection.
struct Factory {
  Factory()
      : context(kj_asio::getThreadLocalExecutionContext()),
        queue(context->getTimer(), 1000),
        factory(context->getNetwork(), context->getTimer(), queue) {}
  kj::Own<kj_asio::ThreadLocalExecutionContext> context;
  FairQueue queue;
  MainAsyncClientConnectionFactory factory;
};

TEST(AsyncClientConnectionFactoryTest, BinaryMessageKernelsComeConnectedBehindTheAdapter) {
  simserver::SimServer server;
  Factory f;
  for (auto protocol : {WireProtocol::binmsg, static_cast<WireProtocol>(7)}) {
    auto connection = settle(f.factory.create("127.0.0.1", server.port(), 6, protocol)).unwrap();
    ASSERT_NE(dynamic_cast<AsyncConnectionAdapter*>(connection.get()), nullptr);
    EXPECT_TRUE(connection->isConnected());
    EXPECT_TRUE(connection->pollsDirectly());
  }
}

TEST(AsyncClientConnectionFactoryTest, ARefusedConnectYieldsItsFailure) {
  simserver::SimServerOptions refusing;
  refusing.misbehaviour = simserver::Misbehaviour::refuseHello;
  simserver::SimServer server(refusing);
  Factory f;
  auto result = settle(f.factory.create("127.0.0.1", server.port(), 6, WireProtocol::binmsg));
  EXPECT_TRUE(result.hasException());
  EXPECT_THROW(result.unwrap(), ApiServerException);
}

TEST(AsyncClientConnectionFactoryTest, CapnProtoKernelsComeConnectedAndStreamIntoTheSink) {
  testing::CapturedLog logs;
  testing::TestKernel kernel;
  Factory f;
  auto connection = settle(f.factory.create("127.0.0.1", kernel.port(), 6, WireProtocol::capnp)).unwrap();
  ASSERT_NE(dynamic_cast<capnp_client::CapnProtoConnection*>(connection.get()), nullptr);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_FALSE(connection->pollsDirectly());
  EXPECT_TRUE(logs.contains("Will create a new async capnp connection"));

  // A value fetched as poll data lands in the factory's queue.
  settle(connection->getValueAsPollData(NodePath("/dev8000/oscs/0/freq"))).unwrap();
  auto event = std::make_unique<OXEvent>();
  settle(f.queue.consume(
             [&event](FairQueue::PathQueue& queue) {
               return capnp_client::fillEventFromQueue(queue.path(), queue.values().begin(),
                                                       queue.values().end(), *event);
             },
             [&event] { event->valueType = 0; }, std::chrono::milliseconds(0)))
      .unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event->path)), "/DEV8000/OSCS/0/FREQ");
  EXPECT_EQ(event->count, 1u);

  // No kernel listens on a port the system took back.
  uint16_t closedPort = 0;
  {
    testing::TestKernel gone;
    closedPort = gone.port();
  }
  auto refused = settle(f.factory.create("127.0.0.1", closedPort, 6, WireProtocol::capnp));
  EXPECT_TRUE(refused.hasException());
  EXPECT_TRUE(logs.contains("Failed to connecte to Kernel at 127.0.0.1:" + std::to_string(closedPort)));
}

TEST(AsyncClientConnectionFactoryTest, TheBrokerIsRefusedAtTheCall) {
  testing::CapturedLog logs;
  Factory f;
  EXPECT_THROW(f.factory.create("127.0.0.1", 1, 6, std::nullopt), ApiConnectionException);
  EXPECT_TRUE(logs.contains("Will create a new async broker connection"));
}

}  // namespace
}  // namespace orvex
