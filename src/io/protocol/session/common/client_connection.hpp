#pragma once
// The blocking connection through which a client session reaches a data
// server. Every node read, write, listing, subscription and poll of the C
// interface ends in one of these operations. The session owns its
// connection through std::unique_ptr and calls it from one thread at a time;
// implementations need not be safe for concurrent calls.
//
// Failures are thrown as the ClientException family: ApiConnectionException
// (no or lost connection), ApiLevelException, ApiTimeoutException,
// ApiNotFoundException, ApiTypeMismatchException, ApiInvalidKeywordException,
// ApiLengthException, ApiCommandException, ApiInternalException and
// ApiServerException (a code the server sent).
//
// Every operation except connect, isConnected, connectionApiLevel,
// isKt2Server, the callback setters, the three support queries and clone
// requires an open connection and throws ApiConnectionException without one.

#include "api/common/node_path.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "oxAPI.h"
#include "threading/cancel_callback.hpp"

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// The text of a JSON node listing.
using JsonString = std::string;

// How a set is delivered.
enum class SetValueMode : int32_t {
  Plain = 0,          // send and wait for the server's reply
  Sync = 1,           // synchronising set: wait and return the value the server applied
  Async = 2,          // send and return without waiting
  Transactional = 3,  // part of a transaction; may be held back until endTransaction
};

// One node value returned by getNodes, turned into an OXEvent on demand.
class LazyNodeEvent {
 public:
  virtual ~LazyNodeEvent() = default;
  // Writes the value into the caller's event record.
  virtual void fill(OXEvent& event) = 0;
  virtual bool isEmpty() = 0;
  // Whether another fill would deliver more of the value (the next block of
  // a long vector); values that fit one event answer false.
  virtual bool hasMore() const noexcept { return false; }
};

// Told the progress of long transfers.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  // Fraction of the transfer done, 0.0 to 1.0.
  virtual void operator()(double fraction) = 0;
};

class ClientConnection {
 public:
  // A new, unconnected connection of the same kind and configuration.
  virtual std::unique_ptr<ClientConnection> clone() = 0;
  // Closes the connection if open.
  virtual ~ClientConnection() = default;

  // Opens the connection and greets the server at the given API level; an
  // empty host and port 0 select the implementation's defaults. On failure
  // throws a ClientException and stays unconnected.
  virtual void connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) = 0;
  // True between a successful connect and disconnect.
  virtual bool isConnected() const = 0;
  // The node's current value as an integer.
  virtual int64_t getIntegerData(const NodePath& path) = 0;
  // Closes the connection; safe when not connected.
  virtual void disconnect() = 0;
  // True when the server is the old generation that serves KT2 instruments.
  virtual bool isKt2Server() = 0;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  // The level given to the last connect; 1 when not connected.
  virtual OXAPIVersion_enum connectionApiLevel() const = 0;
  // Asks the server to update its device list and waits for the acknowledgement.
  virtual void updateDevices() = 0;
  virtual void disconnectDevice(const DeviceSerial& serial) = 0;
  // Returns when the server has answered a synchronisation request sent after
  // all earlier commands; streamed data received before the answer is dropped.
  virtual void sync() = 0;
  // As sync, for one device.
  virtual void echoDevice(const DeviceSerial& serial) = 0;
  virtual void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                             const std::string& params) = 0;
  // Node paths below one path expression; flags go to the server unchanged.
  virtual std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) = 0;
  virtual JsonString listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  // True when getNodes may be used.
  virtual bool hasNewGetSupport() const = 0;
  // The current values of all nodes the paths match.
  virtual std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) = 0;
  // Copies one sample record of the value type (`size` bytes) into `out`.
  virtual void getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) = 0;
  virtual double getDoubleData(const NodePath& path) = 0;
  virtual std::complex<double> getComplexData(const NodePath& path) = 0;
  // The current value of a byte-array (or string) node.
  virtual std::vector<uint8_t> getBinaryData(const NodePath& path) = 0;
  // The optional holds the value the server acknowledged, when it reports one.
  virtual std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) = 0;
  virtual std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                             const std::complex<double>& value,
                                                             SetValueMode mode) = 0;
  virtual std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) = 0;
  virtual void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) = 0;
  virtual void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) = 0;
  // True when beginTransaction/endTransaction may be used.
  virtual bool hasTransactionSupport() = 0;
  virtual void beginTransaction() = 0;
  // Returns when the server has applied the transaction.
  virtual void endTransaction() = 0;
  // Fills the event with the next streamed value, or leaves its value type 0
  // when none came within the time-out.
  virtual void poll(OXEvent& event, std::chrono::milliseconds timeout) = 0;
  virtual void setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                         std::size_t count, SetValueMode mode) = 0;
  // Starts streaming the nodes the path matches.
  virtual void subscribe(const NodePath& path) = 0;
  // Stops streaming; returns the paths the expression matched.
  virtual std::vector<std::string> unsubscribe(const NodePath& path) = 0;
  // True when the request went out without waiting (the answer, marked with
  // `tag`, arrives in the poll stream); false when it was done synchronously.
  virtual bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) = 0;
  // Asks the server to send the current values into the poll stream.
  virtual void getValueAsPollData(const NodePath& path) = 0;
  // As getValueAsPollData without waiting; true/false as asyncSubscribe.
  virtual bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  // True when the server's revision can be read from the node tree.
  virtual bool isServerRevisionAvailable() const = 0;
  // Looks, without waiting and without taking anything that the other
  // operations deliver, whether the link to the server is still there, so
  // that a caller with nothing to ask the server notices when it went away:
  // a link found gone makes isConnected false and throws what every later
  // call throws. Connections that notice it by themselves do nothing.
  virtual void checkLink() {}
  // As checkLink, for a caller about to start work that the link's next
  // data would belong to: a link whose server has closed its end is found
  // lost also while what that server sent before still waits to be read
  // (it is not delivered), as a read that came to the end would find it.
  virtual void checkLinkBeforeWork() { checkLink(); }

 protected:
  ClientConnection() = default;
  ClientConnection(const ClientConnection&) = default;
  ClientConnection& operator=(const ClientConnection&) = default;
};

}  // namespace orvex
