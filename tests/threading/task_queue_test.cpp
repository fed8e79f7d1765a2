#include "threading/task_queue.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvex::threading {
namespace {

using ::orvex::testing::thrownBy;

using namespace std::chrono_literals;

class FunctionTask : public Task {
 public:
  explicit FunctionTask(std::function<void()> work, std::function<void()> onDestroy = {})
      : work_(std::move(work)), onDestroy_(std::move(onDestroy)) {}
  ~FunctionTask() override {
    if (onDestroy_) onDestroy_();
  }
  void run() override { work_(); }

 private:
  std::function<void()> work_;
  std::function<void()> onDestroy_;
};

std::unique_ptr<Task> task(std::function<void()> work) {
  return std::make_unique<FunctionTask>(std::move(work));
}

// The message of the exception that checkFinishedTasks raises, empty when none.
std::string nextFailure(TaskQueue& queue) {
  return thrownBy([&] { queue.checkFinishedTasks(); }).what;
}

// The oldest tasks run, in order, with their failures collected as runAll's;
// the later ones stay queued in theirs, and a count past the queue runs all.
TEST(TaskQueue, RunFirstRunsTheOldestAndKeepsTheRest) {
  TaskQueue queue;
  std::vector<int> order;
  queue.addTask(task([&] { order.push_back(1); }));
  queue.addTask(task([&] { OX_THROW(OXException("second failed")); }));
  queue.addTask(task([&] { order.push_back(3); }));
  queue.addTask(task([&] { order.push_back(4); }));
  EXPECT_EQ(queue.size(), 4u);
  queue.runFirst(2);
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(nextFailure(queue), "second failed");
  EXPECT_FALSE(queue.waitUntilEmpty(0));
  queue.runFirst(0);
  EXPECT_EQ(queue.size(), 2u);
  queue.runFirst(10);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.waitUntilEmpty(0));
  EXPECT_EQ(nextFailure(queue), "");
}

TEST(TaskQueue, RunsInOrderAndCollectsEachFailureOnce) {
  TaskQueue queue;
  std::vector<int> order;
  queue.addTask(task([&] { order.push_back(1); }));
  queue.addTask(task([&] { OX_THROW(OXException("second failed")); }));
  queue.addTask(task([&] { order.push_back(3); }));
  queue.addTask(task([&] { throw std::runtime_error("fourth failed"); }));
  EXPECT_FALSE(queue.empty());
  EXPECT_NO_THROW(queue.runAll());
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_TRUE(queue.empty());  // although nothing was collected yet

  queue.addTask(task([] { throw std::runtime_error("not run yet"); }));
  EXPECT_EQ(nextFailure(queue), "second failed");
  EXPECT_EQ(nextFailure(queue), "fourth failed");
  // The oldest pending task has not run: nothing more, and it stays pending.
  EXPECT_EQ(nextFailure(queue), "");
  queue.runAll();
  EXPECT_EQ(nextFailure(queue), "not run yet");
  EXPECT_EQ(nextFailure(queue), "");
}

// The sequel of a batch runs after its tasks and before the queue counts
// as drained, and its failure is collected after theirs; a batch after it
// runs without it.
TEST(TaskQueue, TheSequelOfABatchRunsBeforeTheQueueDrains) {
  TaskQueue queue;
  std::vector<int> order;
  queue.addTask(task([&] { OX_THROW(OXException("first failed")); }));
  queue.addTask(task([&] { order.push_back(2); }));
  bool sequelSeen = false;
  std::thread waiter([&] {
    if (queue.waitUntilEmpty(60000)) sequelSeen = order.size() == 2;
  });
  queue.runAll([&] {
    order.push_back(3);
    OX_THROW(OXException("sequel failed"));
  });
  waiter.join();
  EXPECT_TRUE(sequelSeen);
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
  EXPECT_EQ(nextFailure(queue), "first failed");
  EXPECT_EQ(nextFailure(queue), "sequel failed");
  queue.addTask(task([&] { order.push_back(4); }));
  queue.runAll();
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(nextFailure(queue), "");
}

TEST(TaskQueue, RejectsANullTask) { EXPECT_THROW(TaskQueue().addTask(nullptr), OXException); }

TEST(TaskQueue, DestroyingTheQueueDropsUnrunTasksWithoutRunningThem) {
  bool ran = false;
  bool destroyed = false;
  {
    TaskQueue queue;
    queue.addTask(std::make_unique<FunctionTask>([&] { ran = true; }, [&] { destroyed = true; }));
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed);
}

TEST(TaskQueue, WaitUntilEmpty) {
  TaskQueue queue;
  EXPECT_TRUE(queue.waitUntilEmpty(5000));  // nothing queued: at once

  queue.addTask(task([] {}));
  EXPECT_FALSE(queue.waitUntilEmpty(50));  // nobody drains it

  // A time-out too large for the clock must still mean "wait", not "expired".
  std::thread drainer([&] {
    std::this_thread::sleep_for(50ms);
    queue.runAll();
  });
  EXPECT_TRUE(queue.waitUntilEmpty(std::numeric_limits<uint64_t>::max()));
  drainer.join();
}

// Every waiter wakes with the drain; none sleeps out its time-out.
TEST(TaskQueue, RunAllWakesEveryWaiter) {
  TaskQueue queue;
  queue.addTask(task([] {}));
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return queue.waitUntilEmpty(120000); }));
  }
  std::this_thread::sleep_for(100ms);  // let them block
  queue.runAll();
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready) << "a waiter slept on";
    EXPECT_TRUE(waiter.get());
  }
}

// Producers add while the owner drains; every task runs once, each producer's
// tasks in its own order, and every failure is collected exactly once in the
// order the tasks were added.
TEST(TaskQueue, SeveralProducersKeepOrderAndFailures) {
  constexpr int kProducers = 6;
  constexpr int kTasksEach = 400;
  TaskQueue queue;
  std::vector<std::vector<int>> ranPerProducer(kProducers);  // touched by the owner only
  std::mutex addOrderMutex;
  std::vector<std::string> expectedFailures;  // in add order

  std::atomic<bool> producing{true};
  std::vector<std::string> collected;
  std::thread owner([&] {
    while (producing) {
      queue.runAll();
      for (std::string failure; !(failure = nextFailure(queue)).empty();) collected.push_back(failure);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        const bool fails = i % 7 == 3;
        auto work = [&, p, i, fails] {
          ranPerProducer[p].push_back(i);
          if (fails) OX_THROW(OXException(std::to_string(p) + ":" + std::to_string(i)));
        };
        // Adding and noting the expected failure under one lock gives the
        // add order across producers.
        std::lock_guard<std::mutex> lock(addOrderMutex);
        queue.addTask(task(work));
        if (fails) expectedFailures.push_back(std::to_string(p) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& producer : producers) producer.join();
  producing = false;
  owner.join();
  queue.runAll();
  for (std::string failure; !(failure = nextFailure(queue)).empty();) collected.push_back(failure);

  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(ranPerProducer[p].size(), static_cast<std::size_t>(kTasksEach));
    for (int i = 0; i < kTasksEach; ++i) EXPECT_EQ(ranPerProducer[p][i], i);
  }
  EXPECT_EQ(collected, expectedFailures);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace orvex::threading
