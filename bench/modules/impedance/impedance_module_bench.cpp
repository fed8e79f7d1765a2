// The input watcher of an idle impedance module with a device set, on a
// connection to the simulated data server:
//   Watcher   one pass of the watcher (the impedance mode and both input
//             selects, read as the module reads them on every run step),
//             alternating with a bare ClientSession::getInt of the same
//             three nodes over the same connection. The time is the
//             watcher's; "ratio" is its time over the bare reads' in the
//             same run (goal: at most 1.1), "roundTrips/s" its reads per
//             second.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_impedance_nodes.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

// Built but not started: the watcher runs on the benchmark's thread.
class IdleModule : public ImpedanceModule {
 public:
  using ImpedanceModule::ImpedanceModule;
  using ImpedanceModule::deviceParam;
  using ImpedanceModule::readImpedanceInputs;
};

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options;
  simserver::addImpedanceInstrument(options.tree, "dev8000");
  return options;
}

void Watcher(benchmark::State& state) {
  simserver::SimServer server(serverOptions());
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6);
  session.connect();
  auto module = makeShared<IdleModule>(std::make_shared<threading::ExceptionCarrier>(8), session, "", "");
  module->deviceParam->set("dev8000");
  const NodePath mode("/dev8000/imps/0/mode");
  const NodePath voltage("/dev8000/imps/0/voltage/inputselect");
  const NodePath current("/dev8000/imps/0/current/inputselect");
  double watcherSeconds = 0;
  double bareSeconds = 0;
  bool bareFirst = true;
  for (auto _ : state) {
    const auto bare = [&] {
      const auto start = Clock::now();
      int64_t sum = session.getInt(mode) + session.getInt(voltage) + session.getInt(current);
      benchmark::DoNotOptimize(sum);
      bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Taken in turns first, so that neither side always follows the other.
    if (bareFirst) bare();
    const auto start = Clock::now();
    module->readImpedanceInputs();
    const double pass = std::chrono::duration<double>(Clock::now() - start).count();
    watcherSeconds += pass;
    state.SetIterationTime(pass);
    if (!bareFirst) bare();
    bareFirst = !bareFirst;
  }
  state.counters["ratio"] = watcherSeconds / bareSeconds;
  state.counters["roundTrips/s"] = 3.0 * static_cast<double>(state.iterations()) / watcherSeconds;
}
BENCHMARK(Watcher)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
