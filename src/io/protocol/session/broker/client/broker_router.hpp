#pragma once
// Turns "this kernel serves it" into a connection: the one held for the
// kernel, or a new one from the factory, registered in the index and
// watched so that a kernel whose data server goes away is logged and
// dropped with all its routes. Lookups and routes pass to the index.
//
// Used on one event loop only; no lock.

#include "io/protocol/session/broker/client/connections_index.hpp"
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "utils/kj/hopefully.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace orvex::broker {

using capnp_orchestrator::KernelDescriptor;
using ConnectionRef = std::reference_wrapper<AsyncClientConnection>;

class BrokerRouter {
 public:
  BrokerRouter(std::unique_ptr<AsyncClientConnectionFactory> factory, OXAPIVersion_enum level);

  AsyncClientConnection* findConnection(const DeviceSerial& serial) { return index_.findConnection(serial); }
  ServerMap connectionsForPath(const NodePath& path) { return index_.connectionsForPath(path); }
  ConnectionRange all() const { return index_.all(); }
  uint64_t endedConnections() const noexcept { return index_.endedConnections(); }
  void route(std::string_view path, KernelUid kernel) { index_.route(path, kernel); }
  void route(const DeviceSerial& serial, KernelUid kernel) { index_.route(serial, kernel); }

  // The held connection at once, else newConnection. Two overlapping
  // requests for one new kernel open two connections; both callers get
  // the one the index keeps.
  kj_asio::Hopefully<ConnectionRef> connectionForKernel(const KernelDescriptor& kernel);
  kj_asio::Hopefully<ConnectionRef> newConnection(const KernelDescriptor& kernel);

 private:
  ConnectionRef registerConnection(const KernelDescriptor& kernel,
                                   std::unique_ptr<AsyncClientConnection> connection);

  // The index goes first: it ends the watches and frees the connections
  // the factory made.
  std::unique_ptr<AsyncClientConnectionFactory> factory_;
  ConnectionsIndex index_;
  OXAPIVersion_enum level_;
};

}  // namespace orvex::broker
