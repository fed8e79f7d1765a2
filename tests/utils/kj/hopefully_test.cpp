/*
 * Checks chains of work whose outcome is a value or a held exception, and a holder that keeps
 * exceptions thrown at release from escaping. Two kinds of failure are kept apart: an exception
 * held in ExceptionOr settles the promise normally and is thrown by unwrap, while a rejected
 * promise throws from wait. The fixture keeps the thread's loop context alive, and its wait scope
 * turns the loop until a chain settles.
 */
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <kj/async.h>
#include <kj/debug.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvex::kj_asio {
namespace {

using utils::ts::captureException;

struct ThrowsOnRelease {
  explicit ThrowsOnRelease(std::function<void()> f) : thrower(std::move(f)) {}
  std::function<void()> thrower;
  // Destructors are noexcept by default, so without this a throw would end the process before the
  // holder could catch it.
  ~ThrowsOnRelease() noexcept(false) { thrower(); }
};

// Not derived from std::exception, so handlers for that class miss it and there is no text to
// report.
struct NotStandard {};

TEST(DestructorCatcherTest, ReleaseFailuresStayInsideTheHolder) {
  testing::CapturedLog logs;
  {
    DestructorCatcher<ThrowsOnRelease> held([] { throw std::runtime_error("teardown broke"); });
  }
  {
    DestructorCatcher<ThrowsOnRelease> held([] { throw NotStandard{}; });
  }
  std::vector<std::string> released;
  for (const auto& m : logs.messages()) {
    if (m.find("DestructorCatcher") != std::string::npos) released.push_back(m);
  }
  // Two releases failed, but just the std::exception left a message naming the holder; NotStandard
  // is swallowed without one.
  ASSERT_EQ(released.size(), 1u);
  EXPECT_NE(released[0].find("Caught unexpected exception in DestructorCatcher: teardown broke"),
            std::string::npos);
}

class HopefullyTest : public ::testing::Test {
 protected:
  // The kj members may declare throwing destructors; the test base promises none.
  ~HopefullyTest() noexcept override {}
  DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context{getThreadLocalExecutionContext()};
  // Must stay declared after context: members are initialised in order, and this reference is
  // taken from it.
  kj::WaitScope& waitScope = (*context)->getWaitScope();

  // Consumes the chain and turns the loop until it settles. A held failure is returned in the
  // ExceptionOr; a rejected promise throws out of here instead.
  template <class T>
  ExceptionOr<T> settle(Hopefully<T> h) {
    return std::move(h).takePromise().wait(waitScope);
  }
};

// Goes through a real throw, so the pointer refers to what OX_THROW throws. Comparing such
// pointers tells whether two hold the same exception object.
std::exception_ptr failure(const std::string& text) {
  try {
    OX_THROW(OXException(text));
  } catch (...) {
    return std::current_exception();
  }
}

TEST_F(HopefullyTest, IfOkSkipsFailuresAndCapturesThrows) {
  const auto original = failure("held");
  bool called = false;
  auto skipped = settle(Hopefully<int64_t>(ExceptionOr<int64_t>(original)).ifOk([&](int64_t v) {
    called = true;
    return v + 1;
  }));
  EXPECT_FALSE(called);
  // The same object, not a copy.
  EXPECT_EQ(testing::thrownBy([&] { skipped.unwrap(); }).exception, original);

  // The step changes the type from int64_t to double, and its throw becomes the held failure of
  // the new type.
  auto thrown = settle(Hopefully<int64_t>(ExceptionOr<int64_t>(5)).ifOk([](int64_t v) -> double {
    if (v == 5) throw std::invalid_argument("five");
    return 0.0;
  }));
  EXPECT_THROW(thrown.unwrap(), std::invalid_argument);

  // Each step gets the result of the one before: 5 * 2 = 10, then the text "10".
  auto chained = settle(
      Hopefully<int64_t>(ExceptionOr<int64_t>(5)).ifOk([](int64_t v) { return v * 2; }).ifOk([](int64_t v) {
        return std::to_string(v);
      }));
  EXPECT_EQ(chained.unwrap(), "10");
}

TEST_F(HopefullyTest, IfOkLeavesBrokenPromisesBroken) {
  // Here the promise itself is rejected, with no ExceptionOr inside, so the failure must come out
  // of wait and not of unwrap.
  Hopefully<int64_t> broken(kj::Promise<ExceptionOr<int64_t>>(KJ_EXCEPTION(FAILED, "machinery")));
  bool called = false;
  auto next = std::move(broken).ifOk([&](int64_t) { called = true; });
  EXPECT_THROW(std::move(next).takePromise().wait(waitScope), kj::Exception);
  EXPECT_FALSE(called);
}

TEST_F(HopefullyTest, IgnoreResultKeepsOnlyTheFailure) {
  const auto original = failure("bool failed");
  auto failed = settle(Hopefully<bool>(ExceptionOr<bool>(original)).ignoreResult());
  ASSERT_TRUE(failed.hasException());
  EXPECT_EQ(testing::thrownBy([&] { failed.unwrap(); }).exception, original);
  EXPECT_TRUE(settle(Hopefully<bool>(ExceptionOr<bool>(true)).ignoreResult()).hasValue());
}

TEST_F(HopefullyTest, ChainsInnerResults) {
  // A promise of a Hopefully is flattened by the constructor, so settling once reaches the 7.
  auto outer = kj::evalLater([]() { return Hopefully<int64_t>(ExceptionOr<int64_t>(7)); });
  EXPECT_EQ(settle(Hopefully<int64_t>(kj::mv(outer))).unwrap(), 7);
}

TEST_F(HopefullyTest, CatchHandsEveryFailureOverAsOXException) {
  struct Case {
    std::exception_ptr held;
    std::string message;
  };
  // An OXException keeps its own text; the rest are wrapped in one, with a prefix for their kind.
  // A kj::Exception does not derive from std::exception and so takes the third form.
  const Case cases[] = {
      {std::make_exception_ptr(OXTimeoutException("late")), "late"},
      {std::make_exception_ptr(std::runtime_error("W")), "std::exception occurred: W"},
      {std::make_exception_ptr(KJ_EXCEPTION(FAILED, "D")), "Unexpected exception occurred: D"},
      {std::make_exception_ptr(NotStandard{}), "Unexpected exception occurred."},
  };
  for (const auto& c : cases) {
    std::string seen;
    // Starts at 0 so that the check below fails if the handler is never called.
    OXResult_enum code = 0;
    Hopefully<void>(ExceptionOr<void>(c.held))
        .catch_([&](const OXException& e) {
          seen = e.what();
          code = e.getErrorCode();
        })
        .wait(waitScope);
    EXPECT_EQ(seen, c.message);
    EXPECT_EQ(code, 0x8000);
  }
  bool called = false;
  Hopefully<void>(ExceptionOr<void>()).catch_([&](const OXException&) { called = true; }).wait(waitScope);
  EXPECT_FALSE(called);

  // A rejected promise is not a held failure: the handler is passed over and wait throws.
  Hopefully<void> broken(kj::Promise<ExceptionOr<void>>(KJ_EXCEPTION(FAILED, "machinery")));
  EXPECT_THROW(std::move(broken).catch_([&](const OXException&) { called = true; }).wait(waitScope),
               kj::Exception);
  EXPECT_FALSE(called);
}

TEST_F(HopefullyTest, DroppingAPendingResultCancelsItsWork) {
  auto paf = kj::newPromiseAndFulfiller<ExceptionOr<void>>();
  bool continued = false;
  {
    Hopefully<void> pending(kj::mv(paf.promise));
    auto next = std::move(pending).ifOk([&]() { continued = true; });
  }
  // The chain, moved into `next`, died with the scope, so nobody is left to receive a result.
  EXPECT_FALSE(paf.fulfiller->isWaiting());
  // Turns the loop once, giving a continuation that wrongly survived the chance to run before the
  // check.
  kj::evalLater([] {}).wait(waitScope);
  EXPECT_FALSE(continued);
}

}  // namespace
}  // namespace orvex::kj_asio
