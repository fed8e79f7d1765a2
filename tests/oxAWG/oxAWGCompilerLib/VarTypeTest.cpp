/*
 * Pins how two operand types or value tags combine and how their codes are named. Results are
 * compared by name, so the combination test also depends on varTypeToString, and its loop indices
 * double as type codes.
 */
#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include "support/thrown.hpp"

#include <gtest/gtest.h>

namespace orvex::awg {
namespace {

// Swapping the operands can change the result: string with const stays string (row 3, column 4),
// while const with string gives wave (row 4, column 3).
TEST(VarType, CombinationTableIsAsymmetricWhereTheLanguageSaysSo) {
  // Rows by the first operand: notype, void, var, string, const, wave, cvar.
  const char* const expected[7][7] = {
      {"notype", "void", "var", "string", "const", "wave", "cvar"},
      {"void", "void", "var", "string", "var", "wave", "var"},
      {"var", "void", "var", "string", "var", "wave", "var"},
      {"string", "void", "var", "string", "string", "wave", "string"},
      {"const", "void", "var", "wave", "const", "wave", "cvar"},
      {"wave", "void", "var", "wave", "wave", "wave", "wave"},
      {"cvar", "void", "var", "wave", "cvar", "wave", "cvar"},
  };
  for (uint32_t first = 0; first < 7; ++first) {
    for (uint32_t second = 0; second < 7; ++second) {
      EXPECT_EQ(varTypeToString(combineVarTypes(first, second)), expected[first][second])
          << first << "," << second;
    }
  }
}

TEST(VarType, UnknownCodesThrowWithMessage141) {
  // Code 7 lies one past the table's last row, and the message prints it as notype, the name an
  // unknown code falls back to.
  EXPECT_THAT(::orvex::testing::thrownBy<VarTypeException>([] { combineVarTypes(7, 2); }),
              ::orvex::testing::Threw<VarTypeException>("can't combine variables of type notype and var"));
  EXPECT_THROW(combineVarTypes(0, 9), VarTypeException);
  EXPECT_STREQ(VarTypeException("").what(), "VarType Exception");
}

TEST(VarType, Names) {
  EXPECT_EQ(varTypeToString(0), "notype");
  EXPECT_EQ(varTypeToString(9), "notype");
  EXPECT_EQ(varTypeToString(eCVAR), "cvar");
  EXPECT_EQ(valueTagToString(eTAG_BOOL), "bool");
  EXPECT_EQ(valueTagToString(eTAG_ARG), "arg");
  EXPECT_EQ(valueTagToString(eTAG_VECT), "vect");
  EXPECT_EQ(valueTagToString(0), "none");
  EXPECT_EQ(valueTagToString(4), "none");
}

TEST(ValueTag, Combination) {
  struct Case {
    uint32_t first, second;
    ValueTag result;
  };
  // An arg tag wins on either side, and none gives way to the other tag, but two vect tags cancel
  // to none.
  const Case cases[] = {
      {eTAG_VECT, eTAG_BOOL, eTAG_BOOL}, {eTAG_VECT, eTAG_VECT, eTAG_NONE}, {eTAG_NONE, eTAG_VECT, eTAG_VECT},
      {eTAG_ARG, eTAG_BOOL, eTAG_ARG},   {eTAG_BOOL, eTAG_NONE, eTAG_BOOL}, {eTAG_VECT, eTAG_ARG, eTAG_ARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(combineValueTags(c.first, c.second), c.result) << c.first << "," << c.second;
}

}  // namespace
}  // namespace orvex::awg
