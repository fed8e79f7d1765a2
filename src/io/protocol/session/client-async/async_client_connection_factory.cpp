/*
 * Picks the connection type from the optional wire protocol and starts it through
 * AsyncClientConnection::launch with the given host, port and level. No protocol selects the
 * broker maker, Cap'n Proto gets the network, timer and sink directly, and the remaining case
 * wraps a blocking BinmsgConnection in an adapter.
 */
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"

#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/capnp/client/capnp_proto_connection.hpp"
#include "io/protocol/session/client-async/async_connection_adapter.hpp"
#include "logging/logging.hpp"
#include "utils/kj/executors_factory.hpp"

namespace orvex {

using logging::Severity;

MainAsyncClientConnectionFactory::MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer,
                                                                   AnnotatedValueSink& sink,
                                                                   BrokerMaker makeBroker)
    : network_(network), timer_(timer), sink_(sink), makeBroker_(std::move(makeBroker)) {}

kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> MainAsyncClientConnectionFactory::create(
    const std::string& host, uint16_t port, OXAPIVersion_enum level, std::optional<WireProtocol> protocol) {
  // Has to come first: the comparison further down dereferences the optional.
  if (!protocol) {
    OX_LOG(Severity::trace) << "Will create a new async broker connection";
    // Calling an empty std::function would throw std::bad_function_call; this check gives the
    // caller a library exception instead.
    if (!makeBroker_)
      OX_THROW(ApiConnectionException("Cannot create a broker connection: no broker maker given."));
    return AsyncClientConnection::launch(makeBroker_(network_, timer_), host, port, level);
  }
  if (*protocol == WireProtocol::capnp) {
    OX_LOG(Severity::trace) << "Will create a new async capnp connection";
    return AsyncClientConnection::launch<capnp_client::CapnProtoConnection>(host, port, level, network_,
                                                                            timer_, sink_);
  }
  // The adapter refuses asynchronous work on an executor of another behaviour, so `immediate` is
  // required here.
  auto executor = kj_asio::makeExecutor(kj_asio::ExecutorOptions(kj_asio::AsyncBehavior::immediate));
  auto connection = std::make_unique<BinmsgConnection>();
  return AsyncClientConnection::launch<AsyncConnectionAdapter>(
      host, port, level, std::move(executor), std::unique_ptr<ClientConnection>(std::move(connection)));
}

}  // namespace orvex
