#pragma once
// Typed sources of a data stream: the state a producer pushes into, the
// owner of that state, and the handle by which the next stage connects to
// it together with what the chain so far needs alive.

#include "utils/data_stream/connection.hpp"
#include "utils/data_stream/scoped_connection.hpp"

#include <memory>
#include <utility>

namespace orvex::data_stream {
namespace detail {

template <class T>
class SourceState {
 public:
  virtual ~SourceState() = default;
  virtual ScopedConnection connect(std::shared_ptr<TypedConnection<T>> connection, KeepAlive keepAlive) = 0;
};

// The state of one source: the connection its values leave through, if any.
template <class T>
struct SourceDefinitionState : SourceState<T> {
  std::shared_ptr<TypedConnection<T>> connection;

  // Replaces the connection (the previous one is released, not told to
  // disconnect); the result ends the new link.
  ScopedConnection connect(std::shared_ptr<TypedConnection<T>> next, KeepAlive keepAlive) override {
    connection = std::move(next);
    return ScopedConnection(std::weak_ptr<Connection>(connection), std::move(keepAlive));
  }

  // Pushes into the connection; without one the value is dropped.
  void emit(T value) {
    if (connection) connection->push(std::move(value));
  }
};

}  // namespace detail

// Owned by the producer that feeds the source.
template <class T>
class SourceDefinition {
 public:
  SourceDefinition() : state_(std::make_unique<detail::SourceDefinitionState<T>>()) {}

  detail::SourceDefinitionState<T>& state() const noexcept { return *state_; }
  void emit(T value) { state_->emit(std::move(value)); }

 private:
  std::unique_ptr<detail::SourceDefinitionState<T>> state_;
};

// What a stage hands to the builder of the next one.
template <class T>
struct SourceHandle {
  detail::SourceDefinitionState<T>* state = nullptr;
  KeepAlive keepAlive;
};

// One link: `sink` receives what the handle's source emits. The returned
// handle's list holds the link's scoped connection in front of the chain's
// list; `output` is the source the new stage feeds.
template <class T, class U, class Sink>
SourceHandle<U> connectStage(SourceHandle<T> input, Sink sink, detail::SourceDefinitionState<U>& output) {
  auto link = std::make_shared<ScopedConnection>(
      input.state->connect(detail::makeConnection<T>(std::move(sink)), std::move(input.keepAlive)));
  SourceHandle<U> handle{&output, {}};
  handle.keepAlive.push_front(std::move(link));
  return handle;
}

}  // namespace orvex::data_stream
