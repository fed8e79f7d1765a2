#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerMessage.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

namespace orvex::awg {
namespace {

int highestPlaceholder(const std::string& text) {
  int highest = 0;
  static const std::regex placeholder("%([0-9]+)%");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator();
       ++it) {
    highest = std::max(highest, std::stoi((*it)[1]));
  }
  return highest;
}

std::string formatWithCount(int32_t code, int count) {
  switch (count) {
    case 0:
      return formatMessage(code);
    case 1:
      return formatMessage(code, "A");
    case 2:
      return formatMessage(code, "A", "B");
    case 3:
      return formatMessage(code, "A", "B", "C");
    case 4:
      return formatMessage(code, "A", "B", "C", "D");
    case 5:
      return formatMessage(code, "A", "B", "C", "D", "E");
  }
  return {};
}

TEST(MessageCatalogue, HoldsCodesZeroTo247WithTheirPlaceholderCounts) {
  ASSERT_EQ(messageCatalogue.size(), 248u);
  EXPECT_EQ(messageCatalogue.begin()->first, 0);
  EXPECT_EQ(messageCatalogue.rbegin()->first, 247);
  int counts[5] = {};
  for (const auto& [code, text] : messageCatalogue) {
    const int highest = highestPlaceholder(text);
    ASSERT_LE(highest, 4) << code;
    ++counts[highest];
    // Every placeholder below the highest is used, and no stray percent sign.
    for (int n = 1; n <= highest; ++n) {
      EXPECT_NE(text.find("%" + std::to_string(n) + "%"), std::string::npos) << code;
    }
    EXPECT_EQ(std::regex_replace(text, std::regex("%[0-9]+%"), "").find('%'), std::string::npos) << code;
  }
  EXPECT_EQ(counts[0], 90);
  EXPECT_EQ(counts[1], 91);
  EXPECT_EQ(counts[2], 45);
  EXPECT_EQ(counts[3], 16);
  EXPECT_EQ(counts[4], 6);
}

// Each text takes exactly as many arguments as its highest placeholder: one
// more or one fewer fails. A slip in transcribing a placeholder shows here.
TEST(MessageCatalogue, EveryCodeFormatsWithItsOwnArgumentCountOnly) {
  for (const auto& [code, text] : messageCatalogue) {
    const int count = highestPlaceholder(text);
    EXPECT_NO_THROW(formatWithCount(code, count)) << code;
    EXPECT_THROW(formatWithCount(code, count + 1), boost::io::too_many_args) << code;
    if (count > 0) {
      EXPECT_THROW(formatWithCount(code, count - 1), boost::io::too_few_args) << code;
    }
  }
}

TEST(MessageCatalogue, FormatsArgumentsAsAStreamWrites) {
  EXPECT_EQ(formatMessage(3), "register does not exist");
  EXPECT_EQ(formatMessageS(1, "addi"), "opcode addi register addi not given");
  EXPECT_EQ(formatMessageDI(28, 1.5, 2), "case should be a natural number, gets rounded from 1.5 to 2");
  EXPECT_EQ(formatMessage(28, 1.5, 2.0), "case should be a natural number, gets rounded from 1.5 to 2");
  EXPECT_EQ(formatMessageSSS(57, "var", "f", "(const)"), "function 'var f(const)' is empty");
  EXPECT_EQ(formatMessageSS(142, "var", "string"), "can't compare data type var with string");
  EXPECT_EQ(formatMessageSSSS(67, "wave", "f", "a", "const"),
            "invalid argument type wave in function 'f'; expects argument 'a' to be const");
  EXPECT_EQ(formatMessageSZZ(74, "f", 2, 3), "function 'f' expects 2 argument(s), 3 argument(s) given");
  EXPECT_EQ(formatMessageCUZ(58, "playWave", 1u, 0),
            "function 'playWave' expects at least 1 argument(s), 0 arguments given");
}

TEST(MessageCatalogue, WrongCodesAndCountsFail) {
  EXPECT_THROW(formatMessage(3, "x"), boost::io::too_many_args);
  EXPECT_THROW(formatMessage(4, "a", 1, 2), boost::io::too_few_args);
  EXPECT_NO_THROW(formatMessage(0, "BRZ"));
  EXPECT_NO_THROW(formatMessage(247));
  for (int32_t code : {248, -1}) {
    EXPECT_THAT(::orvex::testing::thrownBy<std::out_of_range>([&] { formatMessage(code); }),
                ::orvex::testing::Threw<std::out_of_range>("map::at:  key not found"))
        << code;
  }
}

TEST(CompilerException, FallsBackToItsClassTextWhenEmpty) {
  EXPECT_STREQ(CompilerException("").what(), "Compiler Exception");
  EXPECT_STREQ(CompilerException("Syntax error while parsing sequence").what(),
               "Syntax error while parsing sequence");
  EXPECT_STREQ(messageKindToString(eERROR), "Compiler Error");
  EXPECT_STREQ(messageKindToString(eWARNING), "Warning");
  EXPECT_STREQ(messageKindToString(eINFO), "Info");
}

}  // namespace
}  // namespace orvex::awg
