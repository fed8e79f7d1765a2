#pragma once
// The push links between the stages of a data stream: a producer pushes a
// value into the connection of the source it feeds, and the connection hands
// it to its sink synchronously. A source without a connection drops what is
// pushed into it.

#include <memory>

namespace orvex::data_stream::detail {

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

// The state of one source: the connection its values leave through, if any.
template <class T>
struct SourceDefinitionState {
  std::shared_ptr<TypedConnection<T>> connection;

  // Pushes into the connection; without one the value is dropped.
  void emit(T value) {
    if (connection) connection->push(std::move(value));
  }
};

}  // namespace orvex::data_stream::detail
