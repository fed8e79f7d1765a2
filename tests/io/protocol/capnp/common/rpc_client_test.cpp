#include "io/protocol/capnp/common/rpc_client.hpp"

#include "rpcpeer/rpc_peer.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/executors_factory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvex::kj_asio {
namespace {

using testing::HeaderMode;
using testing::RpcPeer;

const capnp::ReaderOptions kLimits{125000000, 64};

// Client and peer share this thread's event loop.
class RpcClientTest : public ::testing::Test {
 protected:
  AnyExecutor loop = makeExecutor(AsyncBehavior::defer);
  kj::Network& network = loop.ioProvider().getNetwork();
  kj::Timer& timer = loop.ioProvider().getTimer();

  kj::Own<RpcPeer> peerFor(HeaderMode mode) {
    return loop.execute([&] { return RpcPeer::listen(network, timer, mode); });
  }

  kj::Promise<std::unique_ptr<RpcClient>> launch(const RpcPeer& peer,
                                                 size_t headerLength = RpcPeer::kHeaderLength,
                                                 capnp::ReaderOptions limits = kLimits) {
    return RpcClient::launch(network, "127.0.0.1", peer.port(), limits, headerLength);
  }

  std::string echo(RpcClient& client, const std::string& text) {
    auto echo = client.bootstrap().castAs<TestEcho>();
    return loop.execute([&] {
      auto request = echo.echoRequest();
      request.setText(text);
      return request.send().then([](auto&& response) { return std::string(response.getText().cStr()); });
    });
  }

  // Lets the loop run for a while, so that a promise that should stay
  // pending has had every chance to complete.
  void idle(kj::Duration duration) {
    loop.execute([&] { return timer.afterDelay(duration); });
  }
};

TEST_F(RpcClientTest, TheHeaderIsSkippedWhetherItComesWholeOrInPieces) {
  for (auto mode : {HeaderMode::whole, HeaderMode::inPieces}) {
    auto peer = peerFor(mode);
    auto client = loop.execute([&] { return launch(*peer); });
    ASSERT_TRUE(client);
    EXPECT_EQ(echo(*client, "hello"), "hello");
  }
  auto peer = peerFor(HeaderMode::none);
  auto client = loop.execute([&] { return launch(*peer, 0); });
  EXPECT_EQ(echo(*client, "no header"), "no header");
}

TEST_F(RpcClientTest, AHeaderCutShortFailsTheLaunch) {
  auto peer = peerFor(HeaderMode::cutAndClose);
  EXPECT_THROW(loop.execute([&] { return launch(*peer); }), kj::Exception);
}

TEST_F(RpcClientTest, AHeaderNeverSentLeavesTheLaunchPendingUntilDropped) {
  auto peer = peerFor(HeaderMode::never);
  bool completed = false;
  {
    auto pending = launch(*peer)
                       .then([&](std::unique_ptr<RpcClient>&&) { completed = true; },
                             [&](kj::Exception&&) { completed = true; })
                       .eagerlyEvaluate(nullptr);
    idle(50 * kj::MILLISECONDS);
    EXPECT_EQ(peer->accepted(), 1u);
    EXPECT_FALSE(completed);
  }
  idle(5 * kj::MILLISECONDS);
  EXPECT_FALSE(completed);
}

TEST_F(RpcClientTest, AServerThatTalksBeforeTheHeaderIsCompleteFailsCleanly) {
  auto peer = peerFor(HeaderMode::shortThenRpc);
  auto outcome = loop.execute([&]() -> kj::Promise<std::string> {
    return launch(*peer).then(
        [](std::unique_ptr<RpcClient>&& client) -> kj::Promise<std::string> {
          auto request = client->bootstrap().castAs<TestEcho>().echoRequest();
          request.setText("after a torn header");
          auto call = request.send().then([](auto&&) { return std::string("answered"); },
                                          [](kj::Exception&&) { return std::string("call failed"); });
          return call.then([client = kj::mv(client)](std::string&& result) mutable {
            return client->onDisconnect().takePromise().then(
                [result](utils::ts::ExceptionOr<void>&&) { return result + ", disconnected"; });
          });
        },
        [](kj::Exception&&) { return std::string("launch failed"); });
  });
  // The torn header leaves the client reading RPC traffic out of step: the
  // connection must end, not wait for bytes that never come.
  EXPECT_EQ(outcome, "call failed, disconnected");
}

TEST_F(RpcClientTest, OnDisconnectCompletesForEveryCallerWhenTheServerGoes) {
  auto peer = peerFor(HeaderMode::whole);
  auto client = loop.execute([&] { return launch(*peer); });
  EXPECT_EQ(echo(*client, "up"), "up");
  auto first = client->onDisconnect();
  auto second = client->onDisconnect();
  peer = nullptr;  // closes the server's end
  EXPECT_TRUE(loop.execute([&] { return std::move(first).takePromise(); }).hasValue());
  EXPECT_TRUE(loop.execute([&] { return std::move(second).takePromise(); }).hasValue());
  // After the end it completes at once.
  EXPECT_TRUE(loop.execute([&] { return client->onDisconnect().takePromise(); }).hasValue());
  // A call after the end fails; it does not take the process with it.
  EXPECT_THROW(echo(*client, "gone"), kj::Exception);
}

TEST_F(RpcClientTest, AReplyOverTheReceiveLimitsEndsTheConnection) {
  auto peer = peerFor(HeaderMode::whole);
  auto client = loop.execute([&] {
    return launch(*peer, RpcPeer::kHeaderLength, capnp::ReaderOptions{1024, 64});
  });
  auto blob = client->bootstrap().castAs<TestEcho>();
  auto small = loop.execute([&] {
    auto request = blob.blobRequest();
    request.setSize(64);
    return request.send().then([](auto&& response) { return response.getData().size(); });
  });
  EXPECT_EQ(small, 64u);
  EXPECT_THROW(loop.execute([&] {
    auto request = blob.blobRequest();
    request.setSize(1 << 20);
    return request.send().ignoreResult();
  }),
               kj::Exception);
  // The over-limit reply ends the connection; Cap'n Proto reports that end as
  // a plain disconnect, not as a failure.
  auto ended = loop.execute([&] { return client->onDisconnect().takePromise(); });
  EXPECT_FALSE(ended.hasException());
  EXPECT_THROW(echo(*client, "still there?"), kj::Exception);
}

TEST_F(RpcClientTest, UnknownHostsAndRefusedConnectionsFailTheLaunch) {
  uint16_t closedPort;
  {
    auto peer = peerFor(HeaderMode::whole);
    closedPort = peer->port();
  }
  EXPECT_THROW(
      loop.execute([&] { return RpcClient::launch(network, "127.0.0.1", closedPort, kLimits, 256); }),
      kj::Exception);
  EXPECT_THROW(
      loop.execute([&] { return RpcClient::launch(network, "no such host.invalid", 1, kLimits, 256); }),
      kj::Exception);
}

}  // namespace
}  // namespace orvex::kj_asio
