#include "io/protocol/session/client/client_connection_factory.hpp"

#include "io/protocol/session/broker/client/auto_connection.hpp"
#include "io/protocol/session/broker/client/broker_client_connection.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/executors_factory.hpp"

namespace orvex {

using logging::Severity;

MainClientConnectionFactory::MainClientConnectionFactory(BinmsgConnectionOptions binmsgOptions)
    : binmsgOptions_(std::move(binmsgOptions)) {}

MainClientConnectionFactory::MainClientConnectionFactory(BinmsgConnectionOptions binmsgOptions,
                                                         kj_asio::KjIoContextThreadHandle thread)
    : binmsgOptions_(std::move(binmsgOptions)), thread_(std::move(thread)) {}

std::unique_ptr<ClientConnectionFactory> MainClientConnectionFactory::clone() const {
  return std::unique_ptr<ClientConnectionFactory>(new MainClientConnectionFactory(binmsgOptions_, thread_));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(ServerKind kind) {
  switch (kind) {
    case ServerKind::automatic:
      OX_LOG(Severity::trace) << "Will create a new auto connection";
      // Made before the clone, so that every connection the automatic one
      // asks its copy for runs on this factory's thread.
      connectionThread();
      return std::make_unique<broker::AutoConnection>(clone());
    case ServerKind::binmsg:
      return makeClientConnection(WireProtocol::binmsg);
    case ServerKind::broker:
      OX_LOG(Severity::trace) << "Will create a new broker connection";
      return makeBrokerConnection();
  }
  OX_THROW(OXException("Cannot create connection. Unknown server kind."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(WireProtocol protocol) {
  switch (protocol) {
    case WireProtocol::binmsg:
      OX_LOG(Severity::trace) << "Will create a new binmsg connection";
      return std::make_unique<BinmsgConnection>(binmsgOptions_);
    case WireProtocol::capnp:
      OX_LOG(Severity::trace) << "Will create a new capnp connection";
      return makeBrokerConnection();
  }
  OX_THROW(OXException("Cannot create connection. Unknown wire protocol."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeBrokerConnection() {
  OX_LOG(Severity::trace) << "Connection will run in a separate thread";
  return broker::makeBlockingBrokerConnection(kj_asio::ExecutorOptions(connectionThread()));
}

kj_asio::KjIoContextThreadHandle MainClientConnectionFactory::connectionThread() {
  if (!thread_)
    thread_ = kj_asio::makeKjIoContextThread("capnp_conn", kj_asio::terminatingExceptionHandler());
  return thread_;
}

}  // namespace orvex
