/*
 * Connecting launches an RPC session with the orchestrator, builds a connection manager and a fair
 * queue over it, and hands both to a Broker. From then on the calls here are thin: each one that
 * needs the Broker fetches it through ensureConnection and either routes a single path to one
 * kernel or passes the call on whole. Failures take two forms: a missing Broker is thrown at the
 * call, while connect failures and a lost server come back inside the returned Hopefully. The loss
 * is noticed in poll and checkLink, which close the connection before reporting it, so a new
 * connect must come before further Broker calls.
 */
#include "io/protocol/session/broker/client/broker_client_connection.hpp"

#include "io/protocol/capnp/orchestrator/orchestrator_protocol.hpp"
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/kj_exceptions.hpp"

#include <utility>

namespace orvex::broker {

using logging::Severity;

// Only references are kept, so the network and timer must outlive this connection and its clones.
// Nothing is opened until connect.
BrokerClientConnection::BrokerClientConnection(kj::Network& network, kj::Timer& timer)
    : network_(network), timer_(timer) {}

BrokerClientConnection::~BrokerClientConnection() noexcept { disconnect(); }

std::unique_ptr<AsyncClientConnection> BrokerClientConnection::clone() {
  return std::make_unique<BrokerClientConnection>(network_, timer_);
}

// May be called at any time, also twice or before a connect: moving from the members leaves them
// null, so a repeat finds nothing to drop. The flag is cleared first, so isConnected no longer
// reports true while the teardown runs.
void BrokerClientConnection::disconnect() {
  connected_ = false;
  kj_asio::DestructorCatcher<std::unique_ptr<Broker>> broker(std::move(broker_));
  { kj_asio::DestructorCatcher<std::unique_ptr<kj_asio::RpcClient>> session(std::move(rpcClient_)); }
}

// Tests broker_, not the session: after a connect that got the session but no Broker, this still
// throws. It is const because const queries such as isKt2Server use it, and a const unique_ptr
// still yields a mutable Broker.
Broker& BrokerClientConnection::ensureConnection() const {
  if (!broker_) OX_THROW(OXAPIException("Broker not connected to a data server/orchestrator."));
  return *broker_;
}

kj_asio::Hopefully<void> BrokerClientConnection::connect(const std::string& host, uint16_t port,
                                                         OXAPIVersion_enum level) {
  // The Broker uses the session it was built on: both go, in that order.
  if (broker_) disconnect();
  // Stored before the launch, so connectionApiLevel reports the requested level even when the
  // connect then fails.
  apiLevel_ = level;
  auto launched =
      kj_asio::RpcClient::launch(network_, host, port, capnp_orchestrator::orchestratorReaderOptions(),
                                 capnp_orchestrator::orchestratorConnectionHeader().size());
  using Result = kj_asio::ExceptionOr<void>;
  // The continuations hold a bare `this`, which is why the connection must outlive the promise.
  // The second handler sees only a failed launch; a failure to build the manager arrives as a
  // value in the inner continuation.
  return kj_asio::Hopefully<void>(launched.then(
      [this, host, port, level](std::unique_ptr<kj_asio::RpcClient>&& client) -> kj::Promise<Result> {
        // A session held from a launch that yielded no Broker goes now.
        rpcClient_ = std::move(client);
        // One queue serves all kernels of the session, so the budget is shared: with four kernels,
        // 320000000 bytes is the total, not the share of each.
        auto queue = std::make_unique<FairQueue>(timer_, kQueueBudget);
        // Taken before the unique_ptr is moved into the continuation below. Moving the pointer
        // leaves the queue object where it is, so the manager's reference stays good while
        // ownership passes to the continuation and then to the Broker.
        FairQueue& sink = *queue;
        return makeBrokerConnectionManager(*rpcClient_, network_, timer_, sink, level)
            .takePromise()
            .then([this, host, port, queue = std::move(queue)](
                      kj_asio::ExceptionOr<std::unique_ptr<BrokerConnectionManager>>&& manager) mutable
                  -> Result {
              // The queue goes with the continuation, but rpcClient_ stays set. In that state
              // onDisconnect still follows the session, while Broker calls throw.
              if (!manager.hasValue()) return Result(kj_asio::detail::heldException(manager));
              broker_ = std::make_unique<Broker>(std::move(queue), std::move(manager).unwrap());
              // Set only once broker_ is in place, since another thread may read the flag: true
              // must mean that there is a Broker to call.
              connected_ = true;
              OX_LOG(Severity::debug)
                  << "Broker successfully connected to Orchestrator at " << host << ":" << port;
              return Result();
            });
      },
      [](kj::Exception&& failure) -> kj::Promise<Result> {
        // The kj failure is turned into an OXException held in the result, so the promise itself
        // resolves normally and the caller finds one kind of error. The throw is there because the
        // capture takes the exception being handled.
        const std::string reason = kj_asio::kjDescription(failure);
        OX_LOG(Severity::error) << "Failed to connect to Orchestrator, " << reason;
        try {
          OX_THROW(OXException(reason));
        } catch (...) {
          return utils::ts::captureException<void>();
        }
      }));
}

// Depends on the session alone, so it also works when no Broker was built.
kj_asio::Hopefully<void> BrokerClientConnection::onDisconnect() {
  if (rpcClient_) return rpcClient_->onDisconnect();
  try {
    OX_THROW(OXAPIException("Broker not connected to a data server/orchestrator."));
  } catch (...) {
    // Same error as ensureConnection, but delivered in the result rather than thrown at the call.
    return kj_asio::Hopefully<void>(utils::ts::captureException<void>());
  }
}

// ---- Routed ------------------------------------------------------------------------

kj_asio::Hopefully<int64_t> BrokerClientConnection::getIntegerData(const NodePath& path) {
  // The path is captured by value, here and in the other routed calls: the lambda runs only when
  // routing has completed, by which time the caller's reference may be gone. The result type is
  // spelled out because it cannot be deduced from the lambda.
  return ensureConnection().routed<int64_t>(
      path, [path](AsyncClientConnection& c) { return c.getIntegerData(path); });
}

kj_asio::Hopefully<bool> BrokerClientConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return ensureConnection().routed<bool>(
      path, [path, tag](AsyncClientConnection& c) { return c.asyncGetValueAsPollData(path, tag); });
}

kj_asio::Hopefully<void> BrokerClientConnection::getSample(const NodePath& path, void* out, std::size_t size,
                                                           uint16_t valueType) {
  // `out` is captured as an address, unlike the path, size and type, which are copied.
  return ensureConnection().routed<void>(path, [path, out, size, valueType](AsyncClientConnection& c) {
    return c.getSample(path, out, size, valueType);
  });
}

kj_asio::Hopefully<double> BrokerClientConnection::getDoubleData(const NodePath& path) {
  return ensureConnection().routed<double>(
      path, [path](AsyncClientConnection& c) { return c.getDoubleData(path); });
}

kj_asio::Hopefully<std::complex<double>> BrokerClientConnection::getComplexData(const NodePath& path) {
  return ensureConnection().routed<std::complex<double>>(
      path, [path](AsyncClientConnection& c) { return c.getComplexData(path); });
}

kj_asio::Hopefully<std::vector<uint8_t>> BrokerClientConnection::getBinaryData(const NodePath& path) {
  return ensureConnection().routed<std::vector<uint8_t>>(
      path, [path](AsyncClientConnection& c) { return c.getBinaryData(path); });
}

kj_asio::Hopefully<std::optional<double>> BrokerClientConnection::setDoubleData(const NodePath& path,
                                                                                double value,
                                                                                SetValueMode mode) {
  // The kernel's optional answer is passed on as it is, empty or not.
  return ensureConnection().routed<std::optional<double>>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setDoubleData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<std::complex<double>>> BrokerClientConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return ensureConnection().routed<std::optional<std::complex<double>>>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setComplexData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<int64_t>> BrokerClientConnection::setIntegerData(const NodePath& path,
                                                                                  int64_t value,
                                                                                  SetValueMode mode) {
  return ensureConnection().routed<std::optional<int64_t>>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setIntegerData(path, value, mode); });
}

kj_asio::Hopefully<void> BrokerClientConnection::setBinaryData(const NodePath& path,
                                                               const std::vector<uint8_t>& value,
                                                               SetValueMode mode) {
  // The whole vector is copied into the lambda, so the caller may drop or change its own once this
  // returns. For large data that copy is the cost; setVector avoids it by keeping only the
  // pointer.
  return ensureConnection().routed<void>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setBinaryData(path, value, mode); });
}

kj_asio::Hopefully<void> BrokerClientConnection::setStringData(const NodePath& path, const std::string& value,
                                                               SetValueMode mode) {
  return ensureConnection().routed<void>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setStringData(path, value, mode); });
}

kj_asio::Hopefully<void> BrokerClientConnection::setVector(const NodePath& path, const void* data,
                                                           OXVectorElementType_enum elementType,
                                                           std::size_t count, SetValueMode mode) {
  // No copy of the elements is made: pointer, element type and count travel to the kernel call as
  // given.
  return ensureConnection().routed<void>(path,
                                         [path, data, elementType, count, mode](AsyncClientConnection& c) {
                                           return c.setVector(path, data, elementType, count, mode);
                                         });
}

kj_asio::Hopefully<bool> BrokerClientConnection::asyncSubscribe(const NodePath& path, bool subscribe,
                                                                uint32_t tag) {
  // Goes straight to the serving kernel's asyncSubscribe and does not pass through the Broker's
  // own subscribe or unsubscribe.
  return ensureConnection().routed<bool>(path, [path, subscribe, tag](AsyncClientConnection& c) {
    return c.asyncSubscribe(path, subscribe, tag);
  });
}

kj_asio::Hopefully<void> BrokerClientConnection::getValueAsPollData(const NodePath& path) {
  return ensureConnection().routed<void>(
      path, [path](AsyncClientConnection& c) { return c.getValueAsPollData(path); });
}

// ---- The Broker's ---------------------------------------------------------------------

kj_asio::Hopefully<bool> BrokerClientConnection::isKt2Server() const {
  return ensureConnection().isKt2Server();
}

kj_asio::Hopefully<void> BrokerClientConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  // The callback is handed on as a weak pointer, so this connection does not keep it alive; its
  // owner must.
  return ensureConnection().setCancelCallback(std::move(callback));
}

kj_asio::Hopefully<void> BrokerClientConnection::setProgressCallback(
    std::weak_ptr<ProgressCallback> callback) {
  return ensureConnection().setProgressCallback(std::move(callback));
}

kj_asio::Hopefully<void> BrokerClientConnection::updateDevices() {
  return ensureConnection().updateDevices();
}

kj_asio::Hopefully<void> BrokerClientConnection::disconnectDevice(const DeviceSerial& serial) {
  return ensureConnection().disconnectDevice(serial);
}

kj_asio::Hopefully<std::vector<SyncTimestamp>> BrokerClientConnection::sync() {
  return ensureConnection().sync();
}

kj_asio::Hopefully<void> BrokerClientConnection::echoDevice(const DeviceSerial& serial) {
  return ensureConnection().echoDevice(serial);
}

kj_asio::Hopefully<void> BrokerClientConnection::connectDevice(const DeviceSerial& serial,
                                                               const DeviceInterface& interface,
                                                               const std::string& params) {
  return ensureConnection().connectDevice(serial, interface, params);
}

kj_asio::Hopefully<std::vector<std::string>> BrokerClientConnection::listNodes(const NodePaths& paths,
                                                                               uint32_t flags) {
  return ensureConnection().listNodes(paths, flags);
}

kj_asio::Hopefully<JsonString> BrokerClientConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return ensureConnection().listNodesJson(paths, flags);
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BrokerClientConnection::getNodes(
    const NodePaths& paths, uint32_t flags) {
  return ensureConnection().getNodes(paths, flags);
}

kj_asio::Hopefully<bool> BrokerClientConnection::hasTransactionSupport() const {
  return ensureConnection().hasTransactionSupport();
}

kj_asio::Hopefully<void> BrokerClientConnection::beginTransaction() {
  return ensureConnection().beginTransaction();
}

kj_asio::Hopefully<void> BrokerClientConnection::endTransaction() {
  return ensureConnection().endTransaction();
}

// Loss means that the orchestrator session ended or that a kernel connection did; one lost kernel
// is enough to close everything, even while the orchestrator still answers. Null members count as
// not lost, so a connection that was never opened yields nullopt.
std::optional<kj_asio::Hopefully<void>> BrokerClientConnection::lostServer() {
  if (!(rpcClient_ && rpcClient_->ended()) && !(broker_ && broker_->lostKernel())) return std::nullopt;
  // Done before the error is built, so the loss is reported once: afterwards both members are
  // null, and a second call returns nullopt.
  disconnect();
  try {
    OX_THROW(ApiConnectionException("The connection to the data server was lost."));
  } catch (...) {
    return kj_asio::Hopefully<void>(utils::ts::captureException<void>());
  }
}

kj_asio::Hopefully<void> BrokerClientConnection::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  // Fetched before the loss check, so polling without a connection throws at the call. After a
  // reported loss, the next poll therefore throws the not-connected error.
  Broker& broker = ensureConnection();
  // A poll of a lost server would only ever time out: the values of its
  // subscriptions stream no more. The connection says so once.
  if (auto lost = lostServer()) return std::move(*lost);
  // Reached only when nothing was lost; otherwise lostServer has destroyed the Broker and this
  // reference would dangle.
  return broker.poll(event, timeout);
}

kj_asio::Hopefully<void> BrokerClientConnection::checkLink() {
  // Does not ask for a Broker: an unconnected connection passes the check, and so does the call
  // after the one that reported the loss.
  if (auto lost = lostServer()) return std::move(*lost);
  return kj_asio::Hopefully<void>(kj_asio::ExceptionOr<void>());
}

kj_asio::Hopefully<void> BrokerClientConnection::subscribe(const NodePath& path) {
  return ensureConnection().subscribe(path);
}

kj_asio::Hopefully<std::vector<std::string>> BrokerClientConnection::unsubscribe(const NodePath& path) {
  return ensureConnection().unsubscribe(path);
}

// ---- Blocking ---------------------------------------------------------------------------

std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const kj_asio::ExecutorOptions& options) {
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(options);
  // Network and timer are taken from the executor before it is moved into the adapter. The
  // connection keeps references to both, so they must remain valid for as long as the adapter
  // holds it.
  kj_asio::IoProvider& io = executor.ioProvider();
  auto connection = std::make_unique<BrokerClientConnection>(io.getNetwork(), io.getTimer());
  return std::make_unique<BlockingConnectionAdapter>(std::move(executor), std::move(connection),
                                                     BlockingConnectionAdapter::defaultTimeout);
}

}  // namespace orvex::broker
