#pragma once
// A kernel connection as the broker's index hands it out: every operation
// passes to the connection it owns, and every promise it returns is counted
// until it is settled or dropped. The index drops a kernel as soon as the
// kernel has gone but may free the connection only once no continuation of
// it can still run; the count tells it when.
//
// Lives on the loop of its connection, like the connection.

#include "io/protocol/session/common/async_client_connection.hpp"

#include <kj/async.h>

#include <functional>
#include <memory>
#include <utility>

namespace orvex::broker {

class CountedConnection : public AsyncClientConnection {
 public:
  // Shared with every counted promise, so that a promise that outlives
  // the wrapper releases safely.
  struct Pending {
    int count = 0;
    // Called once the count drops to zero, when set.
    std::function<void()> onIdle;
  };

  explicit CountedConnection(std::unique_ptr<AsyncClientConnection> inner)
      : inner_(std::move(inner)), pending_(std::make_shared<Pending>()) {}
  ~CountedConnection() override { pending_->onIdle = nullptr; }

  int pendingCount() const noexcept { return pending_->count; }
  // Runs `idle` now when nothing is pending, otherwise when the last
  // pending promise settles or is dropped.
  void whenIdle(std::function<void()> idle) {
    if (pending_->count == 0) {
      idle();
    } else {
      pending_->onIdle = std::move(idle);
    }
  }
  void forgetIdle() noexcept { pending_->onIdle = nullptr; }

  std::unique_ptr<AsyncClientConnection> clone() override { return inner_->clone(); }
  Hopefully<void> connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override {
    return count(inner_->connect(host, port, level));
  }
  Hopefully<void> onDisconnect() override { return count(inner_->onDisconnect()); }
  bool isConnected() const override { return inner_->isConnected(); }
  Hopefully<int64_t> getIntegerData(const NodePath& path) override {
    return count(inner_->getIntegerData(path));
  }
  void disconnect() override { inner_->disconnect(); }
  Hopefully<bool> isKt2Server() const override { return count(inner_->isKt2Server()); }
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override {
    return count(inner_->setCancelCallback(std::move(callback)));
  }
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    return count(inner_->setProgressCallback(std::move(callback)));
  }
  OXAPIVersion_enum connectionApiLevel() const override { return inner_->connectionApiLevel(); }
  Hopefully<void> updateDevices() override { return count(inner_->updateDevices()); }
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override {
    return count(inner_->disconnectDevice(serial));
  }
  Hopefully<std::vector<SyncTimestamp>> sync() override { return count(inner_->sync()); }
  Hopefully<void> echoDevice(const DeviceSerial& serial) override {
    return count(inner_->echoDevice(serial));
  }
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& params) override {
    return count(inner_->connectDevice(serial, interface, params));
  }
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override {
    return count(inner_->listNodes(paths, flags));
  }
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override {
    return count(inner_->listNodesJson(paths, flags));
  }
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override {
    return count(inner_->asyncGetValueAsPollData(path, tag));
  }
  bool hasNewGetSupport() const override { return inner_->hasNewGetSupport(); }
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                  uint32_t flags) override {
    return count(inner_->getNodes(paths, flags));
  }
  Hopefully<void> getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) override {
    return count(inner_->getSample(path, out, size, valueType));
  }
  Hopefully<double> getDoubleData(const NodePath& path) override {
    return count(inner_->getDoubleData(path));
  }
  Hopefully<std::complex<double>> getComplexData(const NodePath& path) override {
    return count(inner_->getComplexData(path));
  }
  Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) override {
    return count(inner_->getBinaryData(path));
  }
  Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                 SetValueMode mode) override {
    return count(inner_->setDoubleData(path, value, mode));
  }
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                const std::complex<double>& value,
                                                                SetValueMode mode) override {
    return count(inner_->setComplexData(path, value, mode));
  }
  Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                   SetValueMode mode) override {
    return count(inner_->setIntegerData(path, value, mode));
  }
  Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                SetValueMode mode) override {
    return count(inner_->setBinaryData(path, value, mode));
  }
  Hopefully<void> setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override {
    return count(inner_->setStringData(path, value, mode));
  }
  Hopefully<bool> hasTransactionSupport() const override { return count(inner_->hasTransactionSupport()); }
  Hopefully<void> beginTransaction() override { return count(inner_->beginTransaction()); }
  Hopefully<void> endTransaction() override { return count(inner_->endTransaction()); }
  Hopefully<void> poll(OXEvent& event, std::chrono::milliseconds timeout) override {
    return count(inner_->poll(event, timeout));
  }
  Hopefully<void> setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                            std::size_t size, SetValueMode mode) override {
    return count(inner_->setVector(path, data, elementType, size, mode));
  }
  Hopefully<void> subscribe(const NodePath& path) override { return count(inner_->subscribe(path)); }
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override {
    return count(inner_->unsubscribe(path));
  }
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override {
    return count(inner_->asyncSubscribe(path, subscribe, tag));
  }
  Hopefully<void> getValueAsPollData(const NodePath& path) override {
    return count(inner_->getValueAsPollData(path));
  }
  bool isServerRevisionAvailable() const override { return inner_->isServerRevisionAvailable(); }
  bool pollsDirectly() const override { return inner_->pollsDirectly(); }

 private:
  template <class T>
  Hopefully<T> count(Hopefully<T>&& result) const {
    ++pending_->count;
    return Hopefully<T>(std::move(result).takePromise().attach(kj::defer([pending = pending_]() {
      if (--pending->count == 0 && pending->onIdle) {
        auto idle = std::move(pending->onIdle);
        pending->onIdle = nullptr;
        idle();
      }
    })));
  }

  std::unique_ptr<AsyncClientConnection> inner_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace orvex::broker
