#pragma once
// The promise-based form of a client connection: the operations of the
// blocking ClientConnection with the same names and arguments, each of which
// returns at once with a Hopefully of its result, plus onDisconnect and
// pollsDirectly. An operation's own failure travels inside the result; a kj
// exception on the promise means the machinery failed. An operation may also
// throw at the call when it cannot start at all (no session).
//
// A connection belongs to one kj event loop: every operation that returns a
// promise, disconnect and the destructor are called on that loop's thread,
// one at a time. clone and the four immediate properties (isConnected,
// connectionApiLevel, hasNewGetSupport, isServerRevisionAvailable) may be
// called from any thread and must not touch the loop. Callers let no promise
// of a connection outlive it.

#include "io/protocol/session/common/client_connection.hpp"
#include "utils/kj/hopefully.hpp"

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

// One element of the answer to sync: the time stamp a device reported when
// the synchronisation completed.
struct SyncTimestamp {
  DeviceSerial device;
  uint64_t timestamp = 0;
};

class AsyncClientConnection {
 public:
  template <class T>
  using Hopefully = kj_asio::Hopefully<T>;

  // A new, unconnected connection of the same kind and construction parameters.
  virtual std::unique_ptr<AsyncClientConnection> clone() = 0;
  virtual ~AsyncClientConnection() = default;

  virtual Hopefully<void> connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) = 0;
  // Completes when the session has ended.
  virtual Hopefully<void> onDisconnect() = 0;
  virtual bool isConnected() const = 0;
  virtual Hopefully<int64_t> getIntegerData(const NodePath& path) = 0;
  virtual void disconnect() = 0;
  virtual Hopefully<bool> isKt2Server() const = 0;
  virtual Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual OXAPIVersion_enum connectionApiLevel() const = 0;
  virtual Hopefully<void> updateDevices() = 0;
  virtual Hopefully<void> disconnectDevice(const DeviceSerial& serial) = 0;
  virtual Hopefully<std::vector<SyncTimestamp>> sync() = 0;
  virtual Hopefully<void> echoDevice(const DeviceSerial& serial) = 0;
  virtual Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                        const std::string& params) = 0;
  virtual Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) = 0;
  virtual Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  virtual Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  virtual bool hasNewGetSupport() const = 0;
  virtual Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                          uint32_t flags) = 0;
  virtual Hopefully<void> getSample(const NodePath& path, void* out, std::size_t size,
                                    uint16_t valueType) = 0;
  virtual Hopefully<double> getDoubleData(const NodePath& path) = 0;
  virtual Hopefully<std::complex<double>> getComplexData(const NodePath& path) = 0;
  virtual Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) = 0;
  virtual Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                         SetValueMode mode) = 0;
  virtual Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                        const std::complex<double>& value,
                                                                        SetValueMode mode) = 0;
  virtual Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                           SetValueMode mode) = 0;
  virtual Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                        SetValueMode mode) = 0;
  virtual Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                        SetValueMode mode) = 0;
  virtual Hopefully<bool> hasTransactionSupport() const = 0;
  virtual Hopefully<void> beginTransaction() = 0;
  virtual Hopefully<void> endTransaction() = 0;
  virtual Hopefully<void> poll(OXEvent& event, std::chrono::milliseconds timeout) = 0;
  virtual Hopefully<void> setVector(const NodePath& path, const void* data,
                                    OXVectorElementType_enum elementType, std::size_t count,
                                    SetValueMode mode) = 0;
  virtual Hopefully<void> subscribe(const NodePath& path) = 0;
  virtual Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) = 0;
  virtual Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) = 0;
  virtual Hopefully<void> getValueAsPollData(const NodePath& path) = 0;
  virtual bool isServerRevisionAvailable() const = 0;
  // As ClientConnection::checkLink; ready at once.
  virtual Hopefully<void> checkLink() { return Hopefully<void>(kj_asio::ExceptionOr<void>()); }
  // False when streamed values reach the client through a value sink given
  // at construction; poll is then not to be called.
  virtual bool pollsDirectly() const = 0;

  // Constructs a T from `args`, starts its connect and yields it once it is
  // connected. A failed connect yields that failure and destroys the
  // connection; dropping the promise early destroys it with the pending connect.
  template <class T, class... Args>
  static Hopefully<std::unique_ptr<AsyncClientConnection>> launch(const std::string& host, uint16_t port,
                                                                  OXAPIVersion_enum level, Args&&... args) {
    return launch(std::unique_ptr<AsyncClientConnection>(std::make_unique<T>(std::forward<Args>(args)...)),
                  host, port, level);
  }
  // The same for a connection made elsewhere.
  static Hopefully<std::unique_ptr<AsyncClientConnection>> launch(
      std::unique_ptr<AsyncClientConnection> connection, const std::string& host, uint16_t port,
      OXAPIVersion_enum level) {
    auto connected = connection->connect(host, port, level);
    // The continuation owns the connection; kj drops the connect promise
    // before the continuation, so the connection outlives its own work.
    return std::move(connected).ifOk(
        [connection = std::move(connection)]() mutable -> std::unique_ptr<AsyncClientConnection> {
          return std::move(connection);
        });
  }

 protected:
  AsyncClientConnection() = default;
  AsyncClientConnection(const AsyncClientConnection&) = default;
  AsyncClientConnection& operator=(const AsyncClientConnection&) = default;
};

}  // namespace orvex
