#pragma once
// A data server split into kernels behind an orchestrator, offered as one
// asynchronous connection. Connecting opens the RPC session with the
// orchestrator and builds the Broker over it; single-path operations are
// routed to the kernel that serves the path, the others are the Broker's.
// Every operation that needs the Broker throws OXAPIException "Broker not
// connected to a data server/orchestrator." at the call when there is none.
//
// Lives on the loop that owns the network and timer it is given; starts no
// thread, takes no lock. Whoever holds it lets no promise of it outlive it
// and does not disconnect it while one is pending.

#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/session/broker/client/broker.hpp"
#include "io/protocol/session/common/async_client_connection.hpp"
#include "utils/kj/executors_factory.hpp"

#include <kj/async-io.h>
#include <kj/timer.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace orvex::broker {

class BrokerClientConnection : public AsyncClientConnection {
 public:
  // What the fair queue of a broker session may hold, in bytes.
  static constexpr uint64_t kQueueBudget = 320000000;

  BrokerClientConnection(kj::Network& network, kj::Timer& timer);
  // The Broker goes before the RPC session whose orchestrator it uses.
  ~BrokerClientConnection() noexcept override;

  // Unconnected, on the same network and timer, at API level 6.
  std::unique_ptr<AsyncClientConnection> clone() override;
  // A connected one is disconnected first.
  Hopefully<void> connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override;
  // The end of the orchestrator session; without one, the not-connected
  // error as the result.
  Hopefully<void> onDisconnect() override;
  bool isConnected() const override { return connected_.load(); }
  void disconnect() override;
  OXAPIVersion_enum connectionApiLevel() const override { return apiLevel_.load(); }
  bool hasNewGetSupport() const override { return true; }
  bool isServerRevisionAvailable() const override { return false; }
  bool pollsDirectly() const override { return true; }

  Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  Hopefully<bool> isKt2Server() const override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& params) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                  uint32_t flags) override;
  // The buffer is written once routing has completed: it must stay valid
  // until the result is ready.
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
  // The data is read once routing has completed: it must stay valid until
  // the result is ready.
  Hopefully<void> setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                            std::size_t count, SetValueMode mode) override;
  Hopefully<void> subscribe(const NodePath& path) override;
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  Hopefully<void> getValueAsPollData(const NodePath& path) override;
  Hopefully<void> checkLink() override;

 private:
  Broker& ensureConnection() const;
  // When the server went away: the connection counts as closed from then
  // on, so that a connect builds it anew, and the failure is returned.
  std::optional<Hopefully<void>> lostServer();

  kj::Network& network_;
  kj::Timer& timer_;
  std::unique_ptr<kj_asio::RpcClient> rpcClient_;
  std::unique_ptr<Broker> broker_;
  // Read on the caller's thread by the blocking adapter.
  std::atomic<bool> connected_{false};
  std::atomic<OXAPIVersion_enum> apiLevel_{6};
};

// The broker connection as a blocking ClientConnection: unconnected, on an
// executor made from `options`, its timed calls bounded by 20000 ms.
std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const kj_asio::ExecutorOptions& options);

}  // namespace orvex::broker
