#pragma once
// The queue of streamed values that Cap'n Proto kernels push and polls take:
// one queue per node path, each capped at a byte budget by dropping that
// path's oldest records, served one path per poll, round-robin over the
// paths that hold data in the order of their path strings. Everything runs
// on one kj event loop; nothing is locked.
//
// Integers and doubles that come in a streaming call's list are read where
// they lie in the message and kept as their time stamp and value only (the
// bytes of an event's record); every other record is copied into its path's
// arena. Either counts its record's total size against the budget.
//
// A record the event writer would refuse (unknown value kind, a path of 256
// bytes or more, an unknown vector element type) is logged and dropped when
// it arrives, so that it never blocks the records behind it; so is a record
// whose path has no levels or names only an intermediate level of longer
// paths.

#include "io/protocol/session/common/stream_value.hpp"
#include "nodes/common/path_index_node.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/kj_exceptions.hpp"
#include "utils/kj/producer_consumer_map.hpp"

#include <capnp/common.h>
#include <capnp/message.h>
#include <kj/array.h>
#include <kj/timer.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex {

namespace detail {

// Chunks of the largest size that path queues gave back, zeroed, for the
// next chunk any of them starts: a stream drained as fast as it comes would
// otherwise have the allocator hand out fresh pages, which the kernel
// zeroes, for every chunk. Keeps a bounded number; the rest is freed.
class ChunkPool {
 public:
  // A zeroed array of `words` words.
  kj::Array<capnp::word> take(std::size_t words);
  // Takes back an array whose first `used` words may be written.
  void give(kj::Array<capnp::word> words, std::size_t used);

 private:
  std::vector<kj::Array<capnp::word>> spares_;
};

// The records of a path queue, oldest first, in blocks that grow to a
// largest size and are reused once their records are gone. A deque
// allocated a block for every few records (they are large), and a stream
// paid for a block and its freeing in every few records; one vector had
// the allocator hand out fresh pages whenever a backlog grew it again.
template <class T>
class RecordQueue {
  using Block = std::vector<T>;

 public:
  template <bool Const>
  class Iterator {
    using Queue = std::conditional_t<Const, const RecordQueue, RecordQueue>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;

    Iterator() = default;
    Iterator(Queue* queue, std::size_t block, std::size_t index)
        : queue_(queue), block_(block), index_(index) {
      enter();
    }
    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    Iterator& operator++() {
      ++index_;
      if (++at_ == blockEnd_) {
        ++block_;
        index_ = 0;
        enter();
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return block_ == other.block_ && index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    // Points at the record and the end of its block, so that a walk over
    // the records looks a block up only when it enters it.
    void enter() {
      if (queue_ == nullptr || block_ >= queue_->blocks_.size()) {
        at_ = blockEnd_ = nullptr;
        return;
      }
      auto& block = queue_->blocks_[block_];
      at_ = block.data() + index_;
      blockEnd_ = block.data() + block.size();
    }

    Queue* queue_ = nullptr;
    std::size_t block_ = 0;
    std::size_t index_ = 0;
    pointer at_ = nullptr;
    pointer blockEnd_ = nullptr;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  iterator begin() noexcept { return empty() ? end() : iterator(this, 0, head_); }
  iterator end() noexcept { return iterator(this, blocks_.size(), 0); }
  const_iterator begin() const noexcept { return empty() ? end() : const_iterator(this, 0, head_); }
  const_iterator end() const noexcept { return const_iterator(this, blocks_.size(), 0); }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  T& front() { return blocks_.front()[head_]; }
  const T& front() const { return blocks_.front()[head_]; }
  T& back() { return blocks_.back().back(); }
  const T& back() const { return blocks_.back().back(); }

  template <class... Args>
  void emplace_back(Args&&... args) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) addBlock();
    blocks_.back().emplace_back(std::forward<Args>(args)...);
    ++size_;
  }

  // Removes the first `count` records (all when there are fewer).
  void eraseFront(std::size_t count) {
    count = std::min(count, size_);
    size_ -= count;
    while (count > 0) {
      Block& first = blocks_.front();
      const std::size_t taken = std::min(count, first.size() - head_);
      head_ += taken;
      count -= taken;
      if (head_ < first.size()) break;
      head_ = 0;
      if (blocks_.size() == 1) {
        // The only block starts again at its front.
        first.clear();
        break;
      }
      first.clear();
      if (!spare_ && first.capacity() == kLargestBlock) spare_ = std::move(first);
      blocks_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kFirstBlock = 8;
  static constexpr std::size_t kLargestBlock = 1024;

  void addBlock() {
    if (spare_ && (blocks_.empty() || blocks_.back().capacity() == kLargestBlock)) {
      blocks_.push_back(std::move(*spare_));
      spare_.reset();
      return;
    }
    Block block;
    block.reserve(blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().capacity(), kLargestBlock));
    blocks_.push_back(std::move(block));
  }

  std::deque<Block> blocks_;
  // One emptied block of the largest size, kept for the next one needed.
  std::optional<Block> spare_;
  // Records of the first block already removed.
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Words for the records of one path queue. Records take their words in the
// order they arrive and give them back oldest first, so the arena is a run
// of chunks: a new chunk is started when the last one is full, and a chunk
// is freed once no record lives in it. A queue that has been emptied starts
// again at the front of the chunk it kept, so a path that is polled as fast
// as it streams allocates nothing. Each record's words are a flat message of
// their own, or an element of a list copied whole as one flat message.
class RecordArena {
 public:
  struct Copy {
    orvex_capnp::AnnotatedValue::Reader reader;
    // The record's own words (its total size), without the copy's root pointer.
    uint64_t words;
    // The number of the chunk that holds it.
    uint64_t chunk;
  };

  struct ListCopy {
    capnp::List<orvex_capnp::AnnotatedValue>::Reader reader;
    // The list's own words, without the copy's root pointer.
    uint64_t words;
    uint64_t chunk;
  };

  // Chunks of the largest size come from and go back to `pool` when not null.
  explicit RecordArena(ChunkPool* pool = nullptr) : pool_(pool) {}

  // Copies the record, as a flat message of its own, behind the last one.
  Copy copy(orvex_capnp::AnnotatedValue::Reader record);
  // Copies a whole list the same way, in one step, and pins the chunk that
  // holds it: no release frees or reuses that chunk until unpin, so that
  // its records can be queued one by one. Throws what reading the list
  // throws.
  ListCopy copyList(capnp::List<orvex_capnp::AnnotatedValue>::Reader list);
  void unpin() noexcept { pinned_.reset(); }
  // Frees the chunks before chunk `firstLive`, the chunk of the oldest
  // record still queued.
  void releaseBefore(uint64_t firstLive);
  // Frees every chunk but the last, which is kept for reuse from its front
  // unless it was made for one large record.
  void releaseAll();
  // Words held in chunks.
  std::size_t heldWords() const noexcept { return heldWords_; }
  // The number of the last chunk (of the next one while there is none).
  uint64_t lastChunk() const noexcept { return firstChunk_ + (chunks_.empty() ? 0 : chunks_.size() - 1); }

 private:
  struct Chunk {
    // Zero where not used, as a fresh message segment must be.
    kj::Array<capnp::word> words;
    std::size_t used = 0;
  };

  // Starts a chunk of at least `words` words.
  void startChunk(std::size_t words);
  // Frees the chunk, or gives it to the pool.
  void drop(Chunk& chunk);
  // The copy into the rest of the last chunk; nothing when it does not fit
  // and `mayMiss` is set.
  std::optional<Copy> tryCopy(orvex_capnp::AnnotatedValue::Reader record, bool mayMiss);
  // Copies `root` as a flat message into the rest of the last chunk; the
  // words it took with its root pointer, or nothing when it did not fit and
  // `mayMiss` is set.
  template <class Reader>
  std::optional<std::size_t> tryFlatCopy(Reader root, bool mayMiss);

  ChunkPool* pool_;
  std::deque<Chunk> chunks_;
  // The number of chunks_.front().
  uint64_t firstChunk_ = 0;
  std::size_t heldWords_ = 0;
  // The chunk that copyList pinned: records still to be queued view it.
  std::optional<uint64_t> pinned_;
  // Words the last list copy took, to judge whether the next one fits.
  std::size_t lastListWords_ = 0;
};

// A queued record: either one whose words live in its path queue's arena,
// or a number read as it arrived, which keeps no words at all. The event
// writer takes a number's time stamp and bits as they are; anyone else who
// asks for its reader gets a record built from them, under the queue's path.
// A stream keeps many of these between two polls: they are kept small.
class QueuedStreamValue final : public StreamValue {
 public:
  QueuedStreamValue(orvex_capnp::AnnotatedValue::Reader reader, uint64_t timestamp, uint64_t cumulativeSize,
                    uint64_t chunk) noexcept
      : cumulativeSize(cumulativeSize), chunk(chunk), timestamp_(timestamp), reader_(reader) {}
  // `path`, the queue's, must outlive the value.
  QueuedStreamValue(const DecodedNumber& number, uint64_t timestamp, const std::string& path,
                    uint64_t cumulativeSize, uint64_t chunk) noexcept
      : cumulativeSize(cumulativeSize), chunk(chunk), timestamp_(timestamp), path_(&path), number_{number} {}
  QueuedStreamValue(QueuedStreamValue&& other) noexcept;
  QueuedStreamValue& operator=(QueuedStreamValue&&) = delete;
  ~QueuedStreamValue() override {
    if (path_ != nullptr && number_.built != nullptr) dropBuilt();
  }

  const orvex_capnp::AnnotatedValue::Reader& reader() const override;

  // The number, or null for a record kept whole.
  const DecodedNumber* decodedNumber() const noexcept { return path_ != nullptr ? &number_.value : nullptr; }
  uint64_t timestamp() const noexcept { return timestamp_; }

  // Bytes pushed into the same path queue before this record.
  uint64_t cumulativeSize;
  // The arena chunk that holds the record's words; for a number, the last
  // chunk when it came, so that chunk numbers never fall along the queue.
  uint64_t chunk;

 private:
  // The message and reader built for a number's reader(), once asked for.
  struct Built;
  void dropBuilt() noexcept;
  struct Number {
    DecodedNumber value;
    Built* built = nullptr;
  };

  uint64_t timestamp_;
  // The queue's path for a number, null for a record kept whole.
  const std::string* path_ = nullptr;
  union {
    orvex_capnp::AnnotatedValue::Reader reader_;
    mutable Number number_;
  };
};

}  // namespace detail

class FairQueue : public AnnotatedValueSink {
 public:
  class PathQueue : public AnnotatedValueSink {
   public:
    using Values = detail::RecordQueue<detail::QueuedStreamValue>;
    using Numbers = detail::RecordQueue<QueuedNumber>;

    // Its arena's largest chunks come from and go back to `pool` when not null.
    PathQueue(std::string path, uint64_t byteBudget, detail::ChunkPool* pool = nullptr)
        : path_(std::move(path)), byteBudget_(byteBudget), arena_(pool) {}

    // Appends a copy of the record and drops the oldest records while the
    // queue holds more than its budget (a record over the budget leaves the
    // queue empty). A record older than the dropBefore mark is refused.
    void push(orvex_capnp::AnnotatedValue::Reader record) override;
    // The same with the record's time stamp already read.
    void push(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp);
    // Queues a record that lives in the words of chunk `chunk` of this
    // queue's arena (see copyList) without copying it; it counts `words`.
    // False when it was refused (older than the dropBefore mark).
    bool pushView(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp, uint64_t words,
                  uint64_t chunk);
    // Queues a number read from a record of `words` words, which it counts
    // as the record would (an integer or double kept compact, a complex
    // value as a value); false when it was refused, as above.
    bool pushNumber(const DecodedNumber& number, uint64_t timestamp, uint64_t words);
    // Removes the records older than `timestamp` and refuses older ones from
    // now on. Records are taken to arrive in time-stamp order.
    void dropBefore(uint64_t timestamp);
    // Removes up to `count` records from the front.
    void removeFront(std::size_t count);

    const std::string& path() const noexcept { return path_; }
    // Every queued record, oldest first, each a stream value. Numbers kept
    // compact (see numbers()) become full values first.
    Values& values() {
      expand();
      return values_;
    }
    const Values& values() const {
      expand();
      return values_;
    }
    // The queue as it lies, for the event writer: the values kept whole,
    // then, behind them, the integers and doubles kept compact, which come
    // as a list starting with a number brings them (pushAll) while no value
    // kept whole has come behind them.
    Values& records() noexcept { return values_; }
    const Numbers& numbers() const noexcept { return numbers_; }
    bool empty() const noexcept { return values_.empty() && numbers_.empty(); }
    std::size_t size() const noexcept { return values_.size() + numbers_.size(); }
    // Bytes (8 per word of the records) now queued.
    uint64_t queuedBytes() const noexcept { return empty() ? 0 : pushedBytes_ - frontCumulativeSize(); }

    // Words the queue's arena holds for its records.
    std::size_t heldWords() const noexcept { return arena_.heldWords(); }

   private:
    friend class FairQueue;

    // After records left the front: gives back the chunks no record uses.
    void released();
    // Turns the compact numbers into values, behind those already there.
    void expand() const;
    uint64_t frontCumulativeSize() const noexcept {
      return values_.empty() ? numbers_.front().cumulativeSize() : values_.front().cumulativeSize;
    }
    // Appends the record and drops the oldest over the budget.
    void append(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp, uint64_t words,
                uint64_t chunk);
    // Counts words held for records no longer queued (behind the newest
    // record) and drops the oldest over the budget.
    void charge(uint64_t words);
    void trim();

    std::string path_;
    uint64_t byteBudget_;
    uint64_t dropBeforeTimestamp_ = 0;
    uint64_t pushedBytes_ = 0;
    detail::RecordArena arena_;
    // After the arena: records go before the words they view. Both change
    // when values() expands the numbers.
    mutable Values values_;
    mutable Numbers numbers_;
  };

  using Index = PathIndexNode<std::optional<PathQueue>>;

  FairQueue(kj::Timer& timer, uint64_t byteBudget);
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  void push(orvex_capnp::AnnotatedValue::Reader record) override;
  // The same for each record in turn; a run of records of one path marks
  // that path ready once, after its last record. A list that starts with a
  // number (int64, double or complex) is read as it lies in the message:
  // its numbers are queued as they read, each counting its record's words,
  // and only its other records are copied. Another list, when longer, is
  // copied whole, in one step, into the arena of its first record's path,
  // whose records then stay in that copy, each counting an equal share of
  // all its words; the records of other paths are copied from it into theirs.
  void pushAll(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) override;

  // The next ready path queue that holds at least one record.
  kj::Promise<PathQueue*> waitData();

  // Serves one path: waits at most `timeout` for data, then calls
  // action(PathQueue&), which fills the caller's event from the queue's
  // records (records() then numbers(), or values()), oldest first, and
  // returns how many it delivered completely;
  // those leave the queue. When no data came in time, noData() runs and the
  // result is success. An action that throws makes the result carry its
  // exception; the record at the front is then logged and dropped, so that
  // the next poll of the path gets past it. No consume may still be
  // pending when the queue is destroyed.
  template <class Action, class NoData>
  kj_asio::Hopefully<void> consume(Action action, NoData noData, std::chrono::milliseconds timeout);

  // For the owner's searches by path or pattern.
  Index& index() noexcept { return index_; }

 private:
  template <class Action>
  kj::Promise<kj_asio::ExceptionOr<void>> consume(Action action);
  void failedAt(PathQueue& queue);
  // Queues the record; the queue that took it, or null when it was dropped.
  PathQueue* pushRecord(orvex_capnp::AnnotatedValue::Reader record);
  // The same with the path and time stamp of its metadata already read.
  PathQueue* pushRecord(orvex_capnp::AnnotatedValue::Reader record, kj::StringPtr path, uint64_t timestamp);
  // Each record of the list by pushOne(record), which returns the queue
  // that took it or null; a path is marked ready after its last record of
  // a run, and the runs before a failure still are.
  template <class PushOne>
  void pushInRuns(capnp::List<orvex_capnp::AnnotatedValue>::Reader records, PushOne pushOne);
  // The records of a list, copied one by one as push does.
  void pushEach(capnp::List<orvex_capnp::AnnotatedValue>::Reader records);
  // The records of a list, numbers read in place and the others copied.
  void pushDecoded(capnp::List<orvex_capnp::AnnotatedValue>::Reader records);
  // One record of such a list; the queue that took it (or refused it as
  // older than its dropBefore mark), or null when it was dropped.
  PathQueue* pushDecodedRecord(const orvex_capnp::AnnotatedValue::Reader& record, uint64_t recordWords);
  // The list copied whole into the arena of the path queue of its first
  // record; false when that record is to be dropped or the copy failed (a
  // record that cannot be read), and nothing was queued.
  bool pushCopiedList(capnp::List<orvex_capnp::AnnotatedValue>::Reader records);
  // The queue of the record's path, or null (after logging why, unless
  // `quiet`) when the record is to be dropped.
  PathQueue* acceptingQueue(orvex_capnp::AnnotatedValue::Reader record, kj::StringPtr text,
                            bool quiet = false);
  // The queue of the leaf path, made on its first record; null (logged
  // unless `quiet`) when the path names no leaf.
  PathQueue* queueOf(std::string_view path, bool quiet = false);
  void markReady(PathQueue& queue) { readyPaths_.put(queue.path(), &queue); }

  uint64_t byteBudget_;
  kj::Timer& timer_;
  // Before the index: the path queues' arenas give their chunks back to it.
  detail::ChunkPool chunkPool_;
  Index index_;
  uint32_t createdNodes_ = 0;
  // Spares the per-record walk through the index for paths already seen;
  // the keys view the path texts as received, held by keys_.
  std::unordered_map<std::string_view, PathQueue*> byPath_;
  std::deque<std::string> keys_;
  // The queue of the record pushed last: a stream's records come in runs
  // of one path, which are then matched without a lookup.
  PathQueue* lastQueue_ = nullptr;
  kj_asio::ProducerConsumerMap<std::string, PathQueue*> readyPaths_;
};

template <class Action>
kj::Promise<kj_asio::ExceptionOr<void>> FairQueue::consume(Action action) {
  return waitData().then(
      [this, action = kj::mv(action)](PathQueue* queue) mutable -> kj::Promise<kj_asio::ExceptionOr<void>> {
        // Other work may have run since the queue was chosen and emptied it.
        if (queue->empty()) return consume(kj::mv(action));
        kj_asio::ExceptionOr<void> result;
        try {
          queue->removeFront(action(*queue));
        } catch (...) {
          result = utils::ts::captureException<void>();
          failedAt(*queue);
        }
        if (!queue->empty()) markReady(*queue);
        return kj::mv(result);
      });
}

template <class Action, class NoData>
kj_asio::Hopefully<void> FairQueue::consume(Action action, NoData noData, std::chrono::milliseconds timeout) {
  const kj::TimePoint deadline = kj::systemPreciseMonotonicClock().now() + timeout.count() * kj::MILLISECONDS;
  return kj_asio::Hopefully<void>(timer_.timeoutAt(deadline, consume(kj::mv(action)))
                                      .catch_([noData = kj::mv(noData)](kj::Exception&& e) mutable {
                                        noData();
                                        // The timer's own exception: no data within the time-out.
                                        if (e.getType() == kj::Exception::Type::OVERLOADED) {
                                          return kj_asio::ExceptionOr<void>();
                                        }
                                        return kj_asio::ExceptionOr<void>(
                                            std::make_exception_ptr(OXException(kj_asio::kjDescription(e))));
                                      }));
}

}  // namespace orvex
