// The PID advisor's work as the module does it:
//   Calculate/<family>          the response calculation of the default loop
//                               (bandwidth, margins, Bode plot, step
//                               response) on the VRX (0) and NP (1) records;
//                               the counter "ratio" divides it by
//                               CalculateWrittenOut/<family>, the same
//                               control-systems calls written out for that
//                               loop, measured in the same run (goal: at
//                               most 1.5, and well under 100 ms, since "auto"
//                               recalculates on every model change).
//   Advise/<family>             a whole advice for the default loop: the
//                               rate and time constant proposals, first
//                               guess and simplex search to convergence,
//                               with evaluations, iterations and evaluations
//                               per second as counters (the answer to a stop
//                               request is StopLatency of pid_fit_bench).
//   TunerEvaluation/<ms>        one measurement of the tuner against the
//                               simulated server's PID loop with
//                               tuner/averagetime <ms> milliseconds. The
//                               simulated loop answers each sync with the
//                               samples at once, so the whole time is what
//                               an evaluation costs beyond the averaging
//                               itself; "ratio" divides it by
//                               TunerRoundTrips, the writes, sync and read
//                               that an evaluation needs, in the same run.

#include "counted_fit.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/pid-advisor/pid_loop_response.hpp"
#include "modules/pid-advisor/pid_tuner.hpp"
#include "oxControlSystems/StateSpace.hpp"
#include "oxControlSystems/TransferFn.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_pid_loop.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace orvex;
using namespace orvex::pidadvisor;
using namespace orvex::control;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

PidDeviceRecord family(int64_t which) {
  PidDeviceRecord r;
  r.setDeviceType(which == 0 ? "VRXLI" : "NPLI");
  return r;
}

double seconds(Clock::time_point t0, benchmark::IterationCount n) {
  return std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(n);
}

// The default loop (signal input and output, no DUT, closed loop from point
// 1 round the ring) with the control-systems calls written out.
struct WrittenOutResponse {
  double bw;
  StabilityMargins margins;
  std::vector<std::complex<double>> bode;
  std::vector<std::pair<double, double>> step;
};

WrittenOutResponse writtenOut(const PidDeviceRecord& d, const PidAdvisorSettings& s, PidPlotGrids& grids) {
  const auto delayed = [](Polynomial num, Polynomial den, double delay) {
    TransferFnProperties p;
    p.delay = delay;
    return TransferFn(std::move(num), std::move(den), p);
  };
  const TransferFn input = delayed({1.0}, {1.0}, d.inputDelay);
  TransferFn demod({std::pow(2.0, -0.5 / static_cast<double>(s.demodOrder))}, {s.demodTimeConstant, 1.0}, {});
  power(demod, static_cast<uint64_t>(s.demodOrder));
  demod.properties.delay = d.demodulatorDelay;
  const double tauD = std::max(1.0 / (2.0 * kPi * d.maxDerivativeBandwidth), s.pidDLimitTimeConstant);
  const TransferFn pid =
      delayed({tauD * s.pidP + s.pidD, s.pidP + s.pidI * tauD, s.pidI}, {tauD, 1.0, 0.0}, 0.5 / s.pidRate);
  const TransferFn output = delayed({1.0}, {1.0}, d.outputDelay);
  const TransferFn dut = delayed({s.dutGain}, {1.0}, s.dutDelay);
  const TransferFn one({1.0}, {1.0}, {});
  const TransferFn forward = mult(mult(mult(mult(mult(one, pid), output), dut), input), demod);
  const TransferFn forwardPade = pade(forward);
  const TransferFn onePade = pade(one);
  WrittenOutResponse r;
  r.bw = bandwidth(feedback(forwardPade, onePade), true);
  r.margins = allMargins(forwardPade);
  const double totalDelay = forward.properties.delay;
  const double sumTimeConstants = s.demodTimeConstant;
  const double x = 100.0 * totalDelay;
  const TransferFn closed = (x == 0.0 || sumTimeConstants > x || 1.0 / x > s.pidTargetBw)
                                ? feedback(forward, one)
                                : feedback(forwardPade, onePade);
  updatePlotGrids(grids, s, r.bw, d.maxSignalFrequency, totalDelay, sumTimeConstants);
  r.bode = freqResp(closed, grids.bodeFrequencies, true);
  r.step = StateSpace(closed).simulate(grids.stepTimes.size(), nullptr, grids.stepTimes.front(),
                                       grids.stepTimes.back(), 0.0);
  return r;
}

std::map<int64_t, double> gWrittenOutSeconds;

void BM_CalculateWrittenOut(benchmark::State& state) {
  const PidDeviceRecord record = family(state.range(0));
  const PidAdvisorSettings settings;
  PidPlotGrids grids;
  // The module's own result, to show both compute the same loop.
  PidPlotGrids moduleGrids;
  const PidLoopResponse expected = calculateLoopResponse(record, settings, moduleGrids, nullptr);
  const WrittenOutResponse check = writtenOut(record, settings, grids);
  if (check.bw != expected.bw || check.bode != expected.bode || check.step != expected.step) {
    state.SkipWithError("the written-out calculation differs from the module's");
    return;
  }
  const auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(writtenOut(record, settings, grids));
  gWrittenOutSeconds[state.range(0)] = seconds(t0, state.iterations());
}
BENCHMARK(BM_CalculateWrittenOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Calculate(benchmark::State& state) {
  const PidDeviceRecord record = family(state.range(0));
  const PidAdvisorSettings settings;
  PidPlotGrids grids;
  std::atomic<bool> stop{false};
  const auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(calculateLoopResponse(record, settings, grids, &stop));
  const double per = seconds(t0, state.iterations());
  const auto base = gWrittenOutSeconds.find(state.range(0));
  if (base != gWrittenOutSeconds.end() && base->second > 0.0) state.counters["ratio"] = per / base->second;
}
BENCHMARK(BM_Calculate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Advise(benchmark::State& state) {
  const PidDeviceRecord record = family(state.range(0));
  PidAdvisorSettings s;
  // The proposals that precede the fit.
  const DemodulatorFilter filter(static_cast<uint64_t>(s.demodOrder));
  s.demodTimeConstant = filter.bandwidth3dBToTc(
      std::min(5.0 * s.pidTargetBw, filter.tcToBandwidth3dB(s.deviceMinTimeConstant)));
  const double n = std::clamp(std::floor(std::log2(record.maxPidRate / (10000.0 * s.pidTargetBw))), 0.0, 7.0);
  s.pidRate = record.maxPidRate / std::ldexp(1.0, static_cast<int>(n));
  FitCounts counts;
  const auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(countedFit(record, s, counts));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto runs = static_cast<double>(state.iterations());
  state.counters["evaluations"] = counts.evaluations / runs;
  state.counters["iterations"] = counts.iterations / runs;
  state.counters["evaluations_per_s"] = counts.evaluations / wall;
}
BENCHMARK(BM_Advise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A simulated server with PID units whose error blocks cover `averageTime`,
// and a client session on it.
struct SimulatedLoop {
  explicit SimulatedLoop(double averageTime) {
    simserver::SimServerOptions options;
    simserver::addPidUnits(options.tree, "dev8000");
    options.pidErrorBlockSeconds = averageTime;
    server = std::make_unique<simserver::SimServer>(options);
    session = std::make_unique<ClientSession>(
        "127.0.0.1", server->port(), factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session->connect();
  }
  std::unique_ptr<simserver::SimServer> server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;
};

double gRoundTripSeconds = 0.0;

void BM_TunerRoundTrips(benchmark::State& state) {
  SimulatedLoop loop(0.005);
  const NodePath p("/dev8000/pids/0/p");
  const NodePath i("/dev8000/pids/0/i");
  const NodePath rate("/dev8000/pids/0/stream/rate");
  const auto t0 = Clock::now();
  for (auto _ : state) {
    loop.session->setDouble(p, simserver::kSimPidStartP);
    loop.session->setDouble(i, simserver::kSimPidStartI);
    loop.session->sync();
    benchmark::DoNotOptimize(loop.session->getDouble(rate));
  }
  gRoundTripSeconds = seconds(t0, state.iterations());
}
BENCHMARK(BM_TunerRoundTrips)->Unit(benchmark::kMillisecond);

void BM_TunerEvaluation(benchmark::State& state) {
  const double averageTime = static_cast<double>(state.range(0)) * 1e-3;
  SimulatedLoop loop(averageTime);
  PidAdvisorSettings settings;
  settings.tunerAverageTime = averageTime;
  PidTuner tuner(*loop.session, "dev8000", 0, settings, nullptr);
  const std::vector<double> x{simserver::kSimPidStartP, simserver::kSimPidStartI};
  const auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(tuner(x));
  const double per = seconds(t0, state.iterations());
  state.counters["samples"] = averageTime * 220000.0;
  if (gRoundTripSeconds > 0.0) state.counters["ratio"] = per / gRoundTripSeconds;
}
BENCHMARK(BM_TunerEvaluation)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
