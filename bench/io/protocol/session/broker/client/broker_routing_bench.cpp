// The broker's routing costs with 1000 devices routed over four kernels,
// each set beside a baseline measured in the same run:
// - ConnectionsIndex::connectionsForPath for a device path (absolute
//   figure, beside a binary search over the 1000 sorted device names);
// - a routing hit through the connection manager (getServersForPath of a
//   routed device, awaited) beside the bare index lookup plus one ready
//   promise awaited (ratio_p50);
// - dropping a kernel that holds 1000 routes (the turn in which its end is
//   seen and its routes go), beside routing those 1000 devices.
#include "io/protocol/capnp/common/rpc_client.hpp"
#include "io/protocol/session/broker/client/broker_connection_manager.hpp"
#include "io/protocol/session/broker/client/connections_index.hpp"
#include "orchestrator/test_orchestrator.hpp"
#include "support/scripted_async_factory.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include "bench_timing.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex;
using namespace orvex::broker;
using bench::Clock;
using bench::median;
using bench::nanos;

constexpr int kDevices = 1000;
constexpr int kKernels = 4;

KernelUid uidOf(uint8_t byte) {
  KernelUid uid;
  for (auto& b : uid.value) b = byte;
  return uid;
}

std::string deviceName(int i) { return "dev" + std::to_string(1000 + i); }

std::shared_ptr<testing::AsyncScript> scriptEndingLate() {
  auto script = std::make_shared<testing::AsyncScript>();
  script->answers["onDisconnect"] = testing::Answer::late;
  script->recordCalls = false;
  return script;
}

kj::Promise<void> endOf(AsyncClientConnection& connection) {
  return connection.onDisconnect().takePromise().then([](kj_asio::ExceptionOr<void>&&) {});
}

// An index with kKernels scripted kernels and kDevices devices spread over them.
struct RoutedIndex {
  ConnectionsIndex index;
  std::vector<std::shared_ptr<testing::AsyncScript>> scripts;
  RoutedIndex() {
    for (int k = 0; k < kKernels; ++k) {
      scripts.push_back(scriptEndingLate());
      std::unique_ptr<AsyncClientConnection> connection =
          std::make_unique<testing::ScriptedAsyncConnection>(scripts.back());
      index.addConnection(uidOf(static_cast<uint8_t>(k + 1)), connection,
                          endOf(*scripts.back()->alive.back()));
    }
    for (int i = 0; i < kDevices; ++i)
      index.route(DeviceSerial(deviceName(i)), uidOf(static_cast<uint8_t>(i % kKernels + 1)));
  }
};

void BM_ConnectionsForPath(benchmark::State& state) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  RoutedIndex routed;
  std::vector<std::string> names;
  for (int i = 0; i < kDevices; ++i) names.push_back(deviceName(i));
  std::sort(names.begin(), names.end());
  std::vector<NodePath> paths;
  for (int i = 0; i < kDevices; i += 37) paths.emplace_back("/" + deviceName(i) + "/demods/0/sample");
  std::vector<double> ours, baseline;
  std::size_t next = 0;
  for (auto _ : state) {
    const NodePath& path = paths[next++ % paths.size()];
    const std::string_view first = std::string_view(path.str()).substr(1, 7);
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(std::lower_bound(names.begin(), names.end(), first));
    const auto middle = Clock::now();
    auto servers = routed.index.connectionsForPath(path);
    benchmark::DoNotOptimize(servers);
    const auto end = Clock::now();
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  const double p50 = median(ours), bare50 = median(baseline);
  state.counters["lookup_ns_p50"] = p50;
  state.counters["binary_search_ns_p50"] = bare50;
}
BENCHMARK(BM_ConnectionsForPath)->Iterations(200000);

void BM_ManagerRoutingHit(benchmark::State& state) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& waitScope = context->getWaitScope();
  testing::OrchestratorKernel self;
  self.port = 9100;
  self.uid.fill(0xAA);
  testing::TestOrchestrator orchestrator(self);
  for (int i = 0; i < kDevices; ++i) {
    testing::OrchestratorKernel kernel;
    kernel.port = static_cast<uint16_t>(9101 + i % kKernels);
    kernel.uid.fill(static_cast<uint8_t>(i % kKernels + 1));
    std::string serial = deviceName(i);
    for (auto& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    orchestrator.addDevice(serial, kernel);
  }
  auto rpc = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", orchestrator.port(),
                                        capnp_orchestrator::orchestratorReaderOptions(),
                                        capnp_orchestrator::orchestratorConnectionHeader().size())
                 .wait(waitScope);
  auto factoryState = std::make_shared<testing::ScriptedAsyncFactory::State>();
  auto manager =
      BrokerConnectionManager::launch(rpc->bootstrap().castAs<orvex_capnp::Orchestrator>(),
                                      std::make_unique<testing::ScriptedAsyncFactory>(factoryState), 6)
          .takePromise()
          .wait(waitScope)
          .unwrap();
  std::vector<NodePath> paths;
  for (int i = 0; i < kDevices; ++i) {
    NodePath path("/" + deviceName(i) + "/demods/0/sample");
    manager->getServersForPath(path).takePromise().wait(waitScope).unwrap();
    if (i % 37 == 0) paths.push_back(path);
  }
  for (auto& script : factoryState->scripts) script.second->recordCalls = false;
  RoutedIndex bare;
  std::vector<double> ours, baseline;
  std::size_t next = 0;
  for (auto _ : state) {
    const NodePath& path = paths[next++ % paths.size()];
    const auto begin = Clock::now();
    {
      ServerMap servers = bare.index.connectionsForPath(path);
      ConnectionRefs refs;
      for (const auto& entry : servers) refs.push_back(entry.second);
      auto ready = kj_asio::Hopefully<ConnectionRefs>(kj_asio::ExceptionOr<ConnectionRefs>(std::move(refs)));
      benchmark::DoNotOptimize(kj::mv(ready).takePromise().wait(waitScope));
    }
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(manager->getServersForPath(path).takePromise().wait(waitScope));
    const auto end = Clock::now();
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  const double p50 = median(ours), bare50 = median(baseline);
  state.counters["hit_ns_p50"] = p50;
  state.counters["index_plus_ready_ns_p50"] = bare50;
  state.counters["ratio_p50"] = bare50 > 0 ? p50 / bare50 : 0.0;
}
BENCHMARK(BM_ManagerRoutingHit)->Iterations(100000);

void BM_RemoveConnectionWith1000Routes(benchmark::State& state) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& waitScope = context->getWaitScope();
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    ConnectionsIndex index;
    auto script = scriptEndingLate();
    std::unique_ptr<AsyncClientConnection> connection =
        std::make_unique<testing::ScriptedAsyncConnection>(script);
    index.addConnection(uidOf(1), connection, endOf(*script->alive.back()));
    const auto begin = Clock::now();
    for (int i = 0; i < kDevices; ++i) index.route(DeviceSerial(deviceName(i)), uidOf(1));
    const auto middle = Clock::now();
    script->pending.at(0)->fulfill();
    waitScope.poll();
    const auto end = Clock::now();
    if (index.findConnection(uidOf(1)) != nullptr) state.SkipWithError("the kernel was not dropped");
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  const double p50 = median(ours), bare50 = median(baseline);
  state.counters["remove_us_p50"] = p50 / 1000.0;
  state.counters["route_1000_us_p50"] = bare50 / 1000.0;
  state.counters["ratio_p50"] = bare50 > 0 ? p50 / bare50 : 0.0;
}
BENCHMARK(BM_RemoveConnectionWith1000Routes)->Iterations(300);

}  // namespace
