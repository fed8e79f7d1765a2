#include "io/protocol/session/client-async/fair_queue.hpp"

#include "logging/logging.hpp"

#include <capnp/message.h>

#include <algorithm>
#include <cstring>

namespace orvex {

using logging::Severity;

namespace detail {

namespace {
// Chunks grow from the first to the largest size as a path's records pile
// up; a record larger than a quarter of the largest gets a chunk of its own,
// sized to it.
constexpr std::size_t kFirstChunkWords = 64;
constexpr std::size_t kLargestChunkWords = 8192;
constexpr std::size_t kOwnChunkWords = kLargestChunkWords / 4;
}  // namespace

std::pair<kj::ArrayPtr<capnp::word>, uint64_t> RecordArena::allocate(std::size_t words) {
  if (chunks_.empty() || chunks_.back().words.size() - chunks_.back().used < words) {
    std::size_t size = words;
    if (words <= kOwnChunkWords) {
      size = chunks_.empty() ? kFirstChunkWords : std::min(2 * chunks_.back().words.size(), kLargestChunkWords);
      size = std::max(size, words);
    }
    // Uninitialised: each record's words are zeroed when handed out.
    chunks_.push_back(Chunk{kj::heapArray<capnp::word>(size), 0});
    heldWords_ += size;
  }
  Chunk& chunk = chunks_.back();
  capnp::word* first = chunk.words.begin() + chunk.used;
  std::memset(static_cast<void*>(first), 0, words * sizeof(capnp::word));
  const kj::ArrayPtr<capnp::word> slice(first, words);
  chunk.used += words;
  return {slice, firstChunk_ + chunks_.size() - 1};
}

void RecordArena::releaseBefore(uint64_t firstLive) {
  while (firstChunk_ < firstLive && chunks_.size() > 1) {
    heldWords_ -= chunks_.front().words.size();
    chunks_.pop_front();
    ++firstChunk_;
  }
}

void RecordArena::releaseAll() {
  if (chunks_.empty()) return;
  releaseBefore(firstChunk_ + chunks_.size() - 1);
  chunks_.back().used = 0;
}

}  // namespace detail

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record) {
  if (recordTimestamp(record) < dropBeforeTimestamp_) return;
  const uint64_t words = record.totalSize().wordCount;
  // The copy is a flat message of its own: a root pointer and the record.
  auto [space, chunk] = arena_.allocate(words + 1);
  capnp::FlatMessageBuilder builder(space);
  builder.setRoot(record);
  builder.requireFilled();
  values_.emplace_back(capnp::readMessageUnchecked<orvex_capnp::AnnotatedValue>(space.begin()), pushedBytes_,
                       chunk);
  pushedBytes_ += 8 * words;
  const std::size_t before = values_.size();
  while (!values_.empty() && pushedBytes_ - values_.front().cumulativeSize > byteBudget_) values_.pop_front();
  if (values_.size() != before) released();
}

void FairQueue::PathQueue::dropBefore(uint64_t timestamp) {
  const auto cut = std::partition_point(values_.begin(), values_.end(), [timestamp](const auto& v) {
    return recordTimestamp(v.reader()) < timestamp;
  });
  values_.erase(values_.begin(), cut);
  dropBeforeTimestamp_ = timestamp;
  released();
}

void FairQueue::PathQueue::removeFront(std::size_t count) {
  values_.erase(values_.begin(),
                values_.begin() + static_cast<std::ptrdiff_t>(std::min(count, values_.size())));
  released();
}

void FairQueue::PathQueue::released() {
  if (values_.empty()) {
    arena_.releaseAll();
  } else {
    arena_.releaseBefore(values_.front().chunk);
  }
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
