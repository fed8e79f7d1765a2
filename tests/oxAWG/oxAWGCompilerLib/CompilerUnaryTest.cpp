/*
 * Runs short programs with the unary operators and checks what they yield. Constants must fold to
 * a value of the right kind without instructions, while the code made for a var is run in
 * RegisterInterpreter over several samples, so most checks do not depend on the exact
 * instructions. Operands an operator cannot take must leave an error message. Where no program
 * text is used to supply a missing operand, the operators are called directly on the compiler with
 * the node from bare().
 */
#include "OperatorsFixture.hpp"

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;

class CompilerUnaryTest : public OperatorsFixture {
 protected:
  // The programs in the tests refer to these names, so the declarations must be evaluated first; x
  // is the one operand whose value is known only at run time.
  void SetUp() override { last("var x = 0; cvar c = 2; wave w = vect(0.5, -0.25);"); }

  // A prefix command whose statement yields no operand at all.
  std::shared_ptr<Expression> bare() { return node(eCOMMAND); }
};

TEST_F(CompilerUnaryTest, ConstantsFold) {
  struct Case {
    const char* program;
    Value expected;
  };
  // The kind of the result depends on the operator: minus gives a double, ~ an unsigned and ! an
  // int. ~5 is 4294967295 - 5 = 4294967290. For ! the operand counts as an integer, so 0.4 becomes
  // 0 and !0.4 is 1.
  const Case cases[] = {
      {"-2;", Value(-2.0)},        {"-c;", Value(-2.0)},          {"-(-0.5);", Value(0.5)},
      {"~0;", Value(4294967295u)}, {"~5;", Value(4294967290u)},   {"~c;", Value(4294967293u)},
      {"!0;", Value(int32_t{1})},  {"!0.4;", Value(int32_t{1})},  {"!2;", Value(int32_t{0})},
      {"!c;", Value(int32_t{0})},  {"!\"\";", Value(int32_t{1})}, {"!\"a\";", Value(int32_t{0})},
      {"!w;", Value(int32_t{0})},
  };
  for (const Case& c : cases) {
    const EvalResultsPtr result = last(c.program);
    ASSERT_EQ(result->values.size(), 1u) << c.program;
    // The result is a const even when the operand is the cvar c.
    EXPECT_EQ(result->values[0].varType, eCONST) << c.program;
    EXPECT_EQ(result->values[0].value.type(), c.expected.type()) << c.program;
    EXPECT_EQ(result->values[0].value, c.expected) << c.program;
    EXPECT_TRUE(result->asmList.empty()) << c.program;
  }
  EXPECT_TRUE(realMessages().empty());
}

TEST_F(CompilerUnaryTest, VarFormsComputeNegationInversionAndNot) {
  const std::string rx = "R" + std::to_string(reg("x"));
  const EvalResultsPtr minus = last("-x;");
  const std::string rn = "R" + std::to_string(minus->values.at(0).reg);
  // R0 reads as zero, so the first instruction clears the new register and the second forms 0 - x,
  // leaving x itself alone.
  EXPECT_EQ(listing(*minus), (Lines{"\taddi " + rn + ", R0, 0", "\tsubr " + rn + ", " + rx}));
  const EvalResultsPtr invert = last("~x;");
  EXPECT_EQ(invert->asmList.size(), 2u);
  const EvalResultsPtr notOnce = last("!x;");
  const EvalResultsPtr notTwice = last("!x;");
  ASSERT_EQ(notOnce->asmList.size(), 6u);
  // Two compilations of the same !x must differ in these entries, so that both can stand in one
  // program.
  EXPECT_NE(listing(*notOnce)[3], listing(*notTwice)[3]);
  EXPECT_NE(listing(*notOnce)[5], listing(*notTwice)[5]);

  for (const int32_t sample : {0, 1, -1, 2, 524288, INT_MAX, INT_MIN}) {
    // A new machine for each run keeps registers written by one result from affecting the next.
    const auto run = [&](const EvalResults& result) {
      RegisterInterpreter machine;
      machine.set(reg("x"), sample).run(result.asmList);
      return machine.get(result.values.at(0).reg);
    };
    // The expected value is formed with unsigned numbers because negating INT_MIN as an int
    // overflows; 0u - 0x80000000u wraps back to INT_MIN.
    EXPECT_EQ(run(*minus), static_cast<int32_t>(0u - static_cast<uint32_t>(sample))) << sample;
    EXPECT_EQ(run(*invert), ~sample) << sample;
    EXPECT_EQ(run(*notOnce), sample == 0 ? 1 : 0) << sample;
    EXPECT_EQ(run(*last("!!x;")), sample != 0 ? 1 : 0) << sample;
  }
  // The operand's own instructions stay in front.
  const EvalResultsPtr nested = last("-(x + 3);");
  RegisterInterpreter machine;
  // With x = 4 the sum 7 has to be computed before the negation to arrive at -7.
  machine.set(reg("x"), 4).run(nested->asmList);
  EXPECT_EQ(machine.get(nested->values.at(0).reg), -7);
  EXPECT_TRUE(realMessages().empty());
}

// Plus does no type check, so even a string passes through unchanged.
TEST_F(CompilerUnaryTest, PlusHandsTheOperandBack) {
  const EvalResultsPtr text = last("+\"s\";");
  ASSERT_EQ(text->values.size(), 1u);
  EXPECT_EQ(text->values[0].varType, eSTRING);
  EXPECT_EQ(text->values[0].value.toString(), "s");
  // A missing operand comes back as null here, whereas the other three operators return an empty
  // result for it.
  EXPECT_EQ(real.unaryPlus(bare(), scope), nullptr);
  EXPECT_TRUE(realMessages().empty());
}

TEST_F(CompilerUnaryTest, WrongOperandsAreReported) {
  struct Case {
    const char* program;
    const char* message;
  };
  const Case cases[] = {
      {"-\"a\";", "only const or var types can be negated, string given"},
      {"~\"a\";", "only const or var types can be inverted, string given"},
      {"~w;", "only const or var types can be inverted, wave given"},
      {"-nothing();", "only const or var types can be negated, notype given"},
      {"~nothing();", "only const or var types can be inverted, notype given"},
      {"!nothing();", "const or var types can be logically inverted, notype given"},
  };
  for (const Case& c : cases) {
    // The flag is cleared for each row, so the check below shows that this very program raised it.
    real.setErrorFlag(false);
    last(c.program);
    EXPECT_EQ(realMessages().back(), std::string("E ") + c.message) << c.program;
    EXPECT_TRUE(real.errorFlag()) << c.program;
  }
  // A missing operand is reported as none, an operand without a value, such as the result of
  // nothing(), as notype.
  const struct {
    EvalResultsPtr (Compiler::*op)(const Compiler::ExpressionPtr&, const Compiler::ResourcesPtr&);
    const char* message;
  } absent[] = {
      {&Compiler::unaryMinus, "only const or var types can be negated, none given"},
      {&Compiler::bitwiseNot, "only const or var types can be inverted, none given"},
      {&Compiler::logicalNot, "const or var types can be logically inverted, none given"},
  };
  for (const auto& a : absent) {
    const EvalResultsPtr result = (real.*a.op)(bare(), scope);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->values.empty());
    EXPECT_EQ(realMessages().back(), std::string("E ") + a.message);
  }
  // "~" of a negative constant has no unsigned pattern to invert.
  EXPECT_THROW(last("~(-1);"), boost::numeric::bad_numeric_cast);
}

}  // namespace
}  // namespace orvex::awg::testing
