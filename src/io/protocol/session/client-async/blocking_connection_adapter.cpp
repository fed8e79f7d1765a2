/*
 * Turns the promises of an AsyncClientConnection into return values and exceptions for a blocked
 * caller. An operation that yields a promise is started on the executor's loop by a small lambda,
 * and its outcome is left in a slot on the caller's stack; `wait` adds a race against a timer,
 * poll does not. Failures travel through the promise chain as ExceptionOr values, are sorted by
 * the helpers at the top, and are thrown only after the executor has returned. The plain
 * properties and clone ask the connection directly. The connection belongs to the loop, so even
 * its destruction goes through the executor.
 */
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"

#include "logging/logging.hpp"
#include "utils/kj/kj_exceptions.hpp"

#include <kj/timer.h>

#include <exception>
#include <utility>

namespace orvex {

using logging::Severity;

using kj_asio::ExceptionOr;

namespace {

// Builds the time-out as a value instead of throwing it, so that it leaves the race in `wait` as
// an ordinary result and is not mistaken there for a broken promise. `name` is kept as a bare
// pointer until the timer fires; the callers pass string literals, which outlive it.
template <class T>
ExceptionOr<T> timedOut(const char* name) {
  return ExceptionOr<T>(
      std::make_exception_ptr(OXTimeoutException(std::string("Execution of ") + name + " timed out")));
}

// A broken promise says the link under the connection failed; its own text
// is the only clue the caller gets, so it is kept. A failure of the library's
// own that a continuation threw (an argument refused, say) keeps its class
// and code: the link is fine.
template <class T>
ExceptionOr<T> linkFailure(const kj::Exception& e) {
  // A null pointer means that no failure of the library's own lies behind the kj exception; only
  // then is the link blamed.
  if (std::exception_ptr own = kj_asio::ownFailureBehind(e)) return ExceptionOr<T>(std::move(own));
  return ExceptionOr<T>(std::make_exception_ptr(ApiConnectionException(kj_asio::kjDescription(e))));
}

// A reply that breaks Cap'n Proto's format fails in its reader with a
// kj::Exception, which the connection may carry as the operation's result;
// it reaches the caller as the connection failure it is, of the library's
// family like every other.
template <class T>
ExceptionOr<T> inTheFamily(ExceptionOr<T>&& result) {
  // A successful result, the usual case, skips the throw and catch below, which serve only to find
  // out the class of the stored exception.
  if (!result.hasException()) return std::move(result);
  try {
    // The cast selects unwrap on a const object, so the stored exception is thrown while `result`
    // stays whole for the return at the end.
    static_cast<const ExceptionOr<T>&>(result).unwrap();
  } catch (const kj::Exception& e) {
    return linkFailure<T>(e);
  } catch (...) {
  }
  // Reached with an exception of another class, which goes on unchanged: an OXTimeoutException
  // from the timer, for example, is thrown, swallowed and returned as it was.
  return std::move(result);
}

}  // namespace

// `T` is the operation's result type, void included. An exception thrown by the executor itself,
// such as when the loop cannot run the work, is not caught here and reaches the caller without
// passing through linkFailure.
template <class T>
T BlockingConnectionAdapter::wait(const char* name, std::chrono::milliseconds timeout,
                                  kj::FunctionParam<kj_asio::Hopefully<T>(AsyncClientConnection&)> start) {
  // Lives in the caller's frame and is filled on the loop. Each path through the lambda that ends
  // normally fills it, so it holds an outcome once execute has returned.
  std::optional<ExceptionOr<T>> slot;
  // The captures by reference, `slot` and `start` among them, rely on execute blocking until the
  // returned promise has settled.
  executor_.execute([&]() -> kj::Promise<void> {
    // An operation that cannot start throws at the call; that is its
    // failure, of its own class, not a failure of the loop.
    std::optional<kj::Promise<ExceptionOr<T>>> started;
    try {
      // Kept in an optional so that only the start is inside the try block while the promise
      // outlives it.
      started.emplace(start(*connection_).takePromise());
    } catch (...) {
      slot.emplace(utils::ts::captureException<T>());
      // The failure is already in the slot, so the loop is given a finished promise and no timer
      // is set.
      return kj::READY_NOW;
    }
    kj::Promise<ExceptionOr<T>> work = kj::mv(*started);
    kj::Timer& timer = executor_.ioProvider().getTimer();
    // The clock is read afresh because a kj timer's own now() advances only when the loop polls
    // for events. Were that reading 300 ms old, a delay of 20000 ms counted from it would end
    // after 19700 ms. A time-out of zero gives a deadline that has passed by the time the loop
    // next checks its timers.
    const kj::TimePoint deadline =
        kj::systemPreciseMonotonicClock().now() + timeout.count() * kj::MILLISECONDS;
    // The timer's branch carries its own result, so that a time-out and a
    // failure of the operation's promise stay apart.
    kj::Promise<ExceptionOr<T>> expired = timer.atTime(deadline).then([name]() { return timedOut<T>(name); });
    // The first branch to settle wins and the other is cancelled: a reply after 150 ms drops the
    // timer, an expired timer drops the operation. The catch_ must come before the last step,
    // because a broken promise would otherwise skip it and leave the slot empty.
    return work.exclusiveJoin(kj::mv(expired))
        .catch_([](kj::Exception&& e) { return linkFailure<T>(e); })
        .then([&slot](ExceptionOr<T>&& result) { slot.emplace(inTheFamily(kj::mv(result))); });
  });
  if constexpr (std::is_void_v<T>) {
    slot.value().unwrap();
  } else {
    // Unwrapping an rvalue lets the value be moved out, which move-only results such as the
    // unique_ptr list of getNodes need.
    return std::move(slot.value()).unwrap();
  }
}

// `executor` must be the one that runs the loop `connection` lives on, since operations and the
// final release are sent there.
BlockingConnectionAdapter::BlockingConnectionAdapter(kj_asio::AnyExecutor executor,
                                                     std::unique_ptr<AsyncClientConnection> connection,
                                                     std::chrono::milliseconds timeout)
    : executor_(std::move(executor)), connection_(std::move(connection)), timeout_(timeout) {}

std::unique_ptr<ClientConnection> BlockingConnectionAdapter::clone() {
  // Runs on the calling thread, not through the executor. The new adapter gets a copy of the
  // executor, so both connections are driven through the same loop.
  auto connection = connection_->clone();
  return std::make_unique<BlockingConnectionAdapter>(executor_, std::move(connection), defaultTimeout);
}

BlockingConnectionAdapter::~BlockingConnectionAdapter() {
  // Nothing may leave a destructor, as that would end the program, so both handlers swallow the
  // failure and give up ownership. Without the release, the member's own destructor would delete
  // the connection on this thread right afterwards.
  try {
    executor_.execute([this]() { connection_.reset(); });
  } catch (const std::exception& e) {
    // Destroying it here, off its loop, would touch the loop's objects from
    // the wrong thread.
    OX_LOG(Severity::debug) << "Connection left unreleased, its event loop could not run the release: "
                            << e.what();
    (void)connection_.release();
  } catch (...) {
    OX_LOG(Severity::debug) << "Connection left unreleased, its event loop could not run the release.";
    (void)connection_.release();
  }
}

void BlockingConnectionAdapter::connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) {
  wait<void>("connect", timeout_, [&](AsyncClientConnection& c) { return c.connect(host, port, level); });
}

// The connection answers with a plain bool and no promise, so there is nothing to wait for and the
// question is not queued on the loop.
bool BlockingConnectionAdapter::isConnected() const { return connection_->isConnected(); }

void BlockingConnectionAdapter::checkLink() {
  wait<void>("checkLink", timeout_, [](AsyncClientConnection& c) { return c.checkLink(); });
}

int64_t BlockingConnectionAdapter::getIntegerData(const NodePath& path) {
  return wait<int64_t>("getIntegerData", timeout_,
                       [&](AsyncClientConnection& c) { return c.getIntegerData(path); });
}

void BlockingConnectionAdapter::disconnect() {
  // The connection's disconnect yields no promise, so there is nothing to race; the caller still
  // blocks until the loop has run it.
  executor_.execute([this]() { connection_->disconnect(); });
}

bool BlockingConnectionAdapter::isKt2Server() {
  return wait<bool>("isKt2Server", timeout_, [&](AsyncClientConnection& c) { return c.isKt2Server(); });
}

// The connection receives a copy of the weak pointer, which does not keep the callback alive; the
// caller must hold the owning pointer.
void BlockingConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  wait<void>("setCancelCallback", timeout_,
             [&](AsyncClientConnection& c) { return c.setCancelCallback(callback); });
}

void BlockingConnectionAdapter::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  wait<void>("setProgressCallback", timeout_,
             [&](AsyncClientConnection& c) { return c.setProgressCallback(callback); });
}

OXAPIVersion_enum BlockingConnectionAdapter::connectionApiLevel() const {
  return connection_->connectionApiLevel();
}

void BlockingConnectionAdapter::updateDevices() {
  wait<void>("updateDevices", timeout_, [&](AsyncClientConnection& c) { return c.updateDevices(); });
}

void BlockingConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  wait<void>("disconnectDevice", timeout_,
             [&](AsyncClientConnection& c) { return c.disconnectDevice(serial); });
}

void BlockingConnectionAdapter::sync() {
  // The promise-based sync yields time stamps that the blocking interface has no place for;
  // ignoreResult turns it into the Hopefully<void> that wait<void> expects.
  wait<void>("sync", timeout_, [&](AsyncClientConnection& c) { return c.sync().ignoreResult(); });
}

void BlockingConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  wait<void>("echoDevice", timeout_, [&](AsyncClientConnection& c) { return c.echoDevice(serial); });
}

void BlockingConnectionAdapter::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                              const std::string& params) {
  wait<void>("connectDevice", timeout_,
             [&](AsyncClientConnection& c) { return c.connectDevice(serial, interface, params); });
}

std::vector<std::string> BlockingConnectionAdapter::listNodes(const NodePaths& paths, uint32_t flags) {
  return wait<std::vector<std::string>>("listNodes", timeout_,
                                        [&](AsyncClientConnection& c) { return c.listNodes(paths, flags); });
}

JsonString BlockingConnectionAdapter::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return wait<JsonString>("listNodesJson", timeout_,
                          [&](AsyncClientConnection& c) { return c.listNodesJson(paths, flags); });
}

bool BlockingConnectionAdapter::hasNewGetSupport() const { return connection_->hasNewGetSupport(); }

std::vector<std::unique_ptr<LazyNodeEvent>> BlockingConnectionAdapter::getNodes(const NodePaths& paths,
                                                                                uint32_t flags) {
  return wait<std::vector<std::unique_ptr<LazyNodeEvent>>>(
      "getNodes", timeout_, [&](AsyncClientConnection& c) { return c.getNodes(paths, flags); });
}

// The sample arrives through `out`, not as a return value, so the buffer must stay valid until
// this returns or throws. After an exception its contents should not be relied on.
void BlockingConnectionAdapter::getSample(const NodePath& path, void* out, std::size_t size,
                                          uint16_t valueType) {
  wait<void>("getSample", timeout_,
             [&](AsyncClientConnection& c) { return c.getSample(path, out, size, valueType); });
}

double BlockingConnectionAdapter::getDoubleData(const NodePath& path) {
  return wait<double>("getDoubleData", timeout_,
                      [&](AsyncClientConnection& c) { return c.getDoubleData(path); });
}

std::complex<double> BlockingConnectionAdapter::getComplexData(const NodePath& path) {
  return wait<std::complex<double>>("getComplexData", timeout_,
                                    [&](AsyncClientConnection& c) { return c.getComplexData(path); });
}

std::vector<uint8_t> BlockingConnectionAdapter::getBinaryData(const NodePath& path) {
  return wait<std::vector<uint8_t>>("getBinaryData", timeout_,
                                    [&](AsyncClientConnection& c) { return c.getBinaryData(path); });
}

// An empty optional is a successful outcome handed on as it is; failures are thrown.
std::optional<double> BlockingConnectionAdapter::setDoubleData(const NodePath& path, double value,
                                                               SetValueMode mode) {
  return wait<std::optional<double>>("setDoubleData", timeout_, [&](AsyncClientConnection& c) {
    return c.setDoubleData(path, value, mode);
  });
}

std::optional<std::complex<double>> BlockingConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return wait<std::optional<std::complex<double>>>("setComplexData", timeout_, [&](AsyncClientConnection& c) {
    return c.setComplexData(path, value, mode);
  });
}

std::optional<int64_t> BlockingConnectionAdapter::setIntegerData(const NodePath& path, int64_t value,
                                                                 SetValueMode mode) {
  return wait<std::optional<int64_t>>("setIntegerData", timeout_, [&](AsyncClientConnection& c) {
    return c.setIntegerData(path, value, mode);
  });
}

void BlockingConnectionAdapter::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                              SetValueMode mode) {
  wait<void>("setBinaryData", timeout_,
             [&](AsyncClientConnection& c) { return c.setBinaryData(path, value, mode); });
}

void BlockingConnectionAdapter::setStringData(const NodePath& path, const std::string& value,
                                              SetValueMode mode) {
  wait<void>("setStringData", timeout_,
             [&](AsyncClientConnection& c) { return c.setStringData(path, value, mode); });
}

bool BlockingConnectionAdapter::hasTransactionSupport() {
  return wait<bool>("hasTransactionSupport", timeout_,
                    [&](AsyncClientConnection& c) { return c.hasTransactionSupport(); });
}

void BlockingConnectionAdapter::beginTransaction() {
  wait<void>("beginTransaction", timeout_, [&](AsyncClientConnection& c) { return c.beginTransaction(); });
}

void BlockingConnectionAdapter::endTransaction() {
  wait<void>("endTransaction", timeout_, [&](AsyncClientConnection& c) { return c.endTransaction(); });
}

void BlockingConnectionAdapter::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  // The connection bounds its own poll; no time-out is added here.
  std::optional<ExceptionOr<void>> slot;
  // Follows `wait` without the timer and the join: a poll of 60000 ms on an adapter made with
  // 20000 ms is not cut short at 20000. `event` is filled through the reference while the caller
  // is blocked.
  executor_.execute([&]() -> kj::Promise<void> {
    std::optional<kj::Promise<ExceptionOr<void>>> started;
    try {
      started.emplace(connection_->poll(event, timeout).takePromise());
    } catch (...) {
      slot.emplace(utils::ts::captureException<void>());
      return kj::READY_NOW;
    }
    // `then` takes over the promise held in `started`, so that local may go out of scope when the
    // lambda returns.
    return started->then([&slot](ExceptionOr<void>&& result) { slot.emplace(inTheFamily(kj::mv(result))); });
  });
  slot.value().unwrap();
}

// `data` is passed on as a bare pointer, so the elements must stay readable and unchanged until
// the call ends.
void BlockingConnectionAdapter::setVector(const NodePath& path, const void* data,
                                          OXVectorElementType_enum elementType, std::size_t count,
                                          SetValueMode mode) {
  wait<void>("setVector", timeout_,
             [&](AsyncClientConnection& c) { return c.setVector(path, data, elementType, count, mode); });
}

void BlockingConnectionAdapter::subscribe(const NodePath& path) {
  wait<void>("subscribe", timeout_, [&](AsyncClientConnection& c) { return c.subscribe(path); });
}

std::vector<std::string> BlockingConnectionAdapter::unsubscribe(const NodePath& path) {
  return wait<std::vector<std::string>>("unsubscribe", timeout_,
                                        [&](AsyncClientConnection& c) { return c.unsubscribe(path); });
}

// Despite its name this blocks like the others: the bool is what the connection's promise settled
// to, and `tag` is passed through untouched.
bool BlockingConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  return wait<bool>("asyncSubscribe", timeout_,
                    [&](AsyncClientConnection& c) { return c.asyncSubscribe(path, subscribe, tag); });
}

void BlockingConnectionAdapter::getValueAsPollData(const NodePath& path) {
  wait<void>("getValueAsPollData", timeout_,
             [&](AsyncClientConnection& c) { return c.getValueAsPollData(path); });
}

bool BlockingConnectionAdapter::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return wait<bool>("asyncGetValueAsPollData", timeout_,
                    [&](AsyncClientConnection& c) { return c.asyncGetValueAsPollData(path, tag); });
}

bool BlockingConnectionAdapter::isServerRevisionAvailable() const {
  return connection_->isServerRevisionAvailable();
}

}  // namespace orvex
