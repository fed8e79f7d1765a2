/*
 * Checks the lookup from a result code to its text and to its base code, on picked codes at the
 * edges of the known ranges and by counting the codes that have a text of their own.
 */
#include "utils/exceptions/result_codes.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

struct CodeCase {
  OXResult_enum code;
  const char* text;
  OXResult_enum base;
};

TEST(ResultCodes, TextAndClassOfRepresentativeCodes) {
  // The base is not a plain mask of the high bits: 0x4005 still maps to 0x4000, but its neighbour
  // 0x4006 maps to 0x8000, as do 0x3FFF and -1.
  const CodeCase cases[] = {
      {0x0000, "Success (no error)", 0},
      {0x4000, "Warning (general)", 0x4000},
      {0x4003, "Value or node not found", 0x4000},
      {0x4004, "Unknown error code", 0x4000},  // a warning without a text
      {0x4005, "Keyword could not be resolved", 0x4000},
      {0x4006, "Unknown error code", 0x8000},
      {0x800C, "Connection invalid", 0x8000},
      {0x801F, "Invalid argument received", 0x8000},
      {0x8020, "Attempt to get a write-only node", 0x8000},  // outside the contiguous run
      {0x8021, "Unknown error code", 0x8000},
      {0x9015, "The device is busy processing the current request", 0x8000},
      {0x9101, "NACK without payload", 0x8000},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report", 0x8000},
      {-1, "Unknown error code", 0x8000},
      {0x3FFF, "Unknown error code", 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(resultMessage(c.code), c.text);
    EXPECT_EQ(resultBase(c.code), c.base);
  }
}

TEST(ResultCodes, TableHasSixtyThreeEntriesAndStableReferences) {
  // A code counts as known when its text differs from the fallback, so adding or removing a text
  // within these ranges changes the total.
  int known = 0;
  for (int32_t code : {0}) known += resultMessage(code) != "Unknown error code";
  for (int32_t code = 0x4000; code <= 0x4005; ++code) known += resultMessage(code) != "Unknown error code";
  for (int32_t code = 0x8000; code <= 0x8021; ++code) known += resultMessage(code) != "Unknown error code";
  for (int32_t code = 0x9000; code <= 0x9102; ++code) known += resultMessage(code) != "Unknown error code";
  EXPECT_EQ(known, 63);
  // Comparing addresses shows that the lookup returns a reference to a stored string, and that
  // unknown codes share one fallback object.
  EXPECT_EQ(&resultMessage(0x8000), &resultMessage(0x8000));
  EXPECT_EQ(&resultMessage(0x12345), &resultMessage(-7));
}

}  // namespace
}  // namespace orvex
