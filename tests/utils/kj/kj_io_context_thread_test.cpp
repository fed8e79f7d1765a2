/*
 * Covers a value passed between threads and the life of a thread that runs a kj loop: start-up,
 * failed launch, early work, stop and join. A gate lets a test hold the launch at a known point:
 * the launch signals that it was entered, then blocks until the test opens the gate. Where the
 * test must act during start-up, the starting call runs under std::async. A failed launch or a
 * stopped loop reaches callers as ApiConnectionException.
 */
#include "utils/kj/cross_thread_value.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <kj/debug.h>
#include <kj/vector.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace orvex::kj_asio {
namespace {

using namespace std::chrono_literals;

class CrossThreadValueTest : public ::testing::Test {
 protected:
  // Gives the test thread a loop for the promises it takes. As a fixture member it outlives the
  // locals of the test body.
  AnyExecutor local = makeExecutor(AsyncBehavior::defer);

  // Reduces a promise to text: "value" for success, whatever the value, or the description of the
  // failure. It consumes the promise, so call it once for each. The variadic lambda also accepts
  // the empty argument list of a Promise<void>.
  template <class T>
  std::string outcome(kj::Promise<T>& p) {
    return local.execute([&] {
      return p.then([](auto&&...) -> std::string { return "value"; },
                    [](kj::Exception&& e) -> std::string { return std::string(e.getDescription().cStr()); });
    });
  }
};

TEST_F(CrossThreadValueTest, WaitersOnOtherThreadsGetTheValue) {
  CrossThreadValue<int> value;
  std::promise<void> waiting;
  auto waiters = std::async(std::launch::async, [&] {
    // Made before the promises are taken, so that this thread has a loop to receive them.
    auto executor = makeExecutor(AsyncBehavior::defer);
    auto a = value.promise();
    auto b = value.promise();
    // Signals once both promises are taken, so the value set afterwards has to cross to waiters
    // already pending on another thread.
    waiting.set_value();
    return executor.execute([&] { return kj::joinPromises(kj::arr(kj::mv(a), kj::mv(b))); });
  });
  waiting.get_future().wait();
  value.set(7);
  auto results = waiters.get();
  EXPECT_EQ(results[0], 7);
  EXPECT_EQ(results[1], 7);
  // Taken after the value was set: a late promise gets the stored value.
  auto late = value.promise();
  EXPECT_EQ(local.execute([&] { return kj::mv(late); }), 7);
}

TEST_F(CrossThreadValueTest, AFailureIsFinalAndReplacesAValue) {
  CrossThreadValue<int> value;
  value.set(1);
  auto waiter = value.promise();
  value.setException(KJ_EXCEPTION(FAILED, "gone wrong"));
  // Has no effect, as the failure already stands: `after` gets "gone wrong", not 2.
  value.set(2);
  auto after = value.promise();
  EXPECT_EQ(outcome(waiter), "value");  // it had its value before the failure
  EXPECT_EQ(outcome(after), "gone wrong");

  // Without a type argument there is no value to carry, but a pending waiter is rejected in the
  // same way.
  CrossThreadValue<> pending;
  auto a = pending.promise();
  pending.setException(KJ_EXCEPTION(DISCONNECTED, "lost"));
  EXPECT_EQ(outcome(a), "lost");
}

TEST_F(CrossThreadValueTest, DestructionRejectsTheWaitersInOrder) {
  std::vector<std::string> order;
  // Declared outside the inner scope so that the promises outlive the value, and after `order` so
  // that they are destroyed before the vector their handlers write to.
  kj::Vector<kj::Promise<void>> waiters;
  {
    CrossThreadValue<int> value;
    for (int i = 0; i < 3; ++i) {
      waiters.add(value.promise().then([](int) {},
                                       [&order, i](kj::Exception&& e) {
                                         order.push_back(std::to_string(i) + ":" + e.getDescription().cStr());
                                       }));
    }
  }
  // The handlers run here, when the loop turns. Each one absorbs its failure, so the joined
  // promise succeeds.
  local.execute([&] { return kj::joinPromises(waiters.releaseAsArray()); });
  EXPECT_EQ(order, (std::vector<std::string>{"0:Awaited value will not be produced.",
                                             "1:Awaited value will not be produced.",
                                             "2:Awaited value will not be produced."}));
}

// How the launch ends: through the base class, with a rejected promise, or with an exception
// thrown before any promise is returned.
enum class Launch { succeeds, rejects, throwsOut };

// A loop whose start-up waits for the test.
class GatedThread : public KjIoContextThread {
 public:
  GatedThread(std::shared_future<void> gate, Launch launch, bool propagate = true)
      : KjIoContextThread("gated_loop", terminatingExceptionHandler(), propagate),
        gate_(std::move(gate)),
        launch_(launch) {}

  // Set when the launch begins. A std::promise takes a value once, so an object can be launched
  // once.
  std::promise<void> entered;

  kj::Promise<AnyMovable> launchProcess(IoProvider& io) override {
    entered.set_value();
    // Blocks the thread outright instead of returning a pending promise, so the loop cannot turn
    // until the gate opens.
    gate_.wait();
    // Thrown out of the loop's set-up, as a failing kj::setupAsyncIo would.
    if (launch_ == Launch::throwsOut) throw std::runtime_error("launch refused");
    if (launch_ == Launch::rejects) return KJ_EXCEPTION(FAILED, "launch refused");
    return KjIoContextThread::launchProcess(io);
  }

 private:
  std::shared_future<void> gate_;
  Launch launch_;
};

// A gate that is open from the start, for launches that need not be held. The future keeps the
// shared state, so it stays ready after the local promise is gone.
std::shared_future<void> openGate() {
  std::promise<void> p;
  p.set_value();
  return p.get_future().share();
}

TEST(KjIoContextThreadTest, AFailedLaunchIsRethrownAndTheProcessLivesOn) {
  testing::CapturedLog logs;
  for (auto launch : {Launch::rejects, Launch::throwsOut}) {
    auto thread = std::make_shared<GatedThread>(openGate(), launch);
    EXPECT_THROW(startKjIoContextThread(thread), ApiConnectionException);
    // Asked twice because the failure must be kept: the second call throws the same reason again
    // and does not wait for a context that will never come.
    for (int i = 0; i < 2; ++i) {
      EXPECT_THAT(testing::thrownBy<ApiConnectionException>([&] { thread->getContext(); }),
                  testing::Threw<ApiConnectionException>(::testing::HasSubstr("launch refused")));
    }
    EXPECT_TRUE(thread->failed());
  }
  EXPECT_TRUE(logs.contains("A fatal, unknown, exception escaped from thread."));
}

TEST(KjIoContextThreadTest, EscapedExceptionsAreLoggedAtFatalWithoutEndingTheProcess) {
  testing::CapturedLog logs;
  terminatingExceptionHandler()->handle(std::make_exception_ptr(KJ_EXCEPTION(FAILED, "loop broke")));
  // An int carries no description, so it gets the message for unknown exceptions. Reaching the
  // checks below shows that the handler returned.
  terminatingExceptionHandler()->handle(std::make_exception_ptr(42));
  EXPECT_TRUE(logs.contains("A fatal exception escaped from thread: loop broke"));
  EXPECT_TRUE(logs.contains("A fatal, unknown, exception escaped from thread."));
}

TEST(KjIoContextThreadTest, WorkForALoopWhoseLaunchFailedFailsAtOnce) {
  // Not propagated: the loop runs on, but it has nothing to offer.
  auto thread = std::make_shared<GatedThread>(openGate(), Launch::rejects, false);
  // Owner and start are done by hand, since startKjIoContextThread rethrew the failed launch in
  // the test above.
  auto handle = std::make_shared<threading::RunnableOwner<KjIoContextThread>>(thread);
  thread->start();
  auto executor = makeExecutor(handle);
  EXPECT_THROW(executor.execute([] {}), ApiConnectionException);
  EXPECT_THROW(executor.execute([] {}), ApiConnectionException);
  auto local = makeExecutor(AsyncBehavior::defer);
  // Unlike execute, this call does not throw; the failure is held in the result until unwrap.
  auto async = executor.executeAsync([] { return 1; });
  EXPECT_THROW(local.execute([&] { return std::move(async).takePromise(); }).unwrap(),
               ApiConnectionException);
}

TEST(KjIoContextThreadTest, WorkHandedOverBeforePublicationRunsAfterIt) {
  std::promise<void> gate;
  auto thread = std::make_shared<GatedThread>(gate.get_future().share(), Launch::succeeds);
  auto entered = thread->entered.get_future();
  auto started = std::async(std::launch::async, [thread] { return startKjIoContextThread(thread); });
  entered.wait();
  auto local = makeExecutor(AsyncBehavior::defer);
  // The launch is still held at the gate and no handle has been returned, so the work is given to
  // the thread object directly and has to wait.
  auto early = thread->executeAsync([] { return std::this_thread::get_id(); });
  gate.set_value();
  auto handle = started.get();
  const auto ranOn = local.execute([&] { return kj::mv(early); });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // Work handed over early and work sent through the finished handle must run on the same loop
  // thread.
  EXPECT_EQ(ranOn, makeExecutor(handle).execute([] { return std::this_thread::get_id(); }));
  // Published once; later calls return the same context without waiting.
  EXPECT_EQ(&thread->getContext(), &thread->getContext());
}

TEST(KjIoContextThreadTest, AStopDuringStartUpIsNotLost) {
  std::promise<void> gate;
  auto thread = std::make_shared<GatedThread>(gate.get_future().share(), Launch::succeeds);
  auto entered = thread->entered.get_future();
  auto started = std::async(std::launch::async, [thread] { return startKjIoContextThread(thread); });
  entered.wait();
  // Arrives while the launch is blocked, so the request must be remembered until the loop can act
  // on it.
  thread->stop();
  gate.set_value();
  auto handle = started.get();  // the context was published all the same
  // The loop ends in its own time after the start returns, hence polling with a limit and not a
  // single check.
  EXPECT_TRUE(testing::waitFor([&] { return !thread->running(); }, 5s, 10ms))
      << "the stopped loop still runs";
  // The handle is still held, but work for a stopped loop fails and does not wait forever.
  EXPECT_THROW(makeExecutor(handle).execute([] {}), ApiConnectionException);
}

TEST(KjIoContextThreadTest, TheLastHandleStopsAndJoinsAnIdleLoop) {
  auto handle = makeKjIoContextThread("idle_loop", terminatingExceptionHandler());
  // Watches the thread object without keeping it alive.
  std::weak_ptr<KjIoContextThread> thread = handle->get();
  auto executor = makeExecutor(handle);
  handle.reset();
  EXPECT_FALSE(thread.expired());  // the executor still holds it
  const auto before = std::chrono::steady_clock::now();
  // Replacing the executor drops the last holder. The release must stop and join the thread before
  // it returns, as the next check allows no delay.
  executor = makeExecutor(AsyncBehavior::defer);
  EXPECT_TRUE(thread.expired());
  // An idle loop has no event of its own to wake it, so a stop that failed to do so would hang in
  // the join.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace orvex::kj_asio
