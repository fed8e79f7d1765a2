#include "io/protocol/session/client-async/fair_queue.hpp"

#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "support/thrown.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Message = std::unique_ptr<capnp::MallocMessageBuilder>;

orvex_capnp::AnnotatedValue::Builder start(Message& m, const std::string& path, uint64_t timestamp) {
  m = std::make_unique<capnp::MallocMessageBuilder>();
  auto root = m->initRoot<orvex_capnp::AnnotatedValue>();
  auto meta = root.initMetadata();
  meta.setTimestamp(timestamp);
  meta.setPath(path);
  return root;
}

orvex_capnp::AnnotatedValue::Reader doubleRecord(Message& m, const std::string& path, uint64_t timestamp) {
  start(m, path, timestamp).initValue().setDouble(static_cast<double>(timestamp));
  return m->getRoot<orvex_capnp::AnnotatedValue>().asReader();
}

orvex_capnp::AnnotatedValue::Reader vectorRecord(Message& m, const std::string& path, std::size_t bytes,
                                                 uint8_t elementType = 0) {
  auto vector = start(m, path, 1).initValue().initVectorData();
  vector.setElementType(elementType);
  vector.initData(static_cast<unsigned>(bytes));
  return m->getRoot<orvex_capnp::AnnotatedValue>().asReader();
}

orvex_capnp::AnnotatedValue::Reader unknownKindRecord(Message& m, const std::string& path) {
  auto value = start(m, path, 1).initValue();
  value.setDouble(1.0);
  capnp::AnyStruct::Builder any(kj::mv(value));
  any.getDataSection()[8] = 5;
  return m->getRoot<orvex_capnp::AnnotatedValue>().asReader();
}

uint64_t recordBytes(const orvex_capnp::AnnotatedValue::Reader& r) { return 8 * r.totalSize().wordCount; }

std::vector<uint64_t> timestamps(const FairQueue::PathQueue& q) {
  std::vector<uint64_t> out;
  for (const auto& v : q.values()) out.push_back(recordTimestamp(v.reader()));
  return out;
}

struct Loop {
  Loop() : context(kj_asio::getThreadLocalExecutionContext()) {}
  kj::WaitScope& waitScope() { return context->getWaitScope(); }
  kj::Own<kj_asio::ThreadLocalExecutionContext> context;
};

// Polls like the event writer would: takes every queued record of the path.
struct Poller {
  explicit Poller(FairQueue& queue) : queue(queue) {}
  FairQueue& queue;
  std::vector<std::string> served;
  int empties = 0;

  kj_asio::Hopefully<void> poll(std::chrono::milliseconds timeout) {
    return queue.consume(
        [this](FairQueue::PathQueue& q) {
          served.push_back(q.path());
          return q.values().size();
        },
        [this]() { ++empties; }, timeout);
  }
  void pollAndWait(Loop& loop, std::chrono::milliseconds timeout = 0ms) {
    poll(timeout).takePromise().wait(loop.waitScope()).unwrap();
  }
};

TEST(FairQueuePathQueueTest, TheBudgetHoldsPerPathAndDropsTheOldestFirst) {
  Loop loop;
  Message probe;
  const uint64_t one = recordBytes(doubleRecord(probe, "/a", 1));
  FairQueue queue(loop.context->getTimer(), 3 * one);
  std::vector<Message> messages(8);
  for (uint64_t t = 1; t <= 5; ++t) queue.push(doubleRecord(messages[t], "/a", t));
  queue.push(doubleRecord(messages[6], "/b", 1));
  auto& a = *queue.index().find("/a")->payload();
  EXPECT_EQ(timestamps(a), (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_LE(a.queuedBytes(), 3 * one);
  EXPECT_EQ(timestamps(*queue.index().find("/b")->payload()), std::vector<uint64_t>{1});

  // A record over the budget empties its queue, itself included.
  queue.push(vectorRecord(messages[7], "/a", 4 * one));
  EXPECT_TRUE(a.values().empty());
  EXPECT_EQ(a.queuedBytes(), 0u);
}

TEST(FairQueuePathQueueTest, DropBeforeCutsAndRefusesOlderRecords) {
  FairQueue::PathQueue q("/a", 1u << 20);
  std::vector<Message> m(5);
  for (uint64_t t : {10, 20, 30}) q.push(doubleRecord(m[t / 10], "/a", t));
  q.dropBefore(20);
  EXPECT_EQ(timestamps(q), (std::vector<uint64_t>{20, 30}));
  q.push(doubleRecord(m[0], "/a", 15));
  q.push(doubleRecord(m[4], "/a", 25));
  EXPECT_EQ(timestamps(q), (std::vector<uint64_t>{20, 30, 25}));
}

TEST(FairQueueTest, PathsAreServedInTurnInTheOrderOfTheirNames) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  std::vector<Message> m(6);
  queue.push(doubleRecord(m[0], "/c", 1));
  queue.push(doubleRecord(m[1], "/a", 1));
  queue.push(doubleRecord(m[2], "/b", 1));
  Poller p(queue);
  p.pollAndWait(loop);
  queue.push(doubleRecord(m[3], "/a", 2));  // after its turn: waits for /b and /c
  p.pollAndWait(loop);
  p.pollAndWait(loop);
  p.pollAndWait(loop);
  EXPECT_EQ(p.served, (std::vector<std::string>{"/a", "/b", "/c", "/a"}));
  EXPECT_EQ(p.empties, 0);
}

TEST(FairQueueTest, WaitingPollsAreServedInTheOrderTheyStartedWaiting) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  Poller first(queue), second(queue);
  auto one = first.poll(10000ms);
  auto two = second.poll(10000ms);
  EXPECT_FALSE(one.promise().poll(loop.waitScope()));
  std::vector<Message> m(2);
  queue.push(doubleRecord(m[0], "/z", 1));
  queue.push(doubleRecord(m[1], "/y", 1));
  kj::mv(one).takePromise().wait(loop.waitScope()).unwrap();
  kj::mv(two).takePromise().wait(loop.waitScope()).unwrap();
  EXPECT_EQ(first.served, std::vector<std::string>{"/z"});
  EXPECT_EQ(second.served, std::vector<std::string>{"/y"});
}

TEST(FairQueueTest, ATimeOutOfZeroStillDeliversWhatIsQueued) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  Poller p(queue);
  p.pollAndWait(loop, 0ms);
  EXPECT_EQ(p.empties, 1);
  Message m;
  queue.push(doubleRecord(m, "/a", 1));
  p.pollAndWait(loop, 0ms);
  EXPECT_EQ(p.served, std::vector<std::string>{"/a"});
  EXPECT_EQ(p.empties, 1);
}

TEST(FairQueueTest, ALargeVectorIsDeliveredOverSeveralPollsWithOtherPathsBetween) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 320000000);
  std::vector<Message> m(3);
  queue.push(vectorRecord(m[0], "/big", 10000000));
  queue.push(doubleRecord(m[1], "/small", 1));
  constexpr uint64_t kPiece = 4194008;
  std::vector<std::string> served;
  auto poll = [&] {
    queue
        .consume(
            [&](FairQueue::PathQueue& q) -> std::size_t {
              served.push_back(q.path());
              auto& front = q.values().front();
              const uint64_t size = payloadSize(front.reader().getValue());
              front.addDeliveredBytes(std::min(kPiece, size - front.deliveredBytes()));
              return front.payloadFits() ? 1 : 0;
            },
            [] {}, 0ms)
        .takePromise()
        .wait(loop.waitScope())
        .unwrap();
  };
  for (int i = 0; i < 4; ++i) poll();
  EXPECT_EQ(served, (std::vector<std::string>{"/big", "/small", "/big", "/big"}));
  EXPECT_TRUE(queue.index().find("/big")->payload()->values().empty());
}

TEST(FairQueueTest, RecordsTheWriterWouldRefuseAreDroppedAndTheRestDelivered) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  std::vector<Message> m(7);
  queue.push(doubleRecord(m[0], "/a", 1));
  queue.push(unknownKindRecord(m[1], "/a"));
  queue.push(vectorRecord(m[2], "/a", 16, 9));
  queue.push(doubleRecord(m[3], "/" + std::string(300, 'x'), 1));
  queue.push(doubleRecord(m[4], "", 1));  // no levels
  queue.push(doubleRecord(m[5], "/a", 2));
  EXPECT_EQ(timestamps(*queue.index().find("/a")->payload()), (std::vector<uint64_t>{1, 2}));
  Poller p(queue);
  p.pollAndWait(loop);
  EXPECT_EQ(p.served, std::vector<std::string>{"/a"});

  // A level that exists only inside longer paths carries no queue.
  queue.push(doubleRecord(m[6], "/x/y/z", 1));
  Message mid;
  queue.push(doubleRecord(mid, "/x/y", 9));
  EXPECT_FALSE(queue.index().find("/x/y")->payload().has_value());
  EXPECT_EQ(timestamps(*queue.index().find("/x/y/z")->payload()), std::vector<uint64_t>{1});
}

TEST(FairQueueTest, ARecordTheWriterFailsOnIsDroppedAndThePathMovesOn) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  std::vector<Message> m(2);
  queue.push(doubleRecord(m[0], "/a", 1));
  queue.push(doubleRecord(m[1], "/a", 2));
  auto failing = queue.consume(
      [](FairQueue::PathQueue&) -> std::size_t { throw OXException("cannot write"); }, [] {}, 0ms);
  auto result = kj::mv(failing).takePromise().wait(loop.waitScope());
  EXPECT_THROW(result.unwrap(), OXException);
  EXPECT_EQ(timestamps(*queue.index().find("/a")->payload()), std::vector<uint64_t>{2});
  Poller p(queue);
  p.pollAndWait(loop);
  EXPECT_EQ(p.served, std::vector<std::string>{"/a"});
}

orvex_capnp::AnnotatedValue::Reader stringRecord(Message& m, const std::string& path, uint64_t timestamp,
                                                 const std::string& text) {
  start(m, path, timestamp).initValue().setString(text);
  return m->getRoot<orvex_capnp::AnnotatedValue>().asReader();
}

// What a queued record reads as: its time stamp, path and value text.
std::string describe(const orvex_capnp::AnnotatedValue::Reader& r) {
  std::string out = std::to_string(recordTimestamp(r)) + " " + recordPath(r).cStr() + " ";
  const auto value = r.getValue();
  switch (value.which()) {
    case orvex_capnp::Value::Which::INT64:
      return out + "int " + std::to_string(value.getInt64());
    case orvex_capnp::Value::Which::DOUBLE:
      return out + std::to_string(value.getDouble());
    case orvex_capnp::Value::Which::COMPLEX:
      return out + "complex " + std::to_string(value.getComplex().getReal()) + " " +
             std::to_string(value.getComplex().getImag());
    case orvex_capnp::Value::Which::STRING:
      return out + value.getString().cStr();
    case orvex_capnp::Value::Which::VECTOR_DATA: {
      const auto data = value.getVectorData().getData();
      return out + "vector " + std::to_string(data.size()) + " " + std::to_string(data[0]) + " " +
             std::to_string(data[data.size() - 1]);
    }
    default:
      return out + "?";
  }
}

// Records of mixed sizes, many more than one chunk of words holds, with
// strings that end up on the edge of a chunk and vectors larger than any
// chunk: each reads back as pushed, in order, and the queue counts the
// records' own words.
TEST(FairQueuePathQueueTest, QueuedRecordsReadBackAsPushedAcrossManyChunks) {
  FairQueue::PathQueue q("/a", 1u << 30);
  std::vector<Message> messages;
  std::vector<std::string> expected;
  uint64_t bytes = 0;
  for (uint64_t t = 1; t <= 3000; ++t) {
    Message& m = messages.emplace_back();
    orvex_capnp::AnnotatedValue::Reader record;
    if (t % 997 == 0) {
      record = vectorRecord(m, "/a", 200000 + t);
      auto data = m->getRoot<orvex_capnp::AnnotatedValue>().getValue().getVectorData().getData();
      data[0] = static_cast<uint8_t>(t);
      data[data.size() - 1] = static_cast<uint8_t>(t + 1);
    } else if (t % 3 == 0) {
      record = stringRecord(m, "/a", t, std::string(t % 700, static_cast<char>('a' + t % 26)));
    } else {
      record = doubleRecord(m, "/a", t);
    }
    expected.push_back(describe(record));
    bytes += recordBytes(record);
    q.push(record);
  }
  std::vector<std::string> got;
  for (const auto& v : q.values()) got.push_back(describe(v.reader()));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(q.queuedBytes(), bytes);
}

// Words go back as records leave: a drained queue keeps at most one chunk,
// and filling it again as fast as it is drained takes no more.
TEST(FairQueuePathQueueTest, WordsAreGivenBackAsRecordsLeaveAndReusedOnceDrained) {
  FairQueue::PathQueue q("/a", 1u << 30);
  Message m;  // the queue keeps copies: one source message serves every push
  for (uint64_t t = 1; t <= 10000; ++t) q.push(doubleRecord(m, "/a", t));
  const std::size_t full = q.heldWords();
  q.removeFront(7500);
  EXPECT_LT(q.heldWords(), full / 2);
  EXPECT_EQ(recordTimestamp(q.values().front().reader()), 7501u);
  q.dropBefore(9900);
  EXPECT_EQ(q.values().size(), 101u);
  q.removeFront(101);
  const std::size_t drained = q.heldWords();
  EXPECT_LT(drained, full / 10);

  for (uint64_t round = 0; round < 20; ++round) {
    for (uint64_t t = 0; t < 100; ++t) q.push(doubleRecord(m, "/a", 20000 + round * 100 + t));
    EXPECT_EQ(recordTimestamp(q.values().back().reader()), 20000 + round * 100 + 99);
    q.removeFront(100);
  }
  EXPECT_EQ(q.heldWords(), drained);

  // The chunk of a large record goes with it.
  FairQueue::PathQueue large("/v", 1u << 30);
  large.push(vectorRecord(m, "/v", 1u << 20));
  EXPECT_GT(large.heldWords(), (1u << 20) / 8);
  large.removeFront(1);
  EXPECT_EQ(large.heldWords(), 0u);
}

// A list of records as one streaming call brings them.
struct RecordList {
  capnp::MallocMessageBuilder message;
  capnp::List<orvex_capnp::AnnotatedValue>::Builder records;
  explicit RecordList(unsigned size)
      : records(message.initRoot<capnp::List<orvex_capnp::AnnotatedValue>>(size)) {}
  orvex_capnp::AnnotatedValue::Builder set(unsigned i, const std::string& path, uint64_t timestamp) {
    auto meta = records[i].initMetadata();
    meta.setTimestamp(timestamp);
    meta.setPath(path);
    records[i].initValue().setDouble(static_cast<double>(timestamp));
    return records[i];
  }
};

std::vector<uint64_t> timestampsOf(FairQueue& queue, const std::string& path) {
  return timestamps(*queue.index().find(path)->payload());
}

// Runs of one path, paths coming back, and records that are dropped in the
// middle of a run: each path queues its own records in order, and every path
// that took records is served once.
TEST(FairQueueTest, AListOfRecordsIsQueuedAsItsRecordsOneByOne) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  RecordList list(9);
  list.set(0, "/b", 1);
  list.set(1, "/b", 2);
  list.set(2, "/a", 1);
  capnp::AnyStruct::Builder(list.set(3, "/a", 9).getValue()).getDataSection()[8] = 5;  // an unknown kind
  list.set(4, "/a", 2);
  list.set(5, "/x/y/z", 1);
  list.set(6, "/x/y", 9);  // only a level of a longer path
  list.set(7, "/b", 3);
  list.set(8, "/a", 3);
  queue.pushAll(list.records.asReader());
  EXPECT_EQ(timestampsOf(queue, "/a"), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(timestampsOf(queue, "/b"), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(timestampsOf(queue, "/x/y/z"), std::vector<uint64_t>{1});
  Poller p(queue);
  for (int i = 0; i < 4; ++i) p.pollAndWait(loop);
  EXPECT_EQ(p.served, (std::vector<std::string>{"/a", "/b", "/x/y/z"}));
  EXPECT_EQ(p.empties, 1);
}

// A poll already waiting is handed the path of a list's records.
TEST(FairQueueTest, AWaitingPollIsServedByAList) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 20);
  Poller p(queue);
  auto waiting = p.poll(5000ms);
  RecordList list(3);
  for (unsigned i = 0; i < 3; ++i) list.set(i, "/a", i + 1);
  queue.pushAll(list.records.asReader());
  kj::mv(waiting).takePromise().wait(loop.waitScope()).unwrap();
  EXPECT_EQ(p.served, std::vector<std::string>{"/a"});
  EXPECT_TRUE(queue.index().find("/a")->payload()->values().empty());
}

std::vector<std::string> described(const FairQueue::PathQueue& q) {
  std::vector<std::string> out;
  for (const auto& v : q.values()) out.push_back(describe(v.reader()));
  return out;
}

// A streaming call's list, as long as a kernel sends them, in a reply of
// several segments: the first path's records read back as pushed, and they
// count every word of the list between them, so that the budget bounds
// what the queue holds; records of another path in the same list read back
// as theirs, and each path is served once.
TEST(FairQueueTest, ALongListIsQueuedWholeAndCountsAllItsWords) {
  Loop loop;
  FairQueue queue(loop.context->getTimer(), 1u << 30);
  constexpr unsigned kRecords = 300;
  RecordList list(kRecords);
  std::vector<std::string> expectedA, expectedB;
  for (unsigned i = 0; i < kRecords; ++i) {
    const std::string path = i % 3 == 1 ? "/b" : "/a";
    auto record = list.set(i, path, i + 1);
    if (i % 5 == 0) record.initValue().setString(std::string(i % 40, static_cast<char>('a' + i % 26)));
    (path == "/a" ? expectedA : expectedB).push_back(describe(record.asReader()));
  }
  ASSERT_GT(list.message.getSegmentsForOutput().size(), 1u);
  const auto words = capnp::messageToFlatArray(list.message);
  capnp::FlatArrayMessageReader received(words);
  const auto records = received.getRoot<capnp::List<orvex_capnp::AnnotatedValue>>();
  queue.pushAll(records);

  const auto& a = *queue.index().find("/a")->payload();
  const auto& b = *queue.index().find("/b")->payload();
  EXPECT_EQ(described(a), expectedA);
  EXPECT_EQ(described(b), expectedB);
  EXPECT_EQ(a.queuedBytes(), 8 * records.totalSize().wordCount);
  uint64_t bBytes = 0;
  for (unsigned i = 1; i < kRecords; i += 3) bBytes += recordBytes(records[i]);
  EXPECT_EQ(b.queuedBytes(), bBytes);

  Poller p(queue);
  for (int i = 0; i < 3; ++i) p.pollAndWait(loop);
  EXPECT_EQ(p.served, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(p.empties, 1);
}

// A budget smaller than a record's share empties the first path's queue
// with every record it takes from the list: the list's words must stay
// whole until the list is through, or the records behind would be read
// from cleared words.
TEST(FairQueueTest, ALongListOverTheBudgetStillDeliversItsOtherPathsRecords) {
  Loop loop;
  constexpr unsigned kRecords = 40;
  RecordList list(kRecords);
  for (unsigned i = 0; i < kRecords; ++i) {
    if (i % 2 == 0) {
      list.set(i, "/a", i + 1).initValue().initVectorData().initData(2048);
    } else {
      list.set(i, "/b", i + 1);
    }
  }
  Message probe;
  const uint64_t small = recordBytes(doubleRecord(probe, "/b", 1));
  FairQueue queue(loop.context->getTimer(), 3 * small);
  queue.pushAll(list.records.asReader());
  EXPECT_TRUE(queue.index().find("/a")->payload()->values().empty());
  EXPECT_EQ(timestampsOf(queue, "/b"), (std::vector<uint64_t>{36, 38, 40}));
}

// A record that cannot be read stops the list, and what came before it is
// still delivered; also from a list long enough to be copied whole, whose
// copy fails on that record.
TEST(FairQueueTest, TheRecordsBeforeOneThatCannotBeReadStayDeliverable) {
  for (const unsigned size : {4u, 40u}) {
    SCOPED_TRACE(size);
    Loop loop;
    FairQueue queue(loop.context->getTimer(), 1u << 20);
    RecordList list(size);
    list.set(0, "/a", 1);
    for (unsigned i = 1; i + 1 < size; ++i) list.set(i, "/b", i);
    // The last record's pointers lead far outside the message.
    capnp::AnyStruct::Builder bad(list.set(size - 1, "/c", 1));
    kj::byte* pointers = bad.getDataSection().end();
    const uint64_t outside = (uint64_t{1} << 32) | (uint64_t{1} << 22);  // a struct 2^20 words on
    for (unsigned i = 0; i < bad.getPointerSection().size(); ++i) {
      std::memcpy(pointers + i * sizeof(capnp::word), &outside, sizeof outside);
    }
    const auto words = capnp::messageToFlatArray(list.message);
    capnp::FlatArrayMessageReader received(words);
    EXPECT_ANY_THROW(queue.pushAll(received.getRoot<capnp::List<orvex_capnp::AnnotatedValue>>()));
    EXPECT_EQ(timestampsOf(queue, "/b").size(), size - 2);
    Poller p(queue);
    for (int i = 0; i < 3; ++i) p.pollAndWait(loop);
    EXPECT_EQ(p.served, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(p.empties, 1);
  }
}

// What one poll delivered: the event's path, value type, count and the
// bytes of its records.
struct Delivered {
  std::string path;
  uint32_t valueType = 0;
  uint32_t count = 0;
  std::string records;
  bool operator==(const Delivered& o) const {
    return path == o.path && valueType == o.valueType && count == o.count && records == o.records;
  }
};

std::ostream& operator<<(std::ostream& out, const Delivered& d) {
  return out << d.path << " type " << d.valueType << " count " << d.count << " (" << d.records.size()
             << " bytes)";
}

// Polls the queue empty as the broker does: from the queue as it lies, or
// from its values, as every poll did before numbers were kept compact.
std::vector<Delivered> drained(FairQueue& queue, Loop& loop, bool asItLies) {
  auto event = std::make_unique<OXEvent>();
  std::vector<Delivered> out;
  for (;;) {
    bool none = false;
    queue
        .consume(
            [&](FairQueue::PathQueue& q) {
              if (!asItLies) {
                return capnp_client::fillEventFromQueue(q.path(), q.values().begin(), q.values().end(),
                                                        *event);
              }
              return capnp_client::fillEventFromQueue(q.path(), q.records().begin(), q.records().end(),
                                                      q.numbers().begin(), q.numbers().end(), *event);
            },
            [&] { none = true; }, 0ms)
        .takePromise()
        .wait(loop.waitScope())
        .unwrap();
    if (none) return out;
    std::size_t bytes = 0;
    if (event->valueType == 34) {
      bytes = 24 * event->count;
    } else if (event->valueType == 38) {
      uint32_t length = 0;
      std::memcpy(&length, event->data + 8, sizeof length);
      bytes = 13 + length;
    } else {
      bytes = 16 * event->count;
    }
    out.push_back({reinterpret_cast<const char*>(event->path), event->valueType, event->count,
                   std::string(reinterpret_cast<const char*>(event->data), bytes)});
  }
}

// A stream as kernels send it: three paths in runs that come back, numbers
// of every kind, a string between numbers, records that are dropped, a
// path with more numbers than one event takes, and a value queued on its
// own before the lists. Pushed record by record (each copied), it makes the
// events of the queue before numbers were kept compact; pushed as its
// lists, the numbers stay compact. The events are the same, in the same
// order, and so are each path's bytes against its budget and its values.
TEST(FairQueueTest, NumbersKeptCompactMakeTheEventsAndValuesOfTheirRecords) {
  constexpr unsigned kMixed = 3000;
  constexpr unsigned kLong = 262144 + 300;  // one event's doubles and some
  RecordList mixed(kMixed);
  const std::string tooLong = "/" + std::string(300, 'x');
  for (unsigned i = 0; i < kMixed; ++i) {
    const std::string paths[] = {"/dev1/a", "/dev1/b", "/dev1/c"};
    auto record = mixed.set(i, i == 800 ? tooLong : paths[(i / 5 + i / 700) % 3], 10 + i);
    auto value = record.initValue();
    if (i == 600) {
      value.setString("between the numbers");
    } else if (i == 700) {
      value.setDouble(1);
      capnp::AnyStruct::Builder(kj::mv(value)).getDataSection()[8] = 5;  // an unknown kind
    } else if (i % 50 == 0) {
      value.setInt64(-static_cast<int64_t>(i) * 1000003);
    } else if (i % 97 == 0) {
      auto complex = value.initComplex();
      complex.setReal(i * 0.25);
      complex.setImag(-1.0 * i);
    } else {
      value.setDouble(i * 0.5 + 0.125);
    }
  }
  RecordList long_(kLong);
  for (unsigned i = 0; i < kLong; ++i) long_.set(i, "/dev1/d", 5 + i);
  Message alone;
  doubleRecord(alone, "/dev1/a", 1);
  // The lists as they come in a reply: several segments.
  const auto mixedWords = capnp::messageToFlatArray(mixed.message);
  capnp::FlatArrayMessageReader mixedReply(mixedWords);
  const auto mixedRecords = mixedReply.getRoot<capnp::List<orvex_capnp::AnnotatedValue>>();

  const auto fill = [&](FairQueue& queue, bool asLists) {
    queue.push(alone->getRoot<orvex_capnp::AnnotatedValue>().asReader());
    for (const auto records : {mixedRecords, long_.records.asReader()}) {
      if (asLists) {
        queue.pushAll(records);
      } else {
        for (auto record : records) queue.push(record);
      }
    }
  };
  const std::vector<std::string> paths = {"/dev1/a", "/dev1/b", "/dev1/c", "/dev1/d"};
  Loop loop;
  FairQueue copied(loop.context->getTimer(), 1u << 30), compact(loop.context->getTimer(), 1u << 30),
      expanded(loop.context->getTimer(), 1u << 30);
  fill(copied, false);
  fill(compact, true);
  fill(expanded, true);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const auto& before = *copied.index().find(path)->payload();
    EXPECT_EQ(compact.index().find(path)->payload()->queuedBytes(), before.queuedBytes());
    EXPECT_EQ(described(*expanded.index().find(path)->payload()), described(before));
  }
  const auto expected = drained(copied, loop, false);
  ASSERT_GT(expected.size(), 50u);
  // The long path's numbers take two polls.
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                          [](const Delivered& d) { return d.path == "/DEV1/D" && d.count == 262144; }));
  EXPECT_EQ(drained(compact, loop, true), expected);
  EXPECT_EQ(drained(expanded, loop, true), expected);
}

// The budget and dropBefore reach the numbers kept compact behind a value
// kept whole: the oldest go first, and a cut falls where the time stamps say.
TEST(FairQueueTest, TheBudgetAndDropBeforeReachNumbersKeptCompact) {
  Loop loop;
  Message probe;
  const uint64_t one = recordBytes(doubleRecord(probe, "/a", 1));
  FairQueue small(loop.context->getTimer(), 3 * one);
  small.push(doubleRecord(probe, "/a", 1));
  RecordList five(5);
  for (unsigned i = 0; i < 5; ++i) five.set(i, "/a", i + 2);
  small.pushAll(five.records.asReader());
  EXPECT_EQ(small.index().find("/a")->payload()->queuedBytes(), 3 * one);
  EXPECT_EQ(timestampsOf(small, "/a"), (std::vector<uint64_t>{4, 5, 6}));

  for (const uint64_t cut : {20u, 30u}) {
    SCOPED_TRACE(cut);
    FairQueue queue(loop.context->getTimer(), 1u << 20);
    queue.push(doubleRecord(probe, "/a", 10));
    RecordList three(3);
    for (unsigned i = 0; i < 3; ++i) three.set(i, "/a", 20 + 10 * i);
    queue.pushAll(three.records.asReader());
    auto& a = *queue.index().find("/a")->payload();
    a.dropBefore(cut);
    RecordList later(2);
    later.set(0, "/a", cut - 5);  // older than the mark: refused
    later.set(1, "/a", 50);
    queue.pushAll(later.records.asReader());
    std::vector<uint64_t> expected;
    for (uint64_t t = cut; t <= 50; t += 10) expected.push_back(t);
    EXPECT_EQ(timestamps(a), expected);
    EXPECT_EQ(a.queuedBytes(), expected.size() * one);
  }
}

// A list from a peer whose records are wider than this library's: a data
// word and a pointer more than it knows. Every number still counts its
// record's total size (its own wider layout, and what its unknown pointer
// points to where it is set), as when each record is copied, and reads back
// as pushed.
TEST(FairQueueTest, NumbersOfWiderRecordsCountTheirWholeSize) {
  constexpr unsigned kRecords = 40;
  capnp::MallocMessageBuilder message;
  auto wide = message.initRoot<capnp::AnyPointer>().initAsListOfAnyStruct(3, 3, kRecords);
  for (unsigned i = 0; i < kRecords; ++i) {
    auto record = wide[i];
    auto metadata = record.getPointerSection()[0].initAs<orvex_capnp::Metadata>();
    metadata.setTimestamp(i + 1);
    metadata.setPath("/a");
    record.getPointerSection()[1].initAs<orvex_capnp::Value>().setDouble(0.5 * i);
    if (i % 3 == 0) record.getPointerSection()[2].setAs<capnp::Text>(std::string(i, 'x'));
  }
  const auto records =
      message.getRoot<capnp::AnyPointer>().asReader().getAs<capnp::List<orvex_capnp::AnnotatedValue>>();
  Loop loop;
  FairQueue copied(loop.context->getTimer(), 1u << 20), compact(loop.context->getTimer(), 1u << 20);
  for (auto record : records) copied.push(record);
  compact.pushAll(records);
  uint64_t total = 0;
  for (auto record : records) total += recordBytes(record);
  EXPECT_EQ(copied.index().find("/a")->payload()->queuedBytes(), total);
  EXPECT_EQ(compact.index().find("/a")->payload()->queuedBytes(), total);
  EXPECT_EQ(described(*compact.index().find("/a")->payload()),
            described(*copied.index().find("/a")->payload()));
}

TEST(StreamValueTest, PayloadFitsOnceTheWholePayloadIsDelivered) {
  Message m;
  start(m, "/a", 1).initValue().setString("abc");
  StreamValueView value(m->getRoot<orvex_capnp::AnnotatedValue>().asReader());
  EXPECT_EQ(std::string(value.reader().getValue().getString().cStr()), "abc");
  value.addDeliveredBytes(2);
  EXPECT_FALSE(value.payloadFits());
  value.addDeliveredBytes(1);
  EXPECT_TRUE(value.payloadFits());

  Message bare;
  start(bare, "/a", 1);
  EXPECT_TRUE(StreamValueView(bare->getRoot<orvex_capnp::AnnotatedValue>().asReader()).payloadFits());

  Message unknown;
  StreamValueView odd(unknownKindRecord(unknown, "/a"));
  EXPECT_THAT(testing::thrownBy<OXException>([&] { odd.payloadFits(); }),
              testing::Threw<OXException>("Value::Reader contains an unknown union alternative"));
}

}  // namespace
}  // namespace orvex
