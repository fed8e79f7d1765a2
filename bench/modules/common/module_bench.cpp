// The module framework's costs beside baselines measured in the same run:
//   SetThenGet        a set followed by a get on a module whose pass comes
//                     every millisecond; p99 of the pair against the
//                     module's own measured pass period (target <= 1.5: the
//                     queue adds nothing beyond waiting for the next pass).
//   GetParamsAll      getParams("*") over 300 parameters against building
//                     the same 300 nodes into a tree without the module
//                     (target <= 2).
//   ReadUnchanged     a read in which no parameter changed: heap allocations
//                     of the reading thread per read (target 0: no value is
//                     copied).

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/basic_core_module.hpp"
#include "oxInterface/oxCore/ClientSession.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocations of the calling thread only: the module thread keeps running.
thread_local uint64_t threadAllocations = 0;

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++threadAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

class BenchModule : public BasicCoreModule {
 public:
  BenchModule(ClientSession& session, std::size_t paramCount)
      : BasicCoreModule("benchModule", std::make_shared<threading::ExceptionCarrier>(16), session, "/tmp", "") {
    auto factory = paramFactory();
    for (std::size_t i = 0; i < paramCount; ++i) {
      factory.make<ModuleParamDouble>("group" + std::to_string(i % 10) + "/p" + std::to_string(i), double(i),
                                      std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
                                      ModuleParamLimits<double>{-1e9, 1e9}, kModuleParamDefault);
    }
  }

  // Mean time between passes since the last call.
  double meanPassSeconds() {
    const uint64_t passes = passes_.exchange(0);
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - since_).count();
    since_ = now;
    return passes ? seconds / static_cast<double>(passes) : 0.0;
  }

  using BasicCoreModule::params;

 protected:
  double doProgress() override { return 0; }
  void doSubscribe(const std::string&) override {}
  void doUnsubscribe(const std::string&) override {}
  void doReadInto(CoreNodeTree& tree) override { readParamsInto(tree); }
  void doRead(const std::string&) override {}
  void subscribeImpl(const std::string&, bool) override {}
  void unsubscribeImpl(const std::string&, bool) override {}
  void run() override {
    processCommands();
    ++passes_;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<uint64_t> passes_{0};
  Clock::time_point since_ = Clock::now();
};

struct Running {
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<BenchModule> module;

  explicit Running(std::size_t paramCount) {
    session.connect();
    module = std::make_shared<BenchModule>(session, paramCount);
    module->start();
  }
  ~Running() {
    module->stop();
    module->join();
  }
};

void SetThenGet(benchmark::State& state) {
  Running running(8);
  BenchModule& module = *running.module;
  std::vector<double> seconds;
  double value = 0;
  module.meanPassSeconds();
  for (auto _ : state) {
    const auto start = Clock::now();
    module.setDouble("group1/p1", value += 1);
    benchmark::DoNotOptimize(module.getDouble("group1/p1"));
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double pass = module.meanPassSeconds();
  std::sort(seconds.begin(), seconds.end());
  const double p99 = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
  state.counters["p99_us"] = p99 * 1e6;
  state.counters["pass_us"] = pass * 1e6;
  state.counters["p99_per_pass"] = pass > 0 ? p99 / pass : 0;
}
BENCHMARK(SetThenGet)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void GetParamsAll(benchmark::State& state) {
  Running running(300);
  BenchModule& module = *running.module;
  double moduleSeconds = 0;
  double bareSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    CoreNodeTree tree = module.getParams("*");
    moduleSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(tree);
    start = Clock::now();
    CoreNodeTree bare;
    for (const auto& [path, param] : module.params()) bare.insert(path, param->makeNode());
    bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(bare);
    if (tree.size() != 300 || bare.size() != 300) state.SkipWithError("wrong number of nodes");
  }
  state.counters["module_us"] = moduleSeconds / state.iterations() * 1e6;
  state.counters["bare_us"] = bareSeconds / state.iterations() * 1e6;
  state.counters["module_per_bare"] = moduleSeconds / bareSeconds;
}
BENCHMARK(GetParamsAll)->Unit(benchmark::kMicrosecond);

void ReadUnchanged(benchmark::State& state) {
  Running running(300);
  BenchModule& module = *running.module;
  CoreNodeTree first;
  module.readInto(first);
  uint64_t allocations = 0;
  uint64_t nodes = 0;
  for (auto _ : state) {
    CoreNodeTree tree;
    const uint64_t before = threadAllocations;
    module.readInto(tree);
    allocations += threadAllocations - before;
    nodes += tree.size();
  }
  state.counters["allocs_per_read"] = static_cast<double>(allocations) / state.iterations();
  state.counters["nodes_per_read"] = static_cast<double>(nodes) / state.iterations();
}
BENCHMARK(ReadUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvex
