#pragma once
// The blocking connection through which a client session reaches one data
// server. Provisional copy of the interface, to be replaced by the transport's
// own header when it lands.

#include "api/common/node_path.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "oxAPI.h"

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// How a set is delivered.
enum class SetValueMode : uint32_t { Plain = 0, Sync = 1, Async = 2, Transactional = 3 };

// The text of a JSON node listing.
using JsonString = std::string;

// One node value of a getNodes answer, turned into an OXEvent on demand.
class LazyNodeEvent {
 public:
  virtual ~LazyNodeEvent() = default;
  virtual void fill(OXEvent& event) = 0;
  virtual bool isEmpty() const = 0;
};

class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  virtual bool cancelRequested() = 0;
};

class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void progress(double fraction) = 0;
};

class ClientConnection {
 public:
  virtual std::unique_ptr<ClientConnection> clone() const = 0;
  virtual ~ClientConnection() = default;
  virtual void connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) = 0;
  virtual bool isConnected() const = 0;
  virtual int64_t getIntegerData(const NodePath& path) = 0;
  virtual void disconnect() = 0;
  virtual bool isKt2Server() = 0;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual OXAPIVersion_enum connectionApiLevel() const = 0;
  virtual void updateDevices() = 0;
  virtual void disconnectDevice(const DeviceSerial& serial) = 0;
  virtual void sync() = 0;
  virtual void echoDevice(const DeviceSerial& serial) = 0;
  virtual void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                             const std::string& params) = 0;
  virtual std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) = 0;
  virtual JsonString listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  virtual bool hasNewGetSupport() const = 0;
  virtual std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths,
                                                                uint32_t flags) = 0;
  virtual void getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) = 0;
  virtual double getDoubleData(const NodePath& path) = 0;
  virtual std::complex<double> getComplexData(const NodePath& path) = 0;
  virtual std::vector<uint8_t> getBinaryData(const NodePath& path) = 0;
  virtual std::optional<double> setDoubleData(const NodePath& path, double value,
                                              SetValueMode mode) = 0;
  virtual std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                             const std::complex<double>& value,
                                                             SetValueMode mode) = 0;
  virtual std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value,
                                                SetValueMode mode) = 0;
  virtual void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                             SetValueMode mode) = 0;
  virtual void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) = 0;
  virtual bool hasTransactionSupport() = 0;
  virtual void beginTransaction() = 0;
  virtual void endTransaction() = 0;
  virtual void poll(OXEvent& event, std::chrono::milliseconds timeout) = 0;
  virtual void setVector(const NodePath& path, const void* data, OXVectorElementType_enum type,
                         std::size_t count, SetValueMode mode) = 0;
  virtual void subscribe(const NodePath& path) = 0;
  virtual std::vector<std::string> unsubscribe(const NodePath& path) = 0;
  virtual bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) = 0;
  virtual void getValueAsPollData(const NodePath& path) = 0;
  virtual bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  virtual bool isServerRevisionAvailable() const = 0;
};

}  // namespace orvex
