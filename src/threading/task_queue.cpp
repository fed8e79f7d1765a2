#include "threading/task_queue.hpp"

#include "threading/deadline.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace orvex::threading {

void TaskQueue::addTask(std::unique_ptr<Task> task) {
  if (!task) OX_THROW(OXException("A null task cannot be queued."));
  std::shared_ptr<Task> shared(std::move(task));
  std::packaged_task<void()> packaged([shared] { shared->run(); });
  std::shared_future<void> future = packaged.get_future().share();
  std::scoped_lock lock(queueMutex_, futuresMutex_);
  tasks_.push_back(std::move(packaged));
  pendingFutures_.push_back(std::move(future));
}

void TaskQueue::runAll() { runFirst(std::numeric_limits<std::size_t>::max(), nullptr); }

void TaskQueue::runAll(const std::function<void()>& afterTasks) {
  runFirst(std::numeric_limits<std::size_t>::max(), &afterTasks);
}

void TaskQueue::runFirst(std::size_t count) { runFirst(count, nullptr); }

void TaskQueue::runFirst(std::size_t count, const std::function<void()>* afterTasks) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  count = std::min(count, tasks_.size());
  for (std::size_t i = 0; i < count; ++i) tasks_[i]();
  tasks_.erase(tasks_.begin(), tasks_.begin() + static_cast<std::ptrdiff_t>(count));
  if (afterTasks && *afterTasks) {
    try {
      (*afterTasks)();
    } catch (...) {
      // No task is added meanwhile (addTask waits for this lock), so the
      // failure comes after those of the tasks just run.
      std::promise<void> failed;
      failed.set_exception(std::current_exception());
      std::lock_guard<std::mutex> futures(futuresMutex_);
      pendingFutures_.push_back(failed.get_future().share());
    }
  }
  // Every waiter, not one: the others would sleep out their whole time-out.
  if (tasks_.empty()) drained_.notify_all();
}

std::size_t TaskQueue::size() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return tasks_.size();
}

bool TaskQueue::waitUntilEmpty(uint64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  const auto deadline = detail::deadlineAfter(timeoutMs);
  return drained_.wait_until(lock, deadline, [this] { return tasks_.empty(); });
}

bool TaskQueue::empty() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return tasks_.empty();
}

void TaskQueue::checkFinishedTasks() {
  std::lock_guard<std::mutex> lock(futuresMutex_);
  while (!pendingFutures_.empty()) {
    if (pendingFutures_.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::shared_future<void> finished = std::move(pendingFutures_.front());
    pendingFutures_.pop_front();
    finished.get();
  }
}

}  // namespace orvex::threading
