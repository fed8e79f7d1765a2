/*
 * Checks how executors are made and how work reaches a kj loop, either the calling thread's own or
 * that of a dedicated thread. Work goes in through execute, which blocks until there is a result,
 * or through executeAsync, whose promise is then waited for by an execute on the caller's own
 * loop. Executors on one thread share its loop, which the tests see by comparing ioProvider
 * addresses and by counting log messages about its creation.
 */
#include "utils/kj/executors_factory.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <kj/debug.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace orvex::kj_asio {
namespace {

// Counts messages that contain the text, not occurrences: a message holding it twice adds one.
size_t countOf(const std::vector<std::string>& messages, const std::string& text) {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.find(text) != std::string::npos;
  }));
}

TEST(MakeExecutorTest, BehaviourFollowsTheOptions) {
  EXPECT_EQ(makeExecutor(AsyncBehavior::defer).asyncBehavior(), AsyncBehavior::defer);
  EXPECT_EQ(makeExecutor(AsyncBehavior::immediate).asyncBehavior(), AsyncBehavior::immediate);
  // The cast gets a value past the compiler that the factory must answer with an exception, not
  // with a default.
  EXPECT_THAT(testing::thrownBy<OXException>([] { makeExecutor(static_cast<AsyncBehavior>(2)); }),
              testing::Threw<OXException>("Unrecognized async behavior option"));
  auto thread = makeKjIoContextThread("exec_options", terminatingExceptionHandler());
  // An executor for a dedicated thread is given no option and reports defer.
  EXPECT_EQ(makeExecutor(thread).asyncBehavior(), AsyncBehavior::defer);
}

TEST(ThreadLocalExecutorTest, ExecutorsOfOneThreadShareItsLoopUntilTheLastGoes) {
  // Captures before the threads start and is read after both are joined, so their messages are
  // complete.
  testing::CapturedLog logs;
  // A thread of its own: no other holder of a loop can be about.
  std::thread([] {
    auto first = makeExecutor(AsyncBehavior::immediate);
    auto second = makeExecutor(AsyncBehavior::defer);
    EXPECT_EQ(&first.ioProvider(), &second.ioProvider());
    auto copy = first;
    EXPECT_EQ(&copy.ioProvider(), &first.ioProvider());
  }).join();
  std::thread([] { auto third = makeExecutor(AsyncBehavior::defer); }).join();
  const auto messages = logs.messages();
  // One creation is for `first`, the other for `third`, whose thread starts without a loop.
  EXPECT_EQ(countOf(messages, "No KJ context in this thread. One will be created"), 2u);
  // This is `second` finding the loop of `first`. The copy adds no message, so copying does not
  // look for a context again.
  EXPECT_EQ(countOf(messages, "This thread already has a KJ context. Returning."), 1u);
}

TEST(ThreadLocalExecutorTest, ImmediateRunsInsideTheCallDeferWaitsForTheLoop) {
  auto immediate = makeExecutor(AsyncBehavior::immediate);
  auto deferred = makeExecutor(AsyncBehavior::defer);
  int ran = 0;
  auto now = immediate.executeAsync([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  auto later = deferred.executeAsync([&] { return ++ran * 10; });
  EXPECT_EQ(ran, 1);
  // Waiting turns the loop, so the deferred work runs now: ran goes from 1 to 2 and the promise
  // yields 2 * 10 = 20.
  EXPECT_EQ(deferred.execute([&] { return std::move(later).takePromise(); }).unwrap(), 20);
  EXPECT_TRUE(immediate.execute([&] { return std::move(now).takePromise(); }).hasValue());

  for (auto* executor : {&immediate, &deferred}) {
    // Even with the immediate executor, where the work throws during this call, the exception is
    // held in the result and comes out at unwrap.
    auto failed = executor->executeAsync([]() -> int { throw std::domain_error("work failed"); });
    auto result = executor->execute([&] { return std::move(failed).takePromise(); });
    EXPECT_THROW(result.unwrap(), std::domain_error);
  }
}

TEST(ThreadLocalExecutorTest, ExecuteRunsOnTheCallingThreadAndPassesExceptionsUnchanged) {
  auto executor = makeExecutor(AsyncBehavior::defer);
  EXPECT_EQ(executor.execute([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  EXPECT_THROW(executor.execute([] { OX_THROW(OXTimeoutException("slow")); }), OXTimeoutException);
  // The waiting form turns the loop until the promise settles.
  auto& timer = executor.ioProvider().getTimer();
  executor.execute([&] { return timer.afterDelay(1 * kj::MILLISECONDS); });
  EXPECT_THROW(executor.execute([]() -> kj::Promise<void> { return KJ_EXCEPTION(FAILED, "rejected"); }),
               kj::Exception);
}

TEST(DedicatedThreadExecutorTest, WorkRunsOnTheLoopThreadFromAnyThread) {
  auto executor = makeExecutor(makeKjIoContextThread("exec_dedicated", terminatingExceptionHandler()));
  const auto loopThread = executor.execute([] { return std::this_thread::get_id(); });
  EXPECT_NE(loopThread, std::this_thread::get_id());

  std::vector<std::thread> clients;
  std::atomic<int> sum{0};
  for (int i = 1; i <= 4; ++i) {
    // Each client owns a copy of the executor; sum is shared by reference and therefore atomic.
    clients.emplace_back([executor, i, loopThread, &sum]() mutable {
      EXPECT_EQ(executor.execute([] { return std::this_thread::get_id(); }), loopThread);
      // The references stay valid because execute blocks until the returned promise settles. The
      // clients add 1 + 2 + 3 + 4 = 10.
      sum += executor.execute([&]() -> kj::Promise<int> {
        return executor.ioProvider().getTimer().afterDelay(1 * kj::MILLISECONDS).then([i] { return i; });
      });
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(sum, 10);

  // Across threads the work's exception arrives as kj's.
  EXPECT_THROW(executor.execute([] { throw std::runtime_error("on the loop"); }), kj::Exception);
}

TEST(DedicatedThreadExecutorTest, ExecuteAsyncDeliversIntoTheCallersLoop) {
  auto dedicated = makeExecutor(makeKjIoContextThread("exec_async", terminatingExceptionHandler()));
  // Gives this thread a loop, on which the promises coming back from the dedicated thread are
  // waited for.
  auto local = makeExecutor(AsyncBehavior::defer);
  auto value = dedicated.executeAsync([] { return std::this_thread::get_id(); });
  auto failed = dedicated.executeAsync([]() -> int { OX_THROW(OXTimeoutException("far away")); });
  EXPECT_NE(local.execute([&] { return std::move(value).takePromise(); }).unwrap(),
            std::this_thread::get_id());
  auto failure = local.execute([&] { return std::move(failed).takePromise(); });
  EXPECT_THROW(failure.unwrap(), OXTimeoutException);  // its own class survives the trip
}

}  // namespace
}  // namespace orvex::kj_asio
