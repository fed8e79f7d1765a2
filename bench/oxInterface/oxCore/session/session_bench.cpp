// Per-call cost of the client session over an in-memory connection, and heap
// allocations of the poll road (expected: none once running).

#include "../AllocationCount.hpp"
#include "api/common/command_log.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "support/scripted_connection.hpp"

#include <benchmark/benchmark.h>

namespace orvex {
namespace {

// Answers the hot operations without recording them.
class QuietConnection : public testing::ScriptedConnection {
 public:
  // The 64-value event is built once here, so a poll pays only for copying it out and not for
  // building it.
  QuietConnection() : ScriptedConnection(std::make_shared<testing::Script>()) {
    event_ = testing::doubleEvent("/dev1234/demods/0/sample", std::vector<double>(64, 1.0));
  }
  double getDoubleData(const NodePath&) override { return 1.0; }
  std::optional<double> setDoubleData(const NodePath&, double, SetValueMode) override { return std::nullopt; }
  // Ignores the timeout and hands out the same event every time, so the stream never runs dry and
  // no waiting enters the figure.
  void poll(OXEvent& event, std::chrono::milliseconds) override { event_.fillInto(event); }

 private:
  testing::ScriptedEvent event_;
};

std::unique_ptr<ClientSession> makeSession() {
  auto session =
      std::make_unique<ClientSession>("localhost", 8004, std::make_unique<QuietConnection>(), OX_API_LEVEL_6);
  session->connect();
  return session;
}

// Call it after the loop: before it, iterations() is still 0 and would be the divisor. Allocations
// since `before` are averaged, so 2 one-time allocations over 1000 iterations show as 0.002, not
// 0.
void setAllocationCounter(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_SetDouble(benchmark::State& state) {
  auto session = makeSession();
  ApiCommandLogFileStream log;  // as the library builds it: mask 0, file closed
  // With argument 0 the session keeps no sink; the gap between the two runs is what the sink costs
  // per call.
  if (state.range(0) != 0) session->setCommandInfoSink(&log);
  const NodePath path("/dev1234/oscs/0/freq");
  // Taken after the session, log and path exist, so that their own allocations stay out of the
  // count.
  const uint64_t before = bench::allocationCount();
  for (auto _ : state) session->setDouble(path, 1e6);
  setAllocationCounter(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetDouble)->ArgName("with_log")->Arg(0)->Arg(1);

void BM_GetDouble(benchmark::State& state) {
  auto session = makeSession();
  ApiCommandLogFileStream log;
  if (state.range(0) != 0) session->setCommandInfoSink(&log);
  const NodePath path("/dev1234/demods/0/rate");
  const uint64_t before = bench::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(session->getDouble(path));
  setAllocationCounter(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDouble)->ArgName("with_log")->Arg(0)->Arg(1);

void BM_Poll(benchmark::State& state) {
  auto session = makeSession();
  // On the heap because the record's value area holds more than a MiB, a risk on the stack.
  auto event = std::make_unique<OXEvent>();
  // One poll ahead of the count keeps any first-use allocation out of the steady-state figure.
  session->poll(*event, std::chrono::milliseconds(0));
  const uint64_t before = bench::allocationCount();
  for (auto _ : state) {
    session->poll(*event, std::chrono::milliseconds(0));
    benchmark::DoNotOptimize(event->count);
  }
  setAllocationCounter(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Poll);

}  // namespace
}  // namespace orvex
