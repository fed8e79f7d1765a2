#pragma once
// The subscriptions of one kernel connection, by full node path: a path
// expression is listed into leaves, each leaf is subscribed at most once, and
// unsubscribing drops the table's entries before the kernel is told.
// On the connection's event loop. A promise of subscribe must be completed
// or dropped before the manager goes.

#include "api/common/node_path.hpp"
#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/subscription_server.hpp"
#include "utils/kj/logging_task_set.hpp"

#include <map>
#include <string>
#include <vector>

namespace orvex::capnp_client {

namespace detail {

class SubscriptionManagerImpl {
 public:
  SubscriptionManagerImpl(AsyncCapnpConnection& connection, AnnotatedValueSink& sink)
      : connection_(connection), sink_(sink) {}

  kj_asio::Hopefully<void> subscribeToPath(const std::string& path);
  kj_asio::Hopefully<void> subscribeToPaths(const std::vector<std::string>& paths);
  // The paths that were subscribed and are dropped now.
  std::vector<std::string> unsubscribeFromPaths(const std::vector<std::string>& paths);

 private:
  AsyncCapnpConnection& connection_;
  AnnotatedValueSink& sink_;
  std::map<std::string, SubscriptionLifetime> lifetimes_;
  // Declared last: its pending requests are cancelled before the table goes.
  kj_asio::LoggingTaskSet tasks_;
};

}  // namespace detail

class SubscriptionManager {
 public:
  SubscriptionManager(AsyncCapnpConnection& connection, AnnotatedValueSink& sink)
      : connection_(connection), impl_(connection, sink) {}

  kj_asio::Hopefully<void> subscribe(const NodePath& path);
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);

 private:
  AsyncCapnpConnection& connection_;
  detail::SubscriptionManagerImpl impl_;
};

}  // namespace orvex::capnp_client
