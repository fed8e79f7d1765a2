// Latency of the loop thread's life cycle: from start() until the loop runs,
// and from stop() until join() has returned.
#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using orvex::threading::ExceptionCarrier;
using orvex::threading::Runnable;
using Clock = std::chrono::steady_clock;

class Spinner : public Runnable {
 public:
  using Runnable::Runnable;
  std::atomic<bool> started{false};

 protected:
  void onStart() override { started.store(true, std::memory_order_release); }
  void run() override { std::this_thread::yield(); }
};

void BM_StartToRunning(benchmark::State& state) {
  auto handler = std::make_shared<ExceptionCarrier>(16);
  for (auto _ : state) {
    auto spinner = std::make_shared<Spinner>("bench", handler);
    const auto begin = Clock::now();
    spinner->start();
    while (!spinner->started.load(std::memory_order_acquire)) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    spinner->join();
  }
}
BENCHMARK(BM_StartToRunning)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StopAndJoin(benchmark::State& state) {
  auto handler = std::make_shared<ExceptionCarrier>(16);
  for (auto _ : state) {
    auto spinner = std::make_shared<Spinner>("bench", handler);
    spinner->start();
    while (!spinner->started.load(std::memory_order_acquire)) {
    }
    const auto begin = Clock::now();
    spinner->stop();
    spinner->join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}
BENCHMARK(BM_StopAndJoin)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A parent with several children: stop and join of the whole tree.
void BM_StopAndJoinTree(benchmark::State& state) {
  auto handler = std::make_shared<ExceptionCarrier>(16);
  const int children = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto parent = std::make_shared<Spinner>("parent", handler);
    std::vector<std::shared_ptr<Spinner>> kids;
    for (int i = 0; i < children; ++i) {
      kids.push_back(std::make_shared<Spinner>("child", handler));
      parent->addChild(kids.back());
    }
    parent->start();
    for (auto& kid : kids) {
      while (!kid->started.load(std::memory_order_acquire)) {
      }
    }
    const auto begin = Clock::now();
    parent->stop();
    parent->join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}
BENCHMARK(BM_StopAndJoinTree)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
