#pragma once
// What chooses and builds the kind of a blocking ClientConnection, as the
// connections that hold a factory of their own (the automatic connection)
// see it; the implementation is MainClientConnectionFactory.

#include "io/protocol/session/common/client_connection.hpp"
#include "io/protocol/session/common/wire_protocol.hpp"

#include <cstdint>
#include <memory>

namespace orvex {

// Selects a connection kind; other values are refused.
enum class ServerKind : int32_t { automatic = 0, binmsg = 1, broker = 2 };

class ClientConnectionFactory {
 public:
  virtual ~ClientConnectionFactory() = default;
  // A new factory of the same kind and configuration.
  virtual std::unique_ptr<ClientConnectionFactory> clone() const = 0;
  // Unknown kinds throw OXException "Cannot create connection. Unknown server kind.".
  virtual std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) = 0;
  // Unknown protocols throw OXException "Cannot create connection. Unknown wire protocol.".
  virtual std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) = 0;

 protected:
  ClientConnectionFactory() = default;
  ClientConnectionFactory(const ClientConnectionFactory&) = default;
  ClientConnectionFactory& operator=(const ClientConnectionFactory&) = default;
};

}  // namespace orvex
