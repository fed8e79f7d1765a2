#include "io/protocol/session/broker/client/broker_router.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <exception>
#include <string>

namespace orvex::broker {

using logging::Severity;

namespace {

void logDisconnection(const KernelDescriptor& kernel) {
  OX_LOG(Severity::info) << "Closing connection to data server at " << kernel.host << ":" << kernel.port;
}

// The text of whatever the end of the wait carried.
std::string disconnectText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const OXException& e) {
    return e.what();
  } catch (const kj::Exception& e) {
    return std::string("Unexpected exception occurred: ") + e.getDescription().cStr();
  } catch (const std::exception& e) {
    return std::string("std::exception occurred: ") + e.what();
  } catch (...) {
  }
  return "Unexpected exception occurred.";
}

void logDisconnectException(const KernelDescriptor& kernel, const std::exception_ptr& failure) {
  const std::string text = disconnectText(failure);
  logDisconnection(kernel);
  OX_LOG(Severity::debug) << "The wait for data-server " << kernel.host << ":" << kernel.port
                          << " disconnection completed with an exception. Will assume the data-server "
                             "disconnected anyway. The exception was: "
                          << text;
}

}  // namespace

BrokerRouter::BrokerRouter(std::unique_ptr<AsyncClientConnectionFactory> factory, OXAPIVersion_enum level)
    : factory_(std::move(factory)), level_(level) {}

kj_asio::Hopefully<ConnectionRef> BrokerRouter::connectionForKernel(const KernelDescriptor& kernel) {
  if (AsyncClientConnection* held = index_.findConnection(kernel.uid)) {
    return kj_asio::Hopefully<ConnectionRef>(kj_asio::ExceptionOr<ConnectionRef>(ConnectionRef(*held)));
  }
  return newConnection(kernel);
}

kj_asio::Hopefully<ConnectionRef> BrokerRouter::newConnection(const KernelDescriptor& kernel) {
  return factory_->create(kernel.host, kernel.port, level_, kernel.protocol)
      .ifOk([this, kernel](std::unique_ptr<AsyncClientConnection>&& connection) {
        return registerConnection(kernel, std::move(connection));
      });
}

ConnectionRef BrokerRouter::registerConnection(const KernelDescriptor& kernel,
                                               std::unique_ptr<AsyncClientConnection> connection) {
  // Whatever way the wait ends, the kernel counts as gone; the index treats
  // a broken watch the same way.
  kj::Promise<void> ended =
      connection->onDisconnect().takePromise().then([kernel](kj_asio::ExceptionOr<void>&& end) {
        if (end.hasValue()) {
          try {
            logDisconnection(kernel);
            return;
          } catch (...) {
            logDisconnectException(kernel, std::current_exception());
            return;
          }
        }
        logDisconnectException(kernel, kj_asio::detail::heldException(end));
      });
  // A connection the index does not take (another one for the kernel came
  // first) is destroyed here, with its watch.
  return index_.addConnection(kernel.uid, connection, kj::mv(ended));
}

}  // namespace orvex::broker
