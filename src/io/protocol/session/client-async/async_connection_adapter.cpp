/*
 * Presents a blocking ClientConnection through the promise-based connection interface. Methods
 * that return a Hopefully mostly wrap the matching blocking call in a lambda and pass it to
 * asHopefully, while queries with plain results go through doExecuteSync. onDisconnect stands
 * apart: it waits on disconnectSignal_, which disconnect() fires once the wrapped connection has
 * really gone from connected to not connected. The adapter keeps no protocol state of its own, so
 * results and their meaning come from the wrapped connection.
 */
#include "io/protocol/session/client-async/async_connection_adapter.hpp"

#include "logging/logging.hpp"
#include "utils/kj/kj_exceptions.hpp"

#include <utility>

namespace orvex {

using logging::Severity;

using kj_asio::ExceptionOr;

// Takes sole ownership of the blocking connection, which is used as given: connecting it is a
// separate call.
AsyncConnectionAdapter::AsyncConnectionAdapter(kj_asio::AnyExecutor executor,
                                               std::unique_ptr<ClientConnection> connection)
    : executor_(std::move(executor)), connection_(std::move(connection)) {}

// Const so that const queries can use it too; the constness of a unique_ptr does not extend to the
// connection it points to.
template <class Work>
auto AsyncConnectionAdapter::asHopefully(Work&& work) const {
  // The lambdas passed in capture the calling method's parameters by reference, so the work has to
  // finish before that method returns. Deferred work would find those references dangling. The
  // refusal is thrown straight out of the calling method, before any promise exists.
  if (executor_.asyncBehavior() != kj_asio::AsyncBehavior::immediate) {
    OX_THROW(
        ApiInternalException("AsyncBehavior::defer is not supported because it causes stack overflow on poll "
                             "due a needed copy of a "
                             "OXEvent function argument onto the stack."));
  }
  return executor_.executeAsync(std::forward<Work>(work));
}

// For methods whose signature has no Hopefully: the result is returned directly, and an exception
// reaches the calling method, which either catches it or lets it pass. There is no check of the
// executor's behaviour here, as the caller waits for the result anyway.
template <class Work>
auto AsyncConnectionAdapter::doExecuteSync(Work&& work) const {
  return executor_.execute(std::forward<Work>(work));
}

// The clone gets a copy of the executor and its own blocking connection. The disconnect signal is
// not handed over, so disconnecting the clone does not wake those waiting on this adapter. The
// inner clone() is called directly, not through the executor.
std::unique_ptr<AsyncClientConnection> AsyncConnectionAdapter::clone() {
  auto connection = connection_->clone();
  return std::make_unique<AsyncConnectionAdapter>(executor_, std::move(connection));
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::connect(const std::string& host, uint16_t port,
                                                         OXAPIVersion_enum level) {
  return asHopefully([&]() { connection_->connect(host, port, level); });
}

// Both outcomes of the wait count as success: a rejected wait is traced and then reported as an
// ordinary completion, so a caller learns that the wait is over but not why.
kj_asio::Hopefully<void> AsyncConnectionAdapter::onDisconnect() {
  return Hopefully<void>(disconnectSignal_.wait().then([]() { return ExceptionOr<void>(); },
                                                       [](kj::Exception&& e) {
                                                         OX_LOG(Severity::trace)
                                                             << "onDisconnect completed with an exception: "
                                                             << kj_asio::kjDescription(e);
                                                         return ExceptionOr<void>();
                                                       }));
}

// A failure to ask counts as not connected, so the caller needs no handler of its own;
// disconnect() relies on this for its two checks.
bool AsyncConnectionAdapter::isConnected() const {
  try {
    return doExecuteSync([this]() { return connection_->isConnected(); });
  } catch (...) {
    return false;
  }
}

kj_asio::Hopefully<int64_t> AsyncConnectionAdapter::getIntegerData(const NodePath& path) {
  return asHopefully([&]() { return connection_->getIntegerData(path); });
}

// The state is read before and after, so the signal fires on a real change. With true before and
// false after, it fires; on an adapter that is already disconnected the first check gives false
// and nothing fires. If the blocking disconnect throws, the exception leaves here and the signal
// stays unfired.
void AsyncConnectionAdapter::disconnect() {
  const bool wasConnected = isConnected();
  doExecuteSync([this]() { connection_->disconnect(); });
  if (wasConnected && !isConnected()) disconnectSignal_.fire();
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::isKt2Server() const {
  return asHopefully([&]() { return connection_->isKt2Server(); });
}

// The callback travels on as a weak_ptr, so the adapter does not keep it alive: its owner must
// hold it for as long as it should be called.
kj_asio::Hopefully<void> AsyncConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return asHopefully([&]() { connection_->setCancelCallback(callback); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setProgressCallback(
    std::weak_ptr<ProgressCallback> callback) {
  return asHopefully([&]() { connection_->setProgressCallback(callback); });
}

// When the executor cannot run the query, the level is read directly on the calling thread. If the
// connection itself was what threw, the second call may throw again, and that exception reaches
// the caller.
OXAPIVersion_enum AsyncConnectionAdapter::connectionApiLevel() const {
  try {
    return doExecuteSync([this]() { return connection_->connectionApiLevel(); });
  } catch (...) {
    return connection_->connectionApiLevel();
  }
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::updateDevices() {
  return asHopefully([&]() { connection_->updateDevices(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  return asHopefully([&]() { connection_->disconnectDevice(serial); });
}

// The empty vector therefore says nothing about which devices were synchronised; it is just the
// value of a successful call.
kj_asio::Hopefully<std::vector<SyncTimestamp>> AsyncConnectionAdapter::sync() {
  // The blocking sync reports no time stamps.
  return asHopefully([&]() { connection_->sync(); }).ifOk([]() { return std::vector<SyncTimestamp>(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  return asHopefully([&]() { connection_->echoDevice(serial); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::connectDevice(const DeviceSerial& serial,
                                                               const DeviceInterface& interface,
                                                               const std::string& params) {
  return asHopefully([&]() { connection_->connectDevice(serial, interface, params); });
}

kj_asio::Hopefully<std::vector<std::string>> AsyncConnectionAdapter::listNodes(const NodePaths& paths,
                                                                               uint32_t flags) {
  return asHopefully([&]() { return connection_->listNodes(paths, flags); });
}

kj_asio::Hopefully<JsonString> AsyncConnectionAdapter::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return asHopefully([&]() { return connection_->listNodesJson(paths, flags); });
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return asHopefully([&]() { return connection_->asyncGetValueAsPollData(path, tag); });
}

// Unlike isConnected() and isServerRevisionAvailable(), this lets an exception through to the
// caller instead of turning it into false.
bool AsyncConnectionAdapter::hasNewGetSupport() const {
  return doExecuteSync([this]() { return connection_->hasNewGetSupport(); });
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> AsyncConnectionAdapter::getNodes(
    const NodePaths& paths, uint32_t flags) {
  return asHopefully([&]() { return connection_->getNodes(paths, flags); });
}

// The sample goes into the caller's buffer, with `out` and `size` passed on as given, so the
// buffer must stay valid for the call.
kj_asio::Hopefully<void> AsyncConnectionAdapter::getSample(const NodePath& path, void* out, std::size_t size,
                                                           uint16_t valueType) {
  return asHopefully([&]() { connection_->getSample(path, out, size, valueType); });
}

kj_asio::Hopefully<double> AsyncConnectionAdapter::getDoubleData(const NodePath& path) {
  return asHopefully([&]() { return connection_->getDoubleData(path); });
}

kj_asio::Hopefully<std::complex<double>> AsyncConnectionAdapter::getComplexData(const NodePath& path) {
  return asHopefully([&]() { return connection_->getComplexData(path); });
}

kj_asio::Hopefully<std::vector<uint8_t>> AsyncConnectionAdapter::getBinaryData(const NodePath& path) {
  return asHopefully([&]() { return connection_->getBinaryData(path); });
}

// The optional is the blocking connection's own answer; an empty one is still a completed call.
// The complex and integer setters work the same way.
kj_asio::Hopefully<std::optional<double>> AsyncConnectionAdapter::setDoubleData(const NodePath& path,
                                                                                double value,
                                                                                SetValueMode mode) {
  return asHopefully([&]() { return connection_->setDoubleData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<std::complex<double>>> AsyncConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return asHopefully([&]() { return connection_->setComplexData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<int64_t>> AsyncConnectionAdapter::setIntegerData(const NodePath& path,
                                                                                  int64_t value,
                                                                                  SetValueMode mode) {
  return asHopefully([&]() { return connection_->setIntegerData(path, value, mode); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setBinaryData(const NodePath& path,
                                                               const std::vector<uint8_t>& value,
                                                               SetValueMode mode) {
  return asHopefully([&]() { connection_->setBinaryData(path, value, mode); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setStringData(const NodePath& path, const std::string& value,
                                                               SetValueMode mode) {
  return asHopefully([&]() { connection_->setStringData(path, value, mode); });
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::hasTransactionSupport() const {
  return asHopefully([&]() { return connection_->hasTransactionSupport(); });
}

// The adapter does not record that a transaction is open, so pairing this with endTransaction() is
// up to the caller, also when a call in between fails.
kj_asio::Hopefully<void> AsyncConnectionAdapter::beginTransaction() {
  return asHopefully([&]() { connection_->beginTransaction(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::endTransaction() {
  return asHopefully([&]() { connection_->endTransaction(); });
}

// The event is filled in place through the captured reference, without a copy of the large
// OXEvent. The wait happens inside the blocking call, so with the immediate executor the calling
// loop can be held up for the timeout.
kj_asio::Hopefully<void> AsyncConnectionAdapter::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  return asHopefully([&]() { connection_->poll(event, timeout); });
}

// `data` is borrowed: the adapter makes no copy, so the elements must stay in place until the call
// returns.
kj_asio::Hopefully<void> AsyncConnectionAdapter::setVector(const NodePath& path, const void* data,
                                                           OXVectorElementType_enum elementType,
                                                           std::size_t count, SetValueMode mode) {
  return asHopefully([&]() { connection_->setVector(path, data, elementType, count, mode); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::subscribe(const NodePath& path) {
  return asHopefully([&]() { connection_->subscribe(path); });
}

kj_asio::Hopefully<std::vector<std::string>> AsyncConnectionAdapter::unsubscribe(const NodePath& path) {
  return asHopefully([&]() { return connection_->unsubscribe(path); });
}

// Inside this method `subscribe` is the flag, which hides the member function of that name; the
// lambda passes the flag on, so one call serves both directions.
kj_asio::Hopefully<bool> AsyncConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe,
                                                                uint32_t tag) {
  return asHopefully([&]() { return connection_->asyncSubscribe(path, subscribe, tag); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::getValueAsPollData(const NodePath& path) {
  return asHopefully([&]() { connection_->getValueAsPollData(path); });
}

// False can mean that no revision is available or that the query itself failed; the two are not
// told apart.
bool AsyncConnectionAdapter::isServerRevisionAvailable() const {
  try {
    return doExecuteSync([this]() { return connection_->isServerRevisionAvailable(); });
  } catch (...) {
    return false;
  }
}

}  // namespace orvex
