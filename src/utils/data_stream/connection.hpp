#pragma once
// The push links between the stages of a data stream: a producer pushes a
// value into the connection of the source it feeds, and the connection hands
// it to its sink synchronously. A source without a connection drops what is
// pushed into it.

#include <forward_list>
#include <memory>
#include <optional>
#include <utility>

namespace orvex::data_stream {

// What a chain needs alive (stage objects, scoped connections of earlier
// links), released front first.
using KeepAlive = std::forward_list<std::shared_ptr<void>>;

class ScopedConnection;

namespace detail {

class Connection {
 public:
  virtual ~Connection() = default;
  // After this the connection drops whatever is pushed into it.
  virtual void disconnect() = 0;
};

template <class T>
class TypedConnection : public Connection {
 public:
  virtual void push(T value) = 0;
};

// A connection into `Sink`, any callable taking a T. Disconnecting destroys
// the sink at once, so that a sink that refers to a stage released
// elsewhere is never called again.
template <class T, class Sink>
class ConnectionImpl final : public TypedConnection<T> {
 public:
  explicit ConnectionImpl(Sink sink) : sink_(std::in_place, std::move(sink)) {}

  void disconnect() override { sink_.reset(); }
  void push(T value) override {
    if (sink_) (*sink_)(std::move(value));
  }

 private:
  std::optional<Sink> sink_;
};

template <class T, class Sink>
std::shared_ptr<TypedConnection<T>> makeConnection(Sink sink) {
  return std::make_shared<ConnectionImpl<T, Sink>>(std::move(sink));
}

}  // namespace detail
}  // namespace orvex::data_stream
