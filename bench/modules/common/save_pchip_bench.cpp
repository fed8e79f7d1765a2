// Saving and the PCHIP interpolator beside baselines measured in the same run:
//   SaveShare     the module thread's part of a save (copy of the results
//                 into the scratch tree and hand-over to the save thread)
//                 against a plain copy of the same chunks (target <= 1.5).
//   PchipEval     1e6 evaluations through interpolate against Horner's scheme
//                 on the same precomputed coefficients (target <= 2).
//   PchipFit      fitting n samples; the complexity fit should say N.

#include "modules/common/interpolator_complex_pchip.hpp"
#include "modules/common/save_background.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "threading/exception_handler.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace {

using orvex::CoreDouble;
using orvex::CoreNodeTree;
using Clock = std::chrono::steady_clock;
using Cx = std::complex<double>;

// Builds nodes * chunks * samples values: SaveShare's 4, 4 and 1000 make 16000. Each round of the
// chunk loop appends a chunk and fills the one at the back.
CoreNodeTree resultsOf(size_t nodes, size_t chunks, size_t samples) {
  CoreNodeTree tree;
  for (size_t n = 0; n < nodes; ++n) {
    auto node = std::make_shared<orvex::oxData<CoreDouble>>(true);
    for (size_t c = 0; c < chunks; ++c) {
      node->growBy(1);
      auto& data = node->chunks().back()->data;
      for (size_t s = 0; s < samples; ++s) data.emplace_back(s, 0.5 * static_cast<double>(s));
    }
    tree.insert("/dev8/demods/" + std::to_string(n) + "/sample", node);
  }
  return tree;
}

void SaveShare(benchmark::State& state) {
  const CoreNodeTree results = resultsOf(4, 4, static_cast<size_t>(state.range(0)));
  auto carrier = std::make_shared<orvex::threading::ExceptionCarrier>(4);
  // The handler is empty, so the save thread writes no files and competes little with the timed
  // thread.
  auto saver = orvex::makeShared<orvex::detail::SaveBackground>("SaveBackgroundBench", carrier,
                                                                [](orvex::SaveRequest&) {});
  saver->start();
  double saveSeconds = 0;
  double copySeconds = 0;
  CoreNodeTree scratch;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The scratch tree is reused between rounds, so emptying it is part of a save's cost and lies
    // inside the timed span.
    scratch.clear();
    results.copyTo(scratch);
    saver->enqueueMoved(scratch, "bench", orvex::SaveSettings(), "bench", orvex::DeviceType());
    auto t1 = Clock::now();
    // Constructed after t1 and destroyed after t2, so freeing the plain copy counts for neither
    // side.
    CoreNodeTree plain;
    results.copyTo(plain);
    benchmark::DoNotOptimize(plain);
    auto t2 = Clock::now();
    saveSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    while (saver->pendingCount() > 8) std::this_thread::yield();
  }
  saver->stop();
  saver->join();
  state.counters["ratio_to_copy"] = saveSeconds / copySeconds;
}
BENCHMARK(SaveShare)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

struct Trace {
  std::vector<double> x;
  std::vector<Cx> y;
};

// Spaces n points evenly on a logarithmic scale from 10 to 1e6: n = 3 gives 10, about 3162 and
// 1e6. n must be at least 2, as n = 1 divides 0 by 0.
Trace traceOf(size_t n) {
  Trace t;
  for (size_t i = 0; i < n; ++i) {
    const double f = 10.0 * std::pow(1e5, static_cast<double>(i) / static_cast<double>(n - 1));
    t.x.push_back(f);
    // At f = 1000 the magnitude is 0.5 and the phase is -pi/4; both fall smoothly as f grows.
    t.y.push_back(std::polar(1.0 / (1.0 + f * 1e-3), -std::atan(f * 1e-3)));
  }
  return t;
}

void PchipEval(benchmark::State& state) {
  const Trace t = traceOf(1000);
  orvex::InterpolatorComplexPchip<double, Cx> p;
  // Fitted once outside the loop, so both sides only evaluate, from the same coefficients.
  p.computeCoefficients(t.x, t.y);
  constexpr size_t kPoints = 1000000;
  std::vector<size_t> ks(kPoints);
  std::vector<double> xs(kPoints);
  for (size_t j = 0; j < kPoints; ++j) {
    // ks holds the upper sample of an interval, from 1 to 999 for 1000 samples, so ks - 1 is a
    // valid index. The stride jumps between intervals: j = 0 gives 1, j = 1 gives 927 and j = 2
    // gives 854.
    ks[j] = 1 + (j * 7919) % (t.x.size() - 1);
    // The midpoint lies inside its interval, so nothing is extrapolated.
    xs[j] = 0.5 * (t.x[ks[j] - 1] + t.x[ks[j]]);
  }
  double evalSeconds = 0;
  double hornerSeconds = 0;
  for (auto _ : state) {
    Cx sum{};
    auto t0 = Clock::now();
    for (size_t j = 0; j < kPoints; ++j) sum += p.interpolate(t.x, t.y, ks[j], xs[j]);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(sum);
    Cx base{};
    for (size_t j = 0; j < kPoints; ++j) {
      // The coefficients are indexed by the interval's lower sample, and u is the distance from
      // it: ks = 927 uses entry 926.
      const size_t i = ks[j] - 1;
      const double u = xs[j] - t.x[i];
      base += t.y[i] + u * (p.slopes[i] + u * (p.quadraticCoefficients[i] + u * p.cubicCoefficients[i]));
    }
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(base);
    evalSeconds += std::chrono::duration<double>(t1 - t0).count();
    hornerSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio_to_horner"] = evalSeconds / hornerSeconds;
}
BENCHMARK(PchipEval)->Unit(benchmark::kMillisecond);

void PchipFit(benchmark::State& state) {
  const Trace t = traceOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // A new interpolator in each round, so the fit includes allocating its coefficient vectors and
    // reuses nothing.
    orvex::InterpolatorComplexPchip<double, Cx> p;
    p.computeCoefficients(t.x, t.y);
    benchmark::DoNotOptimize(p.slopes.data());
  }
  state.SetComplexityN(state.range(0));
}
// Runs 1000, 10000 and 100000 samples; the fit over them uses the size given to SetComplexityN.
BENCHMARK(PchipFit)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

}  // namespace
