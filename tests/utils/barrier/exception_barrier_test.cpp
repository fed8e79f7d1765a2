/*
 * Runs callables through runExceptionBarrier and checks the result code, the optional text and the
 * number of error records that each kind of exception leaves. The table runs in a child process
 * because the records are read back from captured output; there a mismatch is printed, and the
 * parent turns that print into a failure. Another test compares the exact wording of
 * describeCurrentException with and without a throw location, and for a chain of nested
 * exceptions.
 */
#include "utils/barrier/exception_barrier.hpp"

#include "logging/logging.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include <functional>
#include <new>
#include <stdexcept>

namespace orvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using logging::Severity;

struct BarrierCase {
  const char* name;
  std::function<void()> work;
  OXResult_enum code;
  std::string text;
  const char* logHeading;  // null: no record
};

// Where the wording belongs to the standard library, the expected text is taken from what()
// itself, so the table does not depend on one implementation's phrases.
std::vector<BarrierCase> barrierCases() {
  return {
      {"interface exception", [] { OX_THROW(ApiNotFoundException("/dev1/x")); }, 0x4003,
       ApiNotFoundException("/dev1/x").what(), nullptr},
      {"other library exception", [] { OX_THROW(OXInternalException("inner failure")); }, 0x800F,
       "inner failure", "Caught OXException:\n"},
      {"allocation failure", [] { throw std::bad_alloc(); }, 0x8002, std::bad_alloc().what(),
       "Caught std::bad_alloc exception:\n"},
      {"standard exception", [] { throw std::runtime_error("std failure"); }, 0x8000, "std failure",
       "Caught std exception:\n"},
      {"integer", [] { throw 42; }, 0x8000, "Unknown error", "Caught unknown exception:\n"},
      {"empty work", std::function<void()>(), 0x8000, std::bad_function_call().what(),
       "Caught std exception:\n"},
  };
}

TEST(ExceptionBarrier, CodesTextsAndErrorRecords) {
  orvex::testing::TempDir dir;
  const auto child = orvex::testing::runInChild([&] {
    // Exit code 1 keeps a logging setup that failed apart from a mismatch, which still exits with
    // 0.
    if (!logging::initLogging("t", dir.str())) return 1;
    for (const auto& c : barrierCases()) {
      std::string text = "previous";
      const auto before = logging::logRecordCount(Severity::error);
      const OXResult_enum code = runExceptionBarrier(c.work, &text);
      const auto records = logging::logRecordCount(Severity::error) - before;
      // Without a text pointer everything but the text is the same.
      const OXResult_enum codeWithoutText = runExceptionBarrier(c.work);
      // The counter runs on through the loop, so each share is a difference: with 2 records
      // before, 3 after the first call and 4 after the second, records is 1 and this is 4 - 2 - 1
      // = 1.
      const auto recordsWithoutText = logging::logRecordCount(Severity::error) - before - records;
      if (code != c.code || codeWithoutText != c.code || text != c.text ||
          records != (c.logHeading ? 1u : 0u) || recordsWithoutText != records) {
        std::printf("MISMATCH %s: code %d text '%s' records %d\n", c.name, code, text.c_str(),
                    static_cast<int>(records));
      }
    }
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_THAT(child.output, Not(HasSubstr("MISMATCH"))) << child.output;
  for (const auto& c : barrierCases()) {
    if (c.logHeading) {
      EXPECT_THAT(child.output, HasSubstr("[error] " + std::string(c.logHeading))) << c.name;
    }
  }
  // The diagnostic information names the throw location and the type.
  EXPECT_THAT(child.output, HasSubstr("exception_barrier_test.cpp"));
  EXPECT_THAT(child.output, HasSubstr("OXInternalException"));
}

TEST(ExceptionBarrier, SuccessLeavesTheTextAlone) {
  std::string text = "previous";
  bool ran = false;
  // A result of 0 alone could also come from work that was skipped, hence the separate flag.
  EXPECT_EQ(runExceptionBarrier([&] { ran = true; }, &text), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(text, "previous");
}

TEST(DescribeCurrentException, MessageSourceAndNesting) {
  const std::string thisFile = "tests/utils/barrier/exception_barrier_test.cpp";
  int throwLine = 0;
  const testing::Thrown thrown = testing::thrownBy<OXException>([&] {
    // The expected line is computed from this one, so the throw has to stay on the very next line;
    // anything put between them breaks the Source check below.
    throwLine = __LINE__ + 1;
    OX_THROW(OXInternalException("with location"));
  });
  ASSERT_TRUE(thrown.is<OXException>());
  EXPECT_EQ(describeCurrentException(*thrown.as<OXException>()),
            "Exception: with location\nSource: " + thisFile + ":" + std::to_string(throwLine));

  EXPECT_EQ(describeCurrentException(OXException("no location")), "Exception: no location");

  // The innermost of a chain is described, whatever its kind.
  OXException middle("middle");
  // The chain is built from the inside out: copy_exception copies its argument, so middle must
  // carry its nested error before it is copied into outer.
  middle << boost::errinfo_nested_exception(boost::copy_exception(std::runtime_error("innermost std")));
  OXException outer("outer");
  outer << boost::errinfo_nested_exception(boost::copy_exception(middle));
  EXPECT_EQ(describeCurrentException(outer), "Exception: innermost std");
}

}  // namespace
}  // namespace orvex
