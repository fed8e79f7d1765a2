// Cost of handing work to an event-loop thread through the executor, set
// beside the bare kj::Executor call on the same loop in the same iteration:
// every iteration makes one call of each, timed separately, and the counters
// give p50 and p99 of both and their ratios.
#include "utils/kj/executors_factory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace orvex::kj_asio;
using Clock = std::chrono::steady_clock;

const KjIoContextThreadHandle& sharedLoop() {
  static const KjIoContextThreadHandle loop =
      makeKjIoContextThread("bench_loop", terminatingExceptionHandler());
  return loop;
}

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0.0;
  const auto index = static_cast<size_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
  return samples[index];
}

void report(benchmark::State& state, std::vector<double>& ours, std::vector<double>& bare) {
  const double p50 = percentile(ours, 0.5), p99 = percentile(ours, 0.99);
  const double bare50 = percentile(bare, 0.5), bare99 = percentile(bare, 0.99);
  const auto avg = benchmark::Counter::kAvgThreads;
  state.counters["p50_ns"] = benchmark::Counter(p50, avg);
  state.counters["p99_ns"] = benchmark::Counter(p99, avg);
  state.counters["bare_p50_ns"] = benchmark::Counter(bare50, avg);
  state.counters["bare_p99_ns"] = benchmark::Counter(bare99, avg);
  state.counters["ratio_p50"] = benchmark::Counter(bare50 > 0 ? p50 / bare50 : 0, avg);
  state.counters["ratio_p99"] = benchmark::Counter(bare99 > 0 ? p99 / bare99 : 0, avg);
}

void BM_ExecuteRoundTrip(benchmark::State& state) {
  auto executor = makeExecutor(sharedLoop());
  const kj::Executor& bareExecutor = *(*sharedLoop())->getContext().executor;
  std::vector<double> ours, bare;
  for (auto _ : state) {
    auto begin = Clock::now();
    bareExecutor.executeSync([] {});
    auto middle = Clock::now();
    executor.execute([] {});
    auto end = Clock::now();
    bare.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  report(state, ours, bare);
}
BENCHMARK(BM_ExecuteRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

void BM_ExecuteAsyncRoundTrip(benchmark::State& state) {
  // The caller needs a loop of its own to receive the results.
  auto local = getThreadLocalExecutionContext();
  auto& waitScope = local->getWaitScope();
  auto executor = makeExecutor(sharedLoop());
  const kj::Executor& bareExecutor = *(*sharedLoop())->getContext().executor;
  std::vector<double> ours, bare;
  for (auto _ : state) {
    auto begin = Clock::now();
    bareExecutor.executeAsync([] {}).wait(waitScope);
    auto middle = Clock::now();
    executor.executeAsync([] {}).takePromise().wait(waitScope);
    auto end = Clock::now();
    bare.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  report(state, ours, bare);
}
BENCHMARK(BM_ExecuteAsyncRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// Start (until the loop has published its context) and stop with join,
// beside a bare thread that sets up the same kj loop and ends.
void BM_EventLoopThreadStartAndJoin(benchmark::State& state) {
  std::vector<double> ours, bare;
  for (auto _ : state) {
    auto begin = Clock::now();
    std::thread([] {
      auto io = kj::setupAsyncIo();
      (void)kj::getCurrentThreadExecutor();
    }).join();
    auto middle = Clock::now();
    makeKjIoContextThread("bench_start", terminatingExceptionHandler()).reset();
    auto end = Clock::now();
    bare.push_back(nanos(middle - begin));
    ours.push_back(nanos(end - middle));
  }
  report(state, ours, bare);
}
BENCHMARK(BM_EventLoopThreadStartAndJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
