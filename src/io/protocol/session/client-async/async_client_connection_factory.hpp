#pragma once
// Makes the connections of the asynchronous layer by wire protocol and
// hands them over connected. A binary-message kernel (and any protocol
// other than Cap'n Proto) is reached through an AsyncConnectionAdapter
// whose immediate executor runs each blocking call on the calling loop's
// thread; create must therefore run on the loop that will own the
// connection.
//
// This build has no Cap'n Proto session client and no broker yet: asking
// for either throws ApiConnectionException at the call.

#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "io/protocol/session/client-async/stream_value.hpp"
#include "io/protocol/session/common/wire_protocol.hpp"

#include <kj/async-io.h>
#include <kj/timer.h>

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
  // All three must outlive the factory and every connection it makes.
  MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink);

  kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> create(
      const std::string& host, uint16_t port, OXAPIVersion_enum level,
      std::optional<WireProtocol> protocol) override;

 private:
  // For the Cap'n Proto and broker connections, which this build lacks.
  [[maybe_unused]] kj::Network& network_;
  [[maybe_unused]] kj::Timer& timer_;
  [[maybe_unused]] AnnotatedValueSink& sink_;
};

}  // namespace orvex
