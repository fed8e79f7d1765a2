#include "io/protocol/session/capnp/client/capnp_proto_connection.hpp"

#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "logging/logging.hpp"

#include <capnp/any.h>
#include <boost/format.hpp>

namespace orvex::capnp_client {

namespace {

using kj_asio::ExceptionOr;
using logging::Severity;

// This protocol always serves the newest API level.
constexpr OXAPIVersion_enum kCapnpApiLevel = 6;
// The node whose value carries the device's synchronisation time stamp.
constexpr const char* kSyncPath = "raw/stats/sync";

template <class T>
ExceptionOr<T> failure(const OXException& e) {
  try {
    OX_THROW(e);
  } catch (...) {
    return utils::ts::captureException<T>();
  }
}

// The value reported for a set: this protocol reads nothing back.
template <class T>
auto noReadBack() {
  return []() { return std::optional<T>(); };
}

}  // namespace

KernelConnectionLog::KernelConnectionLog(const std::string& host, uint16_t port, const char* what)
    : address_(host + ":" + std::to_string(port)) {
  OX_LOG(Severity::debug) << what << address_;
}

KernelConnectionLog::~KernelConnectionLog() {
  if (!address_.empty()) OX_LOG(Severity::debug) << "Disconnecting from Kernel at " << address_;
}

CapnProtoConnection::CapnProtoConnection(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink)
    : network_(network), timer_(timer), sink_(sink), tasks_(std::make_unique<kj_asio::LoggingTaskSet>()) {}

CapnProtoConnection::~CapnProtoConnection() noexcept {
  tasks_.reset();
  subscriptionManager_.reset();
  connectionLog_.reset();
  sessionClient_.reset();
  rpcClient_.reset();
}

AsyncCapnpConnection& CapnProtoConnection::connection() const {
  if (!sessionClient_) OX_THROW(ApiConnectionException("Not connected to a data server."));
  return *sessionClient_;
}

SubscriptionManager& CapnProtoConnection::subscriptions() const {
  if (!subscriptionManager_) OX_THROW(ApiConnectionException("Not connected to a data server."));
  return *subscriptionManager_;
}

std::unique_ptr<AsyncClientConnection> CapnProtoConnection::clone() {
  return std::make_unique<CapnProtoConnection>(network_, timer_, sink_);
}

kj_asio::Hopefully<void> CapnProtoConnection::connect(const std::string& host, uint16_t port,
                                                      OXAPIVersion_enum) {
  return kj_asio::RpcClient::launch(network_, host, port, capnp_session::sessionReaderOptions(),
                                    capnp_session::sessionConnectionHeader().size())
      .then(
          [this, host, port](std::unique_ptr<kj_asio::RpcClient>&& rpc) {
            // Background work uses the objects about to be replaced: it ends first.
            tasks_ = std::make_unique<kj_asio::LoggingTaskSet>();
            connectionLog_ =
                std::make_unique<KernelConnectionLog>(host, port, "Successfully connected to Kernel at ");
            subscriptionManager_.reset();
            sessionClient_.reset();
            rpcClient_ = std::move(rpc);
            sessionClient_ = std::make_unique<BasicAsyncCapnpConnection>(
                rpcClient_->bootstrap().castAs<orvex_capnp::Session>());
            subscriptionManager_ = std::make_unique<SubscriptionManager>(*sessionClient_, sink_);
            return ExceptionOr<void>();
          },
          [this, host, port](kj::Exception&& error) {
            connectionLog_ =
                std::make_unique<KernelConnectionLog>(host, port, "Failed to connecte to Kernel at ");
            return failure<void>(OXException(error.getDescription().cStr()));
          });
}

kj_asio::Hopefully<void> CapnProtoConnection::onDisconnect() {
  if (!rpcClient_) OX_THROW(ApiConnectionException("Not connected to a data server."));
  return rpcClient_->onDisconnect();
}

bool CapnProtoConnection::isConnected() const { return sessionClient_ != nullptr; }

kj_asio::Hopefully<int64_t> CapnProtoConnection::getIntegerData(const NodePath& path) {
  return connection().get(path.str()).ifOk([](GetValuesResponse&& r) { return int64FromReply(r).second; });
}

void CapnProtoConnection::disconnect() {
  // Background work uses the session: it is cancelled before the session goes.
  tasks_ = std::make_unique<kj_asio::LoggingTaskSet>();
  rpcClient_.reset();
  sessionClient_.reset();
  subscriptionManager_.reset();
  connectionLog_.reset();
}

kj_asio::Hopefully<bool> CapnProtoConnection::isKt2Server() const { return ExceptionOr<bool>(false); }

kj_asio::Hopefully<void> CapnProtoConnection::setCancelCallback(std::weak_ptr<CancelCallback>) {
  OX_LOG(Severity::info) << "Cancellation of vector-data transfers with the VXK is not supported.";
  return ExceptionOr<void>();
}

kj_asio::Hopefully<void> CapnProtoConnection::setProgressCallback(std::weak_ptr<ProgressCallback>) {
  OX_LOG(Severity::info) << "The progress of vector-data transfers with the VXK is not available.";
  return ExceptionOr<void>();
}

OXAPIVersion_enum CapnProtoConnection::connectionApiLevel() const { return kCapnpApiLevel; }

kj_asio::Hopefully<void> CapnProtoConnection::updateDevices() {
  OX_LOG(Severity::debug) << "UpdateDevices does nothing on non-KT2 devices";
  return ExceptionOr<void>();
}

kj_asio::Hopefully<void> CapnProtoConnection::disconnectDevice(const DeviceSerial&) {
  return connection().disconnectDevice();
}

kj_asio::Hopefully<std::vector<SyncTimestamp>> CapnProtoConnection::sync() {
  auto& session = connection();
  auto flushed = session.sync().catch_([](kj::Exception&& e) {
    OX_LOG(Severity::debug) << "Flushing of outstanding set commands failed: " << e.getDescription().cStr();
  });
  return kj_asio::Hopefully<GetValuesResponse>(
             flushed.then([&session]() { return session.get(kSyncPath).takePromise(); }))
      .ifOk([](GetValuesResponse&& response) {
        const auto value = readFirstResult(response);
        const auto metadata = value.getMetadata();
        return std::vector<SyncTimestamp>{SyncTimestamp{
            DeviceSerial::fromPath(std::string(textOf(metadata.getPath()))), metadata.getTimestamp()}};
      });
}

kj_asio::Hopefully<void> CapnProtoConnection::echoDevice(const DeviceSerial&) {
  return sync().ignoreResult();
}

kj_asio::Hopefully<void> CapnProtoConnection::connectDevice(const DeviceSerial&, const DeviceInterface&,
                                                            const std::string&) {
  return ExceptionOr<void>();
}

kj_asio::Hopefully<std::vector<std::string>> CapnProtoConnection::listNodes(const NodePaths& paths,
                                                                            uint32_t flags) {
  return connection().listNodes(paths.str(), flags);
}

kj_asio::Hopefully<JsonString> CapnProtoConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return connection().listNodesJson(paths.str(), flags);
}

kj_asio::Hopefully<bool> CapnProtoConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t) {
  tasks_->fireAndForget(getValueAsPollData(path),
                        (boost::format("%1%(%2%)") % "asyncGetValueAsPollData" % path.str()).str());
  return ExceptionOr<bool>(false);
}

bool CapnProtoConnection::hasNewGetSupport() const { return true; }

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> CapnProtoConnection::getNodes(
    const NodePaths& paths, uint32_t flags) {
  return connection().getNodes(paths.str(), flags);
}

kj_asio::Hopefully<void> CapnProtoConnection::getSample(const NodePath&, void*, std::size_t, uint16_t) {
  return failure<void>(OXException("Not implemented."));
}

kj_asio::Hopefully<double> CapnProtoConnection::getDoubleData(const NodePath& path) {
  return connection().get(path.str()).ifOk([](GetValuesResponse&& r) { return doubleFromReply(r).second; });
}

kj_asio::Hopefully<std::complex<double>> CapnProtoConnection::getComplexData(const NodePath& path) {
  return connection().get(path.str()).ifOk([](GetValuesResponse&& r) { return complexFromReply(r); });
}

kj_asio::Hopefully<std::vector<uint8_t>> CapnProtoConnection::getBinaryData(const NodePath& path) {
  return connection().get(path.str()).ifOk([](GetValuesResponse&& r) { return bytesFromReply(r); });
}

kj_asio::Hopefully<std::optional<double>> CapnProtoConnection::setDoubleData(const NodePath& path,
                                                                             double value,
                                                                             SetValueMode mode) {
  return connection().set(path.str(), value, mode).ifOk(noReadBack<double>());
}

kj_asio::Hopefully<std::optional<std::complex<double>>> CapnProtoConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return connection().set(path.str(), value, mode).ifOk(noReadBack<std::complex<double>>());
}

kj_asio::Hopefully<std::optional<int64_t>> CapnProtoConnection::setIntegerData(const NodePath& path,
                                                                               int64_t value,
                                                                               SetValueMode mode) {
  return connection().set(path.str(), value, mode).ifOk(noReadBack<int64_t>());
}

kj_asio::Hopefully<void> CapnProtoConnection::setBinaryData(const NodePath& path,
                                                            const std::vector<uint8_t>& value,
                                                            SetValueMode mode) {
  return connection().set(path.str(), value, mode);
}

kj_asio::Hopefully<void> CapnProtoConnection::setStringData(const NodePath& path, const std::string& value,
                                                            SetValueMode mode) {
  return connection().set(path.str(), value, mode);
}

kj_asio::Hopefully<bool> CapnProtoConnection::hasTransactionSupport() const {
  return connection().hasTransactionSupport();
}

kj_asio::Hopefully<void> CapnProtoConnection::beginTransaction() { return connection().beginTransaction(); }

kj_asio::Hopefully<void> CapnProtoConnection::endTransaction() { return connection().endTransaction(); }

kj_asio::Hopefully<void> CapnProtoConnection::poll(OXEvent&, std::chrono::milliseconds) {
  return failure<void>(OXException("Cannot call 'poll' directly on a capnp connection."));
}

kj_asio::Hopefully<void> CapnProtoConnection::setVector(const NodePath& path, const void* data,
                                                        OXVectorElementType_enum elementType,
                                                        std::size_t count, SetValueMode mode) {
  return connection().set(path.str(), data, elementType, count, mode);
}

kj_asio::Hopefully<void> CapnProtoConnection::subscribe(const NodePath& path) {
  return subscriptions().subscribe(path);
}

kj_asio::Hopefully<std::vector<std::string>> CapnProtoConnection::unsubscribe(const NodePath& path) {
  return subscriptions().unsubscribe(path);
}

kj_asio::Hopefully<bool> CapnProtoConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t) {
  auto& manager = subscriptions();
  tasks_->fireAndForget(subscribe ? manager.subscribe(path) : manager.unsubscribe(path).ignoreResult(),
                        kj_asio::kUnknownTaskDescription);
  return ExceptionOr<bool>(false);
}

kj_asio::Hopefully<void> CapnProtoConnection::getValueAsPollData(const NodePath& path) {
  return connection()
      .getNodesRaw(path.str(), 0)
      .ifOk([this, path = path.str()](GetValuesResponse&& response) {
        if (!response.hasResults() || response.getResults().size() == 0) OX_THROW(ApiNotFoundException(path));
        std::optional<std::string> firstError;
        for (auto result : withContent(response.getResults())) {
          if (result.which() == orvex_capnp::Result::ERROR) {
            const std::string message(textOf(result.getError().getMessage()));
            OX_LOG(Severity::trace) << "Failed to get a value as poll data for path " << path << ": "
                                    << message;
            if (!firstError) firstError = message;
          } else {
            // Any other kind is taken as the value in the result's first pointer.
            const auto pointers = capnp::AnyStruct::Reader(result).getPointerSection();
            if (pointers.size() > 0) sink_.push(pointers[0].getAs<orvex_capnp::AnnotatedValue>());
          }
        }
        if (firstError) OX_THROW(OXException("An error occurred in getValueAsPollData: " + *firstError));
      });
}

bool CapnProtoConnection::isServerRevisionAvailable() const { return false; }

bool CapnProtoConnection::pollsDirectly() const { return false; }

}  // namespace orvex::capnp_client
