#pragma once
// The end of one link of a data stream: ending it disconnects the link (if
// the connection still exists) and then releases, front first, what the
// chain up to the link needed alive. The last scoped connection of a chain
// thus takes the whole chain down, each link cut before its stage goes.

#include "utils/data_stream/connection.hpp"

#include <memory>
#include <utility>

namespace orvex::data_stream {

class ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(std::weak_ptr<detail::Connection> connection, KeepAlive keepAlive)
      : connection_(std::move(connection)), keepAlive_(std::move(keepAlive)) {}
  ScopedConnection(ScopedConnection&& other) noexcept
      : connection_(std::move(other.connection_)), keepAlive_(std::move(other.keepAlive_)) {
    other.connection_.reset();
    other.keepAlive_.clear();
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  // Takes the other's link over; the link held before is released without
  // being disconnected (its weak reference first, then its list).
  ScopedConnection& operator=(ScopedConnection&& other) noexcept {
    if (this == &other) return *this;
    connection_ = std::move(other.connection_);
    other.connection_.reset();
    KeepAlive previous = std::move(keepAlive_);
    keepAlive_ = std::move(other.keepAlive_);
    other.keepAlive_.clear();
    releaseFrontFirst(previous);
    return *this;
  }

  ~ScopedConnection() {
    if (const auto connection = connection_.lock()) connection->disconnect();
    releaseFrontFirst(keepAlive_);
  }

  bool connected() const noexcept { return !connection_.expired(); }

 private:
  // Explicitly in order: a list's own destruction order is not promised.
  static void releaseFrontFirst(KeepAlive& list) noexcept {
    while (!list.empty()) list.pop_front();
  }

  std::weak_ptr<detail::Connection> connection_;
  KeepAlive keepAlive_;
};

}  // namespace orvex::data_stream
