// Path splitting and serial extraction run for every polled node path; the
// device type is built once per device.

#include "device/common/device_serial.hpp"
#include "device/common/hw_time_constant.hpp"
#include "device/types/device_type.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace orvex {
namespace {

// Times four device helpers separately on fixed or swept inputs, handing results to DoNotOptimize
// so the work is not discarded. The two path benchmarks share this string, built once outside
// their timed loops.
const std::string samplePath = "/dev8047/demods/0/sample";

void BM_TokenizePath(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t levels = 0;
    // Visiting each level makes the time cover the whole walk, not just the call.
    for (const std::string_view level : tokenizePath(samplePath)) {
      benchmark::DoNotOptimize(level.data());
      ++levels;
    }
    benchmark::DoNotOptimize(levels);
  }
}
BENCHMARK(BM_TokenizePath);

void BM_SerialFromPath(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeviceSerial::fromPath(samplePath).number());
  }
}
BENCHMARK(BM_SerialFromPath);

void BM_DeviceTypeFromTexts(benchmark::State& state) {
  for (auto _ : state) {
    // Built inside the loop, so construction and destruction are both timed.
    const DeviceType type("TRQQA4", "AWG\nRT\nQA\nPID\n");
    benchmark::DoNotOptimize(type.typeCode());
  }
}
BENCHMARK(BM_DeviceTypeFromTexts);

void BM_FilterCode(benchmark::State& state) {
  const HwTimeConstant tc(familyTrq);
  double seconds = 1e-6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tc.toFilterCode(seconds));
    // Grows the input 1% per iteration, so the time averages over 1e-6 to about 10 s; a sweep
    // takes roughly 1620 steps, then restarts.
    seconds = seconds < 10 ? seconds * 1.01 : 1e-6;
  }
}
BENCHMARK(BM_FilterCode);

}  // namespace
}  // namespace orvex
