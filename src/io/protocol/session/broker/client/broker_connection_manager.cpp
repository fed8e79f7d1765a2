#include "io/protocol/session/broker/client/broker_connection_manager.hpp"

#include "io/protocol/session/broker/client/broker_client_connection.hpp"
#include "io/protocol/session/broker/client/hopefully_then.hpp"
#include "io/protocol/session/broker/client/orchestrator_queries.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/join_promises.hpp"

#include <iterator>
#include <optional>
#include <utility>

namespace orvex::broker {

namespace {

// What the orchestrator's interface code 4 stands for: a path names no interface.
constexpr DeviceInterface kPathLookupInterface = interfaceUnknown;

ConnectionRefs valuesOf(const ServerMap& servers) {
  ConnectionRefs out;
  out.reserve(servers.size());
  for (const auto& entry : servers) out.push_back(entry.second);
  return out;
}

class MainBrokerConnectionManager : public BrokerConnectionManager {
 public:
  MainBrokerConnectionManager(orvex_capnp::Orchestrator::Client orchestrator,
                              std::unique_ptr<AsyncClientConnectionFactory> factory, OXAPIVersion_enum level)
      : router_(std::move(factory), level), orchestrator_(kj::mv(orchestrator)) {}
  ~MainBrokerConnectionManager() noexcept override {}

  kj_asio::Hopefully<ConnectionRefs> getServersForPath(const NodePath& path) override {
    // A hit answers ready, without a continuation of its own.
    ServerMap routed = router_.connectionsForPath(path);
    if (!routed.empty())
      return kj_asio::Hopefully<ConnectionRefs>(kj_asio::ExceptionOr<ConnectionRefs>(valuesOf(routed)));
    return missFor(path).ifOk([](ServerMap&& servers) { return valuesOf(servers); });
  }

  kj_asio::Hopefully<ConnectionRefs> getServersForPaths(const NodePaths& paths) override {
    auto lookups = kj::heapArrayBuilder<kj::Promise<kj_asio::ExceptionOr<ServerMap>>>(
        static_cast<std::size_t>(std::distance(paths.begin(), paths.end())));
    for (const NodePath& path : paths) lookups.add(doGetServersForPath(path).takePromise());
    return kj_asio::Hopefully<kj::Array<ServerMap>>(kj_asio::joinPromises(lookups.finish()))
        .ifOk([](kj::Array<ServerMap>&& maps) {
          ServerMap merged;
          for (ServerMap& servers : maps) merged.insert(servers.begin(), servers.end());
          return valuesOf(merged);
        });
  }

  kj_asio::Hopefully<ConnectionRef> getServerFor(const DeviceSerial& serial,
                                                 DeviceInterface interface) override {
    if (AsyncClientConnection* held = router_.findConnection(serial)) {
      return kj_asio::Hopefully<ConnectionRef>(kj_asio::ExceptionOr<ConnectionRef>(ConnectionRef(*held)));
    }
    return askOrchestratorHelp(serial, interface).ifOk([](std::pair<KernelUid, ConnectionRef>&& found) {
      return found.second;
    });
  }

  ConnectionRange getAllServers() override { return router_.all(); }
  uint64_t endedConnections() const noexcept override { return router_.endedConnections(); }

  kj_asio::Hopefully<void> setupOxPathRouting() {
    return thenAsk<void>(getSelfKernelInfo(*orchestrator_), [this](KernelDescriptor&& kernel) {
      const KernelUid uid = kernel.uid;
      return router_.connectionForKernel(kernel).ifOk(
          [this, uid](ConnectionRef) { router_.route("ox", uid); });
    });
  }

 private:
  kj_asio::Hopefully<ServerMap> doGetServersForPath(const NodePath& path) {
    ServerMap routed = router_.connectionsForPath(path);
    if (!routed.empty())
      return kj_asio::Hopefully<ServerMap>(kj_asio::ExceptionOr<ServerMap>(std::move(routed)));
    return missFor(path);
  }

  // No route matches the path: its device's kernel, from the orchestrator.
  kj_asio::Hopefully<ServerMap> missFor(const NodePath& path) {
    std::optional<DeviceSerial> serial;
    try {
      serial.emplace(DeviceSerial::fromPath(path.str()));
    } catch (const OXException&) {
      return kj_asio::Hopefully<ServerMap>(kj_asio::ExceptionOr<ServerMap>(ServerMap{}));
    }
    return askOrchestratorHelp(*serial, kPathLookupInterface)
        .ifOk([](std::pair<KernelUid, ConnectionRef>&& found) {
          ServerMap servers;
          servers.emplace(found.first, found.second);
          return servers;
        });
  }

  // The route is recorded only once the connection exists.
  kj_asio::Hopefully<std::pair<KernelUid, ConnectionRef>> askOrchestratorHelp(const DeviceSerial& serial,
                                                                              DeviceInterface interface) {
    return thenAsk<std::pair<KernelUid, ConnectionRef>>(
        getKernelInfo(*orchestrator_, serial, interface), [this, serial](KernelDescriptor&& kernel) {
          const KernelUid uid = kernel.uid;
          return router_.connectionForKernel(kernel).ifOk([this, serial, uid](ConnectionRef connection) {
            router_.route(serial, uid);
            return std::pair<KernelUid, ConnectionRef>(uid, connection);
          });
        });
  }

  // The orchestrator capability goes first, then the router's index and factory.
  BrokerRouter router_;
  kj_asio::DestructorCatcher<orvex_capnp::Orchestrator::Client> orchestrator_;
};

}  // namespace

kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> BrokerConnectionManager::launch(
    orvex_capnp::Orchestrator::Client orchestrator, std::unique_ptr<AsyncClientConnectionFactory> factory,
    OXAPIVersion_enum level) {
  auto manager =
      std::make_unique<MainBrokerConnectionManager>(kj::mv(orchestrator), std::move(factory), level);
  auto setup = manager->setupOxPathRouting();
  // The continuation owns the manager until it hands it out; kj drops the
  // setup's promise first, so the manager outlives its own work.
  return std::move(setup).ifOk(
      [manager = std::move(manager)]() mutable -> std::unique_ptr<BrokerConnectionManager> {
        return std::move(manager);
      });
}

kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> makeBrokerConnectionManager(
    kj_asio::RpcClient& client, kj::Network& network, kj::Timer& timer, FairQueue& sink,
    OXAPIVersion_enum level) {
  auto orchestrator = client.bootstrap().castAs<orvex_capnp::Orchestrator>();
  // A kernel described without a protocol is a nested broker.
  auto makeBroker = [](kj::Network& net, kj::Timer& clock) -> std::unique_ptr<AsyncClientConnection> {
    return std::make_unique<BrokerClientConnection>(net, clock);
  };
  return BrokerConnectionManager::launch(
      kj::mv(orchestrator),
      std::make_unique<MainAsyncClientConnectionFactory>(network, timer, sink, makeBroker), level);
}

}  // namespace orvex::broker
