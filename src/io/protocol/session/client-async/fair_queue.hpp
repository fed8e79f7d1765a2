#pragma once
// The queue of streamed values that Cap'n Proto kernels push and polls take:
// one queue per node path, each capped at a byte budget by dropping that
// path's oldest records, served one path per poll, round-robin over the
// paths that hold data in the order of their path strings. Everything runs
// on one kj event loop; nothing is locked.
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
#include <kj/array.h>
#include <kj/timer.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvex {

namespace detail {

// Words for the records of one path queue. Records take their words in the
// order they arrive and give them back oldest first, so the arena is a run
// of chunks: a new chunk is started when the last one is full, and a chunk
// is freed once no record lives in it. A queue that has been emptied starts
// again at the front of the chunk it kept, so a path that is polled as fast
// as it streams allocates nothing. Each record's words are a flat message of
// their own.
class RecordArena {
 public:
  struct Copy {
    orvex_capnp::AnnotatedValue::Reader reader;
    // The record's own words (its total size), without the copy's root pointer.
    uint64_t words;
    // The number of the chunk that holds it.
    uint64_t chunk;
  };

  // Copies the record, as a flat message of its own, behind the last one.
  Copy copy(orvex_capnp::AnnotatedValue::Reader record);
  // Frees the chunks before chunk `firstLive`, the chunk of the oldest
  // record still queued.
  void releaseBefore(uint64_t firstLive);
  // Frees every chunk but the last, which is kept for reuse from its front
  // unless it was made for one large record.
  void releaseAll();
  // Words held in chunks.
  std::size_t heldWords() const noexcept { return heldWords_; }

 private:
  struct Chunk {
    // Zero where not used, as a fresh message segment must be.
    kj::Array<capnp::word> words;
    std::size_t used = 0;
  };

  // Starts a chunk of at least `words` words.
  void startChunk(std::size_t words);
  // The copy into the rest of the last chunk; nothing when it does not fit
  // and `mayMiss` is set.
  std::optional<Copy> tryCopy(orvex_capnp::AnnotatedValue::Reader record, bool mayMiss);

  std::deque<Chunk> chunks_;
  // The number of chunks_.front().
  uint64_t firstChunk_ = 0;
  std::size_t heldWords_ = 0;
};

// A queued record whose words live in its path queue's arena.
class QueuedStreamValue : public StreamValue {
 public:
  QueuedStreamValue(orvex_capnp::AnnotatedValue::Reader reader, uint64_t cumulativeSize, uint64_t chunk)
      : cumulativeSize(cumulativeSize), chunk(chunk), reader_(reader) {}
  const orvex_capnp::AnnotatedValue::Reader& reader() const override { return reader_; }

  // Bytes pushed into the same path queue before this record.
  uint64_t cumulativeSize;
  // The arena chunk that holds the record's words.
  uint64_t chunk;

 private:
  orvex_capnp::AnnotatedValue::Reader reader_;
};

}  // namespace detail

class FairQueue : public AnnotatedValueSink {
 public:
  class PathQueue : public AnnotatedValueSink {
   public:
    using Values = std::deque<detail::QueuedStreamValue>;

    PathQueue(std::string path, uint64_t byteBudget) : path_(std::move(path)), byteBudget_(byteBudget) {}

    // Appends a copy of the record and drops the oldest records while the
    // queue holds more than its budget (a record over the budget leaves the
    // queue empty). A record older than the dropBefore mark is refused.
    void push(orvex_capnp::AnnotatedValue::Reader record) override;
    // The same with the record's time stamp already read.
    void push(orvex_capnp::AnnotatedValue::Reader record, uint64_t timestamp);
    // Removes the records older than `timestamp` and refuses older ones from
    // now on. Records are taken to arrive in time-stamp order.
    void dropBefore(uint64_t timestamp);
    // Removes up to `count` records from the front.
    void removeFront(std::size_t count);

    const std::string& path() const noexcept { return path_; }
    Values& values() noexcept { return values_; }
    const Values& values() const noexcept { return values_; }
    // Bytes (8 per word of the records) now queued.
    uint64_t queuedBytes() const noexcept {
      return values_.empty() ? 0 : pushedBytes_ - values_.front().cumulativeSize;
    }

    // Words the queue's arena holds for its records.
    std::size_t heldWords() const noexcept { return arena_.heldWords(); }

   private:
    // After records left the front: gives back the chunks no record uses.
    void released();

    std::string path_;
    uint64_t byteBudget_;
    uint64_t dropBeforeTimestamp_ = 0;
    uint64_t pushedBytes_ = 0;
    detail::RecordArena arena_;
    // After the arena: records go before the words they view.
    Values values_;
  };

  using Index = PathIndexNode<std::optional<PathQueue>>;

  FairQueue(kj::Timer& timer, uint64_t byteBudget);
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  void push(orvex_capnp::AnnotatedValue::Reader record) override;
  // The same for each record in turn; a run of records of one path marks
  // that path ready once, after its last record.
  void pushAll(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) override;

  // The next ready path queue that holds at least one record.
  kj::Promise<PathQueue*> waitData();

  // Serves one path: waits at most `timeout` for data, then calls
  // action(PathQueue&), which fills the caller's event from the queue's
  // records, oldest first, and returns how many it delivered completely;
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
  // The queue of the leaf path, made on its first record; null when the
  // path names no leaf.
  PathQueue* queueOf(std::string_view path);
  void markReady(PathQueue& queue) { readyPaths_.put(queue.path(), &queue); }

  uint64_t byteBudget_;
  kj::Timer& timer_;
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
        if (queue->values().empty()) return consume(kj::mv(action));
        kj_asio::ExceptionOr<void> result;
        try {
          queue->removeFront(action(*queue));
        } catch (...) {
          result = utils::ts::captureException<void>();
          failedAt(*queue);
        }
        if (!queue->values().empty()) markReady(*queue);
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
