#pragma once
// Serves a promise-based connection to code that speaks the blocking
// ClientConnection: each call is handed to the connection's event loop
// through the executor and the caller blocks until it is done. Every call
// except poll, disconnect, clone and the immediate properties is bounded by
// a time-out that a timer on the loop measures from the moment the work
// starts there; when it passes first, the operation's promise is dropped on
// the loop before the caller resumes and the call fails with
// OXTimeoutException "Execution of <operation> timed out". An error the
// connection carries in its result is rethrown unchanged; a broken promise
// (the link under the connection failed) is ApiConnectionException with kj's
// description.

#include "io/protocol/session/common/async_client_connection.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/hopefully.hpp"

#include <kj/function.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvex {

class BlockingConnectionAdapter : public ClientConnection {
 public:
  BlockingConnectionAdapter(kj_asio::AnyExecutor executor, std::unique_ptr<AsyncClientConnection> connection,
                            std::chrono::milliseconds timeout);
  // Clones get the default bound, not this adapter's.
  static constexpr std::chrono::milliseconds defaultTimeout{20000};

  std::unique_ptr<ClientConnection> clone() override;
  // Destroys the connection on its loop; when the loop is gone the
  // connection is logged and left unreleased rather than destroyed off it.
  ~BlockingConnectionAdapter() override;

  void connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override;
  bool isConnected() const override;
  void checkLink() override;
  int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isKt2Server() override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  OXAPIVersion_enum connectionApiLevel() const override;
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& params) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  bool hasNewGetSupport() const override;
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override;
  void getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() override;
  void beginTransaction() override;
  void endTransaction() override;
  void poll(OXEvent& event, std::chrono::milliseconds timeout) override;
  void setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                 std::size_t count, SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool isServerRevisionAvailable() const override;

 private:
  // Runs `start` (which calls one operation of the connection) on the loop,
  // races it against the time-out and returns or rethrows its outcome. The
  // arguments `start` refers to live in the caller's frame, which stays
  // blocked until the work, a dropped loser included, is over on the loop.
  // `start` is taken type-erased, so that the race is compiled once per
  // result type rather than once per operation.
  template <class T>
  T wait(const char* name, std::chrono::milliseconds timeout,
         kj::FunctionParam<kj_asio::Hopefully<T>(AsyncClientConnection&)> start);

  kj_asio::AnyExecutor executor_;
  std::unique_ptr<AsyncClientConnection> connection_;
  std::chrono::milliseconds timeout_;
};

}  // namespace orvex
