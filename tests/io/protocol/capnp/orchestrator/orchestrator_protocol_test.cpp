#include "io/protocol/capnp/orchestrator/orchestrator_protocol.hpp"

#include "io/protocol/capnp/common/rpc_client.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/executors_factory.hpp"

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/schema.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvex::capnp_orchestrator {
namespace {

using namespace orvex_capnp;
using testing::OrchestratorFault;
using testing::OrchestratorKernel;
using testing::OrchestratorRequest;
using testing::TestOrchestrator;
using ::testing::HasSubstr;

TEST(OrchestratorSchema, LayoutIdAndOrdinals) {
  const auto orchestrator = capnp::Schema::from<Orchestrator>();
  EXPECT_EQ(orchestrator.getProto().getId(), 0xc4f8eb57ff6a6601ull);
  EXPECT_EQ(orchestrator.getMethodByName("getKernelInfo").getOrdinal(), 0u);
  EXPECT_EQ(orchestrator.getMethodByName("getSelfKernelInfo").getOrdinal(), 1u);

  struct Size {
    capnp::StructSchema schema;
    uint16_t dataWords;
    uint16_t pointers;
  };
  const Size sizes[] = {
      {orchestrator.getMethodByName("getKernelInfo").getParamType(), 0, 2},
      {orchestrator.getMethodByName("getKernelInfo").getResultType(), 0, 1},
      {orchestrator.getMethodByName("getSelfKernelInfo").getParamType(), 0, 0},
      {orchestrator.getMethodByName("getSelfKernelInfo").getResultType(), 0, 1},
      {capnp::Schema::from<DeviceRef>(), 0, 1},
      {capnp::Schema::from<InterfaceRef>(), 1, 0},
      {capnp::Schema::from<KernelInfoResult>(), 1, 1},
      {capnp::Schema::from<KernelInfo>(), 1, 2},
  };
  for (const auto& size : sizes) {
    const auto proto = size.schema.getProto();
    EXPECT_EQ(proto.getStruct().getDataWordCount(), size.dataWords) << proto.getDisplayName().cStr();
    EXPECT_EQ(proto.getStruct().getPointerCount(), size.pointers) << proto.getDisplayName().cStr();
  }

  // Pointer indexes, and data fields as bit offsets.
  struct Position {
    capnp::StructSchema schema;
    const char* field;
    uint32_t position;
  };
  const auto params = orchestrator.getMethodByName("getKernelInfo").getParamType();
  const Position positions[] = {
      {params, "device", 0},
      {params, "interface", 1},
      {capnp::Schema::from<DeviceRef>(), "serial", 0},
      {capnp::Schema::from<InterfaceRef>(), "code", 0},
      {capnp::Schema::from<InterfaceRef>(), "flag", 16},
      {capnp::Schema::from<KernelInfoResult>(), "ok", 0},
      {capnp::Schema::from<KernelInfoResult>(), "error", 0},
      {capnp::Schema::from<KernelInfo>(), "host", 0},
      {capnp::Schema::from<KernelInfo>(), "port", 0},
      {capnp::Schema::from<KernelInfo>(), "protocol", 16},
      {capnp::Schema::from<KernelInfo>(), "extra", 32},
      {capnp::Schema::from<KernelInfo>(), "uid", 1},
  };
  for (const auto& p : positions) {
    const auto field = p.schema.getFieldByName(p.field);
    const auto type = field.getType();
    const uint32_t offset = field.getProto().getSlot().getOffset();
    const uint32_t bits = type.isBool() ? 1 : type.isUInt16() ? 16 : 0;
    EXPECT_EQ(bits == 0 ? offset : offset * bits, p.position) << p.field;
  }
  EXPECT_EQ(capnp::Schema::from<KernelInfoResult>().getProto().getStruct().getDiscriminantOffset(), 0u);
}

TEST(OrchestratorProtocol, HeaderAndLimits) {
  const std::string_view header = orchestratorConnectionHeader();
  const std::string kind = R"({"kind": "orchestrator", "protocol": "capnp"})";
  ASSERT_EQ(kind.size(), 45u);
  ASSERT_EQ(header.size(), 256u);
  EXPECT_EQ(header.substr(0, 46), kind + "\n");
  EXPECT_EQ(header.find_first_not_of(' ', 46), std::string_view::npos);
  EXPECT_EQ(orchestratorReaderOptions().traversalLimitInWords, 8388608u);
  EXPECT_EQ(orchestratorReaderOptions().nestingLimit, 64);
}

TEST(OrchestratorProtocol, InterfaceCodes) {
  const std::pair<DeviceInterface, uint16_t> cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {8, 3}, {3, 4}, {4, 4}, {7, 4}, {9, 4}, {16, 4}, {0xFFFFFFFFu, 4},
  };
  for (const auto& [interface, code] : cases) EXPECT_EQ(interfaceCode(interface), code) << interface;
}

std::array<uint8_t, 16> someUid() {
  std::array<uint8_t, 16> uid{};
  for (std::size_t i = 0; i < uid.size(); ++i) uid[i] = static_cast<uint8_t>(0xF0 + i);
  return uid;
}

void fillInfo(KernelInfo::Builder info, const char* host, uint16_t protocol, std::size_t uidLength) {
  const auto uid = someUid();
  info.setHost(host);
  info.setPort(8004);
  info.setUid(kj::arrayPtr(uid.data(), uidLength));
  info.setProtocol(protocol);
  info.setExtra(77);
}

TEST(OrchestratorProtocol, KernelDescriptorFromAWholeInfo) {
  capnp::MallocMessageBuilder message;
  auto info = message.initRoot<KernelInfo>();
  fillInfo(info, "kernel.example", 1, 16);
  const KernelDescriptor descriptor = kernelDescriptorFromCapnp(info.asReader());
  EXPECT_EQ(descriptor.host, "kernel.example");
  EXPECT_EQ(descriptor.port, 8004);
  EXPECT_EQ(std::memcmp(descriptor.uid.value.data, someUid().data(), 16), 0);
  EXPECT_EQ(descriptor.protocol, WireProtocol::capnp);
  EXPECT_EQ(descriptor.extra, 77);

  // The host ends at a NUL of its own.
  const char hostWithNul[] = "host\0rest";
  info.setHost(capnp::Text::Reader(hostWithNul, sizeof(hostWithNul) - 1));
  info.setProtocol(0);
  EXPECT_EQ(kernelDescriptorFromCapnp(info.asReader()).host, "host");
  EXPECT_EQ(kernelDescriptorFromCapnp(info.asReader()).protocol, WireProtocol::binmsg);
}

TEST(OrchestratorProtocol, BadProtocolAndUidLengthsAreRefused) {
  struct Case {
    uint16_t protocol;
    std::optional<std::size_t> uidLength;  // none: no uid at all
    std::string message;
    uint32_t code;
  };
  const Case cases[] = {
      {2, 16, "Unknown client wire protocol", 0x8000},
      {0xFFFF, 16, "Unknown client wire protocol", 0x8000},
      {1, 15, "Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16", 0x801F},
      {1, 0, "Cannot deserialize UUID from capnp. The capnp data is 0 bytes instead of 16", 0x801F},
      {1, std::nullopt, "Cannot deserialize UUID from capnp. The capnp data is 0 bytes instead of 16",
       0x801F},
  };
  for (const auto& c : cases) {
    capnp::MallocMessageBuilder message;
    auto info = message.initRoot<KernelInfo>();
    fillInfo(info, "h", c.protocol, c.uidLength.value_or(16));
    if (!c.uidLength) info.disownUid();
    EXPECT_THAT(testing::thrownBy<OXException>([&] { kernelDescriptorFromCapnp(info.asReader()); }),
                testing::Threw<OXException>(static_cast<OXResult_enum>(c.code), c.message));
  }
}

// A KernelInfo whose data section holds only the port: an older writer's
// list of 16-bit elements read as structs.
TEST(OrchestratorProtocol, AShortDataSectionReadsAsBinmsgAndNoExtra) {
  capnp::MallocMessageBuilder message;
  auto ports = message.initRoot<capnp::AnyPointer>().initAs<capnp::List<uint16_t>>(1);
  ports.set(0, 8005);
  auto infos = message.getRoot<capnp::AnyPointer>().asReader().getAs<capnp::List<KernelInfo>>();
  const auto info = infos[0];
  EXPECT_EQ(info.getPort(), 8005);
  // Its uid is missing as well, so the conversion fails there; the fields
  // read before and after it come out as described.
  EXPECT_EQ(info.getProtocol(), 0);
  EXPECT_EQ(info.getExtra(), 0);
  EXPECT_THROW(kernelDescriptorFromCapnp(info), OXException);
}

// The failure a result carries; empty for a value.
template <typename T>
testing::Thrown failureOf(const utils::ts::ExceptionOr<T>& result) {
  return testing::thrownBy<OXException>([&] { result.unwrap(); });
}

TEST(OrchestratorProtocol, RepliesWithoutResultOrWithAnErrorAreFailuresInTheResult) {
  capnp::MallocMessageBuilder message;
  auto results = message.initRoot<Orchestrator::GetKernelInfoResults>();
  EXPECT_THAT(
      failureOf(kernelDescriptorFromReply(results.asReader())),
      testing::Threw<OXException>(0x800F, HasSubstr("Received non-conformant response from orchestrator.")));

  // The orchestrator's own error code is not passed on; any tag but ok is an error.
  auto error = results.initResult().initError();
  error.setCode(0x1234);
  error.setMessage("no such device");
  for (uint16_t tag : {1, 7}) {
    capnp::AnyStruct::Builder(results.getResult()).getDataSection()[0] = static_cast<kj::byte>(tag);
    EXPECT_THAT(failureOf(kernelDescriptorFromReply(results.asReader())),
                testing::Threw<OXException>(0x800E, HasSubstr("no such device")))
        << tag;
  }

  fillInfo(results.getResult().initOk(), "k", 1, 16);
  EXPECT_EQ(kernelDescriptorFromReply(results.asReader()).unwrap().host, "k");
}

// The client end of a connection to the test orchestrator, on this thread's loop.
class OrchestratorLoopbackTest : public ::testing::Test {
 protected:
  ~OrchestratorLoopbackTest() noexcept override {}

  kj_asio::AnyExecutor loop = kj_asio::makeExecutor(kj_asio::AsyncBehavior::defer);
  kj::Network& network = loop.ioProvider().getNetwork();
  kj::Timer& timer = loop.ioProvider().getTimer();

  static OrchestratorKernel kernelAt(uint16_t port, uint8_t uidByte, uint16_t protocol = 1) {
    OrchestratorKernel kernel;
    kernel.port = port;
    kernel.uid.fill(uidByte);
    kernel.protocol = protocol;
    kernel.extra = 5;
    return kernel;
  }

  TestOrchestrator orchestrator{kernelAt(9001, 0xAA)};
  std::unique_ptr<kj_asio::RpcClient> client = loop.execute([&] {
    return kj_asio::RpcClient::launch(network, "127.0.0.1", orchestrator.port(), orchestratorReaderOptions(),
                                      orchestratorConnectionHeader().size());
  });
  Orchestrator::Client orchestratorClient = client->bootstrap().castAs<Orchestrator>();

  utils::ts::ExceptionOr<KernelDescriptor> kernelFor(const std::string& serial, DeviceInterface interface) {
    return loop.execute([&] {
      auto request = orchestratorClient.getKernelInfoRequest();
      request.initDevice().setSerial(serial);
      auto ref = request.initInterface();
      ref.setCode(interfaceCode(interface));
      ref.setFlag(false);
      return request.send().then([](auto&& response) { return kernelDescriptorFromReply(response); });
    });
  }

  utils::ts::ExceptionOr<KernelDescriptor> selfKernel() {
    return loop.execute([&] {
      return orchestratorClient.getSelfKernelInfoRequest().send().then(
          [](auto&& response) { return kernelDescriptorFromReply(response); });
    });
  }
};

TEST_F(OrchestratorLoopbackTest, KernelsComeFromTheTableAndRequestsCarrySerialCodeAndFlag) {
  orchestrator.addDevice("DEV8047", kernelAt(9002, 0x01, 0));
  const KernelDescriptor self = selfKernel().unwrap();
  EXPECT_EQ(self.port, 9001);
  EXPECT_EQ(self.uid.value.data[15], 0xAA);
  EXPECT_EQ(self.protocol, WireProtocol::capnp);
  EXPECT_EQ(self.extra, 5);

  const KernelDescriptor device = kernelFor("DEV8047", interfacePcie).unwrap();
  EXPECT_EQ(device.host, "127.0.0.1");
  EXPECT_EQ(device.port, 9002);
  EXPECT_EQ(device.protocol, WireProtocol::binmsg);
  EXPECT_TRUE(self.uid != device.uid);
  EXPECT_TRUE(device.uid < self.uid);

  EXPECT_THAT(failureOf(kernelFor("DEV1", interfaceUnknown)),
              testing::Threw<OXException>(0x800E, HasSubstr(TestOrchestrator::unknownDeviceMessage("DEV1"))));

  const auto requests = orchestrator.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, TestOrchestrator::kGetSelfKernelInfo);
  EXPECT_EQ(requests[1].method, TestOrchestrator::kGetKernelInfo);
  EXPECT_EQ(requests[1].serial, "DEV8047");
  EXPECT_EQ(requests[1].code, 3);
  EXPECT_FALSE(requests[1].flag);
  EXPECT_EQ(requests[2].serial, "DEV1");
  EXPECT_EQ(requests[2].code, 4);
}

TEST_F(OrchestratorLoopbackTest, WrongAnswersFailTheRequestWithTheirOwnTexts) {
  orchestrator.addDevice("DEV8047", kernelAt(9002, 0x01));
  struct Case {
    OrchestratorFault fault;
    std::string text;
    uint32_t code;
  };
  const Case cases[] = {
      {OrchestratorFault::errorReply, "The orchestrator refuses to answer", 0x800E},
      {OrchestratorFault::nullResult, "Received non-conformant response from orchestrator.", 0x800F},
      {OrchestratorFault::protocolTwo, "Unknown client wire protocol", 0x8000},
      {OrchestratorFault::shortUid,
       "Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16", 0x801F},
  };
  for (const auto& c : cases) {
    orchestrator.setFault(c.fault);
    for (const auto& result : {kernelFor("DEV8047", interfaceUsb), selfKernel()}) {
      EXPECT_THAT(failureOf(result),
                  testing::Threw<OXException>(static_cast<OXResult_enum>(c.code), HasSubstr(c.text)));
    }
  }
}

// Waits, on this thread's loop, until the orchestrator has received a
// request (its own thread records it) or until `deadline`, and then a moment
// more in which an answer would arrive.
kj::Promise<void> untilReceived(kj::Timer& timer, const TestOrchestrator& orchestrator,
                                kj::TimePoint deadline) {
  if (!orchestrator.requests().empty() || timer.now() >= deadline)
    return timer.afterDelay(50 * kj::MILLISECONDS);
  return timer.afterDelay(2 * kj::MILLISECONDS).then([&timer, &orchestrator, deadline] {
    return untilReceived(timer, orchestrator, deadline);
  });
}

TEST_F(OrchestratorLoopbackTest, AnUnansweredRequestStaysPending) {
  orchestrator.setFault(OrchestratorFault::noAnswer);
  bool completed = false;
  loop.execute([&] {
    auto request =
        orchestratorClient.getSelfKernelInfoRequest().send().then([&](auto&&) { completed = true; });
    // A bound that a loaded sanitizer build keeps; the request reaches the
    // orchestrator in a few milliseconds when the machine is idle.
    return request.exclusiveJoin(untilReceived(timer, orchestrator, timer.now() + 30 * kj::SECONDS));
  });
  EXPECT_FALSE(completed);
  EXPECT_EQ(orchestrator.requests().size(), 1u);
}

}  // namespace
}  // namespace orvex::capnp_orchestrator
