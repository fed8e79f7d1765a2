#pragma once
// Serves a blocking ClientConnection where a promise-based one is expected.
// Each operation runs the blocking call through the executor, which must
// run work immediately (a thread-local executor made with
// AsyncBehavior::immediate): the call has run to its end, on the calling
// thread and holding its loop, before the operation returns, and the
// returned promise is already settled. Arguments are therefore held by
// reference and never copied; a deferring executor is refused at every
// call. Exceptions of the blocking call travel inside the result.
//
// onDisconnect learns of a disconnection only through this adapter's own
// disconnect; a connection the server closes does not fulfil it.

#include "io/protocol/session/common/async_client_connection.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_signal.hpp"

#include <memory>

namespace orvex {

class AsyncConnectionAdapter : public AsyncClientConnection {
 public:
  AsyncConnectionAdapter(kj_asio::AnyExecutor executor, std::unique_ptr<ClientConnection> connection);

  std::unique_ptr<AsyncClientConnection> clone() override;
  ~AsyncConnectionAdapter() override = default;

  Hopefully<void> connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override;
  Hopefully<void> onDisconnect() override;
  bool isConnected() const override;
  Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  Hopefully<bool> isKt2Server() const override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  OXAPIVersion_enum connectionApiLevel() const override;
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& params) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool hasNewGetSupport() const override;
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                  uint32_t flags) override;
  Hopefully<void> getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) override;
  Hopefully<double> getDoubleData(const NodePath& path) override;
  Hopefully<std::complex<double>> getComplexData(const NodePath& path) override;
  Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) override;
  Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                 SetValueMode mode) override;
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                const std::complex<double>& value,
                                                                SetValueMode mode) override;
  Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                   SetValueMode mode) override;
  Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                SetValueMode mode) override;
  Hopefully<void> setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  Hopefully<bool> hasTransactionSupport() const override;
  Hopefully<void> beginTransaction() override;
  Hopefully<void> endTransaction() override;
  Hopefully<void> poll(OXEvent& event, std::chrono::milliseconds timeout) override;
  Hopefully<void> setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                            std::size_t count, SetValueMode mode) override;
  Hopefully<void> subscribe(const NodePath& path) override;
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override;
  bool pollsDirectly() const override { return true; }

 private:
  // Runs the blocking call now; throws ApiInternalException when the
  // executor would defer it (the references it holds would dangle).
  template <class Work>
  auto asHopefully(Work&& work) const;
  // Runs the blocking call through the executor and returns its value.
  template <class Work>
  auto doExecuteSync(Work&& work) const;

  // Members are destroyed bottom-up: the signal (pending waits complete),
  // then the connection, then the executor.
  mutable kj_asio::AnyExecutor executor_;
  std::unique_ptr<ClientConnection> connection_;
  kj_asio::KjSignal disconnectSignal_;
};

}  // namespace orvex
