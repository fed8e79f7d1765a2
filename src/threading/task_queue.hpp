#pragma once
// Carries work from the threads that call into a module to the module's own
// loop thread. Any thread adds tasks; the owning thread runs all queued tasks
// in one go (runAll); callers can wait until the queue has been drained and
// later collect the failure of a finished task.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace orvex::threading {

class Task {
 public:
  virtual ~Task() = default;
  virtual void run() = 0;
};

class TaskQueue {
 public:
  // Takes ownership of `task`; throws OXException when it is null.
  void addTask(std::unique_ptr<Task> task);
  // Runs every queued task in the order added; a failing task does not stop
  // the others, its exception waits for checkFinishedTasks. For the owning
  // thread only. Holds the queue lock meanwhile: a task must not call
  // addTask, empty or waitUntilEmpty on its own queue.
  void runAll();
  // The same, and then `afterTasks`, still under the queue lock: a caller
  // that waits for the queue to drain finds the tasks' sequel done as well.
  // Its failure is kept as a task's, after those of the tasks.
  void runAll(const std::function<void()>& afterTasks);
  // Runs the `count` oldest queued tasks (all of them, if fewer are queued)
  // as runAll runs them, and leaves the later ones queued in their order.
  // For a thread that stands in for an owner that has ended.
  void runFirst(std::size_t count);
  // How many tasks are queued.
  std::size_t size();
  // Whether the queue was drained within `timeoutMs` milliseconds. Wakes
  // with every runAll, so no waiter sleeps out its time once drained.
  bool waitUntilEmpty(uint64_t timeoutMs);
  // Whether no task is queued (finished tasks not yet checked do not count).
  bool empty();
  // Collects finished tasks oldest first, up to the first one that has not
  // finished; rethrows the exception of the first failed one (once). The
  // others stay for the next call.
  void checkFinishedTasks();

 private:
  void runFirst(std::size_t count, const std::function<void()>* afterTasks);

  std::deque<std::packaged_task<void()>> tasks_;
  std::mutex queueMutex_;
  std::condition_variable drained_;
  std::deque<std::shared_future<void>> pendingFutures_;
  std::mutex futuresMutex_;
};

}  // namespace orvex::threading
