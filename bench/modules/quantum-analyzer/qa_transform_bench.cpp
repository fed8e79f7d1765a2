// The transform of the quantum-analyzer results on 10^6 complex values.
//   Transform   transformValues with a shift, a rotation and scalings.
// Counters: "ms", the time of one pass, and "ratio", the time of a plain
// loop doing the same arithmetic (angle, cosine and sine taken once, the
// values shifted, rotated and scaled) in the same run, divided by the time
// of the transform. Goal: a ratio of at least 0.8.

#include "modules/quantum-analyzer/qa_transform.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <vector>

namespace {

using orvex::quantumanalyzer::QaTransform;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kValues = 1000000;

std::vector<std::complex<double>> inputValues() {
  std::vector<std::complex<double>> values(kValues);
  for (std::size_t k = 0; k < kValues; ++k)
    values[k] = {std::sin(0.001 * double(k)), std::cos(0.002 * double(k))};
  return values;
}

double plainSeconds(const std::vector<std::complex<double>>& in, std::vector<std::complex<double>>& out,
                    const QaTransform& t) {
  const int reps = 5;
  const auto start = Clock::now();
  for (int r = 0; r < reps; ++r) {
    const double a = t.rotationDegrees * 3.141592653589793 / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (std::size_t k = 0; k < in.size(); ++k) {
      const double re = in[k].real() + t.shiftI;
      const double im = in[k].imag() + t.shiftQ;
      out[k] = {t.scalingI * (re * c - im * s), t.scalingQ * (re * s + im * c)};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

void Transform(benchmark::State& state) {
  const auto in = inputValues();
  std::vector<std::complex<double>> out(kValues);
  const QaTransform transform{0.25, -0.5, 33.0, 2.0, 0.5};
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    orvex::quantumanalyzer::transformValues(in.data(), in.size(), out.data(), transform);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double each = seconds / double(state.iterations());
  state.counters["ms"] = each * 1e3;
  state.counters["ratio"] = plainSeconds(in, out, transform) / each;
}
BENCHMARK(Transform)->Unit(benchmark::kMillisecond);

}  // namespace
