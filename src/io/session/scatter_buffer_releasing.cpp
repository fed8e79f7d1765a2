#include "io/session/scatter_buffer_releasing.hpp"

namespace orvex {

std::size_t ScatterBufferReleasing::openRunsEntry(uint16_t bufferId) {
  for (std::size_t i = 0; i < openRuns_.size(); ++i) {
    if (openRuns_[i].first == bufferId) return i;
  }
  openRuns_.emplace_back(bufferId, 0);
  return openRuns_.size() - 1;
}

void ScatterBufferReleasing::noteAppended(const session_protocol::ReceiveQueue& queue) {
  if (queue.empty()) return;
  const uint64_t front = queue.front().sequence();
  if (!started_) {
    started_ = true;
    nextSequence_ = front;
  }
  const uint64_t first = nextSequence_ - front;
  nextSequence_ = queue.back().sequence() + 1;
  if (first >= queue.size()) return;
  bool extend = false;  // runs of this call may grow; earlier ones never do
  // Iterators, not indices: a deque's index costs a division per message.
  const auto end = queue.end();
  for (auto it = queue.begin() + static_cast<std::ptrdiff_t>(first); it != end; ++it) {
    const auto& message = *it;
    if (extend && runs_.back().bufferId == message.bufferId()) {
      ++runs_.back().count;
    } else {
      runs_.push_back(Run{message.sequence(), 1, 0, message.bufferId(), false});
      ++openRuns_[openRunsEntry(message.bufferId())].second;
      extend = true;
    }
  }
}

void ScatterBufferReleasing::releaseBuffers(session_protocol::ReceiveQueue& queue,
                                            const std::function<void(uint16_t)>& handBack) {
  if (queue.empty()) {
    openRuns_.clear();
    runs_.clear();
    return;
  }
  uint64_t front = queue.front().sequence();
  for (auto& run : runs_) {
    if (run.released) continue;
    const uint64_t base = run.first - front;
    for (auto it = queue.begin() + static_cast<std::ptrdiff_t>(base + run.scanned);
         run.scanned < run.count && it->isConsumed() && !it->isLocked(); ++it) {
      ++run.scanned;
    }
    if (run.scanned < run.count) continue;
    run.released = true;
    const std::size_t entry = openRunsEntry(run.bufferId);
    if (--openRuns_[entry].second == 0) {
      openRuns_[entry] = openRuns_.back();
      openRuns_.pop_back();
      handBack(run.bufferId);
    }
    if (base != 0) {
      // Behind a message that is kept: marked, and dropped once the front
      // reaches it.
      for (uint64_t i = 0; i < run.count; ++i) queue[base + i].markReleased();
      continue;
    }
    // At the front: dropped at once, with the runs released before it that
    // now lead the queue.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(run.count));
    while (!queue.empty() && queue.front().isReleased()) queue.pop_front();
    if (queue.empty()) break;
    front = queue.front().sequence();
  }
  while (!queue.empty() && queue.front().isReleased()) queue.pop_front();
  const uint64_t kept = queue.empty() ? nextSequence_ : queue.front().sequence();
  while (!runs_.empty() && runs_.front().released && runs_.front().first + runs_.front().count <= kept) {
    runs_.pop_front();
  }
}

}  // namespace orvex
