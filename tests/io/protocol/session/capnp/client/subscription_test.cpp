#include "io/protocol/session/capnp/client/subscription_manager.hpp"

#include "capnp_client_fixture.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::capnp_client {
namespace {

constexpr const char* kFreq = "/dev8000/oscs/0/freq";
constexpr const char* kOn = "/dev8000/sigouts/0/on";
constexpr uint16_t kSubscribeMethod = 3;
constexpr uint16_t kUnsubscribeMethod = 6;

// Keeps the path of every value pushed; throws on demand.
class RecordingSink final : public AnnotatedValueSink {
 public:
  void push(orvex_capnp::AnnotatedValue::Reader value) override {
    if (fail) throw std::runtime_error("sink refused");
    paths.emplace_back(textOf(value.getMetadata().getPath()));
  }
  std::vector<std::string> paths;
  bool fail = false;
};

class SubscriptionTest : public CapnpClientTest {
 protected:
  ~SubscriptionTest() noexcept override {}

  std::size_t callCount(uint16_t method) const {
    std::size_t count = 0;
    for (const auto& call : kernel_.calls()) count += call.method == method ? 1 : 0;
    return count;
  }

  // Runs the loop until the sink holds `count` values (or a generous bound passes).
  void awaitValues(std::size_t count) {
    for (int turn = 0; turn < 2000 && sink_.paths.size() < count; ++turn) {
      context_->getTimer().afterDelay(1 * kj::MILLISECONDS).wait(waitScope());
    }
  }

  void turnLoop() {
    for (int turn = 0; turn < 20; ++turn)
      context_->getTimer().afterDelay(1 * kj::MILLISECONDS).wait(waitScope());
  }

  RecordingSink sink_;
};

TEST_F(SubscriptionTest, LeavesAreSubscribedOnceAndStreamUntilUnsubscribed) {
  SubscriptionManager manager(*connection_, sink_);
  // The device's branch lists all four leaves of the tree.
  const NodePath branch("/dev8000");
  value(manager.subscribe(NodePath(kFreq)));
  // One leaf is held already: three requests, for the others.
  value(manager.subscribe(branch));
  EXPECT_EQ(callCount(kSubscribeMethod), 4u);
  value(manager.subscribe(branch));
  EXPECT_EQ(callCount(kSubscribeMethod), 4u);
  EXPECT_EQ(kernel_.subscriptions(), 4u);
  awaitValues(4);
  EXPECT_EQ(sink_.paths.size(), 4u);

  // A set reaches the sink through the kernel.
  ASSERT_TRUE(outcome(connection_->set(kFreq, 9.0, SetValueMode::Plain)).hasValue());
  awaitValues(5);
  ASSERT_EQ(sink_.paths.size(), 5u);
  EXPECT_EQ(sink_.paths.back(), kFreq);

  EXPECT_EQ(value(manager.unsubscribe(NodePath(kFreq))), std::vector<std::string>{kFreq});
  turnLoop();
  EXPECT_EQ(callCount(kUnsubscribeMethod), 1u);
  EXPECT_EQ(kernel_.subscriptions(), 3u);
  ASSERT_TRUE(outcome(connection_->set(kFreq, 10.0, SetValueMode::Plain)).hasValue());
  turnLoop();
  EXPECT_EQ(sink_.paths.size(), 5u);

  // Paths not held: nothing to drop and nothing sent.
  EXPECT_TRUE(value(manager.unsubscribe(NodePath(kFreq))).empty());
  turnLoop();
  EXPECT_EQ(callCount(kUnsubscribeMethod), 1u);
}

TEST_F(SubscriptionTest, MissingPathsAndKernelErrorsLeaveTheTableUnchanged) {
  SubscriptionManager manager(*connection_, sink_);
  EXPECT_THAT(
      testing::thrownBy<ApiNotFoundException>([&] { value(manager.subscribe(NodePath("/dev8000/none"))); }),
      testing::Threw<ApiNotFoundException>(::testing::EndsWith("Path '/dev8000/none'.")));
  EXPECT_TRUE(value(manager.unsubscribe(NodePath("/dev8000/none"))).empty());

  kernel_.setFault(KernelFault::errorResults);
  EXPECT_THAT(testing::thrownBy<ApiServerException>([&] { value(manager.subscribe(NodePath(kFreq))); }),
              testing::Threw<ApiServerException>(TestKernel::kErrorCode));
  kernel_.setFault(KernelFault::none);
  // Not held after the failure: a new request goes out.
  value(manager.subscribe(NodePath(kFreq)));
  EXPECT_EQ(callCount(kSubscribeMethod), 2u);
  EXPECT_EQ(callCount(kUnsubscribeMethod), 0u);
}

// The handle itself, called locally as the kernel would.
TEST_F(SubscriptionTest, HandleRefusesValuesOnceItsLifetimeEnds) {
  auto ended = kj::newPromiseAndFulfiller<void>();
  orvex_capnp::StreamingHandle::Client handle =
      kj::heap<SubscriptionServer>(kFreq, sink_, kj::mv(ended.promise));
  auto lifetime = std::make_unique<SubscriptionLifetime>(kj::mv(ended.fulfiller));
  const auto send = [&](unsigned count) {
    auto request = handle.sendValuesRequest();
    auto values = request.initValues(count);
    for (unsigned i = 0; i < count; ++i) values[i].initMetadata().setPath(kOn);
    return request.send();
  };
  send(0).wait(waitScope());
  EXPECT_TRUE(sink_.paths.empty());
  send(2).wait(waitScope());
  EXPECT_EQ(sink_.paths, (std::vector<std::string>{kOn, kOn}));

  lifetime.reset();
  turnLoop();
  const testing::Thrown stopped = testing::thrownBy<kj::Exception>([&] { send(1).wait(waitScope()); });
  ASSERT_THAT(stopped, testing::Threw<kj::Exception>(::testing::EndsWith(
                           std::string("Client requested to unsubscribe from node ") + kFreq)));
  EXPECT_EQ(stopped.as<kj::Exception>()->getType(), kj::Exception::Type::DISCONNECTED);
  EXPECT_EQ(sink_.paths.size(), 2u);
}

TEST_F(SubscriptionTest, SinkFailureEndsTheDelivery) {
  auto ended = kj::newPromiseAndFulfiller<void>();
  orvex_capnp::StreamingHandle::Client handle =
      kj::heap<SubscriptionServer>(kFreq, sink_, kj::mv(ended.promise));
  SubscriptionLifetime lifetime(kj::mv(ended.fulfiller));
  sink_.fail = true;
  auto first = handle.sendValuesRequest();
  first.initValues(1)[0].initMetadata().setPath(kFreq);
  EXPECT_THROW(first.send().wait(waitScope()), kj::Exception);
  sink_.fail = false;
  auto second = handle.sendValuesRequest();
  second.initValues(1)[0].initMetadata().setPath(kFreq);
  EXPECT_THROW(second.send().wait(waitScope()), kj::Exception);
  EXPECT_TRUE(sink_.paths.empty());
}

// One word that declares a million values without content: the batch is
// refused before any of them reaches the sink.
TEST_F(SubscriptionTest, ABatchOfValuesWithoutContentIsRefusedUnwalked) {
  auto ended = kj::newPromiseAndFulfiller<void>();
  orvex_capnp::StreamingHandle::Client handle =
      kj::heap<SubscriptionServer>(kFreq, sink_, kj::mv(ended.promise));
  SubscriptionLifetime lifetime(kj::mv(ended.fulfiller));
  auto request = handle.sendValuesRequest();
  orvex_capnp::StreamingHandle::SendValuesParams::Builder params = request;
  capnp::AnyStruct::Builder(kj::mv(params)).getPointerSection()[0].initAsListOfAnyStruct(0, 0, 1u << 20);
  EXPECT_THROW(request.send().wait(waitScope()), kj::Exception);
  EXPECT_TRUE(sink_.paths.empty());
}

}  // namespace
}  // namespace orvex::capnp_client
