#include "io/protocol/session/broker/client/broker.hpp"

#include "api/common/event_record.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "io/protocol/session/common/json_listing.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/join_promises.hpp"

#include <iterator>
#include <string_view>
#include <utility>

namespace orvex::broker {

namespace {

template <class T>
using Hopefully = kj_asio::Hopefully<T>;
template <class T>
using ExceptionOr = kj_asio::ExceptionOr<T>;

// The interface value of device calls that name none: no interface bit set.
constexpr DeviceInterface kNoInterface = interfaceUnknown;

template <class T, class Range, class Map>
kj::Array<kj::Promise<ExceptionOr<T>>> askEach(Range&& connections, Map& map) {
  std::vector<kj::Promise<ExceptionOr<T>>> asked;
  for (AsyncClientConnection& connection : connections) asked.push_back(map(connection).takePromise());
  auto promises = kj::heapArrayBuilder<kj::Promise<ExceptionOr<T>>>(asked.size());
  for (auto& promise : asked) promises.add(kj::mv(promise));
  return promises.finish();
}

// Every request goes out before any answer is awaited; the answers are
// joined in the order of `connections`.
template <class T, class Range, class Map>
Hopefully<kj::Array<T>> fanOut(Range&& connections, Map map) {
  return Hopefully<kj::Array<T>>(kj_asio::joinPromises(askEach<T>(connections, map)));
}

template <class Range, class Map>
Hopefully<void> fanOutVoid(Range&& connections, Map map) {
  return Hopefully<void>(kj_asio::joinPromises(askEach<void>(connections, map)));
}

}  // namespace

// ---- Joins ---------------------------------------------------------------------

std::vector<std::string> JoinResults::operator()(kj::Array<std::vector<std::string>>&& answers) const {
  std::vector<std::string> joined;
  for (auto& answer : answers) std::move(answer.begin(), answer.end(), std::back_inserter(joined));
  return joined;
}

JsonString JoinResults::operator()(kj::Array<JsonString>&& answers) const {
  if (answers.size() == 0) return emptyJsonListing();
  JsonString joined = std::move(answers[0]);
  for (std::size_t i = 1; i < answers.size(); ++i) mergeJsonListing(joined, answers[i]);
  return joined;
}

std::vector<std::unique_ptr<LazyNodeEvent>> JoinResults::operator()(
    kj::Array<std::vector<std::unique_ptr<LazyNodeEvent>>>&& answers) const {
  std::vector<std::unique_ptr<LazyNodeEvent>> joined;
  for (auto& answer : answers) std::move(answer.begin(), answer.end(), std::back_inserter(joined));
  return joined;
}

std::vector<SyncTimestamp> JoinResults::operator()(kj::Array<std::vector<SyncTimestamp>>&& answers) const {
  std::vector<SyncTimestamp> joined;
  for (auto& answer : answers) std::move(answer.begin(), answer.end(), std::back_inserter(joined));
  return joined;
}

// ---- Routing -------------------------------------------------------------------

Broker::Broker(std::unique_ptr<FairQueue> queue, std::unique_ptr<BrokerConnectionManager> manager)
    : fairQueue_(std::move(queue)), connectionManager_(std::move(manager)) {}

Hopefully<ConnectionRef> Broker::connectionFor(const NodePath& path) {
  return connectionManager_->getServersForPath(path).ifOk([text = path.str()](ConnectionRefs&& servers) {
    if (servers.empty()) OX_THROW(OXException("No ClientConnection found for path " + text));
    return servers.back();
  });
}

// ---- Broadcasts and device calls -------------------------------------------------

template <class Call>
Hopefully<void> Broker::broadcast(Call call) {
  return fanOutVoid(connectionManager_->getAllServers(), call);
}

Hopefully<bool> Broker::isKt2Server() {
  return fanOut<bool>(connectionManager_->getAllServers(),
                      [](AsyncClientConnection& c) { return c.isKt2Server(); })
      .ifOk([](kj::Array<bool>&& answers) {
        if (answers.size() == 0) return false;
        for (bool answer : answers) {
          if (answer != answers[0]) {
            OX_THROW(OXException(
                "The Broker is connected to a mix of KT2 and newer data servers. This is not supported"));
          }
        }
        return answers[0];
      });
}

Hopefully<bool> Broker::hasTransactionSupport() {
  return fanOut<bool>(connectionManager_->getAllServers(),
                      [](AsyncClientConnection& c) { return c.hasTransactionSupport(); })
      .ifOk([](kj::Array<bool>&& answers) {
        for (bool answer : answers) {
          if (!answer) return false;
        }
        return true;
      });
}

Hopefully<void> Broker::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return broadcast([&callback](AsyncClientConnection& c) { return c.setCancelCallback(callback); });
}

Hopefully<void> Broker::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  return broadcast([&callback](AsyncClientConnection& c) { return c.setProgressCallback(callback); });
}

Hopefully<void> Broker::updateDevices() {
  return broadcast([](AsyncClientConnection& c) { return c.updateDevices(); });
}

Hopefully<void> Broker::beginTransaction() {
  return broadcast([](AsyncClientConnection& c) { return c.beginTransaction(); });
}

Hopefully<void> Broker::endTransaction() {
  return broadcast([](AsyncClientConnection& c) { return c.endTransaction(); });
}

Hopefully<void> Broker::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                      const std::string& params) {
  return thenAsk<void>(connectionManager_->getServerFor(serial, interface),
                       [serial, interface, params](ConnectionRef c) {
                         return c.get().connectDevice(serial, interface, params);
                       });
}

Hopefully<void> Broker::disconnectDevice(const DeviceSerial& serial) {
  return thenAsk<void>(connectionManager_->getServerFor(serial, kNoInterface),
                       [serial](ConnectionRef c) { return c.get().disconnectDevice(serial); });
}

Hopefully<void> Broker::echoDevice(const DeviceSerial& serial) {
  // A kernel answers for a device once everything sent before has been
  // applied: its sync is the echo.
  return thenAsk<void>(connectionManager_->getServerFor(serial, kNoInterface),
                       [](ConnectionRef c) { return c.get().sync().ignoreResult(); });
}

Hopefully<std::vector<SyncTimestamp>> Broker::sync() {
  return thenAsk<std::vector<SyncTimestamp>>(
      connectionManager_->getServersForPath(NodePath("/dev*")), [this](ConnectionRefs&& servers) {
        return fanOut<std::vector<SyncTimestamp>>(
                   servers,
                   [this](AsyncClientConnection& c) {
                     return c.sync().ifOk([this](std::vector<SyncTimestamp>&& stamps) {
                       filterOldPollData(stamps);
                       return std::move(stamps);
                     });
                   })
            .ifOk(JoinResults{});
      });
}

// ---- Across kernels --------------------------------------------------------------

namespace {

template <class T, class Manager, class Ask>
Hopefully<T> acrossKernels(Manager& manager, const NodePaths& paths, uint32_t flags, Ask ask) {
  return thenAsk<T>(manager.getServersForPaths(paths), [paths, flags, ask](ConnectionRefs&& servers) {
    return fanOut<T>(servers,
                     [&paths, flags, &ask](AsyncClientConnection& c) { return ask(c, paths, flags); })
        .ifOk(JoinResults{});
  });
}

}  // namespace

Hopefully<std::vector<std::string>> Broker::listNodes(const NodePaths& paths, uint32_t flags) {
  return acrossKernels<std::vector<std::string>>(
      *connectionManager_, paths, flags,
      [](AsyncClientConnection& c, const NodePaths& p, uint32_t f) { return c.listNodes(p, f); });
}

Hopefully<JsonString> Broker::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return acrossKernels<JsonString>(
      *connectionManager_, paths, flags,
      [](AsyncClientConnection& c, const NodePaths& p, uint32_t f) { return c.listNodesJson(p, f); });
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> Broker::getNodes(const NodePaths& paths,
                                                                        uint32_t flags) {
  return acrossKernels<std::vector<std::unique_ptr<LazyNodeEvent>>>(
      *connectionManager_, paths, flags,
      [](AsyncClientConnection& c, const NodePaths& p, uint32_t f) { return c.getNodes(p, f); });
}

// ---- Streamed values -------------------------------------------------------------

Hopefully<void> Broker::subscribe(const NodePath& path) {
  return routed<void>(path, [path](AsyncClientConnection& c) { return c.subscribe(path); });
}

Hopefully<std::vector<std::string>> Broker::unsubscribe(const NodePath& path) {
  return thenAsk<std::vector<std::string>>(
      connectionManager_->getServersForPath(path), [path](ConnectionRefs&& servers) {
        return fanOut<std::vector<std::string>>(
                   servers, [&path](AsyncClientConnection& c) { return c.unsubscribe(path); })
            .ifOk(JoinResults{});
      });
}

bool Broker::lostKernel() const noexcept { return connectionManager_->endedConnections() != 0; }

AsyncClientConnection* Broker::firstDirectPoller() {
  for (AsyncClientConnection& connection : connectionManager_->getAllServers()) {
    if (connection.pollsDirectly()) return &connection;
  }
  return nullptr;
}

Hopefully<void> Broker::populate(OXEvent& event, std::chrono::milliseconds timeout) {
  return fairQueue_->consume(
      [&event](FairQueue::PathQueue& queue) {
        return capnp_client::fillEventFromQueue(queue.path(), queue.records().begin(), queue.records().end(),
                                                queue.numbers().begin(), queue.numbers().end(), event);
      },
      [&event]() { clearEvent(event); }, timeout);
}

Hopefully<void> Broker::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  clearEvent(event);
  if (firstDirectPoller() == nullptr) return populate(event, timeout);
  return thenAsk<void>(
      populate(event, std::chrono::milliseconds(0)), [this, &event, timeout]() -> Hopefully<void> {
        if (eventHasData(event)) return Hopefully<void>(ExceptionOr<void>());
        // The kernels may have changed while the queue was drained.
        AsyncClientConnection* direct = firstDirectPoller();
        if (direct == nullptr) return Hopefully<void>(ExceptionOr<void>());
        return thenAsk<void>(direct->poll(event, timeout), [this, &event]() -> Hopefully<void> {
          if (eventHasData(event)) return Hopefully<void>(ExceptionOr<void>());
          return populate(event, std::chrono::milliseconds(0));
        });
      });
}

void Broker::filterOldPollData(const std::vector<SyncTimestamp>& stamps) {
  for (const SyncTimestamp& stamp : stamps) {
    const std::string device = stamp.device.toLower();
    const std::vector<std::string_view> tokens{device};
    fairQueue_->index().visit(
        tokens,
        [&stamp](FairQueue::Index& node) {
          if (node.payload()) node.payload()->dropBefore(stamp.timestamp);
          return true;
        },
        true, true, true);
  }
}

}  // namespace orvex::broker
