// The gain fit's cost and whole fits:
//   FitCost          one cost evaluation of the fit (loop model, path
//                    products, Pade, feedback, 250-point simulation) on the
//                    default VRX loop; the counter "ratio" divides it by
//                    FitCostWrittenOut, the same work written out with the
//                    control-systems calls, measured in the same run.
//   FullFit/<loop>   a whole advise-style fit (first guess, simplex search
//                    to convergence) on a low-pass DUT, a frequency
//                    resonator and the internal PLL, with the evaluations
//                    and iterations it took as counters.
//   StopLatency      time from a stop request, raised from another thread
//                    during a fit, until OXInterruptException reaches the
//                    caller; compare with FitCost (goal: within one
//                    evaluation).

#include "counted_fit.hpp"
#include "modules/pid-advisor/nelder_mead.hpp"
#include "modules/pid-advisor/pid_fit.hpp"
#include "oxControlSystems/StateSpace.hpp"
#include "oxControlSystems/TransferFn.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace orvex::pidadvisor;
using namespace orvex::control;
using Clock = std::chrono::steady_clock;

constexpr double kTolerance = 2.220446049250313e-08;
constexpr double kPi = 3.14159265358979323846;

PidDeviceRecord vrx() {
  PidDeviceRecord r;
  r.setDeviceType("VRXLI");
  return r;
}

double secondsPerCall(double seconds, benchmark::IterationCount n) {
  return seconds / static_cast<double>(n);
}

double writtenOutCost(const std::vector<double>& x, const std::vector<std::pair<double, double>>& reference,
                      double start, double end) {
  const PidDeviceRecord d = vrx();
  const PidAdvisorSettings s;
  auto props = [](double delay) {
    TransferFnProperties p;
    p.delay = delay;
    return p;
  };
  const TransferFn input({1.0}, {1.0}, props(d.inputDelay));
  TransferFn demod({std::pow(2.0, -0.125)}, {s.demodTimeConstant, 1.0}, {});
  power(demod, 4);
  demod.properties.delay = d.demodulatorDelay;
  const double tauD = 1.0 / (2.0 * kPi * d.maxDerivativeBandwidth);
  const TransferFn pid({tauD * x[0], x[0] + x[1] * tauD, x[1]}, {tauD, 1.0, 0.0}, props(0.5 / s.pidRate));
  const TransferFn output({1.0}, {1.0}, props(d.outputDelay));
  const TransferFn dut({1.0}, {1.0}, {});
  const TransferFn one({1.0}, {1.0}, {});
  const TransferFn loop = mult(mult(mult(mult(mult(one, pid), output), dut), input), demod);
  const TransferFn closed = feedback(pade(loop), pade(one));
  const auto response = StateSpace(closed).simulate(250, nullptr, start, end, 0.0);
  double cost = 0.0;
  for (std::size_t k = 0; k < response.size(); ++k)
    cost += std::abs(reference[k].second - response[k].second);
  return cost;
}

double gFitCostSeconds = 0.0;

void BM_FitCostWrittenOut(benchmark::State& state) {
  const PidFit fit(vrx(), PidAdvisorSettings{}, nullptr, true);
  const std::vector<double> x{1.0, 100000.0};
  const auto t0 = Clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(writtenOutCost(x, fit.reference(), fit.startTime(), fit.endTime()));
  gFitCostSeconds =
      secondsPerCall(std::chrono::duration<double>(Clock::now() - t0).count(), state.iterations());
}
BENCHMARK(BM_FitCostWrittenOut)->Unit(benchmark::kMillisecond);

void BM_FitCost(benchmark::State& state) {
  PidFit fit(vrx(), PidAdvisorSettings{}, nullptr, true);
  const std::vector<double> x{1.0, 100000.0};
  const auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(fit(x));
  const double seconds =
      secondsPerCall(std::chrono::duration<double>(Clock::now() - t0).count(), state.iterations());
  if (gFitCostSeconds > 0.0) state.counters["ratio"] = seconds / gFitCostSeconds;
}
BENCHMARK(BM_FitCost)->Unit(benchmark::kMillisecond);

PidAdvisorSettings loopSettings(int64_t which) {
  PidAdvisorSettings s;
  switch (which) {
    case 0:  // low-pass DUT
      s.dutSource = 1;
      s.pidTargetBw = 1000.0;
      break;
    case 1:  // frequency resonator
      s.dutSource = 3;
      s.deviceInput = 3;
      s.dutQ = 5.0;
      s.dutFcenter = 200000.0;
      s.pidTargetBw = 500.0;
      break;
    default:  // internal PLL
      s.dutSource = 4;
      s.deviceInput = 3;
      s.deviceOutput = 0;
      s.pidTargetBw = 1000.0;
      break;
  }
  return s;
}

void BM_FullFit(benchmark::State& state) {
  PidDeviceRecord device;
  device.setDeviceType(state.range(0) == 2 ? "KT2PLL" : "VRXLI");
  const PidAdvisorSettings settings = loopSettings(state.range(0));
  FitCounts counts;
  for (auto _ : state) benchmark::DoNotOptimize(countedFit(device, settings, counts));
  const auto n = static_cast<double>(state.iterations());
  state.counters["evaluations"] = counts.evaluations / n;
  state.counters["iterations"] = counts.iterations / n;
}
BENCHMARK(BM_FullFit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StopLatency(benchmark::State& state) {
  const PidDeviceRecord device = vrx();
  const PidAdvisorSettings settings = loopSettings(0);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    PidFit fit(device, settings, &stop, true);
    PidFit cost = fit;
    Clock::time_point requested;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      requested = Clock::now();
      stop = true;
    });
    Clock::time_point caught;
    bool interrupted = false;
    try {
      Simplex simplex;
      nelderMead(cost, fit.startVector(), simplex, 100000, {}, kTolerance);
    } catch (const orvex::OXInterruptException&) {
      caught = Clock::now();
      interrupted = true;
    }
    stopper.join();
    if (!interrupted) {
      state.SkipWithError("the fit ended before the stop request");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(caught - requested).count());
  }
}
BENCHMARK(BM_StopLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
