// Separate handles on separate threads must not slow each other: every
// exported call checks its handle in the process-wide table of live handles,
// and that check is the one thing the threads share. Each thread calls on a
// handle of its own; with no contention the time per call stays that of one
// thread. oxAPIGetRevision, which takes no handle, is the baseline measured
// in the same run (the ratio of the two is what the handle check costs).

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "support/scripted_connection.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace orvex {
namespace {

constexpr const char* kPath = "/dev8047/oscs/0/freq";

// Answers reads at once, so that the figures are the interface's own.
class QuietConnection : public testing::ScriptedConnection {
 public:
  QuietConnection() : ScriptedConnection(std::make_shared<testing::Script>()) {}
  double getDoubleData(const NodePath&) override { return 1.0; }
  int64_t getIntegerData(const NodePath&) override { return 230241338; }  // the server revision
};

struct ThreadHandle {
  explicit ThreadHandle(bool connected) {
    oxAPIInit(&handle);
    if (!connected) return;
    ApiSessionServices services;
    services.makeConnection = [] { return std::make_unique<QuietConnection>(); };
    findConnectionProxy(handle)->session = std::make_unique<ApiSession>(services);
    oxAPIConnect(handle, "localhost", 8004);
  }
  ~ThreadHandle() { oxAPIDestroy(handle); }
  OXConnectionHandle handle = nullptr;
};

// The cheapest call on a handle: the handle check is most of its work.
void BM_GetLastErrorOwnHandle(benchmark::State& state) {
  ThreadHandle h(false);
  char buffer[64];
  for (auto _ : state) {
    if (oxAPIGetLastError(h.handle, buffer, sizeof buffer) != OX_SUCCESS) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// A read through the whole interface, as clients make them.
void BM_GetValueDOwnHandle(benchmark::State& state) {
  ThreadHandle h(true);
  double value = 0;
  for (auto _ : state) {
    if (oxAPIGetValueD(h.handle, kPath, &value) != OX_SUCCESS) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

// Baseline: an exported call that takes no handle.
void BM_GetRevisionNoHandle(benchmark::State& state) {
  uint32_t revision = 0;
  for (auto _ : state) {
    oxAPIGetRevision(&revision);
    benchmark::DoNotOptimize(revision);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetRevisionNoHandle)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_GetLastErrorOwnHandle)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_GetValueDOwnHandle)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace orvex
