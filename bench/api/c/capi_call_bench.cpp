// What the exported interface adds to a call: oxAPIGetValueD, oxAPISetValueD
// and oxAPIPollDataEx against the same work done through the client session
// directly. The ratio of the two is the cost of the handle check, the
// exception barrier, the last-error bookkeeping and the path conversion.
//
// In-memory: a connection that answers at once, so the figures are the
// interface's own overhead.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "support/scripted_connection.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace orvex {
namespace {

constexpr uint32_t kSamplesPerEvent = 1000;
constexpr const char* kPath = "/dev8047/oscs/0/freq";

// Answers the hot operations at once and without recording them.
class QuietConnection : public testing::ScriptedConnection {
 public:
  QuietConnection() : ScriptedConnection(std::make_shared<testing::Script>()) {}
  double getDoubleData(const NodePath&) override { return 1.0; }
  std::optional<double> setDoubleData(const NodePath&, double, SetValueMode) override { return std::nullopt; }
  int64_t getIntegerData(const NodePath&) override { return 230241338; }
  void poll(OXEvent& event, std::chrono::milliseconds) override {
    // A full event of demodulator samples, as a streaming server delivers them.
    event.valueType = 3;
    event.count = kSamplesPerEvent;
    std::memcpy(event.path, "/DEV8047/DEMODS/0/SAMPLE", 25);
    event.value = event.data;
    std::memset(event.data, 0, kSamplesPerEvent * 64);
  }
};

ApiSessionServices quietServices() {
  ApiSessionServices services;
  services.makeConnection = [] { return std::make_unique<QuietConnection>(); };
  return services;
}

struct Handle {
  Handle() {
    oxAPIInit(&handle);
    findConnectionProxy(handle)->session = std::make_unique<ApiSession>(quietServices());
    oxAPIConnect(handle, "localhost", 8004);
  }
  ~Handle() { oxAPIDestroy(handle); }
  OXConnectionHandle handle = nullptr;
};

std::unique_ptr<ClientSession> directSession() {
  auto session = std::make_unique<ClientSession>("localhost", 8004, std::make_unique<QuietConnection>(), 1);
  session->connect();
  return session;
}

void BM_CApiGetValueD(benchmark::State& state) {
  Handle h;
  double value = 0;
  for (auto _ : state) {
    if (oxAPIGetValueD(h.handle, kPath, &value) != OX_SUCCESS) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SessionGetDouble(benchmark::State& state) {
  auto session = directSession();
  for (auto _ : state) {
    // The same work the interface does: the caller's text becomes a path.
    benchmark::DoNotOptimize(session->getDouble(NodePath(kPath)));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CApiSetValueD(benchmark::State& state) {
  Handle h;
  for (auto _ : state) {
    if (oxAPISetValueD(h.handle, kPath, 1.5) != OX_SUCCESS) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SessionSetDouble(benchmark::State& state) {
  auto session = directSession();
  for (auto _ : state) session->setDouble(NodePath(kPath), 1.5);
  state.SetItemsProcessed(state.iterations());
}

void BM_CApiPollDataEx(benchmark::State& state) {
  Handle h;
  std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
  for (auto _ : state) {
    if (oxAPIPollDataEx(h.handle, event.get(), 0) != OX_SUCCESS) state.SkipWithError("poll failed");
    benchmark::DoNotOptimize(event->count);
  }
  state.SetItemsProcessed(state.iterations() * kSamplesPerEvent);
}

void BM_SessionPoll(benchmark::State& state) {
  auto session = directSession();
  auto event = std::make_unique<OXEvent>();
  for (auto _ : state) {
    session->poll(*event, std::chrono::milliseconds(0));
    benchmark::DoNotOptimize(event->count);
  }
  state.SetItemsProcessed(state.iterations() * kSamplesPerEvent);
}

BENCHMARK(BM_CApiGetValueD);
BENCHMARK(BM_SessionGetDouble);
BENCHMARK(BM_CApiSetValueD);
BENCHMARK(BM_SessionSetDouble);
BENCHMARK(BM_CApiPollDataEx);
BENCHMARK(BM_SessionPoll);

}  // namespace
}  // namespace orvex
