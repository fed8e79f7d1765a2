// The zoom FFT's cost:
//   Transform/<mode>/<bit>  one complete transform of the engine (doFFT and
//                           fillSpectrum) over 2^bit samples, mode 0
//                           (complex), 1 (amplitude) or 2 (phase); the
//                           counter "ratio" is the thread CPU time of a bare
//                           FFTW execute of the same length and kind
//                           (complex or real input) on the same data,
//                           measured in the same run, divided by the
//                           engine's (goal: at least 0.5). The phase mode
//                           adds an arc tangent per sample, which costs more
//                           than the real transform itself.
//   ModuleThread/<state>    CPU seconds of the module's thread per second:
//                           "streaming" with one demodulator streamed by the
//                           simulated server at 10^6 samples/s (per stream
//                           second, counter "cpu_per_stream_s", goal at most
//                           0.3; the poll and receive of the module's session
//                           are in it), "idle" with a device and no
//                           subscription, "nodevice" without a device
//                           (counter "cpu_per_s").

#include "oxAPI.h"

#include "modules/zoom-fft/binary_fft.hpp"
#include "simserver/sim_server.hpp"
#include "support/thread_cpu.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<OXDemodSample> samples(uint64_t count) {
  std::vector<OXDemodSample> out(count);
  for (uint64_t k = 0; k < count; ++k) {
    const double phase = 0.001 * static_cast<double>(k) + 0.3 * std::sin(0.01 * static_cast<double>(k));
    out[k].timeStamp = 1000 + 16 * k;
    out[k].x = std::cos(phase);
    out[k].y = std::sin(phase);
    out[k].frequency = 1e6;
    out[k].phase = phase;
  }
  return out;
}

// CPU time of the calling thread: the machine may be shared, and both sides
// of a ratio are measured the same way.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds per execute of a bare FFTW plan of n points on the samples.
double rawFftSeconds(const std::vector<OXDemodSample>& s, uint64_t n, bool complexInput) {
  const int length = static_cast<int>(n);
  auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
  fftw_plan plan;
  void* in;
  if (complexInput) {
    auto* c = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    for (uint64_t k = 0; k < n; ++k) {
      c[k][0] = s[k].x;
      c[k][1] = s[k].y;
    }
    plan = fftw_plan_dft_1d(length, c, out, FFTW_FORWARD, FFTW_ESTIMATE);
    in = c;
  } else {
    auto* r = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    for (uint64_t k = 0; k < n; ++k) r[k] = std::atan2(s[k].y, s[k].x);
    plan = fftw_plan_dft_r2c_1d(length, r, out, FFTW_ESTIMATE);
    in = r;
  }
  fftw_execute(plan);
  int reps = 0;
  const double start = threadSeconds();
  do {
    fftw_execute(plan);
    ++reps;
  } while (threadSeconds() - start < 0.2);
  const double seconds = (threadSeconds() - start) / reps;
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return seconds;
}

void Transform(benchmark::State& state) {
  const auto mode = static_cast<uint64_t>(state.range(0));
  const auto bit = static_cast<uint64_t>(state.range(1));
  const uint64_t n = uint64_t{1} << bit;
  const auto s = samples(n + n / 16);
  orvex::zoomfft::BinaryFFT fft(bit, mode, false, 0.0, 0, 1e-3, 3, 1.0 / 60e6, 1);
  // Sixteen events fill the ring, the short transforms take one step each;
  // a complete one is due once they are done, at the 17th event for bit 20.
  bool complete = false;
  for (uint64_t e = 0; e < 17 && !complete; ++e) {
    fft.append(s.data() + e * (n / 16), n / 16);
    complete = fft.transformDue() && fft.complete();
  }
  if (!complete) {
    state.SkipWithError("no complete transform");
    return;
  }
  orvex::CoreSpectrumWave wave(1, 0);
  fft.doFFT();
  fft.fillSpectrum(wave);
  const double raw = rawFftSeconds(s, n, mode == 0);
  const double start = threadSeconds();
  for (auto _ : state) {
    fft.doFFT();
    fft.fillSpectrum(wave);
    benchmark::DoNotOptimize(wave.getSignal("r").data());
  }
  const double own = (threadSeconds() - start) / static_cast<double>(state.iterations());
  state.counters["raw_fftw_s"] = raw;
  state.counters["ratio"] = raw / own;
}
BENCHMARK(Transform)->ArgsProduct({{0, 1, 2}, {12, 14, 16, 18, 20}})->Unit(benchmark::kMillisecond);

void ModuleThread(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));  // 0 streaming, 1 idle, 2 no device
  orvex::simserver::SimServerOptions options;
  options.tree.setString("/dev8000/features/options", "");
  options.streamRate = 1e6;
  orvex::simserver::SimServer server(options);
  OXConnectionHandle handle = nullptr;
  oxAPIInit(&handle);
  if (oxAPIConnectEx(handle, "127.0.0.1", server.port(), 6, nullptr) != OX_SUCCESS) {
    state.SkipWithError("no connection");
    return;
  }
  uint64_t module = 0;
  oxAPIModCreate(handle, &module, "zoomFFT");
  if (kind != 2) oxAPIModSetString(handle, module, "device", "dev8000");
  oxAPIModSetIntegerData(handle, module, "bit", 16);
  oxAPIModSetIntegerData(handle, module, "endless", 1);
  if (kind == 0) oxAPIModSubscribe(handle, module, "/dev8000/demods/0/sample");
  oxAPIModExecute(handle, module);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu = 0, wall = 0, streamed = 0;
  for (auto _ : state) {
    const double cpu0 = orvex::testing::namedThreadsCpuSeconds({"zoomFFT"});
    const uint64_t samples0 = server.streamedSamples();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += orvex::testing::namedThreadsCpuSeconds({"zoomFFT"}) - cpu0;
    streamed += static_cast<double>(server.streamedSamples() - samples0);
  }
  state.counters["cpu_per_s"] = cpu / wall;
  if (kind == 0) {
    state.counters["stream_rate"] = streamed / wall;
    state.counters["cpu_per_stream_s"] = streamed > 0 ? cpu / (streamed / 1e6) : 0.0;
  }
  oxAPIModClear(handle, module);
  oxAPIDestroy(handle);
}
BENCHMARK(ModuleThread)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
