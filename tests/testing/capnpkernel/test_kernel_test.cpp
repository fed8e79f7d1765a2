/*
 * Runs a TestKernel and talks to it as a client would, through an RPC connection on the loopback
 * address. A subscription hands the kernel a Collector, which notes every value streamed back; the
 * test then sets values, unsubscribes and disconnects. At the end it compares the collected values
 * and the kernel's own record of the calls with what was sent.
 */
#include "capnpkernel/test_kernel.hpp"

#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using orvex_capnp::Session;

// Collects what the kernel streams.
class Collector final : public orvex_capnp::StreamingHandle::Server {
 public:
  explicit Collector(std::vector<std::string>* seen) : seen_(seen) {}

 protected:
  // Notes each value as path=number. std::to_string prints six decimals, so 2.0e6 becomes
  // "2000000.000000".
  kj::Promise<void> sendValues(SendValuesContext context) override {
    for (auto value : context.getParams().getValues()) {
      seen_->push_back(std::string(value.getMetadata().getPath().cStr()) + "=" +
                       std::to_string(value.getValue().getDouble()));
    }
    return kj::READY_NOW;
  }

 private:
  // Not owned: the collector is handed over with the subscription, and the test reads the results
  // from its own vector.
  std::vector<std::string>* seen_;
};

// Sets change the tree and reach subscribers; the kernel records what each
// call carried.
TEST(TestKernel, SetsAndSubscriptions) {
  TestKernel kernel;
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& ws = context->getWaitScope();
  auto rpc = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", kernel.port(),
                                        capnp_session::sessionReaderOptions(), 256)
                 .wait(ws);
  auto session = rpc->bootstrap().castAs<Session>();
  std::vector<std::string> seen;

  auto subscribe = session.subscribeRequest();
  auto subscription = subscribe.initSubscription();
  subscription.setPath("/dev8000/oscs/0/freq");
  subscription.setHandle(kj::heap<Collector>(&seen));
  subscription.initClientId(16)[0] = 9;
  EXPECT_EQ(subscribe.send().wait(ws).getResult().which(), orvex_capnp::Outcome::OK);
  EXPECT_EQ(kernel.subscriptions(), 1u);

  auto set = session.setValueRequest();
  set.setPath("/dev8000/oscs/0/freq");
  set.setSetOption(1);
  set.initValue().setDouble(2.0e6);
  EXPECT_EQ(set.send().wait(ws).getResult().which(), orvex_capnp::Outcome::OK);
  EXPECT_EQ(kernel.tree().get("/dev8000/oscs/0/freq")->d, 2.0e6);

  // A path that is not in the tree gives an error as its outcome, not a failed call, so wait
  // returns normally and the code can be read.
  auto unknown = session.setValueRequest();
  unknown.setPath("/dev8000/none");
  unknown.initValue().setDouble(1);
  const auto refused = unknown.send().wait(ws);
  ASSERT_EQ(refused.getResult().which(), orvex_capnp::Outcome::ERROR);
  EXPECT_EQ(refused.getResult().getError().getCode(), TestKernel::kErrorCode);

  auto unsubscribe = session.unsubscribeRequest();
  unsubscribe.initClientId(16);
  unsubscribe.initPaths(1).set(0, "/dev8000/oscs/0/freq");
  unsubscribe.send().wait(ws);
  EXPECT_EQ(kernel.subscriptions(), 0u);
  session.disconnectDeviceRequest().send().wait(ws);

  // Streamed values may still be under way when the last reply is in. Each turn lets the event
  // loop run once, at most ten times, until both have arrived.
  for (int turn = 0; turn < 10 && seen.size() < 2; ++turn) kj::evalLater([]() {}).wait(ws);
  // The first value is the one the node held on subscribing, the second comes from the set.
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev8000/oscs/0/freq=1000000.000000",
                                            "/dev8000/oscs/0/freq=2000000.000000"}));
  const auto calls = kernel.calls();
  // The refused set is recorded too: subscribe, two sets, unsubscribe, disconnect.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, 3);
  EXPECT_EQ(calls[0].clientId[0], 9);
  EXPECT_EQ(calls[1].setOption, 1);
  EXPECT_EQ(calls[3].paths, std::vector<std::string>{"/dev8000/oscs/0/freq"});
  EXPECT_EQ(calls[4].method, 4);
}

}  // namespace
}  // namespace orvex::testing
