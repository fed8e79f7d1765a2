#pragma once
// The one place where the kind of a blocking ClientConnection is chosen and
// the object built. Every connection it returns is unconnected; the caller
// connects it (host, port, API level).
//
// This build makes binary-message connections only. The automatic kind
// gets a binary-message connection, the first thing an automatic connection
// tries; a failed connect says in the log that nothing else was tried. The
// broker kind and the Cap'n Proto protocol are refused with
// ApiConnectionException until their connections exist.

#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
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

class MainClientConnectionFactory : public ClientConnectionFactory {
 public:
  // `binmsgOptions` configure every binary-message connection it makes.
  explicit MainClientConnectionFactory(BinmsgConnectionOptions binmsgOptions = BinmsgConnectionOptions{});

  std::unique_ptr<ClientConnectionFactory> clone() const override;
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override;
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) override;

 private:
  BinmsgConnectionOptions binmsgOptions_;
};

// The listing of no node: "{\n}\n".
JsonString emptyJsonListing();
// Appends the members of the listing `second` to the listing `first`: one
// object holding the members of both, those of `first` first. An empty
// `first` becomes `second`; an empty `second` changes nothing.
void mergeJsonListing(JsonString& first, const JsonString& second);

}  // namespace orvex
