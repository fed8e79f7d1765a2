// The general engine's sweep set-up for two devices with eight subscribed
// demodulators each, in fast mode (no event drain), on loopback against the
// simulated data server, against the node accesses it makes: each set-up
// counts the reads, writes and echoes the server saw plus three branch
// listings per device, and a round trip is the mean of a get and a plain set
// measured in the same run. "ratio" is the set-up's time over (accesses x
// round trip) (goal: at most 1.2). "gets", "echoes" and "get_us" (a get
// alone) show what the accesses are made of.

#include "api/common/node_path.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDemods = 8;
constexpr int kRoundTrips = 50;
constexpr const char* kDevices[] = {"dev8000", "dev8001"};

class Sweeper : public orvex::detail::GeneralSweeper {
 public:
  using GeneralSweeper::GeneralSweeper;
  using GeneralSweeper::fastMode_;
  using GeneralSweeper::processCommands;
  using GeneralSweeper::resetState;
  using GeneralSweeper::subscribeImpl;
};

orvex::simserver::SimServerOptions options() {
  orvex::simserver::SimServerOptions o;
  o.tree = orvex::simserver::SimNodeTree();
  o.tree.setInteger("/ox/about/revision", 230241338);
  o.branchListing = true;
  o.recordReads = true;
  o.streamRate = 10;  // the subscribed samples stay a trickle
  orvex::simserver::SweepDeviceProperties properties;
  properties.demodCount = kDemods;
  for (const char* device : kDevices)
    orvex::simserver::addSweepInstrument(o.tree, device, "VRXLI", properties);
  return o;
}

void SetUpLatency(benchmark::State& state) {
  orvex::simserver::SimServer server(options());
  orvex::MainClientConnectionFactory factory;
  orvex::ClientSession session("127.0.0.1", server.port(),
                               factory.makeClientConnection(orvex::ServerKind::automatic), OX_API_LEVEL_6);
  session.connect();
  orvex::testing::TempDir dir("sweep_setup_bench");
  auto carrier = std::make_shared<orvex::threading::ExceptionCarrier>(16);
  auto sweeper = orvex::makeShared<Sweeper>("sweep", carrier, session, dir.str(), "");
  sweeper->setString("device", "dev8000,dev8001");
  sweeper->processCommands();
  for (const char* device : kDevices) {
    for (int d = 0; d < kDemods; ++d) {
      sweeper->subscribeImpl("/" + std::string(device) + "/demods/" + std::to_string(d) + "/sample", false);
    }
  }
  const orvex::NodePath probe("/dev8000/demods/0/rate");
  double setUpSeconds = 0;
  double roundTripSeconds = 0;
  double accesses = 0;
  double getSeconds = 0;
  double gets = 0;
  double syncs = 0;
  for (auto _ : state) {
    server.clearWriteRecord();
    const auto t0 = Clock::now();
    sweeper->resetState();
    const auto t1 = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      benchmark::DoNotOptimize(session.getDouble(probe));
      session.setDouble(probe, 1674.0);
    }
    const auto t2 = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) benchmark::DoNotOptimize(session.getDouble(probe));
    const auto t3 = Clock::now();
    if (!sweeper->fastMode_) state.SkipWithError("the set-up left fast mode");
    setUpSeconds += std::chrono::duration<double>(t1 - t0).count();
    roundTripSeconds += std::chrono::duration<double>(t2 - t1).count() / (2 * kRoundTrips);
    getSeconds += std::chrono::duration<double>(t3 - t2).count() / kRoundTrips;
    // The record also holds the baseline's accesses.
    const auto entries = server.writeRecord();
    accesses += static_cast<double>(entries.size() - 3 * kRoundTrips) + 3 * std::size(kDevices);
    for (std::size_t e = 0; e + 3 * kRoundTrips < entries.size(); ++e) {
      if (entries[e].compare(0, 4, "get ") == 0) ++gets;
      if (entries[e] == "sync") ++syncs;
    }
  }
  sweeper->stop();
  sweeper->join();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["setup_ms"] = 1e3 * setUpSeconds / iterations;
  state.counters["accesses"] = accesses / iterations;
  state.counters["roundtrip_us"] = 1e6 * roundTripSeconds / iterations;
  state.counters["gets"] = gets / iterations;
  state.counters["echoes"] = syncs / iterations;
  state.counters["get_us"] = 1e6 * getSeconds / iterations;
  state.counters["ratio"] = setUpSeconds / (accesses * roundTripSeconds / iterations);
}
BENCHMARK(SetUpLatency)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
