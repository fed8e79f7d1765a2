// The module framework's costs beside baselines measured in the same run:
//   SetThenGet        a set followed by a get on a module whose pass comes
//                     every millisecond; p99 of the pair against the
//                     module's own pass period measured in the same run
//                     (mean, and p99 of the intervals between passes;
//                     target <= 1.5: the queue adds nothing beyond waiting
//                     for the next pass).
//   GetParamsAll      getParams("*") over 300 parameters against building
//                     the same 300 nodes into a tree without the module
//                     (target <= 2).
//   ReadUnchanged     a read in which no parameter changed: heap allocations
//                     of the reading thread per read (target 0: no value is
//                     copied).

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_maker.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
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
// Replaces the global allocation function for the whole program, so allocations made inside
// library code count too, and the default array form reaches it as well. The counter is
// thread-local, so counting needs no lock and a thread sees only its own allocations.
void* operator new(std::size_t size) {
  ++threadAllocations;
  // malloc(0) may return null without having failed, which would throw here, so a request for 0
  // bytes asks for 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must give it back
// with free; change the three together.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

// A module that does nothing in a pass but take commands, note the time and sleep, so the
// benchmarks measure the framework and not a module's work.
class BenchModule : public BasicCoreModule, public SharedMaker<BenchModule> {
 public:
  BenchModule(ClientSession& session, std::size_t paramCount)
      : BasicCoreModule("benchModule", std::make_shared<threading::ExceptionCarrier>(16), session, "/tmp",
                        "") {
    auto factory = paramFactory();
    for (std::size_t i = 0; i < paramCount; ++i) {
      // The running index keeps each path unique while the parameters spread over ten groups: i =
      // 1 gives "group1/p1" and i = 12 gives "group2/p12". SetThenGet uses "group1/p1", so it
      // needs a paramCount of at least 2.
      factory.make<ModuleParamDouble>("group" + std::to_string(i % 10) + "/p" + std::to_string(i), double(i),
                                      std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
                                      ModuleParamLimits<double>{-1e9, 1e9}, kModuleParamDefault);
    }
  }

  // Starts recording the times of the passes.
  void startRecording() {
    // The count goes back to 0 before the flag rises, so a pass that sees the flag starts at the
    // first slot.
    recorded_ = 0;
    recording_ = true;
  }
  // The intervals between the passes recorded since startRecording, sorted.
  std::vector<double> passIntervals() {
    recording_ = false;
    std::vector<double> intervals;
    const std::size_t n = std::min<std::size_t>(recorded_, passTimes_.size());
    // n times give n - 1 intervals: passes at 0, 1.1 and 2.3 ms give 1.1 and 1.2 ms. With fewer
    // than two passes the result is empty, and the caller must check for that.
    for (std::size_t i = 1; i < n; ++i) {
      intervals.push_back(std::chrono::duration<double>(passTimes_[i] - passTimes_[i - 1]).count());
    }
    std::sort(intervals.begin(), intervals.end());
    return intervals;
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
  // One pass. A command queued during the sleep waits for the next pass, and since the sleep lasts
  // at least 1 ms, the period is that plus the pass's own work. This is why SetThenGet compares
  // with the measured period and not with 1 ms.
  void run() override {
    processCommands();
    // The bound keeps the index inside the buffer: after 65536 recorded passes, over a minute's
    // worth, later ones go unrecorded.
    if (recording_ && recorded_ < passTimes_.size()) passTimes_[recorded_++] = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool> recording_{false};
  std::atomic<std::size_t> recorded_{0};
  // Allocated at full size up front, so recording neither allocates nor moves the earlier times.
  std::vector<Clock::time_point> passTimes_ = std::vector<Clock::time_point>(1 << 16);
};

// The order of the members matters: the session is built from the server's port and the factory,
// and destruction runs the other way, so the server goes last.
struct Running {
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<BenchModule> module;

  explicit Running(std::size_t paramCount) {
    session.connect();
    module = makeStartedModule<BenchModule>(session, paramCount);
  }
  // The module's thread must have ended before the members go, as the module was given a reference
  // to the session.
  ~Running() {
    module->stop();
    module->join();
  }
};

// Takes an ascending, non-empty vector; an empty one has no element to return. 2000 values give
// index 1980, and 100 values give index 99, the largest.
double percentile99(const std::vector<double>& sorted) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}

void SetThenGet(benchmark::State& state) {
  Running running(8);
  BenchModule& module = *running.module;
  std::vector<double> seconds;
  double value = 0;
  module.startRecording();
  for (auto _ : state) {
    const auto start = Clock::now();
    // Each set writes a new value (1, 2, 3 and so on), so no set repeats the value already held.
    module.setDouble("group1/p1", value += 1);
    benchmark::DoNotOptimize(module.getDouble("group1/p1"));
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const std::vector<double> passes = module.passIntervals();
  // Guards the mean and percentile99 below, which both need at least one interval.
  if (passes.empty()) {
    state.SkipWithError("no pass recorded");
    return;
  }
  double pass = 0;
  for (double p : passes) pass += p;
  pass /= static_cast<double>(passes.size());
  const double passP99 = percentile99(passes);
  std::sort(seconds.begin(), seconds.end());
  const double p99 = percentile99(seconds);
  state.counters["p99_us"] = p99 * 1e6;
  state.counters["pass_us"] = pass * 1e6;
  state.counters["pass_p99_us"] = passP99 * 1e6;
  state.counters["p99_per_pass"] = p99 / pass;
  state.counters["p99_per_pass_p99"] = p99 / passP99;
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
    // The 300 paths are distinct, so any other size means that the two sides did not do the same
    // work and their ratio says nothing.
    if (tree.size() != 300 || bare.size() != 300) state.SkipWithError("wrong number of nodes");
  }
  state.counters["module_us"] = moduleSeconds / state.iterations() * 1e6;
  state.counters["bare_us"] = bareSeconds / state.iterations() * 1e6;
  // Both sums cover the same iterations, so the count cancels out.
  state.counters["module_per_bare"] = moduleSeconds / bareSeconds;
}
BENCHMARK(GetParamsAll)->Unit(benchmark::kMicrosecond);

void ReadUnchanged(benchmark::State& state) {
  Running running(300);
  BenchModule& module = *running.module;
  CoreNodeTree first;
  // An untimed first read, so that the counted reads below find parameters that have not changed
  // since.
  module.readInto(first);
  uint64_t allocations = 0;
  uint64_t nodes = 0;
  for (auto _ : state) {
    CoreNodeTree tree;
    // Taken after the tree is constructed and compared before it is destroyed, so the difference
    // holds the read's allocations alone.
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
