#include "io/protocol/session/broker/client/auto_connection.hpp"

#include "logging/logging.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <exception>

namespace orvex::broker {

using logging::Severity;

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory)
    : factory_(std::move(factory)), connection_(factory_->makeClientConnection(ServerKind::binmsg)) {}

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                               std::unique_ptr<ClientConnection> connection)
    : factory_(std::move(factory)), connection_(std::move(connection)) {}

AutoConnection::~AutoConnection() { connection_.reset(); }

std::unique_ptr<ClientConnection> AutoConnection::clone() {
  return std::make_unique<AutoConnection>(factory_->clone(), connection_->clone());
}

void AutoConnection::connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) {
  std::exception_ptr binmsgFailure;
  try {
    connection_->connect(host, port, level);
    return;
  } catch (const ClientException&) {
    // Whatever the binary-message protocol refused (a level it does not
    // carry, a server that is silent, greets otherwise, is too old, refuses
    // or does not answer the hello), an orchestrator at the same address
    // may still serve.
    binmsgFailure = std::current_exception();
  }
  OX_LOG(Severity::debug) << "Attempt to connect to " << host << ":" << port
                          << " using the binmsg protocol failed. Attempting with the capnp protocol";
  try {
    // Taken only once it connects: a server away for both protocols is
    // asked in the binary-message protocol first again at the next connect.
    std::unique_ptr<ClientConnection> broker = factory_->makeClientConnection(ServerKind::broker);
    broker->connect(host, port, level);
    connection_ = std::move(broker);
    return;
  } catch (const OXException& e) {
    OX_LOG(Severity::debug) << "Connection to " << host << ":" << port
                            << " failed with both the capnp and binmsg protocol. Reason: "
                            << describeCurrentException(e);
  }
  // The binary-message error, of its own class, so that the session can
  // still tell a connection failure from a refusal.
  std::rethrow_exception(binmsgFailure);
}

}  // namespace orvex::broker
