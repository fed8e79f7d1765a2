#include "rpcpeer/rpc_peer.hpp"

#include <capnp/rpc-twoparty.h>
#include <kj/debug.h>

#include <cstring>
#include <string>

namespace orvex::testing {

namespace {

class TestEchoImpl final : public TestEcho::Server {
 protected:
  kj::Promise<void> echo(EchoContext context) override {
    context.getResults().setText(context.getParams().getText());
    return kj::READY_NOW;
  }
  kj::Promise<void> blob(BlobContext context) override {
    auto data = context.getResults().initData(context.getParams().getSize());
    memset(data.begin(), 0x5a, data.size());
    return kj::READY_NOW;
  }
};

// One served connection: the stream, the network on it, the RPC system on that.
struct Served {
  explicit Served(kj::Own<kj::AsyncIoStream> s)
      : stream(kj::mv(s)),
        network(*stream, capnp::rpc::twoparty::Side::SERVER),
        rpc(capnp::makeRpcServer(network, kj::heap<TestEchoImpl>())) {}
  kj::Own<kj::AsyncIoStream> stream;
  capnp::TwoPartyVatNetwork network;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc;
};

kj::Promise<void> serveRpc(kj::Own<kj::AsyncIoStream> stream, bool talkFirst) {
  auto served = kj::heap<Served>(kj::mv(stream));
  kj::Promise<void> done = served->network.onDisconnect();
  if (talkFirst) {
    // Traffic of the server's own: the client, still reading its header,
    // eats the start of it. The request is large so that the client, once
    // out of step, still gets enough bytes to find the stream malformed.
    capnp::MallocMessageBuilder message;
    auto vatId = message.initRoot<capnp::rpc::twoparty::VatId>();
    vatId.setSide(capnp::rpc::twoparty::Side::CLIENT);
    auto client = served->rpc.bootstrap(vatId).castAs<TestEcho>();
    auto request = client.echoRequest();
    request.setText(std::string(1 << 20, 'x'));
    auto call = request.send().ignoreResult().catch_([](kj::Exception&&) {});
    done = kj::joinPromises(kj::arr(kj::mv(done), kj::mv(call))).attach(kj::mv(client));
  }
  return done.attach(kj::mv(served));
}

}  // namespace

kj::Promise<kj::Own<RpcPeer>> RpcPeer::listen(kj::Network& network, kj::Timer& timer, HeaderMode mode) {
  return network.parseAddress("127.0.0.1", 0).then([&timer, mode](kj::Own<kj::NetworkAddress>&& address) {
    return kj::heap<RpcPeer>(address->listen(), timer, mode);
  });
}

RpcPeer::RpcPeer(kj::Own<kj::ConnectionReceiver> listener, kj::Timer& timer, HeaderMode mode)
    : listener_(kj::mv(listener)),
      timer_(timer),
      mode_(mode),
      port_(listener_->getPort()),
      tasks_(errorHandler_) {
  tasks_.add(acceptLoop());
}

RpcPeer::~RpcPeer() noexcept(false) = default;

kj::Array<kj::byte> RpcPeer::header() {
  auto bytes = kj::heapArray<kj::byte>(kHeaderLength);
  memset(bytes.begin(), ' ', bytes.size());
  const char text[] = "{\"protocol\":\"test-rpc\",\"version\":1}";
  memcpy(bytes.begin(), text, sizeof(text) - 1);
  bytes[kHeaderLength - 1] = '\n';
  return bytes;
}

kj::Promise<void> RpcPeer::acceptLoop() {
  return listener_->accept().then([this](kj::Own<kj::AsyncIoStream>&& stream) {
    ++accepted_;
    tasks_.add(serve(kj::mv(stream)));
    return acceptLoop();
  });
}

kj::Promise<void> RpcPeer::serve(kj::Own<kj::AsyncIoStream> stream) {
  auto bytes = header();
  auto& s = *stream;
  switch (mode_) {
    case HeaderMode::none:
      return serveRpc(kj::mv(stream), false);
    case HeaderMode::never:
      return kj::Promise<void>(kj::NEVER_DONE).attach(kj::mv(stream));
    case HeaderMode::whole: {
      auto write = s.write(bytes.begin(), bytes.size()).attach(kj::mv(bytes));
      return write.then([stream = kj::mv(stream)]() mutable { return serveRpc(kj::mv(stream), false); });
    }
    case HeaderMode::cutAndClose: {
      auto write = s.write(bytes.begin(), 100).attach(kj::mv(bytes));
      return write.attach(kj::mv(stream));  // closed once written
    }
    case HeaderMode::shortThenRpc: {
      auto write = s.write(bytes.begin(), 200).attach(kj::mv(bytes));
      return write.then([stream = kj::mv(stream)]() mutable { return serveRpc(kj::mv(stream), true); });
    }
    case HeaderMode::inPieces: {
      kj::Promise<void> chain = kj::READY_NOW;
      const size_t piece = kHeaderLength / 4;
      for (size_t offset = 0; offset < kHeaderLength; offset += piece) {
        chain = chain.then([this, &s, data = bytes.begin() + offset]() {
          return s.write(data, piece).then([this]() { return timer_.afterDelay(5 * kj::MILLISECONDS); });
        });
      }
      return chain.attach(kj::mv(bytes)).then([stream = kj::mv(stream)]() mutable {
        return serveRpc(kj::mv(stream), false);
      });
    }
  }
  KJ_UNREACHABLE;
}

}  // namespace orvex::testing
