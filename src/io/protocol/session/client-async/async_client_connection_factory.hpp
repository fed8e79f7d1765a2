#pragma once
// Makes the connections of the asynchronous layer by wire protocol and
// hands them over connected. A binary-message kernel (and any protocol
// other than Cap'n Proto) is reached through an AsyncConnectionAdapter
// whose immediate executor runs each blocking call on the calling loop's
// thread; create must therefore run on the loop that will own the
// connection. A Cap'n Proto kernel connection delivers its streamed values
// into the factory's sink.
//
// A nested broker is made by the maker its owner gives, which keeps this
// layer free of the broker; without one, asking for a broker throws
// ApiConnectionException at the call.

#include "io/protocol/session/common/async_client_connection.hpp"
#include "io/protocol/session/common/stream_value.hpp"
#include "io/protocol/session/common/wire_protocol.hpp"

#include <kj/async-io.h>
#include <kj/timer.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvex {

class AsyncClientConnectionFactory {
 public:
  virtual ~AsyncClientConnectionFactory() = default;
  // Completes with the connected connection or with its connect failure;
  // without a protocol the connection is a nested broker.
  virtual kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> create(
      const std::string& host, uint16_t port, OXAPIVersion_enum level,
      std::optional<WireProtocol> protocol) = 0;
};

class MainAsyncClientConnectionFactory : public AsyncClientConnectionFactory {
 public:
  // An unconnected broker connection on the given network and timer.
  using BrokerMaker = std::function<std::unique_ptr<AsyncClientConnection>(kj::Network&, kj::Timer&)>;

  // All three must outlive the factory and every connection it makes.
  MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink,
                                   BrokerMaker makeBroker = nullptr);

  kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> create(
      const std::string& host, uint16_t port, OXAPIVersion_enum level,
      std::optional<WireProtocol> protocol) override;

 private:
  kj::Network& network_;
  kj::Timer& timer_;
  AnnotatedValueSink& sink_;
  BrokerMaker makeBroker_;
};

}  // namespace orvex
