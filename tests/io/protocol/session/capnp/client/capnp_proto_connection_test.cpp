/*
 * Tests the protocol connection at two levels. The first fixture runs it on the test thread's loop
 * and waits for every result itself; the second puts it on a loop thread of its own behind the
 * blocking adapter and the client session. In both, fetched poll data and streamed values do not
 * return to the caller but go into a FairQueue, from which the tests fill events. Session
 * operations need a successful connect first, and a disconnect brings back the state in which they
 * throw at the call.
 */
#include "io/protocol/session/capnp/client/capnp_proto_connection.hpp"

#include "capnp_client_fixture.hpp"
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"
#include "io/protocol/session/client-async/fair_queue.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvex::capnp_client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kFreq = "/dev8000/oscs/0/freq";
constexpr const char* kOn = "/dev8000/sigouts/0/on";
constexpr const char* kDevtype = "/dev8000/features/devtype";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The connection on this thread's loop, with a fair queue as its sink.
class CapnProtoConnectionTest : public ::testing::Test {
 protected:
  // Written out because an implicit destructor would take on the looser exception specification of
  // a member whose destructor may throw, and could then not override the base class's.
  ~CapnProtoConnectionTest() noexcept override {}

  kj::WaitScope& waitScope() { return context_->getWaitScope(); }

  template <class T>
  kj_asio::ExceptionOr<T> outcome(kj_asio::Hopefully<T>&& result) {
    return kj::mv(result).takePromise().wait(waitScope());
  }

  // The failure's text, "" for success.
  std::string failureOf(kj_asio::ExceptionOr<void> result) {
    // Unwrapping rethrows the carried failure, and thrownBy turns it into text.
    return testing::thrownBy([&] { result.unwrap(); }).what;
  }

  // The values of one path from the queue into the event.
  kj_asio::Hopefully<void> takeEvent(OXEvent& event, std::chrono::milliseconds timeout) {
    // The first callback runs when a path has values and returns how many of them the event used
    // up. The second runs when the timeout passes first and sets valueType to 0, the mark of an
    // unfilled event.
    return queue_.consume(
        [&event](FairQueue::PathQueue& queue) {
          return fillEventFromQueue(queue.path(), queue.values().begin(), queue.values().end(), event);
        },
        [&event] { event.valueType = 0; }, timeout);
  }

  // Declaration order matters: the queue and the connection take the context's timer and network,
  // and the connection feeds the queue. Destruction runs backwards, so the connection goes before
  // its queue and both go before the loop.
  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::getThreadLocalExecutionContext();
  TestKernel kernel_{smallTree()};
  FairQueue queue_{context_->getTimer(), 320000000};
  CapnProtoConnection connection_{context_->getNetwork(), context_->getTimer(), queue_};
  testing::CapturedLog log_;
};

TEST_F(CapnProtoConnectionTest, SessionOperationsThrowAtTheCallUntilConnected) {
  EXPECT_FALSE(connection_.isConnected());
  // No wait is needed: the exception leaves the call itself instead of arriving in a result.
  EXPECT_THAT(testing::thrownBy<ApiConnectionException>([&] { connection_.getIntegerData(NodePath(kOn)); }),
              testing::Threw<ApiConnectionException>(HasSubstr("Not connected to a data server.")));
  EXPECT_THROW(connection_.sync(), ApiConnectionException);
  EXPECT_THROW(connection_.setDoubleData(NodePath(kFreq), 1.0, SetValueMode::Plain), ApiConnectionException);
  // These two describe the connection rather than use the session, so they answer without one.
  EXPECT_FALSE(connection_.pollsDirectly());
  EXPECT_EQ(connection_.connectionApiLevel(), 6);
}

TEST_F(CapnProtoConnectionTest, RefusedConnectReportsTheRpcFailure) {
  // A port nobody listens on: the kernel's, once it is gone.
  uint16_t port = 0;
  {
    // The kernel lives just long enough to obtain a port. Its destruction at the end of the block
    // leaves that port without a listener.
    TestKernel gone;
    port = gone.port();
  }
  const std::string failure = failureOf(outcome(connection_.connect("127.0.0.1", port, 6)));
  EXPECT_FALSE(failure.empty());
  EXPECT_FALSE(connection_.isConnected());
  EXPECT_TRUE(log_.contains("Failed to connecte to Kernel at 127.0.0.1:" + std::to_string(port)));
}

TEST_F(CapnProtoConnectionTest, ReadsSetsSyncAndPollData) {
  // The last argument is 1 here and 6 in the other tests, yet the level reported afterwards is 6
  // either way.
  ASSERT_EQ(failureOf(outcome(connection_.connect("127.0.0.1", kernel_.port(), 1))), "");
  EXPECT_TRUE(connection_.isConnected());
  EXPECT_EQ(connection_.connectionApiLevel(), 6);
  EXPECT_TRUE(outcome(connection_.setDoubleData(NodePath(kFreq), 3.0, SetValueMode::Plain)).unwrap() ==
              std::nullopt);
  EXPECT_EQ(outcome(connection_.getDoubleData(NodePath(kFreq))).unwrap(), 3.0);
  // Once connected, reading a text node as an integer gives a result that carries the failure; the
  // call itself does not throw.
  EXPECT_FALSE(outcome(connection_.getIntegerData(NodePath(kDevtype))).hasValue());

  // A failed asynchronous set does not keep sync from its time stamp.
  EXPECT_TRUE(outcome(connection_.setIntegerData(NodePath(kDevtype), 1, SetValueMode::Async)).hasValue());
  const auto stamps = outcome(connection_.sync()).unwrap();
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].device.toString(), "DEV8000");
  EXPECT_GT(stamps[0].timestamp, 0u);

  EXPECT_TRUE(contains(failureOf(outcome(connection_.getValueAsPollData(NodePath("/dev8000/none")))),
                       "Path '/dev8000/none'."));
  // The path is a branch with one leaf below it. The fetched value is queued under the leaf's
  // path, as the event shows, and the result says only that the fetch succeeded.
  EXPECT_EQ(failureOf(outcome(connection_.getValueAsPollData(NodePath("/dev8000/oscs")))), "");
  auto event = std::make_unique<OXEvent>();
  // A timeout of zero is enough, because the value was queued before the fetch completed.
  ASSERT_TRUE(outcome(takeEvent(*event, 0ms)).hasValue());
  EXPECT_EQ(eventPath(*event), upper(kFreq));

  // Streamed values land in the queue too.
  ASSERT_TRUE(outcome(connection_.subscribe(NodePath(kOn))).hasValue());
  event->valueType = 0;
  ASSERT_TRUE(outcome(takeEvent(*event, 5000ms)).hasValue());
  EXPECT_EQ(eventPath(*event), upper(kOn));
  // The result names the paths that were dropped in their lower-case form, while events carry them
  // in upper case.
  EXPECT_EQ(outcome(connection_.unsubscribe(NodePath(kOn))).unwrap(), std::vector<std::string>{kOn});

  connection_.disconnect();
  EXPECT_FALSE(connection_.isConnected());
  EXPECT_THROW(connection_.listNodes(NodePaths(kFreq), 0), ApiConnectionException);
  EXPECT_THROW(connection_.subscribe(NodePath(kOn)), ApiConnectionException);
}

// Background subscriptions use the session and the subscription table: a
// disconnect or a new connect while they wait must not leave them behind.
TEST_F(CapnProtoConnectionTest, DisconnectAndReconnectEndPendingBackgroundWork) {
  ASSERT_EQ(failureOf(outcome(connection_.connect("127.0.0.1", kernel_.port(), 6))), "");
  EXPECT_FALSE(outcome(connection_.asyncSubscribe(NodePath(kOn), true, 1)).unwrap());
  EXPECT_FALSE(outcome(connection_.asyncGetValueAsPollData(NodePath(kFreq), 2)).unwrap());
  connection_.disconnect();
  // Waiting on the timer keeps the loop running for a while, so work that outlived the disconnect
  // would get its chance to run against the ended session.
  context_->getTimer().afterDelay(20 * kj::MILLISECONDS).wait(waitScope());

  ASSERT_EQ(failureOf(outcome(connection_.connect("127.0.0.1", kernel_.port(), 6))), "");
  EXPECT_FALSE(outcome(connection_.asyncSubscribe(NodePath(kOn), true, 3)).unwrap());
  // This connect replaces a live connection without a disconnect, while the subscription just made
  // may still be waiting.
  ASSERT_EQ(failureOf(outcome(connection_.connect("127.0.0.1", kernel_.port(), 6))), "");
  context_->getTimer().afterDelay(20 * kj::MILLISECONDS).wait(waitScope());
  EXPECT_TRUE(connection_.isConnected());
  // A real read shows that the new session works and was not merely flagged as connected.
  EXPECT_EQ(outcome(connection_.getIntegerData(NodePath(kOn))).unwrap(), 1);
}

// The client session reads the device's time base for node values.
simserver::SimNodeTree sessionTree() {
  auto tree = smallTree();
  tree.setDouble("/dev8000/system/properties/timebase", 1.0 / 60e6);
  return tree;
}

// The blocking client session over the connection, on a loop thread of its own.
class CapnpClientSessionTest : public ::testing::Test {
 protected:
  CapnpClientSessionTest() {
    std::unique_ptr<AsyncClientConnection> connection;
    // The queue and the connection are built on the loop thread because they use that loop's timer
    // and network. The lambda fills a local variable through a reference, so execute has to finish
    // it before the constructor moves the connection on.
    executor_.execute([this, &connection] {
      queue_ = std::make_unique<FairQueue>((*loop_)->getTimer(), 320000000);
      connection =
          std::make_unique<CapnProtoConnection>((*loop_)->getNetwork(), (*loop_)->getTimer(), *queue_);
    });
    session_ = std::make_unique<ClientSession>(
        "127.0.0.1", kernel_.port(),
        std::make_unique<BlockingConnectionAdapter>(executor_, std::move(connection), 20000ms),
        OX_API_LEVEL_6, testing::recordingServices());
    session_->connect();
  }

  ~CapnpClientSessionTest() noexcept override {
    // The session owns the connection through the adapter, and the connection refers to the queue,
    // so the session goes first. The queue is then destroyed on its own loop, which must still be
    // running; that is why this cannot be left to the members' destructors.
    session_.reset();
    executor_.execute([this] { queue_.reset(); });
  }

  // The path of the next event the queue fills, waited for on the loop; ""
  // when nothing arrives in time.
  std::string nextQueuedPath() {
    auto event = std::make_unique<OXEvent>();
    // The callbacks hold a reference to the local event, which stays valid because execute waits
    // for the returned promise. The last step unwraps the result so that a carried failure becomes
    // a rejected promise instead of being lost.
    executor_.execute([this, &event]() -> kj::Promise<void> {
      return queue_
          ->consume(
              [&event](FairQueue::PathQueue& queue) {
                return fillEventFromQueue(queue.path(), queue.values().begin(), queue.values().end(), *event);
              },
              [&event] { event->valueType = 0; }, 5000ms)
          .takePromise()
          .then([](kj_asio::ExceptionOr<void>&& result) { result.unwrap(); });
    });
    return event->valueType == 0 ? std::string() : eventPath(*event);
  }

  // The kernel comes first so that it outlives the loop thread and everything that talks to it.
  TestKernel kernel_{sessionTree()};
  kj_asio::KjIoContextThreadHandle loop_ =
      kj_asio::makeKjIoContextThread("capnp_session", kj_asio::terminatingExceptionHandler());
  kj_asio::AnyExecutor executor_ = kj_asio::makeExecutor(loop_);
  std::unique_ptr<FairQueue> queue_;
  std::unique_ptr<ClientSession> session_;
};

TEST_F(CapnpClientSessionTest, NodeCommandsRunEndToEnd) {
  EXPECT_EQ(session_->connectionApiLevel(), 6);
  EXPECT_EQ(session_->listNodes(NodePaths("/dev8000/oscs"), 0), std::vector<std::string>{kFreq});
  EXPECT_TRUE(contains(session_->listNodesJson(NodePaths("/dev8000/sigouts"), 0), "/DEV8000/SIGOUTS/0/ON"));

  session_->setDouble(NodePath(kFreq), 4.5e6);
  EXPECT_EQ(session_->getDouble(NodePath(kFreq)), 4.5e6);
  session_->setInt(NodePath(kOn), 0);
  EXPECT_EQ(session_->getInt(NodePath(kOn)), 0);
  session_->setString(NodePath(kDevtype), "KT3");
  EXPECT_EQ(session_->getString(NodePath(kDevtype)), "KT3");
  session_->setComplex(NodePath("/dev8000/qas/0/rotations/0"), {0.25, 0.75});
  EXPECT_EQ(session_->getComplex(NodePath("/dev8000/qas/0/rotations/0")), std::complex<double>(0.25, 0.75));
  session_->asyncSetDouble(NodePath(kFreq), 5.0e6);
  // The asynchronous set returns before its write is confirmed; sync makes sure that the read
  // below sees the new value.
  session_->sync();
  EXPECT_EQ(session_->getDouble(NodePath(kFreq)), 5.0e6);
  EXPECT_EQ(session_->get(NodePaths("/dev8000/oscs"), 0).size(), 1u);

  // A set of a missing node, and a transaction whose two writes both fail.
  EXPECT_THROW(session_->setDouble(NodePath("/dev8000/none"), 1.0), ApiNotFoundException);
  session_->beginTransaction();
  // Neither write throws, although the text node refuses both. The joined error appears at
  // endTransaction.
  session_->transactionalSetInt(NodePath(kDevtype), 1);
  session_->transactionalSetDouble(NodePath(kDevtype), 2.0);
  EXPECT_THAT(testing::thrownBy<ApiServerException>([&] { session_->endTransaction(); }),
              testing::Threw<ApiServerException>(
                  0x8000, HasSubstr("Transaction failed for several paths: \nException: ")));

  // Values fetched as poll data and streamed values reach the queue given as sink.
  session_->getValueAsPollData(NodePath(kFreq));
  EXPECT_EQ(nextQueuedPath(), upper(kFreq));
  session_->subscribe(NodePath(kOn));
  // The value delivered on subscribing is taken out first, so that the next event can be put down
  // to the change that follows.
  EXPECT_EQ(nextQueuedPath(), upper(kOn));
  session_->setInt(NodePath(kOn), 1);
  EXPECT_EQ(nextQueuedPath(), upper(kOn));
  session_->unsubscribe(NodePath(kOn));
}

}  // namespace
}  // namespace orvex::capnp_client
