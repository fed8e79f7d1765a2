#include "io/protocol/session/client-async/fair_queue.hpp"

#include "logging/logging.hpp"

#include <algorithm>

namespace orvex {

using logging::Severity;

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record) {
  if (recordTimestamp(record) < dropBeforeTimestamp_) return;
  const uint64_t words = record.totalSize().wordCount;
  values_.emplace_back(record, words, pushedBytes_);
  pushedBytes_ += 8 * words;
  while (!values_.empty() && pushedBytes_ - values_.front().cumulativeSize > byteBudget_) values_.pop_front();
}

void FairQueue::PathQueue::dropBefore(uint64_t timestamp) {
  const auto cut = std::partition_point(values_.begin(), values_.end(), [timestamp](const auto& v) {
    return recordTimestamp(v.reader()) < timestamp;
  });
  values_.erase(values_.begin(), cut);
  dropBeforeTimestamp_ = timestamp;
}

void FairQueue::PathQueue::removeFront(std::size_t count) {
  values_.erase(values_.begin(),
                values_.begin() + static_cast<std::ptrdiff_t>(std::min(count, values_.size())));
}

FairQueue::FairQueue(kj::Timer& timer, uint64_t byteBudget) : byteBudget_(byteBudget), timer_(timer) {}

void FairQueue::push(orvex_capnp::AnnotatedValue::Reader record) {
  const kj::StringPtr text = recordPath(record);
  const std::string_view received(text.cStr());  // up to the first NUL
  const std::string refusal = refusalReason(record);
  if (!refusal.empty()) {
    OX_LOG(Severity::debug) << "Dropped a streamed value for " << received << ": " << refusal << ".";
    return;
  }
  auto known = byPath_.find(received);
  PathQueue* queue = known == byPath_.end() ? nullptr : known->second;
  if (queue == nullptr) {
    std::string path(received);
    bool created = false;
    Index& node = index_.getOrInsert(path, createdNodes_, &created);
    if (created) node.payload().emplace(path, byteBudget_);
    if (!node.payload()) {
      OX_LOG(Severity::debug) << "Dropped a streamed value for '" << path
                              << "': the path names no leaf node.";
      return;
    }
    queue = &*node.payload();
    byPath_.emplace(keys_.emplace_back(std::move(path)), queue);
  }
  queue->push(record);
  readyPaths_.put(queue->path(), queue);
}

kj::Promise<FairQueue::PathQueue*> FairQueue::waitData() {
  return readyPaths_.popUntil([](PathQueue* queue) { return !queue->values().empty(); });
}

void FairQueue::failedAt(PathQueue& queue) {
  OX_LOG(Severity::debug) << "Dropped the streamed value at the front of " << queue.path()
                          << ": it could not be written into an event.";
  queue.removeFront(1);
}

}  // namespace orvex
