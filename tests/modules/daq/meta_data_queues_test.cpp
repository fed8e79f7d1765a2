/*
 * Tests the two queues that hold trigger records. The processing queue takes its capacity with
 * each push, can make its consumer wait and can be stopped; the ready queue hands out records
 * without waiting and gives null when empty. Records are told apart by their time stamps, so the
 * stamps that come out show which records survived and in what order.
 */
#include "modules/daq/meta_data_queues.hpp"

#include "support/captured_log.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvex::daq {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kDropWarning =
    "Too many triggers accumulated on processing queue. Excessive triggers dropped.";

TriggerMetaDataPtr record(uint64_t timestamp) {
  return std::make_shared<TriggerMetaData>(TriggerEvent{timestamp, 0}, 1, 0.0);
}

// The time stamps left on a running queue, front first; empties it.
std::vector<uint64_t> drain(MetaDataProcessingQueue& queue) {
  // A wait of 0 ends the loop as soon as the queue is empty. A stopped queue would end it at once
  // too, with its records still inside.
  std::vector<uint64_t> left;
  TriggerMetaDataPtr out;
  while (queue.timedPop(out, 0) == PopResult::popped) left.push_back(out->trigger().timestamp);
  return left;
}

TEST(MetaDataProcessingQueue, FullQueueDropsTheOldestAndKeepsTheNewest) {
  struct Case {
    const char* name;
    uint64_t queued;
    uint64_t capacity;
    std::vector<uint64_t> left;
  };
  // Room is made before the new entry goes in. With 9 queued and a capacity of 5, the records 0 to
  // 4 are dropped, which leaves four old ones plus 100. Capacity 0 acts like capacity 1.
  const Case cases[] = {
      {"below capacity", 3, 5, {0, 1, 2, 100}},
      {"at capacity", 5, 5, {1, 2, 3, 4, 100}},
      {"capacity lowered below what is queued", 9, 5, {5, 6, 7, 8, 100}},
      {"capacity 1", 3, 1, {100}},
      {"capacity 0 still keeps the new entry", 3, 0, {100}},
  };
  for (const auto& c : cases) {
    MetaDataProcessingQueue queue;
    // The large capacity keeps these pushes from dropping anything before the push under test.
    for (uint64_t i = 0; i < c.queued; ++i) queue.push(record(i), 1000);
    queue.push(record(100), c.capacity);
    EXPECT_EQ(drain(queue), c.left) << c.name;
  }
}

TEST(MetaDataProcessingQueue, DroppingWarnsAtMostOncePerWindow) {
  testing::CapturedLog log;
  MetaDataProcessingQueue queue;
  // The fifth push fills the queue exactly, so nothing is dropped yet.
  for (uint64_t i = 0; i < 5; ++i) queue.push(record(i), 5);
  EXPECT_FALSE(log.contains(kDropWarning));

  // Each of these 20 pushes drops one record, yet they share a single warning.
  for (uint64_t i = 5; i < 25; ++i) queue.push(record(i), 5);
  EXPECT_EQ(log.count(kDropWarning), 1u);
  EXPECT_EQ(drain(queue), (std::vector<uint64_t>{20, 21, 22, 23, 24}));
}

TEST(MetaDataProcessingQueue, StoppedQueueGivesNothingOut) {
  MetaDataProcessingQueue queue;
  queue.push(record(1), 5);
  queue.push(record(2), 5);
  queue.stop();

  // The pointer comparison at the end shows that no refused pop wrote to its output argument.
  const auto untouched = record(7);
  TriggerMetaDataPtr out = untouched;
  EXPECT_EQ(queue.waitPop(out), PopResult::stopped);
  EXPECT_EQ(queue.timedPop(out, 0), PopResult::stopped);
  // The wait is in microseconds, so this is a minute; a stopped queue has to answer without
  // sitting it out.
  EXPECT_EQ(queue.timedPop(out, 60000000), PopResult::stopped);
  // Pushing still appends after a stop, yet nothing leaves.
  queue.push(record(3), 5);
  EXPECT_EQ(queue.waitPop(out), PopResult::stopped);
  EXPECT_EQ(queue.timedPop(out, 0), PopResult::stopped);
  EXPECT_EQ(out, untouched);
}

TEST(MetaDataProcessingQueue, TimedPopOnAnEmptyQueueGivesUpAtItsDeadline) {
  MetaDataProcessingQueue queue;
  TriggerMetaDataPtr out;
  EXPECT_EQ(queue.timedPop(out, 0), PopResult::timedOut);
  const auto start = Clock::now();
  EXPECT_EQ(queue.timedPop(out, 20000), PopResult::timedOut);
  // Only the lower bound is checked, because a busy machine may wake the thread late.
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(20000));
  EXPECT_EQ(out, nullptr);
}

TEST(MetaDataProcessingQueue, WaitingConsumerWakesForAPushAndForStop) {
  MetaDataProcessingQueue queue;
  std::vector<uint64_t> received;
  // The main thread polls this counter while the worker runs, so it is atomic. The plain variables
  // received and last are read only after the join.
  std::atomic<size_t> taken{0};
  PopResult last = PopResult::popped;
  std::thread worker([&] {
    TriggerMetaDataPtr out;
    while ((last = queue.waitPop(out)) == PopResult::popped) {
      received.push_back(out->trigger().timestamp);
      ++taken;
    }
  });
  for (uint64_t i = 0; i < 50; ++i) queue.push(record(i), 1000);
  // The stop has to wait for all 50 records: a stopped queue gives nothing out, so an earlier stop
  // would strand the rest.
  EXPECT_TRUE(
      testing::waitFor([&] { return taken == 50; }, std::chrono::seconds(30), std::chrono::milliseconds(1)))
      << "the worker took " << taken.load() << " of 50 records";
  // The worker now waits on an empty queue; only the stop can end it.
  queue.stop();
  worker.join();
  EXPECT_EQ(last, PopResult::stopped);
  ASSERT_EQ(received.size(), 50U);
  for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i], i);

  MetaDataProcessingQueue timed;
  PopResult timedResult = PopResult::timedOut;
  uint64_t timedStamp = 0;
  std::thread waiter([&] {
    TriggerMetaDataPtr out;
    timedResult = timed.timedPop(out, 60000000);
    if (out) timedStamp = out->trigger().timestamp;
  });
  // The push may come before the waiter blocks or after; in both cases the record must be
  // delivered rather than the wait running to its deadline.
  timed.push(record(42), 5);
  waiter.join();
  EXPECT_EQ(timedResult, PopResult::popped);
  EXPECT_EQ(timedStamp, 42U);
}

TEST(MetaDataQueues, ReadyQueueIsFifoAndClearEmptiesBothQueues) {
  MetaDataQueues queues;
  EXPECT_EQ(queues.ready()->tryPop(), nullptr);
  for (uint64_t i = 0; i < 3; ++i) queues.ready()->push(record(i));
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(queues.ready()->tryPop()->trigger().timestamp, i);
  EXPECT_EQ(queues.ready()->tryPop(), nullptr);

  // One record in each queue gives clear() something to remove from both.
  queues.processing()->push(record(1), 5);
  queues.ready()->push(record(2));
  queues.clear();
  TriggerMetaDataPtr out;
  EXPECT_EQ(queues.processing()->timedPop(out, 0), PopResult::timedOut);
  EXPECT_EQ(queues.ready()->tryPop(), nullptr);
  // Clearing is no stop: the queue still delivers.
  queues.processing()->push(record(3), 5);
  EXPECT_EQ(queues.processing()->waitPop(out), PopResult::popped);
  EXPECT_EQ(out->trigger().timestamp, 3U);
}

}  // namespace
}  // namespace orvex::daq
