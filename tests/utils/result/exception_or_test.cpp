/*
 * Checks a result that holds either a value or an exception, and how unwrap() behaves in each
 * state. captureException() turns the exception being handled into such a result, and unwrap()
 * hands out the value or throws what is stored. thrownBy() runs a call and keeps what it threw, so
 * that class, code, message and throw location can be compared. The last test reaches the state
 * that holds neither a value nor an exception.
 */
#include "utils/result/exception_or.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace orvex::utils::ts {
namespace {

TEST(ExceptionOr, ValuesComeBackAndCanBeMovedOut) {
  ExceptionOr<int> number(42);
  EXPECT_TRUE(number.hasValue());
  EXPECT_EQ(number.unwrap(), 42);

  ExceptionOr<std::unique_ptr<std::string>> owned(std::make_unique<std::string>("moved"));
  // A unique_ptr cannot be copied, so unwrap() on an rvalue has to move the value out.
  std::unique_ptr<std::string> taken = std::move(owned).unwrap();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, "moved");

  const ExceptionOr<void> nothing;
  EXPECT_TRUE(nothing.hasValue());
  EXPECT_NO_THROW(nothing.unwrap());
}

TEST(ExceptionOr, CaptureOutsideACatchClauseHoldsAMarker) {
  ExceptionOr<int> captured = captureException<int>();
  ASSERT_TRUE(captured.hasException());
  EXPECT_THAT(
      testing::thrownBy<OXException>([&] { captured.unwrap(); }),
      testing::Threw<OXException>(0x8000, "Attempting to capture an exception, but no exception is active."));
}

TEST(ExceptionOr, NullExceptionPointerIsReportedNotUndefined) {
  // std::rethrow_exception requires a non-null pointer, so unwrap() has to answer a null one with
  // an exception of its own.
  ExceptionOr<void> empty{std::exception_ptr()};
  EXPECT_THROW(empty.unwrap(), OXException);
}

// The worker thread's exception reaches the waiting thread with its class,
// code, message and throw location.
TEST(ExceptionOr, CarriesTheExceptionAcrossThreadsIntact) {
  std::promise<ExceptionOr<int>> promise;
  auto future = promise.get_future();
  int throwLine = 0;
  std::thread worker([&] {
    try {
      // __LINE__ + 1 names the OX_THROW line directly below; a line inserted between the two
      // breaks the last check of this test.
      throwLine = __LINE__ + 1;
      OX_THROW(ApiTimeoutException());
    } catch (...) {
      promise.set_value(captureException<int>());
    }
  });
  // After the join, throwLine can be read without a race and the promise is already fulfilled, so
  // get() does not block.
  worker.join();
  ExceptionOr<int> result = future.get();
  const testing::Thrown thrown = testing::thrownBy<ApiTimeoutException>([&] { result.unwrap(); });
  ASSERT_THAT(thrown, testing::Threw<ApiTimeoutException>(
                          0x800D, "OXAPITimeoutException with status code: 32781. Command timed out."));
  const int* line = boost::get_error_info<boost::throw_line>(*thrown.as<ApiTimeoutException>());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(*line, throwLine);
}

TEST(ExceptionOr, CopiesShareOneExceptionObject) {
  ExceptionOr<std::string> original = [] {
    try {
      OX_THROW(ApiNotFoundException("/dev1/x"));
    } catch (...) {
      return captureException<std::string>();
    }
  }();
  const ExceptionOr<std::string> copy = original;
  const testing::Thrown first = testing::thrownBy<ApiNotFoundException>([&] { original.unwrap(); });
  const testing::Thrown second = testing::thrownBy<ApiNotFoundException>([&] { copy.unwrap(); });
  ASSERT_THAT(first, testing::Threw<ApiNotFoundException>());
  // Compares addresses, not contents: both unwraps must throw the very same object.
  EXPECT_EQ(first.as<ApiNotFoundException>(), second.as<ApiNotFoundException>());
}

// A value whose copy can be made to fail and whose move may throw, so that
// an assignment over another state leaves the variant valueless.
struct Fragile {
  static inline bool failCopies = false;
  Fragile() = default;
  Fragile(const Fragile&) {
    if (failCopies) throw std::runtime_error("copy failed");
  }
  // Because this move is not noexcept, std::variant copies straight into its own storage after
  // destroying the old alternative. With a noexcept move it would build a temporary first, and a
  // failed copy would leave the old exception in place.
  Fragile(Fragile&&) noexcept(false) {}
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) = default;
};

TEST(ExceptionOr, FailedAssignmentLeavesAValuelessStateThatUnwrapReports) {
  ExceptionOr<Fragile> target{std::make_exception_ptr(std::runtime_error("old"))};
  const ExceptionOr<Fragile> source{Fragile()};
  // Switched on only once source is built, and off again after the assignment, because the flag is
  // static and outlives this test.
  Fragile::failCopies = true;
  EXPECT_THROW(target = source, std::runtime_error);
  Fragile::failCopies = false;
  EXPECT_FALSE(target.hasValue());
  EXPECT_FALSE(target.hasException());
  EXPECT_THROW(target.unwrap(), std::bad_variant_access);
}

}  // namespace
}  // namespace orvex::utils::ts
