// The broker's routing against a test orchestrator and test kernels on
// loopback, through the real connection factory.

#include "io/protocol/session/broker/client/broker_connection_manager.hpp"

#include "capnpkernel/test_kernel.hpp"
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/thrown.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orvex::broker {
namespace {

using testing::OrchestratorFault;
using testing::kernelAt;
using testing::TestKernel;
using testing::TestOrchestrator;

// Members are declared in dependency order, so destruction runs backwards: the manager goes first,
// then the sink and the RPC client, then the orchestrator and the kernels, and the event loop
// context last. manager_ is null until a test calls start().
class BrokerRoutingLoopbackTest : public ::testing::Test {
 protected:
  ~BrokerRoutingLoopbackTest() noexcept override {}

  kj::WaitScope& ws() { return context_->getWaitScope(); }
  // Consumes the Hopefully and runs the event loop until its promise resolves. A carried failure
  // comes back as a value, so the caller has to unwrap it or test hasValue().
  template <class T>
  kj_asio::ExceptionOr<T> settle(kj_asio::Hopefully<T>&& h) {
    return kj::mv(h).takePromise().wait(ws());
  }
  // Counts over the orchestrator's whole request log, so the result is a running total for the
  // test, not a figure per step.
  std::size_t kernelRequests() const {
    std::size_t n = 0;
    for (const auto& r : orchestrator_->requests()) n += r.method == TestOrchestrator::kGetKernelInfo ? 1 : 0;
    return n;
  }
  std::size_t servers() {
    std::size_t n = 0;
    for (AsyncClientConnection& c : manager_->getAllServers()) n += c.connectionApiLevel() >= 0 ? 1 : 0;
    return n;
  }
  // The unwrap turns a failed launch into an exception here, so the code after start() can rely on
  // a non-null manager_.
  void start() {
    manager_ =
        settle(makeBrokerConnectionManager(*rpc_, context_->getNetwork(), context_->getTimer(), sink_, 6))
            .unwrap();
  }

  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::getThreadLocalExecutionContext();
  std::unique_ptr<TestKernel> self_ = std::make_unique<TestKernel>();
  std::unique_ptr<TestKernel> device_ = std::make_unique<TestKernel>();
  std::unique_ptr<TestOrchestrator> orchestrator_ =
      std::make_unique<TestOrchestrator>(kernelAt(self_->port(), 0xAA));
  // Needs the orchestrator's port and a running loop, so it must stay below both members. The wait
  // blocks construction until the launch has finished.
  std::unique_ptr<kj_asio::RpcClient> rpc_ =
      kj_asio::RpcClient::launch(context_->getNetwork(), "127.0.0.1", orchestrator_->port(),
                                 capnp_orchestrator::orchestratorReaderOptions(),
                                 capnp_orchestrator::orchestratorConnectionHeader().size())
          .wait(context_->getWaitScope());
  FairQueue sink_{context_->getTimer(), 1 << 20};
  std::unique_ptr<BrokerConnectionManager> manager_;
};

TEST_F(BrokerRoutingLoopbackTest, RoutesDevicesToTheirKernelsAndForgetsAKernelThatCloses) {
  orchestrator_->addDevice("DEV8123", kernelAt(device_->port(), 0x01));
  start();
  ASSERT_EQ(settle(manager_->getServersForPath(NodePath("/ox/about/revision"))).unwrap().size(), 1u);
  EXPECT_EQ(kernelRequests(), 0u);

  // Two overlapping misses for one kernel: each asks, one connection stays.
  auto first = manager_->getServersForPath(NodePath("/dev8123/demods/0/sample"));
  auto second = manager_->getServerFor(DeviceSerial("dev8123"), interfaceUnknown);
  auto a = settle(kj::mv(first)).unwrap();
  AsyncClientConnection& b = settle(kj::mv(second)).unwrap().get();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(&a[0].get(), &b);
  ASSERT_EQ(kernelRequests(), 2u);
  EXPECT_EQ(orchestrator_->requests().back().serial, "DEV8123");
  EXPECT_EQ(orchestrator_->requests().back().code, 4);
  // The start-up connection to self_ plus the one kept for device_; the duplicate from the
  // overlapping misses is not listed.
  EXPECT_EQ(servers(), 2u);

  // A hit asks nothing.
  settle(manager_->getServersForPath(NodePath("/dev8123/sigins/0/range"))).unwrap();
  EXPECT_EQ(kernelRequests(), 2u);

  // The kernel closes: its route goes, and the next access asks again.
  device_.reset();
  // The close is noticed through the event loop, so the test has to keep it turning. It gives up
  // after 500 waits of 2 ms, about one second, and stops as soon as the count leaves 2.
  for (int i = 0; i < 500 && servers() == 2u; ++i)
    context_->getTimer().afterDelay(2 * kj::MILLISECONDS).wait(ws());
  EXPECT_EQ(servers(), 1u);
  // The orchestrator still describes DEV8123 at the closed port. The request is therefore made,
  // taking the total from 2 to 3, and the lookup fails afterwards.
  const auto again = settle(manager_->getServersForPath(NodePath("/dev8123/demods/0/sample")));
  EXPECT_FALSE(again.hasValue()) << "the kernel is gone";
  EXPECT_EQ(kernelRequests(), 3u);
}

TEST_F(BrokerRoutingLoopbackTest, EveryWrongOrchestratorAnswerIsACarriedError) {
  orchestrator_->addDevice("DEV8123", kernelAt(device_->port(), 0x01));
  start();
  struct Case {
    OrchestratorFault fault;
    std::string text;
  };
  const Case cases[] = {
      {OrchestratorFault::nullResult, "Received non-conformant response from orchestrator."},
      {OrchestratorFault::errorReply, ""},
      {OrchestratorFault::protocolTwo, "Unknown client wire protocol"},
      {OrchestratorFault::shortUid, "15 bytes instead of 16"},
  };
  // device_ keeps running throughout, so each failure stems from the injected fault. A failed
  // lookup leaves no route behind, which lets the same path miss again in the next pass.
  for (const auto& c : cases) {
    orchestrator_->setFault(c.fault);
    const auto answer = settle(manager_->getServersForPath(NodePath("/dev8123/demods/0/sample")));
    ASSERT_FALSE(answer.hasValue());
    EXPECT_THAT(testing::thrownBy([&] { answer.unwrap(); }), testing::Threw(::testing::HasSubstr(c.text)));
    EXPECT_EQ(servers(), 1u) << "no connection from a failed answer";
  }
  // No answer: the request waits and nothing is routed meanwhile.
  orchestrator_->setFault(OrchestratorFault::noAnswer);
  // poll() turns the loop without blocking on the result. The 50 ms timer wait between the two
  // polls gives a late reply time to arrive, so the second poll shows more than a request just
  // sent.
  auto waiting = manager_->getServersForPath(NodePath("/dev8123/demods/0/sample"));
  EXPECT_FALSE(waiting.promise().poll(ws()));
  context_->getTimer().afterDelay(50 * kj::MILLISECONDS).wait(ws());
  EXPECT_FALSE(waiting.promise().poll(ws()));
  EXPECT_EQ(servers(), 1u);
}

}  // namespace
}  // namespace orvex::broker
