#pragma once
// The local end of one kernel subscription: the StreamingHandle the kernel
// pushes values into, and the lifetime that keeps it delivering. Both live
// on the event loop of their RPC connection.

#include "io/protocol/session/common/stream_value.hpp"
#include "orvex/session/session_protocol.capnp.h"

#include <kj/async.h>

#include <string>

namespace orvex::capnp_client {

class SubscriptionServer final : public orvex_capnp::StreamingHandle::Server {
 public:
  // Values go into the sink until `ended` resolves.
  SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> ended);

 protected:
  kj::Promise<void> sendValues(SendValuesContext context) override;

 private:
  AnnotatedValueSink* sink_;
  std::string path_;
  kj::Promise<void> endWatch_;
};

// Dropping it ends the delivery of its subscription's server.
class SubscriptionLifetime {
 public:
  explicit SubscriptionLifetime(kj::Own<kj::PromiseFulfiller<void>> end) : end_(kj::mv(end)) {}
  SubscriptionLifetime(SubscriptionLifetime&&) noexcept = default;
  SubscriptionLifetime& operator=(SubscriptionLifetime&& other) noexcept;
  SubscriptionLifetime(const SubscriptionLifetime&) = delete;
  SubscriptionLifetime& operator=(const SubscriptionLifetime&) = delete;
  ~SubscriptionLifetime() noexcept { end(); }

 private:
  void end() noexcept;

  kj::Own<kj::PromiseFulfiller<void>> end_;
};

}  // namespace orvex::capnp_client
