// One compensation trace against the sweep it is made of, on the simulated
// impedance analyser with a 1 kOhm load, both in the same run:
//   CompensationTrace/sweep  the module's child sweeper alone: execute, then
//                            wait for it to finish (checked every
//                            millisecond);
//   CompensationTrace/trace  the whole trace of the module: its range and
//                            drive writes, the pause before the sweep, the
//                            same sweep polled as the module polls it, the
//                            read of the results, their filing and the
//                            validation.
// "ratio" is the trace's time over the sweep's (measured alternately, so
// that both see the same machine); "own_s" is what the trace adds, in
// seconds. The goal of at most 10 % more is out of reach while the trace
// holds its fixed pause of 0.5 s and its 100 ms poll period.

#include "device/common/device_family.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/impedance/range_settings.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_impedance_load.hpp"
#include "simserver/sim_impedance_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/scripted_connection.hpp"
#include "support/temp_dir.hpp"
#include "threading/exception_handler.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;
constexpr const char* kDevice = "dev3100";

class TraceProbe : public ImpedanceModule {
 public:
  using ImpedanceModule::ImpedanceModule;

  void prepare() {
    device = kDevice;
    deviceFamily = familyNp;
    mode = 7;
    step = 2;
    voltageDemod = 0;
    currentDemod = 1;
    freqStart = 1000.0;
    freqStop = 10000.0;
    sampleCount = 5;
    validation = false;
    loads[2] = {1000.0, 0.0};
    userRangeSettings.clear();
    impedance::addRangeSetting(userRangeSettings, 1.0f, 1e-3f);
    calibData.traces.assign(1, impedance::CalibTrace("", 5));
    sweeper->start();
  }
  // The step's failure text, empty when it succeeded.
  std::string step2() {
    if (runCalibrationStep(2, stop)) return "";
    return messageList.entries.empty() ? "failed" : messageList.entries.back().text;
  }
  void trace() {
    uint64_t counter = 0;
    measureCalibrationTrace(2, 0, userRangeSettings[0], false, counter, 1, stop, true);
  }
  void sweep() {
    sweeper->execute();
    while (!sweeper->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void endSweeper() {
    sweeper->stop();
    sweeper->join();
  }

  std::atomic<bool> stop{false};
};

struct Bench {
  Bench() {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree();
    o.tree.setInteger("/ox/about/revision", 230241338);
    o.branchListing = true;
    simserver::addImpedanceInstrument(o.tree, kDevice);
    // As the module's run loop leaves it before a user step.
    o.tree.setInteger("/" + std::string(kDevice) + "/imps/0/auto/inputrange", 1);
    o.streamRate = 2000;
    o.impedanceLoads[kDevice] = simserver::SimImpedanceLoad::parallel(1000.0, 0.0);
    server = std::make_unique<simserver::SimServer>(std::move(o));
    session = std::make_unique<ClientSession>("127.0.0.1", server->port(),
                                              factory.makeClientConnection(ServerKind::automatic),
                                              OX_API_LEVEL_6, orvex::testing::recordingServices());
    session->connect();
    module = makeShared<TraceProbe>(carrier, *session, folder.str(), "");
    module->prepare();
  }
  ~Bench() { module->endSweeper(); }

  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  orvex::testing::TempDir folder;
  std::unique_ptr<simserver::SimServer> server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<TraceProbe> module;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void CompensationTrace(benchmark::State& state) {
  Bench bench;
  // The step configures the child as every trace of a compensation finds it.
  const std::string failure = bench.module->step2();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  double sweepTotal = 0.0;
  double traceTotal = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bench.module->sweep();
    const double sweep = seconds(Clock::now() - t0);
    t0 = Clock::now();
    bench.module->trace();
    const double trace = seconds(Clock::now() - t0);
    sweepTotal += sweep;
    traceTotal += trace;
    state.SetIterationTime(trace);
  }
  state.counters["sweep_s"] = sweepTotal / static_cast<double>(state.iterations());
  state.counters["trace_s"] = traceTotal / static_cast<double>(state.iterations());
  state.counters["own_s"] = (traceTotal - sweepTotal) / static_cast<double>(state.iterations());
  state.counters["ratio"] = traceTotal / sweepTotal;
}
BENCHMARK(CompensationTrace)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
