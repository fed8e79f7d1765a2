/*
 * Exercises the promise helpers that sit on a kj event loop: a signal that wakes its waiters,
 * joins of promises that carry a value or an exception, a task set that logs failures, and a
 * collector that destroys objects on its own loop's thread. The promise tests queue work, drive
 * the fixture's loop through `local.execute` or `turn`, and then look at flags, results or
 * captured log records. The collector tests run a second loop on another thread and learn from an
 * atomic where an object died.
 */
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/garbage_collector.hpp"
#include "utils/kj/join_promises.hpp"
#include "utils/kj/kj_signal.hpp"
#include "utils/kj/logging_task_set.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <kj/debug.h>
#include <kj/vector.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace orvex::kj_asio {
namespace {

using utils::ts::captureException;

// `std::make_exception_ptr` makes a new exception object per call, so two pointers with the same
// text compare unequal. Tests that check which failure came back therefore keep the pointer they
// passed in.
std::exception_ptr failure(const std::string& text) {
  return std::make_exception_ptr(std::runtime_error(text));
}

class PromiseUtilitiesTest : public ::testing::Test {
 protected:
  // Lets the loop run the events queued so far.
  void turn() {
    // `evalLast` waits until the loop's queue is otherwise empty, so continuations that are
    // already runnable have finished when `execute` returns.
    local.execute([] { return kj::evalLast([] {}); });
  }

  // Returns whole records that contain `text`; a record counts once however often the text occurs
  // in it, so the size is a number of records.
  std::vector<std::string> logged(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& m : logs.messages()) {
      if (m.find(text) != std::string::npos) found.push_back(m);
    }
    return found;
  }

  testing::CapturedLog logs;
  AnyExecutor local = makeExecutor(AsyncBehavior::defer);
};

TEST_F(PromiseUtilitiesTest, SignalFulfilsItsWaitersInOrderAndForgetsFiresWithoutThem) {
  KjSignal signal;
  std::vector<int> order;
  kj::Vector<kj::Promise<void>> waiting;
  for (int i = 0; i < 3; ++i) waiting.add(signal.wait().then([&order, i] { order.push_back(i); }));
  bool droppedRan = false;
  {
    // The promise dies at the closing brace, which cancels the wait; its continuation must not run
    // although the signal fires later.
    auto dropped = signal.wait().then([&] { droppedRan = true; });
  }
  signal.fire();
  local.execute([&] { return kj::joinPromises(waiting.releaseAsArray()); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(droppedRan);

  bool late = false;
  // A kj continuation is lazy. Without `eagerlyEvaluate` it would not run until awaited, and the
  // check that `late` is still false would prove nothing.
  auto fourth = signal.wait().then([&] { late = true; }).eagerlyEvaluate(nullptr);
  turn();
  EXPECT_FALSE(late);  // the earlier fire is not remembered
  signal.fire();
  local.execute([&] { return kj::mv(fourth); });
  EXPECT_TRUE(late);
}

TEST_F(PromiseUtilitiesTest, DestroyingASignalBreaksItsWaiters) {
  kj::Vector<kj::Promise<std::string>> waiting;
  {
    KjSignal signal;
    for (int i = 0; i < 2; ++i) {
      waiting.add(
          signal.wait().then([] { return std::string("fired"); },
                             [](kj::Exception&& e) { return std::string(e.getDescription().cStr()); }));
    }
    // `moved` is destroyed before `signal`, so it is the signal holding the waiters that breaks
    // them.
    KjSignal moved(std::move(signal));  // the nodes follow the list, not the signal
  }
  auto results = local.execute([&] { return kj::joinPromises(waiting.releaseAsArray()); });
  for (const auto& r : results) EXPECT_EQ(r, "Awaited value will not be produced.");
}

TEST_F(PromiseUtilitiesTest, CollapseKeepsTheFirstFailureAndLogsTheDroppedOnes) {
  const auto first = failure("first");
  const ExceptionOr<void> ok;
  struct Case {
    std::vector<ExceptionOr<void>> results;
    bool fails;
    std::string log;
  };
  // In the last case three of four results failed. The count in the message includes the failure
  // that is kept, while the list names just the two dropped ones; the int 7 is no std::exception,
  // so it shows as unknown.
  const Case cases[] = {
      {{}, false, ""},
      {{ok, ok}, false, ""},
      {{ok, ExceptionOr<void>(first), ok}, true, ""},
      {{ExceptionOr<void>(first), ok, ExceptionOr<void>(failure("third")),
        ExceptionOr<void>(std::make_exception_ptr(7))},
       true,
       "Collapsing 3 ExceptionOr<void> into one. The dropped exceptions are:\nthird\nunknown exception"},
  };
  for (const auto& c : cases) {
    logs.clear();
    auto collapsed =
        collapseResults(kj::ArrayPtr<const ExceptionOr<void>>(c.results.data(), c.results.size()));
    EXPECT_EQ(collapsed.hasException(), c.fails);
    if (c.fails) {
      // Compares pointers, so the very same exception object must come out, not an equal-looking
      // copy.
      EXPECT_EQ(testing::thrownBy([&] { collapsed.unwrap(); }).exception, first);
    }
    const auto records = logged("Collapsing");
    if (c.log.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_NE(records[0].find(c.log), std::string::npos) << records[0];
    }
  }
}

TEST_F(PromiseUtilitiesTest, JoinWaitsForAllAndKeepsTheValuesInOrder) {
  EXPECT_TRUE(
      local.execute([] { return joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>>()); }).hasValue());

  // Each promise becomes ready on a later turn, so the join has to wait. `evalLater` needs the
  // thread's event loop, hence the calls inside `execute`.
  auto later = [](ExceptionOr<bool> v) { return kj::evalLater([v]() mutable { return kj::mv(v); }); };
  auto all = local.execute([&] { return joinPromises(kj::arr(later(true), later(false), later(true))); });
  ASSERT_EQ(all.unwrap().size(), 3u);
  EXPECT_EQ((std::vector<bool>(all.unwrap().begin(), all.unwrap().end())),
            (std::vector<bool>{true, false, true}));

  logs.clear();
  const auto second = failure("second");
  auto one = local.execute(
      [&] { return joinPromises(kj::arr(later(true), later(ExceptionOr<bool>(second)), later(true))); });
  EXPECT_EQ(testing::thrownBy([&] { one.unwrap(); }).exception, second);
  EXPECT_TRUE(logged("Collapsing").empty());

  auto two = local.execute([&] {
    return joinPromises(
        kj::arr(later(true), later(ExceptionOr<bool>(second)), later(ExceptionOr<bool>(failure("x")))));
  });
  EXPECT_TRUE(two.hasException());
  EXPECT_EQ(logged("Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:\nx").size(), 1u);
}

TEST_F(PromiseUtilitiesTest, ABrokenInputBreaksTheJoinAfterAllHaveCompleted) {
  bool slowDone = false;
  // This input is itself rejected, unlike `failedInside`, which completes normally and carries its
  // failure as a value. The rejection must win, and `slowDone` shows that the join still waited
  // for the other input.
  kj::Promise<ExceptionOr<void>> broken = KJ_EXCEPTION(FAILED, "broken input");
  auto failedInside = kj::evalLater([&] {
    slowDone = true;
    return ExceptionOr<void>(failure("inside"));
  });
  EXPECT_THROW(local.execute([&] { return joinPromises(kj::arr(kj::mv(broken), kj::mv(failedInside))); }),
               kj::Exception);
  EXPECT_TRUE(slowDone);
}

TEST_F(PromiseUtilitiesTest, FireAndForgetLogsFailuresWithTheirDescription) {
  LoggingTaskSet tasks;
  struct Case {
    std::exception_ptr failure;
    std::string text;
  };
  // Thrown through the macro because the expected record has a source entry after the message.
  std::exception_ptr located;
  try {
    OX_THROW(OXException("M"));
  } catch (...) {
    located = std::current_exception();
  }
  const Case cases[] = {
      {located, "An exception occurred when executing an unknown task: Exception: M\nSource: "},
      {failure("W"),
       "An exception occurred when executing an unknown task: Exception: std::exception occurred: W"},
      {std::make_exception_ptr(KJ_EXCEPTION(FAILED, "D")),
       "An exception occurred when executing an unknown task: Exception: Unexpected exception occurred: D"},
  };
  for (const auto& c : cases) {
    tasks.fireAndForget(Hopefully<void>(ExceptionOr<void>(c.failure)), kUnknownTaskDescription);
  }
  tasks.fireAndForget(Hopefully<void>(ExceptionOr<void>()), "a quiet task");
  // A broken task is dropped with a note; the loop carries on.
  tasks.fireAndForget(Hopefully<void>(kj::Promise<ExceptionOr<void>>(KJ_EXCEPTION(FAILED, "broken"))), "x");
  turn();
  for (const auto& c : cases) EXPECT_EQ(logged(c.text).size(), 1u) << c.text;
  EXPECT_TRUE(logged("a quiet task").empty());
  EXPECT_EQ(logged("broken").size(), 1u);
}

TEST_F(PromiseUtilitiesTest, DestroyingATaskSetCancelsPendingTasksQuietly) {
  auto paf = kj::newPromiseAndFulfiller<ExceptionOr<void>>();
  {
    LoggingTaskSet tasks;
    tasks.fireAndForget(Hopefully<void>(kj::mv(paf.promise)), "pending work");
  }
  // The fulfiller outlives the set and tells that the promise was really destroyed, not just left
  // pending in silence.
  EXPECT_FALSE(paf.fulfiller->isWaiting());
  turn();
  EXPECT_TRUE(logged("pending work").empty());
}

struct Tracked {
  explicit Tracked(std::atomic<std::thread::id>* where) : destroyedOn(where) {}
  // Runs on whichever thread destroys the object. The atomic must outlive it; a default id there
  // means not destroyed yet.
  ~Tracked() { *destroyedOn = std::this_thread::get_id(); }
  int value = 42;
  std::atomic<std::thread::id>* destroyedOn;
};

TEST_F(PromiseUtilitiesTest, CustodyEndsOnTheCollectorsLoopThread) {
  auto loop = makeExecutor(makeKjIoContextThread("collector", terminatingExceptionHandler()));
  std::atomic<std::thread::id> destroyedOn{};
  auto collector = loop.execute([] { return std::make_shared<GarbageCollector>(); });
  auto ptr = loop.execute([&] {
    return std::make_shared<CrossThreadUniquePtr<Tracked>>(
        collector->takeIntoCustody(std::make_unique<Tracked>(&destroyedOn)));
  });
  const auto loopThread = loop.execute([] { return std::this_thread::get_id(); });
  // Moving the handle in leaves the test thread without a copy, so the reset inside gives up the
  // last owner on a foreign thread.
  std::thread reader([ptr = std::move(ptr)]() mutable {
    EXPECT_EQ((*ptr)->value, 42);
    ptr.reset();  // released here, off the loop
  });
  reader.join();
  // One more round trip lets the loop run the release.
  for (int i = 0; i < 100 && destroyedOn.load() == std::thread::id{}; ++i) {
    // The limit of 100 rounds turns a release that does not arrive into a failed check instead of
    // a hang.
    loop.execute([] { return kj::evalLast([] {}); });
  }
  EXPECT_EQ(destroyedOn.load(), loopThread);
  // The collector was made on the loop's thread and is dropped there too; left to the end of the
  // test, it would be destroyed on the test thread.
  loop.execute([&] { collector.reset(); });
}

// Each loop has one collector for as long as it runs; objects still in its
// custody go with the loop, on the loop's thread.
TEST_F(PromiseUtilitiesTest, LoopCollectorLivesWithTheLoop) {
  std::atomic<std::thread::id> destroyedOn{};
  std::thread::id loopThread;
  std::shared_ptr<CrossThreadUniquePtr<Tracked>> held;
  {
    auto loop = makeExecutor(makeKjIoContextThread("collector", terminatingExceptionHandler()));
    loopThread = loop.execute([] { return std::this_thread::get_id(); });
    EXPECT_TRUE(loop.execute([] { return &loopGarbageCollector() == &loopGarbageCollector(); }));
    held = loop.execute([&] {
      return std::make_shared<CrossThreadUniquePtr<Tracked>>(
          loopGarbageCollector().takeIntoCustody(std::make_unique<Tracked>(&destroyedOn)));
    });
    EXPECT_EQ((*held)->value, 42);
  }
  EXPECT_EQ(destroyedOn.load(), loopThread);
  held.reset();  // the loop has gone: releasing the handle does nothing more
}

TEST(LoopCollector, ThreadWithoutLoopHasNone) {
  std::thread([] { EXPECT_THROW(loopGarbageCollector(), OXException); }).join();
}

}  // namespace
}  // namespace orvex::kj_asio
