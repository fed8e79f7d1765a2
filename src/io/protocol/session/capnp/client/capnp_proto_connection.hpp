#pragma once
// One Cap'n Proto kernel offered as an asynchronous connection. Values the
// kernel streams and values fetched as poll data go into the creator's sink;
// poll is never served here. Runs wholly on one event loop.

#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/subscription_manager.hpp"
#include "io/protocol/session/common/async_client_connection.hpp"
#include "io/protocol/session/common/stream_value.hpp"
#include "utils/kj/logging_task_set.hpp"

#include <kj/async-io.h>
#include <kj/timer.h>

#include <memory>
#include <string>

namespace orvex::capnp_client {

// The address of the last kernel a connect tried; its end is logged.
class KernelConnectionLog {
 public:
  KernelConnectionLog(const std::string& host, uint16_t port, const char* what);
  ~KernelConnectionLog();
  KernelConnectionLog(const KernelConnectionLog&) = delete;
  KernelConnectionLog& operator=(const KernelConnectionLog&) = delete;

 private:
  std::string address_;
};

class CapnProtoConnection final : public AsyncClientConnection {
 public:
  CapnProtoConnection(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink);
  ~CapnProtoConnection() noexcept override;

  std::unique_ptr<AsyncClientConnection> clone() override;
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
  bool pollsDirectly() const override;

 private:
  // Throw ApiConnectionException while there is no session.
  AsyncCapnpConnection& connection() const;
  SubscriptionManager& subscriptions() const;

  kj::Network& network_;
  kj::Timer& timer_;
  std::unique_ptr<kj_asio::RpcClient> rpcClient_;
  std::unique_ptr<AsyncCapnpConnection> sessionClient_;
  std::unique_ptr<KernelConnectionLog> connectionLog_;
  AnnotatedValueSink& sink_;
  std::unique_ptr<SubscriptionManager> subscriptionManager_;
  // Recreated by disconnect and connect: its tasks use the objects above.
  std::unique_ptr<kj_asio::LoggingTaskSet> tasks_;
};

}  // namespace orvex::capnp_client
