#pragma once
// The client end of one two-party Cap'n Proto RPC connection over TCP. The
// server opens every connection with a header of fixed length, which the
// client reads whole and throws away before the RPC starts; the client
// sends nothing of its own first. Everything, the destructor included, runs
// on the event loop that owns the network given to launch.

#include "utils/kj/hopefully.hpp"

#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <capnp/rpc.h>
#include <kj/async-io.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvex::kj_asio {

class RpcClient {
 public:
  // Resolves host (the port applies when the text names none), connects,
  // skips headerLength bytes and starts the RPC with the given receive
  // limits. Fails with the network library's exception; sets no time-out
  // of its own: dropping the promise cancels it and closes the stream.
  static kj::Promise<std::unique_ptr<RpcClient>> launch(kj::Network& network, kj::StringPtr host,
                                                        uint16_t port, capnp::ReaderOptions receiveLimits,
                                                        size_t headerLength);

  RpcClient(kj::Own<kj::AsyncIoStream> stream, capnp::ReaderOptions receiveLimits);
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // The server's bootstrap interface, untyped; returns without waiting.
  // Once the connection has ended, a broken capability whose calls fail.
  capnp::Capability::Client bootstrap();
  // Completes when the connection has ended; a failure of the connection
  // arrives inside the result, the promise itself does not break.
  Hopefully<void> onDisconnect();
  // Whether the connection has ended; on the loop's thread.
  bool ended() const noexcept { return ended_; }

 private:
  // Destroyed in reverse: the RPC system, the network, then the socket.
  kj::Own<kj::AsyncIoStream> stream_;
  capnp::TwoPartyVatNetwork network_;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpcSystem_;
  // The RPC system would open a new connection on the shut-down network for
  // a bootstrap after the end, whose first message ends the process.
  bool ended_ = false;
  kj::Promise<void> watchEnd_;
};

}  // namespace orvex::kj_asio
