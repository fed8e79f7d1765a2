#pragma once
// The connection a session gets when it asks for none in particular: it
// tries the binary-message protocol and, when that fails with a client
// error, connects a broker connection with the same arguments, which
// replaces it once connected. It never goes back on its own. Every other
// operation goes unchanged to the connection it holds.
//
// Every client error of the binary-message attempt leads to the broker: an
// API level that protocol does not carry (refused before any network work;
// the broker does not use the level) as much as a server that stayed
// silent, greeted otherwise, is too old, refused the hello or did not answer
// it. When both fail the caller sees the binary-message protocol's error
// unchanged; the broker's reason is only logged, at debug. No lock, no
// thread of its own.

#include "io/protocol/session/common/client_connection.hpp"
#include "io/protocol/session/common/client_connection_factory_base.hpp"

#include <memory>

namespace orvex::broker {

class AutoConnection : public ClientConnection {
 public:
  // Starts with the factory's unconnected binary-message connection.
  explicit AutoConnection(std::unique_ptr<ClientConnectionFactory> factory);
  AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                 std::unique_ptr<ClientConnection> connection);
  ~AutoConnection() override;

  // A copy of the factory with a clone of the connection held now: a
  // connection that fell back clones to the broker side.
  std::unique_ptr<ClientConnection> clone() override;
  void connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override;

  bool isConnected() const override { return connection_->isConnected(); }
  void checkLink() override { connection_->checkLink(); }
  void checkLinkBeforeWork() override { connection_->checkLinkBeforeWork(); }
  int64_t getIntegerData(const NodePath& path) override { return connection_->getIntegerData(path); }
  void disconnect() override { connection_->disconnect(); }
  bool isKt2Server() override { return connection_->isKt2Server(); }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override {
    connection_->setCancelCallback(std::move(callback));
  }
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    connection_->setProgressCallback(std::move(callback));
  }
  OXAPIVersion_enum connectionApiLevel() const override { return connection_->connectionApiLevel(); }
  void updateDevices() override { connection_->updateDevices(); }
  void disconnectDevice(const DeviceSerial& serial) override { connection_->disconnectDevice(serial); }
  void sync() override { connection_->sync(); }
  void echoDevice(const DeviceSerial& serial) override { connection_->echoDevice(serial); }
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& params) override {
    connection_->connectDevice(serial, interface, params);
  }
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override {
    return connection_->listNodes(paths, flags);
  }
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override {
    return connection_->listNodesJson(paths, flags);
  }
  bool hasNewGetSupport() const override { return connection_->hasNewGetSupport(); }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override {
    return connection_->getNodes(paths, flags);
  }
  void getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) override {
    connection_->getSample(path, out, size, valueType);
  }
  double getDoubleData(const NodePath& path) override { return connection_->getDoubleData(path); }
  std::complex<double> getComplexData(const NodePath& path) override {
    return connection_->getComplexData(path);
  }
  std::vector<uint8_t> getBinaryData(const NodePath& path) override {
    return connection_->getBinaryData(path);
  }
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override {
    return connection_->setDoubleData(path, value, mode);
  }
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override {
    return connection_->setComplexData(path, value, mode);
  }
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override {
    return connection_->setIntegerData(path, value, mode);
  }
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override {
    connection_->setBinaryData(path, value, mode);
  }
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override {
    connection_->setStringData(path, value, mode);
  }
  bool hasTransactionSupport() override { return connection_->hasTransactionSupport(); }
  void beginTransaction() override { connection_->beginTransaction(); }
  void endTransaction() override { connection_->endTransaction(); }
  void poll(OXEvent& event, std::chrono::milliseconds timeout) override { connection_->poll(event, timeout); }
  void setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                 std::size_t count, SetValueMode mode) override {
    connection_->setVector(path, data, elementType, count, mode);
  }
  void subscribe(const NodePath& path) override { connection_->subscribe(path); }
  std::vector<std::string> unsubscribe(const NodePath& path) override {
    return connection_->unsubscribe(path);
  }
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override {
    return connection_->asyncSubscribe(path, subscribe, tag);
  }
  void getValueAsPollData(const NodePath& path) override { connection_->getValueAsPollData(path); }
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override {
    return connection_->asyncGetValueAsPollData(path, tag);
  }
  bool isServerRevisionAvailable() const override { return connection_->isServerRevisionAvailable(); }

 private:
  // The connection goes before the factory that made it.
  std::unique_ptr<ClientConnectionFactory> factory_;
  std::unique_ptr<ClientConnection> connection_;
};

}  // namespace orvex::broker
