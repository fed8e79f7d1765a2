/*
 * Forwards the values a kernel pushes into the sink until the subscription ends.
 * SubscriptionLifetime holds a fulfiller and SubscriptionServer the promise of the end: once that
 * promise resolves, a continuation on the event loop clears sink_, and a null sink_ makes later
 * calls fail as DISCONNECTED.
 */
#include "io/protocol/session/capnp/client/subscription_server.hpp"

#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "logging/logging.hpp"
#include "utils/kj/destructor_catcher.hpp"

#include <kj/debug.h>

#include <exception>

namespace orvex::capnp_client {

using logging::Severity;

// Eager evaluation makes the continuation run without anyone waiting on endWatch_. As a member it
// is cancelled with the server, so its captured `this` stays valid.
SubscriptionServer::SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> ended)
    : sink_(&sink),
      path_(std::move(path)),
      endWatch_(ended.then([this] { sink_ = nullptr; }).eagerlyEvaluate(nullptr)) {}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    return KJ_EXCEPTION(DISCONNECTED, kj::str("Client requested to unsubscribe from node ", path_.c_str()));
  }
  try {
    sink_->pushAll(withContent(context.getParams().getValues()));
  } catch (const std::exception& e) {
    // A failed streaming call breaks the handle for every later call anyway.
    OX_LOG(Severity::error) << "Delivery of the values of node " << path_ << " failed: " << e.what();
    sink_ = nullptr;
    throw;
  }
  return kj::READY_NOW;
}

SubscriptionLifetime& SubscriptionLifetime::operator=(SubscriptionLifetime&& other) noexcept {
  // Without this test a self-move would fulfil the object's own end and stop its delivery.
  if (this != &other) {
    end();
    end_ = kj::mv(other.end_);
  }
  return *this;
}

void SubscriptionLifetime::end() noexcept {
  // A moved-from lifetime holds null and has nothing to end.
  if (!end_) return;
  kj_asio::DestructorCatcher<kj::Own<kj::PromiseFulfiller<void>>> fulfiller(kj::mv(end_));
  try {
    (*fulfiller)->fulfill();
  } catch (const std::exception& e) {
    OX_LOG(Severity::debug) << "Caught unexpected exception in DestructorCatcher: " << e.what();
  } catch (...) {
  }
}

}  // namespace orvex::capnp_client
