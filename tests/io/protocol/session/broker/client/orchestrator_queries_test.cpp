/*
 * Runs the two orchestrator queries, for a device's kernel and for the orchestrator's own, over a
 * real loopback link to a test orchestrator. A test sets a fault or adds a device, sends a query
 * and runs the event loop through settle() until the answer is in. Failures travel inside the
 * result and are thrown only when it is unwrapped, which is how failureOf() gets at them. The
 * orchestrator's record of requests shows what was sent.
 */
#include "io/protocol/session/broker/client/orchestrator_queries.hpp"

#include "io/protocol/capnp/common/rpc_client.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace orvex::broker {
namespace {

using testing::OrchestratorFault;
using testing::OrchestratorKernel;
using testing::TestOrchestrator;
using ::testing::HasSubstr;

// The broker's end of an orchestrator link, on this thread's loop.
class OrchestratorQueriesTest : public ::testing::Test {
 protected:
  // kj::Own and capability clients have destructors that may throw, which would make the implicit
  // destructor noexcept(false). That is looser than the one in ::testing::Test and would not
  // compile as an override.
  ~OrchestratorQueriesTest() noexcept override {}

  static OrchestratorKernel kernelAt(uint16_t port, uint8_t uidByte) {
    OrchestratorKernel kernel;
    kernel.port = port;
    // Filling the uid with one byte keeps its full length while making kernels easy to tell apart.
    kernel.uid.fill(uidByte);
    return kernel;
  }

  // Consumes the answer and runs the loop until it resolves. The result is returned still wrapped,
  // so a test can look at a failure without a try block.
  kj_asio::ExceptionOr<KernelDescriptor> settle(kj_asio::Hopefully<KernelDescriptor>&& answer) {
    return kj::mv(answer).takePromise().wait(context_->getWaitScope());
  }

  // The failure carried; empty for a value.
  static testing::Thrown failureOf(const kj_asio::ExceptionOr<KernelDescriptor>& answer) {
    return testing::thrownBy<OXException>([&] { answer.unwrap(); });
  }

  // Declared first, so it captures before the link opens and is destroyed after everything else
  // here.
  testing::CapturedLog log_;
  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::getThreadLocalExecutionContext();
  std::unique_ptr<TestOrchestrator> orchestrator_ = std::make_unique<TestOrchestrator>(kernelAt(9001, 0xAA));
  // Depends on orchestrator_ above for the port, as client_ below depends on this link; the order
  // of the three members matters.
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
  // Asked for as dev8123, sent in upper case. The codes that follow are those for
  // interfaceUnknown, 4, and interface1GbE, 2.
  EXPECT_EQ(requests[0].serial, "DEV8123");
  EXPECT_EQ(requests[0].code, 4);
  EXPECT_EQ(requests[1].code, 2);
  EXPECT_FALSE(requests[0].flag || requests[1].flag);
  EXPECT_EQ(requests[2].method, TestOrchestrator::kGetSelfKernelInfo);
}

// Every wrong answer is carried in the result; a bad protocol or uid too,
// so that a caller waiting on the promise hears the reason.
TEST_F(OrchestratorQueriesTest, WrongAnswersAreCarriedWithTheirTexts) {
  // One fault of the orchestrator with the result code and a part of the message that the caller
  // must then see.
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
  // The device is known, so the fault alone can make an answer wrong.
  orchestrator_->addDevice("DEV8123", kernelAt(9002, 0x01));
  for (const auto& c : cases) {
    orchestrator_->setFault(c.fault);
    // Cleared for each case, so the count of exactly one message below belongs to this query.
    log_.clear();
    EXPECT_THAT(failureOf(settle(getKernelInfo(client_, DeviceSerial("dev8123"), interfaceUsb))),
                testing::Threw<OXException>(static_cast<OXResult_enum>(c.code), HasSubstr(c.text)));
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
  // Only DEV8123 was added. The code is the same as for errorReply above, so the text, with its
  // upper-case serial, is what identifies the case.
  EXPECT_THAT(failureOf(settle(getKernelInfo(client_, DeviceSerial("dev1"), interfaceUsb))),
              testing::Threw<OXException>(0x800E, HasSubstr(TestOrchestrator::unknownDeviceMessage("DEV1"))));
}

TEST_F(OrchestratorQueriesTest, ABrokenLinkEndsEveryOutstandingCallWithAConnectionError) {
  orchestrator_->setFault(OrchestratorFault::noAnswer);
  // Both calls are left open at once, to show that the broken link ends each of them and not just
  // the first.
  auto first = getKernelInfo(client_, DeviceSerial("dev8123"), interfaceUsb);
  auto second = getSelfKernelInfo(client_);
  // Let both requests reach the orchestrator before it goes away.
  while (orchestrator_->requests().size() < 2) {
    // Waiting on the loop's timer keeps the loop running, which is what sends the requests; a
    // plain thread sleep would leave them unsent.
    context_->getTimer().afterDelay(1 * kj::MILLISECONDS).wait(context_->getWaitScope());
  }
  orchestrator_.reset();
  // Held by pointer because settle() consumes its argument, so each answer is moved out exactly
  // once.
  for (auto* answer : {&first, &second}) {
    EXPECT_THAT(failureOf(settle(kj::mv(*answer))), testing::Threw<OXException>(0x800C));
  }
}

}  // namespace
}  // namespace orvex::broker
