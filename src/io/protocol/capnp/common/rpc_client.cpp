/*
 * Opens a two-party RPC connection as a chain of promises and wraps it in an RpcClient. The client
 * is constructed only after skipHeader has consumed the server's header, because bytes left in the
 * stream would be read as RPC messages. The client then watches the network for its end, and the
 * flag this sets decides what bootstrap returns.
 */
#include "io/protocol/capnp/common/rpc_client.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/kj_exceptions.hpp"

#include <kj/array.h>
#include <kj/debug.h>

namespace orvex::kj_asio {

namespace {

kj::Promise<kj::Own<kj::AsyncIoStream>> skipHeader(kj::Own<kj::AsyncIoStream> stream, size_t headerLength) {
  if (headerLength == 0) return kj::mv(stream);
  auto header = kj::heapArray<kj::byte>(headerLength);
  // The read uses the buffer and the stream until it finishes; attach and the capture keep both
  // alive that long. A stream that ends before the header is full fails the promise.
  auto read = stream->read(header.begin(), header.size());
  // The header is counted, never read: its buffer goes as soon as it is full.
  return read.attach(kj::mv(header)).then([stream = kj::mv(stream)]() mutable { return kj::mv(stream); });
}

}  // namespace

kj::Promise<std::unique_ptr<RpcClient>> RpcClient::launch(kj::Network& network, kj::StringPtr host,
                                                          uint16_t port, capnp::ReaderOptions receiveLimits,
                                                          size_t headerLength) {
  return network.parseAddress(host, port)
      .then([](kj::Own<kj::NetworkAddress>&& address) {
        auto connecting = address->connect();
        // The address must outlive the connect, so the promise owns it.
        return connecting.attach(kj::mv(address));
      })
      .then([headerLength](kj::Own<kj::AsyncIoStream>&& stream) {
        return skipHeader(kj::mv(stream), headerLength);
      })
      .then([receiveLimits](kj::Own<kj::AsyncIoStream>&& stream) {
        return std::make_unique<RpcClient>(kj::mv(stream), receiveLimits);
      });
}

// The stream comes first because the network refers to it. Continuations in kj run lazily and
// nobody waits for watchEnd_, so without eagerlyEvaluate ended_ would stay false.
RpcClient::RpcClient(kj::Own<kj::AsyncIoStream> stream, capnp::ReaderOptions receiveLimits)
    : stream_(kj::mv(stream)),
      network_(*stream_, capnp::rpc::twoparty::Side::CLIENT, receiveLimits, kj::systemCoarseMonotonicClock()),
      rpcSystem_(capnp::makeRpcClient(network_)),
      watchEnd_(network_.onDisconnect()
                    .then([this]() { ended_ = true; }, [this](kj::Exception&&) { ended_ = true; })
                    .eagerlyEvaluate(nullptr)) {}

capnp::Capability::Client RpcClient::bootstrap() {
  if (ended_) return capnp::Capability::Client(KJ_EXCEPTION(DISCONNECTED, "The RPC connection has ended."));
  capnp::MallocMessageBuilder message;
  auto vatId = message.initRoot<capnp::rpc::twoparty::VatId>();
  vatId.setSide(capnp::rpc::twoparty::Side::SERVER);
  return rpcSystem_.bootstrap(vatId);
}

Hopefully<void> RpcClient::onDisconnect() {
  return Hopefully<void>(network_.onDisconnect().then(
      []() { return ExceptionOr<void>(); },
      [](kj::Exception&& e) {
        // Thrown and caught on the spot, since current_exception needs an exception being handled.
        try {
          OX_THROW(OXException("Unexpected exception while waiting for disconnection: " + kjDescription(e)));
        } catch (...) {
          return ExceptionOr<void>(std::current_exception());
        }
      }));
}

}  // namespace orvex::kj_asio
