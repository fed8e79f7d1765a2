// The FFT worker's transforms per second for 2^9 to 2^20 points, complex and
// real input with a Hann window, against a raw FFTW plan (made once, FFTW's
// estimate planner as the library's) executed on a copy of the same data in
// the same run. "ratio" is the worker's transforms/s divided by the raw
// plan's (goal: at least 0.5, i.e. at most twice the raw time).

#include "modules/daq/fft_worker.hpp"
#include "oxInterface/oxCore/signals/FftwPlan.hpp"
#include "threading/exception_handler.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvex::daq::FftWorker;
using orvex::daq::MetaDataQueues;
using orvex::daq::NodeTrigMetaData;
using orvex::daq::TriggerMetaData;

// A raw plan on FFTW's own buffers, made and destroyed under the planner lock.
class RawPlan {
 public:
  RawPlan(std::size_t n, bool complexInput) : n_(n), complex_(complexInput) {
    std::lock_guard<std::mutex> lock(orvex::fftwPlannerMutex(static_cast<fftw_plan*>(nullptr)));
    in_ = fftw_alloc_complex(n);
    out_ = fftw_alloc_complex(n);
    plan_ = complexInput ? fftw_plan_dft_1d(static_cast<int>(n), in_, out_, FFTW_FORWARD, FFTW_ESTIMATE)
                         : fftw_plan_dft_r2c_1d(static_cast<int>(n), reinterpret_cast<double*>(in_), out_,
                                                FFTW_ESTIMATE);
  }
  ~RawPlan() {
    std::lock_guard<std::mutex> lock(orvex::fftwPlannerMutex(static_cast<fftw_plan*>(nullptr)));
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
  }
  RawPlan(const RawPlan&) = delete;
  RawPlan& operator=(const RawPlan&) = delete;

  double run(const std::vector<double>& re, const std::vector<double>& im) {
    if (complex_) {
      for (std::size_t i = 0; i < n_; ++i) {
        in_[i][0] = re[i];
        in_[i][1] = im[i];
      }
    } else {
      std::memcpy(in_, re.data(), n_ * sizeof(double));
    }
    fftw_execute(plan_);
    return out_[1][0];
  }

 private:
  std::size_t n_;
  bool complex_;
  fftw_complex* in_ = nullptr;
  fftw_complex* out_ = nullptr;
  fftw_plan plan_ = nullptr;
};

void Transform(benchmark::State& state, bool complexInput) {
  const auto n = static_cast<std::size_t>(state.range(0));
  MetaDataQueues queues;
  auto worker = std::make_shared<FftWorker>(std::make_shared<orvex::threading::ExceptionCarrier>(4), queues);
  TriggerMetaData record(orvex::TriggerEvent{0, 0}, 1, 0.0);
  NodeTrigMetaData& node = record.node("/dev1/demods/0/sample", 2, n);
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  for (auto& signal : node.signals()) {
    for (double& v : signal) v = normal(random);
  }
  node.addFft("s", 1, 0, 1, complexInput ? orvex::daq::signalKindComplex : orvex::daq::signalKindPlain, 1, 0,
              1e-9, std::nan(""), 0.0);
  RawPlan raw(n, complexInput);
  worker->processRecord(record);  // the plan and the window, once

  double workerSeconds = 0;
  double rawSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    worker->processRecord(record);
    benchmark::DoNotOptimize(node.ffts().at("s").spectrum().data());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(raw.run(node.signals()[0], node.signals()[1]));
    const auto t2 = Clock::now();
    workerSeconds += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["worker_per_s"] = iterations / workerSeconds;
  state.counters["raw_per_s"] = iterations / rawSeconds;
  state.counters["ratio"] = rawSeconds / workerSeconds;
}

void ComplexTransform(benchmark::State& state) { Transform(state, true); }
void RealTransform(benchmark::State& state) { Transform(state, false); }
BENCHMARK(ComplexTransform)->RangeMultiplier(2)->Range(1 << 9, 1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(RealTransform)->RangeMultiplier(2)->Range(1 << 9, 1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
