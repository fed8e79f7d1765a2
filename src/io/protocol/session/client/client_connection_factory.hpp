#pragma once
// The one place where the kind of a blocking ClientConnection is chosen and
// the object built. Every connection it returns is unconnected; the caller
// connects it (host, port, API level).
//
// The automatic kind tries the binary-message protocol first and falls back
// to the broker; the broker kind, and the Cap'n Proto protocol, which is
// always reached through the broker, run on one "capnp_conn" event-loop
// thread that a factory makes on first need and shares with the clones made
// after that.

#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "io/protocol/session/common/client_connection_factory_base.hpp"
#include "io/protocol/session/common/json_listing.hpp"
#include "io/protocol/session/common/wire_protocol.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

#include <cstdint>
#include <memory>

namespace orvex {

class MainClientConnectionFactory : public ClientConnectionFactory {
 public:
  // `binmsgOptions` configure every binary-message connection it makes.
  explicit MainClientConnectionFactory(BinmsgConnectionOptions binmsgOptions = BinmsgConnectionOptions{});

  std::unique_ptr<ClientConnectionFactory> clone() const override;
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override;
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) override;

 private:
  MainClientConnectionFactory(BinmsgConnectionOptions binmsgOptions, kj_asio::KjIoContextThreadHandle thread);
  kj_asio::KjIoContextThreadHandle connectionThread();
  std::unique_ptr<ClientConnection> makeBrokerConnection();

  BinmsgConnectionOptions binmsgOptions_;
  kj_asio::KjIoContextThreadHandle thread_;
};

}  // namespace orvex
