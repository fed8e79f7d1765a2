#include "io/protocol/session/client-async/fair_queue.hpp"

#include "logging/logging.hpp"

#include <capnp/any.h>
#include <capnp/message.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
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

struct QueuedStreamValue::Built {
  capnp::MallocMessageBuilder message{16};
  orvex_capnp::AnnotatedValue::Reader reader;
};

QueuedStreamValue::QueuedStreamValue(QueuedStreamValue&& other) noexcept
    : StreamValue(other),
      cumulativeSize(other.cumulativeSize),
      chunk(other.chunk),
      timestamp_(other.timestamp_),
      path_(other.path_) {
  if (path_ == nullptr) {
    new (&reader_) orvex_capnp::AnnotatedValue::Reader(other.reader_);
  } else {
    new (&number_) Number(other.number_);
    other.number_.built = nullptr;
  }
}

void QueuedStreamValue::dropBuilt() noexcept {
  delete number_.built;
  number_.built = nullptr;
}

const orvex_capnp::AnnotatedValue::Reader& QueuedStreamValue::reader() const {
  if (path_ == nullptr) return reader_;
  if (number_.built != nullptr) return number_.built->reader;
  auto built = std::make_unique<Built>();
  auto record = built->message.initRoot<orvex_capnp::AnnotatedValue>();
  auto metadata = record.initMetadata();
  metadata.setTimestamp(timestamp_);
  metadata.setPath(*path_);
  auto value = record.initValue();
  const DecodedNumber& number = number_.value;
  switch (number.kind) {
    case orvex_capnp::Value::Which::INT64: {
      int64_t v = 0;
      std::memcpy(&v, &number.bits[0], sizeof v);
      value.setInt64(v);
      break;
    }
    case orvex_capnp::Value::Which::DOUBLE: {
      double v = 0;
      std::memcpy(&v, &number.bits[0], sizeof v);
      value.setDouble(v);
      break;
    }
    default: {
      double real = 0, imag = 0;
      std::memcpy(&real, &number.bits[0], sizeof real);
      std::memcpy(&imag, &number.bits[1], sizeof imag);
      auto complex = value.initComplex();
      complex.setReal(real);
      complex.setImag(imag);
      break;
    }
  }
  built->reader = record.asReader();
  number_.built = built.release();
  return number_.built->reader;
}

}  // namespace detail

namespace {
// Lists this short are copied record by record.
constexpr std::size_t kListCopyFrom = 16;
// A path this long is refused (the event's path field holds 255 bytes).
constexpr std::size_t kRefusedPathBytes = 256;

bool isNumber(orvex_capnp::Value::Which kind) {
  return kind == orvex_capnp::Value::Which::INT64 || kind == orvex_capnp::Value::Which::DOUBLE ||
         kind == orvex_capnp::Value::Which::COMPLEX;
}

uint64_t ownWords(const capnp::AnyStruct::Reader& part) {
  return (part.getDataSection().size() + sizeof(capnp::word) - 1) / sizeof(capnp::word) +
         part.getPointerSection().size();
}

// Whether the part's pointer `index` is null. A null pointer is a zero
// word, and the pointer section follows the data section; reading the word
// spares the out-of-line look at the pointer's kind, which follows far
// pointers into other segments (under a lock).
bool isNullPointer(const capnp::AnyStruct::Reader& part, unsigned index) {
  uint64_t word = 0;
  std::memcpy(&word, part.getDataSection().end() + index * sizeof(capnp::word), sizeof word);
  return word == 0;
}

// Whether the part's pointers from `first` on are all null.
bool nullFrom(const capnp::AnyStruct::Reader& part, unsigned first) {
  const unsigned count = part.getPointerSection().size();
  for (unsigned i = first; i < count; ++i) {
    if (!isNullPointer(part, i)) return false;
  }
  return true;
}

// The words of a number record, as Cap'n Proto's total size counts them,
// from the parts already read: the record, its metadata with the path's
// text, its value and a complex value's struct. A record that points to
// anything more is measured whole.
// `recordWords` are the record's own, when its list's layout gives them
// (0 when the record is to be looked at for pointers of its own).
uint64_t numberRecordWords(orvex_capnp::AnnotatedValue::Reader record, uint64_t recordWords,
                           orvex_capnp::Metadata::Reader metadata, kj::StringPtr path,
                           orvex_capnp::Value::Reader value, orvex_capnp::Value::Which kind) {
  if (recordWords == 0) {
    const capnp::AnyStruct::Reader own(record);
    if (!nullFrom(own, 2)) return record.totalSize().wordCount;
    recordWords = ownWords(own);
  }
  const capnp::AnyStruct::Reader meta(metadata), held(value);
  const bool complex = kind == orvex_capnp::Value::Which::COMPLEX;
  if (!nullFrom(meta, 1) || !nullFrom(held, complex ? 1 : 0)) return record.totalSize().wordCount;
  uint64_t words = recordWords + ownWords(meta) + ownWords(held);
  // A text's words hold its bytes and the NUL.
  if (meta.getPointerSection().size() > 0 && !isNullPointer(meta, 0)) {
    words += (path.size() + sizeof(capnp::word)) / sizeof(capnp::word);
  }
  if (complex && held.getPointerSection().size() > 0 && !isNullPointer(held, 0)) {
    const capnp::AnyStruct::Reader parts(value.getComplex());
    if (!nullFrom(parts, 0)) return record.totalSize().wordCount;
    words += ownWords(parts);
  }
  return words;
}
}  // namespace

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record) {
  push(record, recordTimestamp(record));
}

void FairQueue::PathQueue::push(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp) {
  if (timestamp < dropBeforeTimestamp_) return;
  const auto copy = arena_.copy(record);
  append(copy.reader, timestamp, copy.words, copy.chunk);
}

bool FairQueue::PathQueue::pushView(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp,
                                    uint64_t words, uint64_t chunk) {
  if (timestamp < dropBeforeTimestamp_) return false;
  append(record, timestamp, words, chunk);
  return true;
}

// In line in the loop over a list's records, as is the budget's test.
[[gnu::always_inline]] inline bool FairQueue::PathQueue::pushNumber(const DecodedNumber& number,
                                                                    uint64_t timestamp, uint64_t words) {
  if (timestamp < dropBeforeTimestamp_) return false;
  if (number.kind == orvex_capnp::Value::Which::COMPLEX) {
    // Rare, and twice as wide: kept as a value, behind the numbers before it.
    expand();
    values_.emplace_back(number, timestamp, path_, pushedBytes_, arena_.lastChunk());
  } else {
    numbers_.emplace_back(
        QueuedNumber{timestamp, number.bits[0], pushedBytes_ | static_cast<uint64_t>(number.kind)});
  }
  pushedBytes_ += 8 * words;
  if (pushedBytes_ - frontCumulativeSize() > byteBudget_) trim();
  return true;
}

void FairQueue::PathQueue::expand() const {
  if (numbers_.empty()) return;
  for (const QueuedNumber& number : numbers_) {
    values_.emplace_back(DecodedNumber{number.kind(), {number.bits, 0}}, number.timestamp, path_,
                         number.cumulativeSize(), arena_.lastChunk());
  }
  numbers_.eraseFront(numbers_.size());
}

void FairQueue::PathQueue::charge(uint64_t words) {
  if (words == 0) return;
  pushedBytes_ += 8 * words;
  trim();
}

void FairQueue::PathQueue::trim() {
  const std::size_t before = size();
  while (!values_.empty() && pushedBytes_ - values_.front().cumulativeSize > byteBudget_)
    values_.eraseFront(1);
  if (values_.empty()) {
    while (!numbers_.empty() && pushedBytes_ - numbers_.front().cumulativeSize() > byteBudget_)
      numbers_.eraseFront(1);
  }
  if (size() != before) released();
}

void FairQueue::PathQueue::append(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp,
                                  uint64_t words, uint64_t chunk) {
  // Behind the numbers that came before it.
  expand();
  values_.emplace_back(record, timestamp, pushedBytes_, chunk);
  pushedBytes_ += 8 * words;
  trim();
}

void FairQueue::PathQueue::dropBefore(uint64_t timestamp) {
  // One search over the values and then the numbers behind them.
  if (!values_.empty() && values_.back().timestamp() >= timestamp) {
    const auto cut = std::partition_point(values_.begin(), values_.end(),
                                          [timestamp](const auto& v) { return v.timestamp() < timestamp; });
    values_.eraseFront(static_cast<std::size_t>(std::distance(values_.begin(), cut)));
  } else {
    values_.eraseFront(values_.size());
    const auto cut = std::partition_point(numbers_.begin(), numbers_.end(),
                                          [timestamp](const auto& n) { return n.timestamp < timestamp; });
    numbers_.eraseFront(static_cast<std::size_t>(std::distance(numbers_.begin(), cut)));
  }
  dropBeforeTimestamp_ = timestamp;
  released();
}

void FairQueue::PathQueue::removeFront(std::size_t count) {
  const std::size_t whole = std::min(count, values_.size());
  values_.eraseFront(whole);
  numbers_.eraseFront(count - whole);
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
  if (records.size() == 0) return;
  // A stream of numbers: a copy of each record, or of the list, cost more
  // than the reading of the message itself, and an event takes a number's
  // time stamp and bits as they are.
  if (isNumber(records[0].getValue().which())) return pushDecoded(records);
  // A few records gain nothing from one copy of the whole.
  if (records.size() < kListCopyFrom || !pushCopiedList(records)) pushEach(records);
}

// In line in its loop: a call per record passed the readers through the
// stack, each read back in other widths than it was written.
[[gnu::always_inline]] inline FairQueue::PathQueue* FairQueue::pushDecodedRecord(
    const orvex_capnp::AnnotatedValue::Reader& record, uint64_t recordWords) {
  // The metadata is read before the value and its path after it: read
  // right after the call that wrote it, the metadata's reader was copied in
  // wider pieces than that call had stored, and every record waited for
  // those stores; the value's call between lets them land. Only its fields
  // are passed on, also where a record is copied: a reader handed on whole
  // was again copied at once.
  const auto metadata = record.getMetadata();
  const auto value = record.getValue();
  const auto kind = value.which();
  // Strings, vectors and what the event writer would refuse are copied,
  // or dropped, as push does.
  if (!isNumber(kind)) return pushRecord(record, metadata.getPath(), metadata.getTimestamp());
  const kj::StringPtr path = metadata.getPath();
  if (path.size() >= kRefusedPathBytes) return pushRecord(record, path, metadata.getTimestamp());
  // A text of the same length and bytes as the last queue's path holds no
  // NUL before its end: it names that queue.
  PathQueue* queue = lastQueue_;
  if (queue == nullptr || queue->path().size() != path.size() ||
      std::memcmp(queue->path().data(), path.begin(), path.size()) != 0) {
    queue = queueOf(std::string_view(path.cStr()));
    if (queue == nullptr) return nullptr;
  }
  DecodedNumber number{kind, {0, 0}};
  if (kind == orvex_capnp::Value::Which::INT64) {
    const int64_t v = value.getInt64();
    std::memcpy(&number.bits[0], &v, sizeof v);
  } else if (kind == orvex_capnp::Value::Which::DOUBLE) {
    const double v = value.getDouble();
    std::memcpy(&number.bits[0], &v, sizeof v);
  } else {
    const auto complex = value.getComplex();
    const double real = complex.getReal(), imag = complex.getImag();
    std::memcpy(&number.bits[0], &real, sizeof real);
    std::memcpy(&number.bits[1], &imag, sizeof imag);
  }
  queue->pushNumber(number, metadata.getTimestamp(),
                    numberRecordWords(record, recordWords, metadata, path, value, kind));
  return queue;
}

template <class PushOne>
void FairQueue::pushInRuns(capnp::List<orvex_capnp::AnnotatedValue>::Reader records, PushOne pushOne) {
  // No poll runs while the records are pushed (a ready path handed to a
  // waiting poll is taken up by a later turn of the loop), so a path needs
  // marking only once it has taken its last record of a run.
  PathQueue* run = nullptr;
  try {
    for (auto record : records) {
      PathQueue* queue = pushOne(record);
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

void FairQueue::pushDecoded(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) {
  // The elements of a list share one layout: where it has no pointers but
  // the metadata and the value, every record's own words are the first's.
  // Made anew for each record, the record's reader of its layout cost
  // more than the rest of its word count.
  const capnp::AnyStruct::Reader first(records[0]);
  const uint64_t recordWords = first.getPointerSection().size() <= 2 ? ownWords(first) : 0;
  pushInRuns(records, [this, recordWords](const orvex_capnp::AnnotatedValue::Reader& record) {
    return pushDecodedRecord(record, recordWords);
  });
}

void FairQueue::pushEach(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) {
  pushInRuns(records, [this](orvex_capnp::AnnotatedValue::Reader record) { return pushRecord(record); });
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
  return pushRecord(record, metadata.getPath(), metadata.getTimestamp());
}

FairQueue::PathQueue* FairQueue::pushRecord(orvex_capnp::AnnotatedValue::Reader record, kj::StringPtr path,
                                            uint64_t timestamp) {
  PathQueue* queue = acceptingQueue(record, path);
  if (queue == nullptr) return nullptr;
  queue->push(record, timestamp);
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
  return readyPaths_.popUntil([](PathQueue* queue) { return !queue->empty(); });
}

void FairQueue::failedAt(PathQueue& queue) {
  OX_LOG(Severity::debug) << "Dropped the streamed value at the front of " << queue.path()
                          << ": it could not be written into an event.";
  queue.removeFront(1);
}

}  // namespace orvex
