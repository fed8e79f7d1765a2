#include "oxAWG/oxAWGCompilerLib/CompilerMessageList.hpp"

#include <gtest/gtest.h>

namespace orvex::awg {
namespace {

TEST(CompilerMessageList, OneRecordPerLineAndText) {
  CompilerMessageList list;
  list.add(eERROR, 3, "unknown variable 'x'\n");
  list.add(eERROR, 3, "unknown variable 'x'");
  list.add(eERROR, 4, "unknown variable 'x'");
  list.add(eWARNING, 3, "other");
  ASSERT_EQ(list.messages().size(), 3u);
  EXPECT_EQ(list.messages()[0].text, "unknown variable 'x'");
  EXPECT_EQ(list.messages()[1].line, 4);
  EXPECT_EQ(list.messages()[2].kind, eWARNING);
}

// An error repeating a warning's line and text must not vanish: the compile
// fails, and its listing has to show an error.
TEST(CompilerMessageList, ErrorAfterEqualWarningMakesTheRecordAnError) {
  CompilerMessageList list;
  list.add(eWARNING, 7, "text");
  EXPECT_FALSE(list.hasError());
  list.add(eERROR, 7, "text");
  ASSERT_EQ(list.messages().size(), 1u);
  EXPECT_EQ(list.messages()[0].kind, eERROR);
  EXPECT_TRUE(list.hasError());
  // A later warning does not turn it back.
  list.add(eWARNING, 7, "text\n");
  EXPECT_EQ(list.messages()[0].kind, eERROR);
  ASSERT_EQ(list.messages().size(), 1u);
}

}  // namespace
}  // namespace orvex::awg
