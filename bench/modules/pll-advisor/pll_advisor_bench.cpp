// One request of the PLL advisor, as its module step runs it:
//   FrequencyResponse/<order>/<rate exponent>   computeFrequencyResponse on
//                    a designed loop of that order and rate;
//   DesignLoopFilter/<order>   designLoopFilter for a 10 kHz target.
// Counters: "ms", the wall time of one request, and "ratio", that time
// divided by the time of a plain loop evaluating the loop's closed-loop
// rational function with evalPllRational at the points a response
// evaluates (three scans of 100000 points and the 250 Bode points),
// measured in the same run. Goal: every request within 50 ms, well inside
// the module's step of about 105 ms.

#include "modules/pll-advisor/pll_frequency_response.hpp"
#include "modules/pll-advisor/pll_gain_design.hpp"
#include "modules/pll-advisor/pll_loop_model.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <vector>

namespace {

using namespace orvex::plladvisor;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

// A loop designed for the order, moved to the rate exponent.
PllWorkingCopy designedLoop(long long order, int64_t rateExponent) {
  PllWorkingCopy copy;
  copy.filterOrder = order;
  copy.targetBandwidth = 10000.0 / double(1 << rateExponent);
  designLoopFilter(copy);
  copy.rateExponent = rateExponent;
  return copy;
}

// Seconds for the plain evaluation of the closed loop at as many points as
// a response evaluates.
double baselineSeconds(const PllWorkingCopy& copy) {
  const PllLoopModel model = buildPllLoopModel(uint64_t(copy.filterOrder), copy.rateExponent, copy.kp,
                                               copy.ki, copy.kd, copy.demodBandwidth);
  const auto& fn = model.closedLoop;
  std::vector<std::complex<double>> points;
  for (int scan = 0; scan < 3; ++scan) {
    for (int k = 0; k < 100000; ++k)
      points.push_back(std::polar(1.0, 2 * kPi * (1e-4 + 10.0 * k) * fn.sampleTime));
  }
  for (const double f : orvex::control::logspace(kBodePoints, -1.0, std::log10(200000.0))) {
    points.push_back(std::polar(1.0, 2 * kPi * f * fn.sampleTime));
  }
  const int reps = 3;
  const auto start = Clock::now();
  for (int r = 0; r < reps; ++r) {
    std::complex<double> sum = 0.0;
    for (const auto& z : points) sum += evalPllRational(fn.num, fn.den, z);
    benchmark::DoNotOptimize(sum);
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

void FrequencyResponse(benchmark::State& state) {
  const PllWorkingCopy loop = designedLoop(state.range(0), state.range(1));
  double seconds = 0.0;
  for (auto _ : state) {
    PllWorkingCopy copy = loop;
    const auto start = Clock::now();
    computeFrequencyResponse(copy);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(copy.pllBandwidth);
  }
  const double perRequest = seconds / double(state.iterations());
  state.counters["ms"] = perRequest * 1e3;
  state.counters["ratio"] = perRequest / baselineSeconds(loop);
}
BENCHMARK(FrequencyResponse)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void DesignLoopFilter(benchmark::State& state) {
  const long long order = state.range(0);
  double seconds = 0.0;
  PllWorkingCopy last;
  for (auto _ : state) {
    PllWorkingCopy copy;
    copy.filterOrder = order;
    const auto start = Clock::now();
    designLoopFilter(copy);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    last = copy;
  }
  const double perRequest = seconds / double(state.iterations());
  state.counters["ms"] = perRequest * 1e3;
  state.counters["ratio"] = perRequest / baselineSeconds(last);
}
BENCHMARK(DesignLoopFilter)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
