// What the per-handle call lock costs when nobody else holds it: the
// cheapest exported call on a handle (oxAPIGetLastError), which takes the
// lock, beside the same work done without it (the handle looked up and kept
// alive, the exception barrier, the copy of the text), and the bare hold
// (look-up and lock) beside the bare look-up. The ratio and the difference
// per call are the lock's price on the uncontended path.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "utils/barrier/exception_barrier.hpp"

#include <benchmark/benchmark.h>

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

BENCHMARK(BM_GetLastErrorUnlocked);
BENCHMARK(BM_GetLastErrorLocked);
BENCHMARK(BM_FindHandle);
BENCHMARK(BM_HoldHandle);

}  // namespace
}  // namespace orvex
