#include "io/protocol/session/broker/client/orchestrator_queries.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex::broker {

namespace {

template <class Results>
auto parseResponse() {
  return [](capnp::Response<Results>&& response) {
    return capnp_orchestrator::kernelDescriptorFromReply(response);
  };
}

// A call that failed (a broken link, an exception for an answer) becomes
// ApiConnectionException with the failure's description.
auto returnError() {
  return [](kj::Exception&& failure) -> kj_asio::ExceptionOr<KernelDescriptor> {
    try {
      OX_THROW(ApiConnectionException(std::string(failure.getDescription().cStr())));
    } catch (...) {
      return utils::ts::captureException<KernelDescriptor>();
    }
  };
}

}  // namespace

kj_asio::Hopefully<KernelDescriptor> getKernelInfo(orvex_capnp::Orchestrator::Client& orchestrator,
                                                   const DeviceSerial& serial, DeviceInterface interface) {
  auto request = orchestrator.getKernelInfoRequest();
  request.initDevice().setSerial(serial.toString());
  auto ref = request.initInterface();
  ref.setCode(capnp_orchestrator::interfaceCode(interface));
  ref.setFlag(false);
  return kj_asio::Hopefully<KernelDescriptor>(
      request.send()
          .then(parseResponse<orvex_capnp::Orchestrator::GetKernelInfoResults>())
          .catch_(returnError()));
}

kj_asio::Hopefully<KernelDescriptor> getSelfKernelInfo(orvex_capnp::Orchestrator::Client& orchestrator) {
  return kj_asio::Hopefully<KernelDescriptor>(
      orchestrator.getSelfKernelInfoRequest()
          .send()
          .then(parseResponse<orvex_capnp::Orchestrator::GetSelfKernelInfoResults>())
          .catch_(returnError()));
}

}  // namespace orvex::broker
