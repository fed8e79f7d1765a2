// What the per-handle call lock costs when nobody else holds it: the
// cheapest exported call on a handle (oxAPIGetLastError), which takes the
// lock, beside the same work done without it (the handle looked up and kept
// alive, the exception barrier, the copy of the text), and the bare hold
// (look-up and lock) beside the bare look-up. The ratio and the difference
// per call are the lock's price on the uncontended path.
//
// Then threads that share one handle: 1, 8 and 32 threads each make the
// cheapest call on it in a loop, beside the same call's work under one
// plain std::mutex that the threads share. Each reports calls per second
// (items_per_second) and the process's CPU time per call (cpu_ns_per_call):
// a lock that wakes every waiter at each hand-over costs CPU that grows
// with the number of waiters.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "utils/barrier/exception_barrier.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex {
namespace {

struct Handle {
  Handle() { oxAPIInit(&handle); }
  ~Handle() { oxAPIDestroy(handle); }
  OXConnectionHandle handle = nullptr;
};

void BM_GetLastErrorLocked(benchmark::State& state) {
  Handle h;
  char buffer[64];
  for (auto _ : state) {
    if (oxAPIGetLastError(h.handle, buffer, sizeof buffer) != OX_SUCCESS) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// Baseline: the same call's work with the handle looked up but not locked
// (the same captures, so that the barrier's function object is made alike).
void BM_GetLastErrorUnlocked(benchmark::State& state) {
  Handle h;
  char buffer[64];
  uint32_t bufferSize = sizeof buffer;  // not const: captured like the call's parameter
  for (auto _ : state) {
    const auto proxy = findConnectionProxy(h.handle);
    if (!proxy) state.SkipWithError("no handle");
    const OXResult_enum code = runExceptionBarrier([&] { getLastError(*proxy, buffer, bufferSize); });
    if (code != OX_SUCCESS) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HoldHandle(benchmark::State& state) {
  Handle h;
  for (auto _ : state) {
    const ProxyCall call(h.handle);
    benchmark::DoNotOptimize(&*call);
  }
  state.SetItemsProcessed(state.iterations());
}

// Baseline: the look-up alone.
void BM_FindHandle(benchmark::State& state) {
  Handle h;
  for (auto _ : state) {
    const auto proxy = findConnectionProxy(h.handle);
    benchmark::DoNotOptimize(proxy.get());
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kCallsPerThread = 20000;

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `threads` threads that each make kCallsPerThread calls, started
// together; the figures cover the calls alone.
template <class Call>
void runShared(benchmark::State& state, Call&& call) {
  const int threads = static_cast<int>(state.range(0));
  double cpuSeconds = 0;
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < kCallsPerThread; ++k) {
          if (!call()) failed = true;
        }
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const double cpuBefore = processCpuSeconds();
    go = true;
    for (auto& worker : workers) worker.join();
    cpuSeconds += processCpuSeconds() - cpuBefore;
    if (failed) state.SkipWithError("a call failed");
  }
  const double calls = static_cast<double>(state.iterations()) * threads * kCallsPerThread;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["cpu_ns_per_call"] = benchmark::Counter(cpuSeconds * 1e9 / calls);
}

void BM_SharedHandleCall(benchmark::State& state) {
  Handle h;
  runShared(state, [&] {
    char buffer[64];
    return oxAPIGetLastError(h.handle, buffer, sizeof buffer) == OX_SUCCESS;
  });
}

// Baseline: the same work under a plain mutex shared by the threads.
void BM_SharedHandleCallPlainMutex(benchmark::State& state) {
  Handle h;
  std::mutex mutex;
  runShared(state, [&] {
    char buffer[64];
    uint32_t bufferSize = sizeof buffer;
    const auto proxy = findConnectionProxy(h.handle);
    if (!proxy) return false;
    const std::lock_guard<std::mutex> lock(mutex);
    return runExceptionBarrier([&] { getLastError(*proxy, buffer, bufferSize); }) == OX_SUCCESS;
  });
}

BENCHMARK(BM_GetLastErrorUnlocked);
BENCHMARK(BM_GetLastErrorLocked);
BENCHMARK(BM_FindHandle);
BENCHMARK(BM_HoldHandle);
BENCHMARK(BM_SharedHandleCall)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedHandleCallPlainMutex)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
