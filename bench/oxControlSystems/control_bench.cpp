// Costs of the control-systems library on the sizes the PID advisor uses,
// each beside a baseline from the same run:
// - rpoly against one complex Horner evaluation of the polynomial at every
//   zero (a residual check, n^2 work);
// - allMargins against rpoly on a polynomial of the degree of its crossing
//   polynomials (about twice the loop's);
// - simulate against bare rosenbrock4 steps on the same matrices;
// - freqResp against plain complex Horner evaluation of num and den;
// - the advisor's whole response calculation (Pade of order 10, feedback,
//   margins, a 500-point Bode, a 250-point step), in absolute time.
#include "oxControlSystems/RootFinder.hpp"
#include "oxControlSystems/StateSpace.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <benchmark/benchmark.h>
#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>

#include <complex>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace orvex::control;

Polynomial randomPolynomial(int degree, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  Polynomial p(static_cast<std::size_t>(degree) + 1);
  for (double& c : p) c = normal(random);
  return p;
}

// A PI controller on a chain of lags with poles spread over 0.5 .. 20 rad/s:
// an open loop of the given degree with an integrator.
TransferFn chainLoop(int degree) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> pole(0.5, 20.0);
  Polynomial den{1.0, 0.0};
  double gain = 0.3;
  for (int i = 1; i < degree; ++i) {
    const double p = pole(random);
    den = polyMult(den, Polynomial{1.0, p});
    gain *= p;
  }
  return TransferFn({gain, 0.5 * gain}, den, {});
}

void solveRandomPolynomial(benchmark::State& state, int degree, unsigned seed) {
  const Polynomial p = randomPolynomial(degree, seed);
  std::vector<double> re(p.size());
  std::vector<double> im(p.size());
  for (auto _ : state) {
    int32_t d = degree;
    rpoly(p.data(), d, re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
    if (d != degree) state.SkipWithError("not all zeros found");
  }
}

void BM_Rpoly(benchmark::State& state) { solveRandomPolynomial(state, static_cast<int>(state.range(0)), 1); }
BENCHMARK(BM_Rpoly)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_Rpoly_BaselineHornerAtZeros(benchmark::State& state) {
  const int degree = static_cast<int>(state.range(0));
  const Polynomial p = randomPolynomial(degree, 1);
  const std::vector<std::complex<double>> zeros = roots(p);
  for (auto _ : state) {
    double residual = 0.0;
    for (const std::complex<double>& z : zeros) {
      std::complex<double> v = p[0];
      for (std::size_t i = 1; i < p.size(); ++i) v = v * z + p[i];
      residual += std::abs(v);
    }
    benchmark::DoNotOptimize(residual);
  }
}
BENCHMARK(BM_Rpoly_BaselineHornerAtZeros)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_AllMargins(benchmark::State& state) {
  const TransferFn loop = chainLoop(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    StabilityMargins m = allMargins(loop);
    benchmark::DoNotOptimize(m.phaseMargins.data());
  }
}
BENCHMARK(BM_AllMargins)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_AllMargins_BaselineRpolyOfTwiceTheDegree(benchmark::State& state) {
  solveRandomPolynomial(state, 2 * static_cast<int>(state.range(0)), 2);
}
BENCHMARK(BM_AllMargins_BaselineRpolyOfTwiceTheDegree)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// A tenth-order, well damped model.
TransferFn tenthOrder() {
  Polynomial den{1.0};
  for (int i = 0; i < 10; ++i) den = polyMult(den, Polynomial{1.0, 0.5 + 0.3 * i});
  Polynomial num(den.size(), 0.0);
  num.back() = den.back();
  return TransferFn(num, den, {});
}

void BM_Simulate250Order10(benchmark::State& state) {
  const StateSpace ss(tenthOrder());
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    auto r = ss.simulate(250, &stop, 0.0, 20.0, 0.0);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_Simulate250Order10)->Unit(benchmark::kMicrosecond);

void BM_Simulate250Order10_BaselineBareStepper(benchmark::State& state) {
  const StateSpace ss(tenthOrder());
  const std::size_t n = ss.A.size1();
  StateSpaceSystem system{ss.A, StateVector(n), nullptr};
  for (std::size_t i = 0; i < n; ++i) system.input(i) = ss.B(i, 0);
  const StateSpaceJacobian jacobian{ss.A};
  const double dt = 20.0 / 249.0;
  for (auto _ : state) {
    boost::numeric::odeint::rosenbrock4<double> stepper;
    StateVector x(n, 0.0);
    StateVector error(n);
    for (int k = 0; k < 249; ++k)
      stepper.do_step(std::make_pair(std::cref(system), std::cref(jacobian)), x, k * dt, dt, error);
    benchmark::DoNotOptimize(x.data().begin());
  }
}
BENCHMARK(BM_Simulate250Order10_BaselineBareStepper)->Unit(benchmark::kMicrosecond);

void BM_FreqResp500(benchmark::State& state) {
  const TransferFn loop = chainLoop(10);
  const std::vector<double> f = logspace(500, -2, 3);
  for (auto _ : state) {
    auto v = freqResp(loop, f, true);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_FreqResp500)->Unit(benchmark::kMicrosecond);

void BM_FreqResp500_BaselineHorner(benchmark::State& state) {
  const TransferFn loop = chainLoop(10);
  const std::vector<double> f = logspace(500, -2, 3);
  std::vector<std::complex<double>> v(f.size());
  for (auto _ : state) {
    for (std::size_t k = 0; k < f.size(); ++k) {
      const std::complex<double> s(0.0, 6.283185307179586 * f[k]);
      std::complex<double> n = loop.num[0];
      std::complex<double> d = loop.den[0];
      for (std::size_t i = 1; i < loop.num.size(); ++i) {
        n = n * s + loop.num[i];
        d = d * s + loop.den[i];
      }
      v[k] = n / d;
    }
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_FreqResp500_BaselineHorner)->Unit(benchmark::kMicrosecond);

// The advisor's response calculation for one set of gains: a PID in series
// with a fourth-order demodulator filter and a second-order plant with a dead
// time long enough for the approximant of order 10, then margins, Bode and
// step response of the closed loop. One cost evaluation of the gain fit does
// the same work.
void BM_AdvisorResponse(benchmark::State& state) {
  const TransferFn pid({1.0, 100.0, 1e4}, {0.0, 1.0, 0.0}, {});
  TransferFn filter({1.0}, {1e-3, 1.0}, {});
  power(filter, 4);
  TransferFnProperties plantProps;
  plantProps.delay = 7.5e-3 * 1000.0;  // long enough for the highest order
  const TransferFn plant({1.0}, {1.0, 1.4, 1.0}, plantProps);
  const std::vector<double> f = logspace(500, -3, 2);
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    const TransferFn open = pade(mult(mult(plant, filter), pid));
    const StabilityMargins m = margin(open);
    const BodeData b = bode(open, f, true);
    const TransferFn closed = feedback(open, TransferFn({1.0}, {1.0}, {}));
    const auto step = StateSpace(closed).simulate(250, &stop, 0.0, 60.0, 0.0);
    benchmark::DoNotOptimize(m.phaseMargins.data());
    benchmark::DoNotOptimize(b.phase.data());
    benchmark::DoNotOptimize(step.data());
  }
}
BENCHMARK(BM_AdvisorResponse)->Unit(benchmark::kMillisecond);

}  // namespace
