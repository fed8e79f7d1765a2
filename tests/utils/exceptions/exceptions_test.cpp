/*
 * Builds exceptions of the library's classes and compares their messages and codes with literal
 * values, then throws some to check what survives the trip. A throw through OX_THROW has to keep
 * the concrete class and attach file and line. An exception captured in a boost::exception_ptr has
 * to come back with its class, code and message.
 */
#include "utils/exceptions/exceptions.hpp"

#include "support/thrown.hpp"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include <functional>
#include <memory>
#include <string>

namespace orvex {
namespace {

// make returns the base class by value, so a derived exception is sliced down to OXException.
// Message and code must therefore be stored in the base; a what() overridden in a derived class
// would not be seen here.
struct MessageCase {
  std::function<OXException()> make;
  const char* message;
  OXResult_enum code;
};

TEST(Exceptions, MessagesAndCodes) {
  // The status code appears in the text in decimal, so 0x4003 reads 16387 and 0x12345 reads 74565,
  // while -2 keeps its sign. Without extended information the code is followed by a full stop and
  // the description; with it, by a dash, the description and then the information.
  const MessageCase cases[] = {
      {[] { return OXException(); }, "OXException", 0x8000},
      {[] { return OXException("m"); }, "m", 0x8000},
      {[] { return OXException("m", 0x8011); }, "m", 0x8011},
      {[] { return OXInternalException("boom"); }, "boom", 0x800F},
      {[] { return OXSocketException(); }, "OXSocketException", 0x8000},
      {[] { return OXOutOfRangeException(); }, "OXOutOfRangeException", 0x8000},
      {[] { return OXInterruptException(); }, "OXInterruptException", 0x8000},
      {[] { return ApiNotFoundException("/dev1/x"); },
       "OXAPINotFoundException with status code: 16387 - Value or node not found. Extended "
       "information: Path '/dev1/x'.",
       0x4003},
      {[] { return ApiLevelException(); }, "OXAPILevelException with status code: 32780. Connection invalid.",
       0x800C},
      {[] { return ApiTimeoutException(); },
       "OXAPITimeoutException with status code: 32781. Command timed out.", 0x800D},
      {[] { return ApiTypeMismatchException("/a"); },
       "OXAPITypeMismatchException with status code: 32796 - Command or provided arguments "
       "combination is not supported within this context. Extended information: Path '/a'.",
       0x801C},
      {[] { return ApiServerException(0x12345); },
       "OXAPIServerException with status code: 74565. Unknown error code.", 0x12345},
      {[] { return ApiServerException(-2, "x"); },
       "OXAPIServerException with status code: -2 - Unknown error code. Extended information: x", -2},
      {[] { return ApiSampleLossException("lost"); },
       "OXAPISampleLossException with status code: 32801 - Unknown error code. Extended "
       "information: lost",
       0x8021},
      {[] { return ApiInvalidKeywordException("k"); },
       "OXAPIInvalidKeywordException with status code: 16389 - Keyword could not be resolved. "
       "Extended information: Keyword 'k'.",
       0x4005},
  };
  for (const auto& c : cases) {
    OXException e = c.make();
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.getErrorCode(), c.code);
  }
}

TEST(Exceptions, ThrownWithLocationAndCaughtAsOwnClass) {
  const testing::Thrown thrown =
      testing::thrownBy<ApiNotFoundException>([] { OX_THROW(ApiNotFoundException("/p")); });
  // This must be an ASSERT: the lines below dereference the result of as, which needs an exception
  // of that class.
  ASSERT_THAT(thrown, testing::Threw<ApiNotFoundException>(0x4003));
  EXPECT_NE(boost::get_error_info<boost::throw_file>(*thrown.as<ApiNotFoundException>()), nullptr);
  EXPECT_NE(boost::get_error_info<boost::throw_line>(*thrown.as<ApiNotFoundException>()), nullptr);
}

TEST(Exceptions, SurvivesCaptureAndRethrow) {
  boost::exception_ptr p;
  try {
    throwOXAPIExceptionAt(OXAPIException("api", 0x800E), BOOST_CURRENT_LOCATION);
  } catch (...) {
    // The pointer keeps the exception alive beyond the handler, so it can be rethrown after the
    // catch block has ended.
    p = boost::current_exception();
  }
  ASSERT_TRUE(p);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { boost::rethrow_exception(p); }),
              testing::Threw<OXAPIException>(0x800E, "api"));
}

}  // namespace
}  // namespace orvex
