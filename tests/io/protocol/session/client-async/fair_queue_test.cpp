#include "io/protocol/session/client-async/fair_queue.hpp"

#include "utils/kj/thread_local_execution_context.hpp"

#include <capnp/any.h>
#include <capnp/message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

TEST(StreamValueTest, PayloadFitsOnceTheWholePayloadIsDelivered) {
  Message m;
  start(m, "/a", 1).initValue().setString("abc");
  OwnedStreamValue value(m->getRoot<orvex_capnp::AnnotatedValue>().asReader());
  EXPECT_EQ(value.words(), m->getRoot<orvex_capnp::AnnotatedValue>().asReader().totalSize().wordCount + 1);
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
  try {
    odd.payloadFits();
    FAIL() << "no exception";
  } catch (const OXException& e) {
    EXPECT_STREQ(e.what(), "Value::Reader contains an unknown union alternative");
  }
}

}  // namespace
}  // namespace orvex
