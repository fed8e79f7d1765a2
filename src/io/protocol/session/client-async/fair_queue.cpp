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
// Chunks a pool keeps for reuse at most (a megabyte).
constexpr std::size_t kSpareChunks = 16;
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
  const std::size_t at = chunks_.back().used;
  const auto used = tryFlatCopy(record, mayMiss);
  if (!used) return std::nullopt;
  return Copy{capnp::readMessageUnchecked<orvex_capnp::AnnotatedValue>(chunks_.back().words.begin() + at),
              *used - 1, firstChunk_ + chunks_.size() - 1};
}

template <class Reader>
std::optional<std::size_t> RecordArena::tryFlatCopy(Reader root, bool mayMiss) {
  Chunk& chunk = chunks_.back();
  kj::ArrayPtr<capnp::word> space(chunk.words.begin() + chunk.used, chunk.words.size() - chunk.used);
  std::size_t used = 0;
  try {
    capnp::FlatMessageBuilder builder(space);
    builder.setRoot(root);
    used = builder.getSegmentsForOutput()[0].size();
  } catch (const kj::Exception&) {
    // Out of room, or a record that cannot be copied at all; the second
    // attempt, in a chunk measured for it, tells which.
    std::memset(static_cast<void*>(space.begin()), 0, space.size() * sizeof(capnp::word));
    if (!mayMiss) throw;
    return std::nullopt;
  }
  chunk.used += used;
  return used;
}

RecordArena::ListCopy RecordArena::copyList(capnp::List<orvex_capnp::AnnotatedValue>::Reader list) {
  // The lists of a stream come alike: one that would not fit where the
  // last one took its words is not tried there. A list gets a chunk of the
  // largest size, or one of its own, sized to it.
  const std::size_t room = chunks_.empty() ? 0 : chunks_.back().words.size() - chunks_.back().used;
  if (room < std::max(lastListWords_, kLeastTriedWords))
    startChunk(std::max(lastListWords_, kLargestChunkWords));
  std::optional<std::size_t> used = tryFlatCopy(list, true);
  if (!used) {
    startChunk(std::max<std::size_t>(list.totalSize().wordCount + 1, kLargestChunkWords));
    used = tryFlatCopy(list, false);
  }
  lastListWords_ = *used;
  const Chunk& chunk = chunks_.back();
  pinned_ = firstChunk_ + chunks_.size() - 1;
  const capnp::word* at = chunk.words.begin() + (chunk.used - *used);
  return ListCopy{capnp::readMessageUnchecked<capnp::List<orvex_capnp::AnnotatedValue>>(at), *used - 1,
                  *pinned_};
}

void RecordArena::startChunk(std::size_t words) {
  // A chunk nothing was copied into is replaced rather than kept.
  if (!chunks_.empty() && chunks_.back().used == 0) {
    drop(chunks_.back());
    chunks_.pop_back();
  }
  std::size_t size = words;
  if (words <= kOwnChunkWords) {
    size = chunks_.empty() ? kFirstChunkWords : std::min(2 * chunks_.back().words.size(), kLargestChunkWords);
    size = std::max(size, words);
  }
  kj::Array<capnp::word> array;
  if (pool_ != nullptr) {
    array = pool_->take(size);
  } else {
    array = kj::heapArray<capnp::word>(size);
    std::memset(static_cast<void*>(array.begin()), 0, size * sizeof(capnp::word));
  }
  chunks_.push_back(Chunk{kj::mv(array), 0});
  heldWords_ += size;
}

void RecordArena::drop(Chunk& chunk) {
  heldWords_ -= chunk.words.size();
  if (pool_ != nullptr) pool_->give(kj::mv(chunk.words), chunk.used);
}

kj::Array<capnp::word> ChunkPool::take(std::size_t words) {
  if (words == kLargestChunkWords && !spares_.empty()) {
    kj::Array<capnp::word> spare = kj::mv(spares_.back());
    spares_.pop_back();
    return spare;
  }
  auto array = kj::heapArray<capnp::word>(words);
  std::memset(static_cast<void*>(array.begin()), 0, words * sizeof(capnp::word));
  return array;
}

void ChunkPool::give(kj::Array<capnp::word> words, std::size_t used) {
  if (words.size() != kLargestChunkWords || spares_.size() >= kSpareChunks) return;
  std::memset(static_cast<void*>(words.begin()), 0, used * sizeof(capnp::word));
  spares_.push_back(kj::mv(words));
}

void RecordArena::releaseBefore(uint64_t firstLive) {
  while (firstChunk_ < firstLive && chunks_.size() > 1 && pinned_ != firstChunk_) {
    drop(chunks_.front());
    chunks_.pop_front();
    ++firstChunk_;
  }
}

void RecordArena::releaseAll() {
  if (chunks_.empty()) return;
  const uint64_t lastNumber = firstChunk_ + chunks_.size() - 1;
  releaseBefore(lastNumber);
  // Records still to be queued view the pinned chunk.
  if (pinned_ == lastNumber) return;
  Chunk& last = chunks_.back();
  // A chunk made for one large record is not kept for small ones.
  if (last.words.size() > kLargestChunkWords) {
    drop(last);
    chunks_.pop_back();
    // Numbers count from the front chunk, which a pinned one may still be.
    if (chunks_.empty()) ++firstChunk_;
    return;
  }
  std::memset(static_cast<void*>(last.words.begin()), 0, last.used * sizeof(capnp::word));
  last.used = 0;
}

}  // namespace detail

namespace {
// Lists this short are copied record by record.
constexpr std::size_t kListCopyFrom = 16;
}  // namespace

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record) {
  push(record, recordTimestamp(record));
}

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp) {
  if (timestamp < dropBeforeTimestamp_) return;
  const auto copy = arena_.copy(record);
  append(copy.reader, copy.words, copy.chunk);
}

bool FairQueue::PathQueue::pushView(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp,
                                    uint64_t words, uint64_t chunk) {
  if (timestamp < dropBeforeTimestamp_) return false;
  append(record, words, chunk);
  return true;
}

void FairQueue::PathQueue::charge(uint64_t words) {
  if (words == 0) return;
  pushedBytes_ += 8 * words;
  trim();
}

void FairQueue::PathQueue::trim() {
  const std::size_t before = values_.size();
  while (!values_.empty() && pushedBytes_ - values_.front().cumulativeSize > byteBudget_)
    values_.eraseFront(1);
  if (values_.size() != before) released();
}

void FairQueue::PathQueue::append(orvex_capnp::AnnotatedValue::Reader record, uint64_t words,
                                  uint64_t chunk) {
  values_.emplace_back(record, pushedBytes_, chunk);
  pushedBytes_ += 8 * words;
  trim();
}

void FairQueue::PathQueue::dropBefore(uint64_t timestamp) {
  const auto cut = std::partition_point(values_.begin(), values_.end(), [timestamp](const auto& v) {
    return recordTimestamp(v.reader()) < timestamp;
  });
  values_.eraseFront(static_cast<std::size_t>(std::distance(values_.begin(), cut)));
  dropBeforeTimestamp_ = timestamp;
  released();
}

void FairQueue::PathQueue::removeFront(std::size_t count) {
  values_.eraseFront(count);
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
  // A few records gain nothing from one copy of the whole.
  if (records.size() < kListCopyFrom || !pushCopiedList(records)) pushEach(records);
}

void FairQueue::pushEach(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) {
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

bool FairQueue::pushCopiedList(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) {
  // In a reply of several segments every read of a record's parts looks its
  // segment up under a lock, and a copy per record paid that, and a message
  // builder, for every record; the list's copy, one flat run of words, is
  // read without either.
  const auto head = records[0];
  PathQueue* owner = acceptingQueue(head, head.getMetadata().getPath(), true);
  if (owner == nullptr) return false;
  detail::RecordArena::ListCopy copy;
  try {
    copy = owner->arena_.copyList(records);
  } catch (const kj::Exception&) {
    // A record that cannot be read: record by record, what comes before it
    // is still delivered.
    return false;
  }
  // The copy stays as long as a record of the owner lives in it, so the
  // owner's records count all its words between them: each its share as it
  // is queued, and the shares of the others' records after the last.
  const kj::StringPtr ownerPath = copy.reader[0].getMetadata().getPath();
  const uint64_t share = copy.words / copy.reader.size();
  uint64_t uncounted = copy.words - share * copy.reader.size();
  PathQueue* run = nullptr;
  const auto finish = [&] {
    owner->arena_.unpin();
    owner->charge(uncounted);
    owner->released();
    if (run != nullptr) markReady(*run);
  };
  try {
    for (auto record : copy.reader) {
      const auto metadata = record.getMetadata();
      const kj::StringPtr path = metadata.getPath();
      PathQueue* queue = nullptr;
      bool counted = false;
      if (path == ownerPath) {
        // The same text names the same queue: the owner's, or none.
        queue = acceptingQueue(record, path);
        if (queue != nullptr) counted = queue->pushView(record, metadata.getTimestamp(), share, copy.chunk);
      } else {
        queue = pushRecord(record);
      }
      if (!counted) uncounted += share;
      if (queue == nullptr || queue == run) continue;
      if (run != nullptr) markReady(*run);
      run = queue;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}

FairQueue::PathQueue* FairQueue::acceptingQueue(orvex_capnp::AnnotatedValue::Reader record,
                                                kj::StringPtr text, bool quiet) {
  const std::string_view received(text.cStr());  // up to the first NUL
  const std::string refusal = refusalReason(record, text.size());
  if (!refusal.empty()) {
    if (!quiet)
      OX_LOG(Severity::debug) << "Dropped a streamed value for " << received << ": " << refusal << ".";
    return nullptr;
  }
  return queueOf(received, quiet);
}

FairQueue::PathQueue* FairQueue::pushRecord(orvex_capnp::AnnotatedValue::Reader record) {
  // Read once: in a reply of several segments each read of a record's parts
  // may have to look its segment up.
  const auto metadata = record.getMetadata();
  PathQueue* queue = acceptingQueue(record, metadata.getPath());
  if (queue == nullptr) return nullptr;
  queue->push(record, metadata.getTimestamp());
  return queue;
}

FairQueue::PathQueue* FairQueue::queueOf(std::string_view received, bool quiet) {
  if (lastQueue_ != nullptr && lastQueue_->path() == received) return lastQueue_;
  auto known = byPath_.find(received);
  PathQueue* queue = known == byPath_.end() ? nullptr : known->second;
  if (queue == nullptr) {
    std::string path(received);
    bool created = false;
    Index& node = index_.getOrInsert(path, createdNodes_, &created);
    if (created) node.payload().emplace(path, byteBudget_, &chunkPool_);
    if (!node.payload()) {
      if (!quiet) {
        OX_LOG(Severity::debug) << "Dropped a streamed value for '" << path
                                << "': the path names no leaf node.";
      }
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
