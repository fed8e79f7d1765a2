// The TRQ lock-in sweep's data path and its cost per grid point.
//
// "DataPath": demodulator vectors of 10^3 to 10^5 samples pushed through the
// sync, the dispatch by node path, the path's processor and the statistics
// sink, against DemodVectorStatistics::add alone on the same vectors in the
// same run. "ratio" is the path's samples per second over add's (goal: at
// least 0.8).
//
// "PointOverhead": one grid point beyond settling and averaging, i.e. the
// point's writes and the sync read, on the simulated server, against one
// plain read of a node in the same run. "round_trips" is the point's time
// in units of that read (a point of a plain oscillator grid writes one node
// and reads one: about 2).

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/sweeper/trq/grid_point_writer.hpp"
#include "modules/sweeper/trq/trq_statistics_sink.hpp"
#include "modules/sweeper/trq/trqli_node_data.hpp"
#include "oxInterface/oxCore/nodedata/NodeDataPathDispatcher.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_trq_sweep.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvex;
using namespace orvex::detail;

constexpr const char* kPath = "/dev1234/demods/0/sample";

struct Loopback {
  Loopback() : server(options()) {
    session = std::make_unique<ClientSession>(
        "127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session->connect();
    constParameters.device = "dev1234";
    constParameters.deviceType = DeviceType("TRQLI", std::vector<std::string>{});
    constParameters.timebase = simserver::kSimTrqTimebase;
    constParameters.averagingTime = 0;
    constParameters.subscribedPaths.insert(NodePath(kPath));
  }
  static simserver::SimServerOptions options() {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree{};
    o.tree.setInteger("/ox/about/revision", 230241338);
    simserver::SimTrqSweepDevice device;
    simserver::addTrqSweepDevice(o.tree, device);
    o.trqSweepDevices.push_back(device);
    return o;
  }
  void grid(std::size_t points) {
    constParameters.gridPoints.clear();
    constParameters.gridPointSettings.clear();
    for (std::size_t i = 0; i < points; ++i) {
      const double value = 1e5 + static_cast<double>(i);
      constParameters.gridPoints.push_back(value);
      constParameters.gridPointSettings.push_back({NodeSetting{RelativeNodePath("oscs/0/freq"), value}});
    }
  }

  simserver::SimServer server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;
  ConstTrqSweeperParameters constParameters;
  TrqSweeperParameters parameters;
};

TrqDemodulatorVectorData makeVector(uint64_t first, std::size_t samples) {
  std::vector<uint64_t> words(2 * samples);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = (i * 7919) % 100003;
  TrqDemodulatorVectorData v;
  static_cast<CoreVectorData&>(v) = CoreVectorData(words);
  v.firstTimestamp = first;
  v.timestampDelta = 400000;
  v.scaling = 1e-12;
  return v;
}

void DataPath(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  Loopback loop;
  loop.grid(2);
  ChunkNameGenerator names;
  detail::TrqSweeperStatisticsSink sink(loop.constParameters, loop.parameters, names);
  loop.parameters.setSettlingTime(0);

  data_stream::SourceDefinition<NodeDataPtr> input;
  auto synced =
      detail::makeNodeDataSync({&input.state(), {}}, DeviceSerial("dev1234"), loop.parameters, *loop.session);
  auto dispatcher = std::make_unique<NodeDataPathDispatcher>();
  auto statistics = detail::makeNodeDataProcessor({&dispatcher->addSource(NodePath(kPath)), {}},
                                                  NodePath(kPath), loop.constParameters, loop.parameters);
  uint64_t delivered = 0;
  const data_stream::ScopedConnection toSink = statistics.state->connect(
      data_stream::detail::makeConnection<PathStatistics>([&sink, &delivered](PathStatistics s) {
        sink.onStatistics(s.first, s.second);
        ++delivered;
      }),
      std::move(statistics.keepAlive));
  NodeDataPathDispatcher* route = dispatcher.get();
  const data_stream::ScopedConnection toDispatcher =
      synced.state->connect(data_stream::detail::makeConnection<NodeDataPtr>(
                                [route](NodeDataPtr d) { route->dispatch(std::move(d)); }),
                            std::move(synced.keepAlive));
  loop.parameters.setGridPointIndex(0);  // the sync reads the device's now

  const uint64_t start = simserver::simTrqDeviceNow() + 1000000000ull;
  const TrqDemodulatorVectorData vector = makeVector(start, samples);
  DemodVectorStatistics alone(false);
  double pathSeconds = 0;
  double addSeconds = 0;
  for (auto _ : state) {
    auto data = std::make_unique<detail::NodeDataHolder<TrqDemodulatorVectorData>>(
        kPath, std::vector<TrqDemodulatorVectorData>{vector});
    const auto t0 = Clock::now();
    input.emit(std::move(data));
    const auto t1 = Clock::now();
    alone.add(vector);
    const auto t2 = Clock::now();
    pathSeconds += std::chrono::duration<double>(t1 - t0).count();
    addSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(alone.x.mean());
  // Data the sync dropped would pass for a fast path.
  if (delivered == 0) return state.SkipWithError("no statistics reached the sink");
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(samples);
  state.counters["path_samples_per_s"] = total / pathSeconds;
  state.counters["add_samples_per_s"] = total / addSeconds;
  state.counters["ratio"] = addSeconds / pathSeconds;
}
BENCHMARK(DataPath)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void PointOverhead(benchmark::State& state) {
  Loopback loop;
  constexpr std::size_t kPoints = 1000000;
  loop.grid(kPoints);
  data_stream::SourceDefinition<NodeDataPtr> input;
  auto synced =
      detail::makeNodeDataSync({&input.state(), {}}, DeviceSerial("dev1234"), loop.parameters, *loop.session);
  GridPointWriter writer(*loop.session, loop.constParameters, loop.parameters);
  const NodePath probe("/dev1234/oscs/1/freq");
  double pointSeconds = 0;
  double readSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    writer.advanceGridPoint();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(loop.session->getDouble(probe));
    const auto t2 = Clock::now();
    pointSeconds += std::chrono::duration<double>(t1 - t0).count();
    readSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["point_us"] = 1e6 * pointSeconds / iterations;
  state.counters["read_us"] = 1e6 * readSeconds / iterations;
  state.counters["round_trips"] = pointSeconds / readSeconds;
}
BENCHMARK(PointOverhead)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
