#include "io/protocol/session/client-async/fair_queue.hpp"

#include "logging/logging.hpp"

#include <capnp/message.h>

#include <algorithm>
#include <cstring>
#include <optional>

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
// A chunk with less room than this is not tried: a new one is started.
constexpr std::size_t kLeastTriedWords = 16;
}  // namespace

RecordArena::Copy RecordArena::copy(orvex_capnp::AnnotatedValue::Reader record) {
  if (chunks_.empty() || chunks_.back().words.size() - chunks_.back().used < kLeastTriedWords) startChunk(0);
  // The copy finds the record's size as it goes; only a record that does
  // not fit is measured, for a chunk that takes it.
  if (auto done = tryCopy(record, true)) return *done;
  startChunk(record.totalSize().wordCount + 1);
  return *tryCopy(record, false);
}

std::optional<RecordArena::Copy> RecordArena::tryCopy(orvex_capnp::AnnotatedValue::Reader record,
                                                      bool mayMiss) {
  Chunk& chunk = chunks_.back();
  kj::ArrayPtr<capnp::word> space(chunk.words.begin() + chunk.used, chunk.words.size() - chunk.used);
  std::size_t used = 0;
  try {
    capnp::FlatMessageBuilder builder(space);
    builder.setRoot(record);
    used = builder.getSegmentsForOutput()[0].size();
  } catch (const kj::Exception&) {
    // Out of room, or a record that cannot be copied at all; the second
    // attempt, in a chunk measured for it, tells which.
    std::memset(static_cast<void*>(space.begin()), 0, space.size() * sizeof(capnp::word));
    if (!mayMiss) throw;
    return std::nullopt;
  }
  chunk.used += used;
  return Copy{capnp::readMessageUnchecked<orvex_capnp::AnnotatedValue>(space.begin()), used - 1,
              firstChunk_ + chunks_.size() - 1};
}

void RecordArena::startChunk(std::size_t words) {
  // A chunk nothing was copied into is replaced rather than kept.
  if (!chunks_.empty() && chunks_.back().used == 0) {
    heldWords_ -= chunks_.back().words.size();
    chunks_.pop_back();
  }
  std::size_t size = words;
  if (words <= kOwnChunkWords) {
    size = chunks_.empty() ? kFirstChunkWords : std::min(2 * chunks_.back().words.size(), kLargestChunkWords);
    size = std::max(size, words);
  }
  auto array = kj::heapArray<capnp::word>(size);
  std::memset(static_cast<void*>(array.begin()), 0, size * sizeof(capnp::word));
  chunks_.push_back(Chunk{kj::mv(array), 0});
  heldWords_ += size;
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
  Chunk& last = chunks_.back();
  // A chunk made for one large record is not kept for small ones.
  if (last.words.size() > kLargestChunkWords) {
    heldWords_ -= last.words.size();
    chunks_.pop_back();
    ++firstChunk_;
    return;
  }
  std::memset(static_cast<void*>(last.words.begin()), 0, last.used * sizeof(capnp::word));
  last.used = 0;
}

}  // namespace detail

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record) {
  push(record, recordTimestamp(record));
}

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp) {
  if (timestamp < dropBeforeTimestamp_) return;
  const auto copy = arena_.copy(record);
  values_.emplace_back(copy.reader, pushedBytes_, copy.chunk);
  pushedBytes_ += 8 * copy.words;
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
  if (PathQueue* queue = pushRecord(record)) markReady(*queue);
}

void FairQueue::pushAll(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) {
  // No poll runs while the records are pushed (a ready path handed to a
  // waiting poll is taken up by a later turn of the loop), so a path needs
  // marking only once it has taken its last record of a run.
  PathQueue* run = nullptr;
  try {
    for (auto record : records) {
      PathQueue* queue = pushRecord(record);
      if (queue == nullptr || queue == run) continue;
      if (run != nullptr) markReady(*run);
      run = queue;
    }
  } catch (...) {
    // The records queued before the failure stay deliverable.
    if (run != nullptr) markReady(*run);
    throw;
  }
  if (run != nullptr) markReady(*run);
}

FairQueue::PathQueue* FairQueue::pushRecord(orvex_capnp::AnnotatedValue::Reader record) {
  // Read once: in a reply of several segments each read of a record's parts
  // may have to look its segment up.
  const auto metadata = record.getMetadata();
  const kj::StringPtr text = metadata.getPath();
  const std::string_view received(text.cStr());  // up to the first NUL
  const std::string refusal = refusalReason(record, text.size());
  if (!refusal.empty()) {
    OX_LOG(Severity::debug) << "Dropped a streamed value for " << received << ": " << refusal << ".";
    return nullptr;
  }
  PathQueue* queue = queueOf(received);
  if (queue == nullptr) return nullptr;
  queue->push(record, metadata.getTimestamp());
  return queue;
}

FairQueue::PathQueue* FairQueue::queueOf(std::string_view received) {
  if (lastQueue_ != nullptr && lastQueue_->path() == received) return lastQueue_;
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
      return nullptr;
    }
    queue = &*node.payload();
    byPath_.emplace(keys_.emplace_back(std::move(path)), queue);
  }
  lastQueue_ = queue;
  return queue;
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
