#include "io/protocol/session/broker/client/orchestrator_queries.hpp"

#include "io/protocol/capnp/common/rpc_client.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/captured_log.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace orvex::broker {
namespace {

using testing::OrchestratorFault;
using testing::OrchestratorKernel;
using testing::TestOrchestrator;

// The broker's end of an orchestrator link, on this thread's loop.
class OrchestratorQueriesTest : public ::testing::Test {
 protected:
  ~OrchestratorQueriesTest() noexcept override {}

  static OrchestratorKernel kernelAt(uint16_t port, uint8_t uidByte) {
    OrchestratorKernel kernel;
    kernel.port = port;
    kernel.uid.fill(uidByte);
    return kernel;
  }

  kj_asio::ExceptionOr<KernelDescriptor> settle(kj_asio::Hopefully<KernelDescriptor>&& answer) {
    return kj::mv(answer).takePromise().wait(context_->getWaitScope());
  }

  // The failure's code and text; code 0 for a value.
  static std::pair<uint32_t, std::string> failureOf(const kj_asio::ExceptionOr<KernelDescriptor>& answer) {
    try {
      answer.unwrap();
    } catch (const OXException& e) {
      return {static_cast<uint32_t>(e.getErrorCode()), e.what()};
    }
    return {0, ""};
  }

  testing::CapturedLog log_;
  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::getThreadLocalExecutionContext();
  std::unique_ptr<TestOrchestrator> orchestrator_ = std::make_unique<TestOrchestrator>(kernelAt(9001, 0xAA));
  std::unique_ptr<kj_asio::RpcClient> rpc_ =
      kj_asio::RpcClient::launch(context_->getNetwork(), "127.0.0.1", orchestrator_->port(),
                                 capnp_orchestrator::orchestratorReaderOptions(),
                                 capnp_orchestrator::orchestratorConnectionHeader().size())
          .wait(context_->getWaitScope());
  orvex_capnp::Orchestrator::Client client_ = rpc_->bootstrap().castAs<orvex_capnp::Orchestrator>();
};

TEST_F(OrchestratorQueriesTest, RequestsCarryTheSerialTextTheInterfaceCodeAndFalse) {
  orchestrator_->addDevice("DEV8123", kernelAt(9002, 0x01));
  const KernelDescriptor found =
      settle(getKernelInfo(client_, DeviceSerial("dev8123"), interfaceUnknown)).unwrap();
  EXPECT_EQ(found.port, 9002);
  EXPECT_EQ(found.protocol, WireProtocol::capnp);
  settle(getKernelInfo(client_, DeviceSerial("dev8123"), interface1GbE)).unwrap();
  EXPECT_EQ(settle(getSelfKernelInfo(client_)).unwrap().port, 9001);

  const auto requests = orchestrator_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].serial, "DEV8123");
  EXPECT_EQ(requests[0].code, 4);
  EXPECT_EQ(requests[1].code, 2);
  EXPECT_FALSE(requests[0].flag || requests[1].flag);
  EXPECT_EQ(requests[2].method, TestOrchestrator::kGetSelfKernelInfo);
}

// Every wrong answer is carried in the result; a bad protocol or uid too,
// so that a caller waiting on the promise hears the reason.
TEST_F(OrchestratorQueriesTest, WrongAnswersAreCarriedWithTheirTexts) {
  struct Case {
    OrchestratorFault fault;
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {OrchestratorFault::nullResult, 0x800F, "Received non-conformant response from orchestrator."},
      {OrchestratorFault::errorReply, 0x800E, "The orchestrator refuses to answer"},
      {OrchestratorFault::protocolTwo, 0x8000, "Unknown client wire protocol"},
      {OrchestratorFault::shortUid, 0x801F,
       "Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16"},
  };
  orchestrator_->addDevice("DEV8123", kernelAt(9002, 0x01));
  for (const auto& c : cases) {
    orchestrator_->setFault(c.fault);
    log_.clear();
    const auto [code, text] =
        failureOf(settle(getKernelInfo(client_, DeviceSerial("dev8123"), interfaceUsb)));
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    if (c.fault == OrchestratorFault::nullResult) {
      const auto messages = log_.messages();
      EXPECT_EQ(
          std::count_if(messages.begin(), messages.end(),
                        [](const std::string& m) {
                          return m.find("Orchestrator returned an empty response, which is not allowed") !=
                                 std::string::npos;
                        }),
          1);
    }
  }
  // A device the orchestrator does not know: its error text.
  orchestrator_->setFault(OrchestratorFault::none);
  const auto [code, text] = failureOf(settle(getKernelInfo(client_, DeviceSerial("dev1"), interfaceUsb)));
  EXPECT_EQ(code, 0x800Eu);
  EXPECT_NE(text.find(TestOrchestrator::unknownDeviceMessage("DEV1")), std::string::npos);
}

TEST_F(OrchestratorQueriesTest, ABrokenLinkEndsEveryOutstandingCallWithAConnectionError) {
  orchestrator_->setFault(OrchestratorFault::noAnswer);
  auto first = getKernelInfo(client_, DeviceSerial("dev8123"), interfaceUsb);
  auto second = getSelfKernelInfo(client_);
  // Let both requests reach the orchestrator before it goes away.
  while (orchestrator_->requests().size() < 2) {
    context_->getTimer().afterDelay(1 * kj::MILLISECONDS).wait(context_->getWaitScope());
  }
  orchestrator_.reset();
  for (auto* answer : {&first, &second}) {
    const auto [code, text] = failureOf(settle(kj::mv(*answer)));
    EXPECT_EQ(code, 0x800Cu) << text;
  }
}

}  // namespace
}  // namespace orvex::broker
