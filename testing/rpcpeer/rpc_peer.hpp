#pragma once
// An RPC server for the tests of the client: it listens on 127.0.0.1 (port
// chosen by the system) on the calling thread's event loop, opens every
// connection with a header sent as the mode says, and then serves TestEcho
// as the bootstrap interface of a two-party RPC system.

#include "test_interface.capnp.h"

#include <kj/async-io.h>
#include <kj/timer.h>

#include <cstddef>
#include <cstdint>

namespace orvex::testing {

enum class HeaderMode {
  whole,         // the header in one write, then RPC
  inPieces,      // the header in four writes a few milliseconds apart, then RPC
  cutAndClose,   // 100 header bytes, then the connection is closed
  never,         // nothing at all; the connection stays open
  shortThenRpc,  // 200 header bytes, then RPC traffic of its own
  none,          // no header: RPC from the first byte
};

class RpcPeer {
 public:
  static constexpr size_t kHeaderLength = 256;

  static kj::Promise<kj::Own<RpcPeer>> listen(kj::Network& network, kj::Timer& timer, HeaderMode mode);

  RpcPeer(kj::Own<kj::ConnectionReceiver> listener, kj::Timer& timer, HeaderMode mode);
  ~RpcPeer() noexcept(false);

  uint16_t port() const { return port_; }
  size_t accepted() const { return accepted_; }
  // The header as a server sends it: a short JSON text padded with spaces.
  static kj::Array<kj::byte> header();

 private:
  class ErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&&) override {}
  };
  kj::Promise<void> acceptLoop();
  kj::Promise<void> serve(kj::Own<kj::AsyncIoStream> stream);

  kj::Own<kj::ConnectionReceiver> listener_;
  kj::Timer& timer_;
  HeaderMode mode_;
  uint16_t port_;
  size_t accepted_ = 0;
  ErrorHandler errorHandler_;
  kj::TaskSet tasks_;
};

}  // namespace orvex::testing
