// Task throughput with several producers and the owner draining meanwhile.
#include "threading/task_queue.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using orvex::threading::Task;
using orvex::threading::TaskQueue;

class Count : public Task {
 public:
  explicit Count(uint64_t& counter) : counter_(counter) {}
  void run() override { ++counter_; }

 private:
  uint64_t& counter_;
};

void BM_TaskQueueThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kTasksEach = 20000;
  for (auto _ : state) {
    TaskQueue queue;
    uint64_t ran = 0;
    std::atomic<int> producing{producers};
    std::thread owner([&] {
      while (producing.load() > 0) {
        queue.runAll();
        queue.checkFinishedTasks();
      }
      queue.runAll();
      queue.checkFinishedTasks();
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kTasksEach; ++i) queue.addTask(std::make_unique<Count>(ran));
        --producing;
      });
    }
    for (auto& t : threads) t.join();
    owner.join();
    benchmark::DoNotOptimize(ran);
  }
  state.SetItemsProcessed(state.iterations() * producers * kTasksEach);
}
BENCHMARK(BM_TaskQueueThroughput)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
