// The automatic bandwidth's plan for a sweep of 100,000 grid points and four
// demodulators (each on oscillator 0 with harmonics 1 to 4), made on the
// simulated server through the observable sweep state, against a plain loop
// that computes the same per-point limits from the grid values directly, in
// the same run. "ratio" is the plan's time over the plain loop's (goal: at
// most 2; the plan alone under 100 ms). "Apply" moves through grid points
// whose time constant does not change and counts the time-constant writes
// that reach the server ("tc_writes_per_point", goal 0).

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/sweeper/trq/auto_bandwidth.hpp"
#include "modules/sweeper/trq/demodulators_mastermind.hpp"
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_trq_lockin.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvex::detail::DemodulatorIndex;
using orvex::DeviceSerial;

constexpr std::size_t kPoints = 100000;
constexpr int kDemodulators = 4;
constexpr double kMaxBandwidth = 1250000;

struct Loopback {
  Loopback() : server(options()) {
    session = std::make_unique<orvex::ClientSession>(
        "127.0.0.1", server.port(), factory.makeClientConnection(orvex::ServerKind::automatic),
        OX_API_LEVEL_6);
    session->connect();
    constParameters.device = "dev1234";
    constParameters.deviceType = orvex::DeviceType("TRQLI", std::vector<std::string>{});
    control = std::make_unique<orvex::detail::DemodulatorsMastermind>(*session, constParameters, parameters);
    for (int k = 0; k < kDemodulators; ++k)
      control->onSubscribe(DeviceSerial("dev1234"), DemodulatorIndex(k));
  }
  static orvex::simserver::SimServerOptions options() {
    orvex::simserver::SimServerOptions o;
    o.tree = orvex::simserver::SimNodeTree{};
    o.tree.setInteger("/ox/about/revision", 230241338);
    orvex::simserver::addTrqLockIn(o.tree, "dev1234");
    for (int k = 0; k < kDemodulators; ++k) {
      const std::string d = "/dev1234/demods/" + std::to_string(k) + "/";
      o.tree.setInteger(d + "oscselect", 0);
      o.tree.setInteger(d + "harmonic", k + 1);
    }
    return o;
  }
  void grid(const std::vector<double>& values) {
    constParameters.gridPoints = values;
    constParameters.gridPointSettings.clear();
    for (double v : values) {
      constParameters.gridPointSettings.push_back(
          {orvex::detail::NodeSetting{orvex::detail::RelativeNodePath("oscs/0/freq"), v}});
    }
  }

  orvex::simserver::SimServer server;
  orvex::MainClientConnectionFactory factory;
  std::unique_ptr<orvex::ClientSession> session;
  orvex::detail::ConstTrqSweeperParameters constParameters;
  orvex::detail::TrqSweeperParameters parameters;
  std::unique_ptr<orvex::detail::DemodulatorsMastermind> control;
};

// Logarithmic, from 1 kHz to 1 MHz.
std::vector<double> sweepGrid() {
  std::vector<double> values(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i)
    values[i] = 1e3 * std::pow(1e3, static_cast<double>(i) / (kPoints - 1));
  return values;
}

double plainLimits(const std::vector<double>& grid, double centre) {
  double sum = 0;
  std::vector<double> demodulation(grid.size());
  for (int k = 0; k < kDemodulators; ++k) {
    for (std::size_t i = 0; i < grid.size(); ++i) demodulation[i] = grid[i] * (k + 1) + centre;
    std::vector<double> limits = orvex::detail::spacingLimits(demodulation);
    for (double& limit : limits) limit = std::min(limit, kMaxBandwidth);
    sum += limits[grid.size() / 2];
  }
  return sum;
}

void Plan(benchmark::State& state) {
  Loopback loopback;
  loopback.grid(sweepGrid());
  const double centre = loopback.server.tree().get("/dev1234/synthesizers/0/centerfreq")->d;
  double planSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    loopback.parameters.resetGridPointIndex();
    loopback.parameters.setGridPointIndex(0);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(plainLimits(loopback.constParameters.gridPoints, centre));
    const auto t2 = Clock::now();
    planSeconds += std::chrono::duration<double>(t1 - t0).count();
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["plan_ms"] = 1e3 * planSeconds / iterations;
  state.counters["plain_ms"] = 1e3 * plainSeconds / iterations;
  state.counters["ratio"] = planSeconds / plainSeconds;
}
BENCHMARK(Plan)->Unit(benchmark::kMillisecond)->Iterations(10);

void Apply(benchmark::State& state) {
  Loopback loopback;
  // Evenly spaced far above the suppression limit: every point gets the
  // same time constant.
  std::vector<double> values(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) values[i] = 50e6 + 1e3 * static_cast<double>(i);
  loopback.grid(values);
  loopback.parameters.setGridPointIndex(0);
  loopback.server.clearWriteRecord();
  uint64_t next = 1;
  for (auto _ : state) {
    loopback.parameters.setGridPointIndex(next);
    next = next + 1 < kPoints ? next + 1 : 1;
  }
  state.counters["tc_writes_per_point"] =
      static_cast<double>(loopback.server.writeRecord().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(Apply)->Unit(benchmark::kMicrosecond);

}  // namespace
