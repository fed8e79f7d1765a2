// The broker connection's costs against test kernels and a test
// orchestrator on loopback, each set beside a baseline measured in the same
// run (ratio_p50):
// - a routed get beside the same get on the kernel's own Cap'n Proto
//   connection;
// - listNodes over four kernels beside the slowest of the four kernels
//   asked directly, one after the other;
// - connect (orchestrator and its own kernel) beside one direct kernel
//   connect;
// - the automatic connection's fallback beside a direct broker connect,
//   both blocking, as a client session makes them.
#include "io/protocol/session/broker/client/broker_client_connection.hpp"
#include "io/protocol/session/capnp/client/capnp_proto_connection.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"

#include "capnpkernel/test_kernel.hpp"
#include "orchestrator/test_orchestrator.hpp"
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
using bench::Clock;
using testing::kernelAt;
using bench::median;
using bench::nanos;

void report(benchmark::State& state, std::vector<double>& ours, std::vector<double>& baseline,
            const char* what, const char* base) {
  const double p50 = median(ours), bare50 = median(baseline);
  state.counters[std::string(what) + "_us_p50"] = p50 / 1000.0;
  state.counters[std::string(base) + "_us_p50"] = bare50 / 1000.0;
  state.counters["ratio_p50"] = bare50 > 0 ? p50 / bare50 : 0.0;
}

// An orchestrator, its own kernel and four device kernels, dev1001 to dev1004.
struct Spread {
  Spread() : orchestrator(kernelAt(self.port(), 0xAA)) {
    for (int i = 0; i < 4; ++i) {
      simserver::SimNodeTree tree;
      tree.addDevice("dev100" + std::to_string(i + 1));
      kernels.push_back(std::make_unique<testing::TestKernel>(tree));
      orchestrator.addDevice("DEV100" + std::to_string(i + 1),
                             kernelAt(kernels.back()->port(), static_cast<uint8_t>(0x10 * (i + 1))));
    }
  }
  testing::TestKernel self;
  std::vector<std::unique_ptr<testing::TestKernel>> kernels;
  testing::TestOrchestrator orchestrator;
};

template <class T>
T settle(kj_asio::Hopefully<T>&& h, kj::WaitScope& ws) {
  return kj::mv(h).takePromise().wait(ws).unwrap();
}

struct Loop {
  kj::Own<kj_asio::ThreadLocalExecutionContext> context = kj_asio::getThreadLocalExecutionContext();
  FairQueue sink{context->getTimer(), 1 << 24};
  kj::WaitScope& ws() { return context->getWaitScope(); }
  std::unique_ptr<AsyncClientConnection> direct(uint16_t port) {
    return settle(AsyncClientConnection::launch<capnp_client::CapnProtoConnection>(
                      "127.0.0.1", port, 6, context->getNetwork(), context->getTimer(), sink),
                  ws());
  }
  std::unique_ptr<broker::BrokerClientConnection> broker(uint16_t port) {
    auto connection =
        std::make_unique<broker::BrokerClientConnection>(context->getNetwork(), context->getTimer());
    settle(connection->connect("127.0.0.1", port, 6), ws());
    return connection;
  }
};

void BM_RoutedGet(benchmark::State& state) {
  Spread spread;
  Loop loop;
  auto direct = loop.direct(spread.kernels[0]->port());
  auto brokered = loop.broker(spread.orchestrator.port());
  const NodePath path("/dev1001/oscs/0/freq");
  settle(brokered->getDoubleData(path), loop.ws());  // routes the device
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(settle(direct->getDoubleData(path), loop.ws()));
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(settle(brokered->getDoubleData(path), loop.ws()));
    const auto end = Clock::now();
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  report(state, ours, baseline, "routed_get", "direct_get");
}
BENCHMARK(BM_RoutedGet)->Iterations(2000);

void BM_ListNodesOverFourKernels(benchmark::State& state) {
  Spread spread;
  Loop loop;
  std::vector<std::unique_ptr<AsyncClientConnection>> directs;
  for (auto& kernel : spread.kernels) directs.push_back(loop.direct(kernel->port()));
  auto brokered = loop.broker(spread.orchestrator.port());
  const NodePaths all("/dev1001/*,/dev1002/*,/dev1003/*,/dev1004/*");
  settle(brokered->listNodes(all, 0), loop.ws());  // routes the devices
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    double slowest = 0;
    for (auto& direct : directs) {
      const auto begin = Clock::now();
      benchmark::DoNotOptimize(settle(direct->listNodes(all, 0), loop.ws()));
      slowest = std::max(slowest, nanos(Clock::now() - begin));
    }
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(settle(brokered->listNodes(all, 0), loop.ws()));
    ours.push_back(nanos(Clock::now() - begin));
    baseline.push_back(slowest);
  }
  report(state, ours, baseline, "broker_list", "slowest_kernel_list");
}
BENCHMARK(BM_ListNodesOverFourKernels)->Iterations(500);

void BM_Connect(benchmark::State& state) {
  Spread spread;
  Loop loop;
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    const auto begin = Clock::now();
    auto direct = loop.direct(spread.self.port());
    const auto middle = Clock::now();
    auto brokered = loop.broker(spread.orchestrator.port());
    const auto end = Clock::now();
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
    brokered.reset();
    direct.reset();
    loop.ws().poll();
  }
  report(state, ours, baseline, "broker_connect", "kernel_connect");
}
BENCHMARK(BM_Connect)->Iterations(200);

void BM_AutomaticFallback(benchmark::State& state) {
  Spread spread;
  MainClientConnectionFactory factory;
  std::vector<double> ours, baseline;
  for (auto _ : state) {
    auto direct = factory.makeClientConnection(ServerKind::broker);
    auto automatic = factory.makeClientConnection(ServerKind::automatic);
    const auto begin = Clock::now();
    direct->connect("127.0.0.1", spread.orchestrator.port(), 6);
    const auto middle = Clock::now();
    automatic->connect("127.0.0.1", spread.orchestrator.port(), 6);
    const auto end = Clock::now();
    baseline.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  report(state, ours, baseline, "automatic_connect", "broker_connect");
}
BENCHMARK(BM_AutomaticFallback)->Iterations(100);

}  // namespace
