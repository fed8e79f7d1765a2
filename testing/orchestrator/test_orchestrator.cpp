#include "orchestrator/test_orchestrator.hpp"

#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include <cstring>
#include <utility>

namespace orvex::testing {

namespace {

using orvex_capnp::Orchestrator;

constexpr std::size_t kHeaderLength = 256;

kj::Array<kj::byte> headerBytes() {
  auto bytes = kj::heapArray<kj::byte>(kHeaderLength);
  std::memset(bytes.begin(), ' ', bytes.size());
  const char text[] = "{\"kind\": \"orchestrator\", \"protocol\": \"capnp\"}\n";
  std::memcpy(bytes.begin(), text, sizeof(text) - 1);
  return bytes;
}

}  // namespace

class TestOrchestrator::Server final : public Orchestrator::Server {
 public:
  explicit Server(TestOrchestrator& owner) : owner_(owner) {}

 protected:
  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    const auto params = context.getParams();
    OrchestratorRequest request;
    request.method = kGetKernelInfo;
    request.serial = params.getDevice().getSerial();
    request.code = params.getInterface().getCode();
    request.flag = params.getInterface().getFlag();
    OrchestratorFault fault;
    OrchestratorKernel kernel;
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      owner_.requests_.push_back(request);
      fault = owner_.fault_;
      const auto found = owner_.devices_.find(request.serial);
      if (found != owner_.devices_.end()) {
        kernel = found->second;
        known = true;
      }
    }
    if (!known && fault == OrchestratorFault::none) {
      auto error = context.getResults().initResult().initError();
      error.setCode(kErrorCode);
      error.setMessage(unknownDeviceMessage(request.serial));
      return kj::READY_NOW;
    }
    return answer(context.getResults(), fault, kernel);
  }

  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    OrchestratorFault fault;
    {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      owner_.requests_.push_back(OrchestratorRequest{kGetSelfKernelInfo, {}, 0, false});
      fault = owner_.fault_;
    }
    return answer(context.getResults(), fault, owner_.self_);
  }

 private:
  template <typename Results>
  static kj::Promise<void> answer(Results results, OrchestratorFault fault,
                                  const OrchestratorKernel& kernel) {
    switch (fault) {
      case OrchestratorFault::noAnswer:
        return kj::NEVER_DONE;
      case OrchestratorFault::nullResult:
        return kj::READY_NOW;
      case OrchestratorFault::errorReply: {
        auto error = results.initResult().initError();
        error.setCode(kErrorCode);
        error.setMessage("The orchestrator refuses to answer");
        return kj::READY_NOW;
      }
      default:
        break;
    }
    auto info = results.initResult().initOk();
    info.setHost(kernel.host);
    info.setPort(kernel.port);
    const std::size_t uidLength = fault == OrchestratorFault::shortUid ? 15 : kernel.uid.size();
    info.setUid(kj::arrayPtr(kernel.uid.data(), uidLength));
    info.setProtocol(fault == OrchestratorFault::protocolTwo ? 2 : kernel.protocol);
    info.setExtra(kernel.extra);
    return kj::READY_NOW;
  }

  TestOrchestrator& owner_;
};

namespace {

// One served connection: the RPC system over the stream, ended with it.
class Connection {
 public:
  Connection(TestOrchestrator& owner, kj::Own<kj::AsyncIoStream> stream)
      : stream_(kj::mv(stream)),
        network_(*stream_, capnp::rpc::twoparty::Side::SERVER),
        rpc_(capnp::makeRpcServer(network_, kj::heap<TestOrchestrator::Server>(owner))) {}
  kj::Promise<void> served() { return network_.onDisconnect(); }

 private:
  kj::Own<kj::AsyncIoStream> stream_;
  capnp::TwoPartyVatNetwork network_;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc_;
};

}  // namespace

std::string TestOrchestrator::unknownDeviceMessage(const std::string& serial) {
  return "No kernel serves device " + serial;
}

TestOrchestrator::TestOrchestrator(OrchestratorKernel self)
    : self_(std::move(self)), listener_("test orchestrator", [this](kj::Own<kj::AsyncIoStream> stream) {
        return serve(kj::mv(stream));
      }) {}

TestOrchestrator::~TestOrchestrator() = default;

void TestOrchestrator::addDevice(const std::string& serial, OrchestratorKernel kernel) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[serial] = std::move(kernel);
}

void TestOrchestrator::setFault(OrchestratorFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

std::vector<OrchestratorRequest> TestOrchestrator::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t TestOrchestrator::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

kj::Promise<void> TestOrchestrator::serve(kj::Own<kj::AsyncIoStream> stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_;
  }
  auto header = headerBytes();
  auto write = stream->write(header.begin(), header.size()).attach(kj::mv(header));
  return write.then([this, stream = kj::mv(stream)]() mutable {
    auto connection = kj::heap<Connection>(*this, kj::mv(stream));
    auto served = connection->served();
    return served.attach(kj::mv(connection));
  });
}

}  // namespace orvex::testing
