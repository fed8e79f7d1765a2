/*
 * Pins down the instructions, folded values and messages the evaluator gives for six comparison
 * operators, and runs the generated code to check its answers. Operands made by hand go through
 * compare(), which maps the operators onto greaterThan, lessThan, equalTo and logicalInvert. The
 * tests then look at the result's instruction list, value, type and tag, or hand the list to
 * RegisterInterpreter. Register and label numbers follow the order in which operands are built, so
 * a test that names them needs fresh numbering.
 */
#include "CompilerFixture.hpp"
#include "RegisterInterpreter.hpp"

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;

class ComparisonTest : public RealOperationsFixture {
 protected:
  enum Op { GT, LT, EQ, LE, GE, NE };

  // As the dispatch calls them.
  EvalResultsPtr compare(Op op, const EvalResultsPtr& l, const EvalResultsPtr& r) {
    // LE, GE and NE have no operation of their own: they are the inverse of GT, LT and EQ. 2 <= 2
    // is found as not (2 > 2), which gives 1.
    switch (op) {
      case GT:
        return evaluator.greaterThan(l, r, scope);
      case LT:
        return evaluator.lessThan(l, r, scope);
      case EQ:
        return evaluator.equalTo(l, r, scope);
      case LE:
        return evaluator.logicalInvert(evaluator.greaterThan(l, r, scope), scope);
      case GE:
        return evaluator.logicalInvert(evaluator.lessThan(l, r, scope), scope);
      case NE:
        return evaluator.logicalInvert(evaluator.equalTo(l, r, scope), scope);
    }
    return nullptr;
  }
};

// x > 5 computes x - 5, presets 1 and lets brgz skip the reset to 0: x = 6 leaves 1 and branches,
// x = 5 leaves 0 and falls through to the reset. x < 5 computes x - 4 and presets 0 instead: x = 4
// leaves 0, so the 1 is written, while x = 5 leaves 1 and branches past it.
TEST_F(ComparisonTest, RegisterOperandsGiveADifferenceAndABranchIntoATruthRegister) {
  struct Case {
    const char* name;
    // Deferred so that the operands draw their registers after the numbering is reset; built
    // together with the table, the cases would not all start at R1.
    std::function<EvalResultsPtr()> build;
    // For the wide immediates, addiu adds its operand times 4096: 3584 + 732421 * 4096 =
    // 3000000000, and 512 + 316154 * 4096 = 1294967296. The pattern of 4294967295 is -1 as an int,
    // so subtracting it is a single addi of 1.
    Lines code;
  };
  // One var is R1, the second R2; the difference R2 or R3 after them.
  const Case cases[] = {
      {"x > 5",
       [&] { return compare(GT, var(), operand(eCONST, Value(5.0))); },
       {"addi R2, R1, -5", "addi R3, R0, 1", "brgz R2, true0", "addi R3, R0, 0", "true0:"}},
      {"5 > x",
       [&] { return compare(GT, operand(eCONST, Value(5.0)), var()); },
       {"addi R2, R1, -4", "addi R3, R0, 0", "brgz R2, false0", "addi R3, R0, 1", "false0:"}},
      {"x < 5",
       [&] { return compare(LT, var(), operand(eCONST, Value(5.0))); },
       {"addi R2, R1, -4", "addi R3, R0, 0", "brgz R2, false0", "addi R3, R0, 1", "false0:"}},
      {"5 < x",
       [&] { return compare(LT, operand(eCVAR, Value(5.0)), var()); },
       {"addi R2, R1, -5", "addi R3, R0, 1", "brgz R2, true0", "addi R3, R0, 0", "true0:"}},
      {"x < 2.5",
       [&] { return compare(LT, var(), operand(eCONST, Value(2.5))); },
       {"addi R2, R1, -1", "addi R3, R0, 0", "brgz R2, false0", "addi R3, R0, 1", "false0:"}},
      {"x > y",
       [&] {
         // x gets a statement of its own because C++ leaves the evaluation order of function
         // arguments open; with two var() calls in one argument list, x could end up in R2.
         const auto x = var();
         return compare(GT, x, var());
       },
       {"addi R3, R1, 0", "subr R3, R2", "addi R4, R0, 1", "brgz R3, true0", "addi R4, R0, 0", "true0:"}},
      {"x < y",
       [&] {
         const auto x = var();
         return compare(LT, x, var());
       },
       {"addi R3, R2, 0", "subr R3, R1", "addi R4, R0, 1", "brgz R3, true0", "addi R4, R0, 0", "true0:"}},
      {"x == y",
       [&] {
         const auto x = var();
         return compare(EQ, x, var());
       },
       {"addi R3, R1, 0", "subr R3, R2", "addi R4, R0, 1", "brz R3, true0", "addi R4, R0, 0", "true0:"}},
      {"x == 5",
       [&] { return compare(EQ, var(), operand(eCONST, Value(5.0))); },
       {"addi R2, R1, -5", "addi R3, R0, 1", "brz R2, true0", "addi R3, R0, 0", "true0:"}},
      // 3000000000 - 2^32 = -1294967296, loaded in two steps.
      {"x == 3000000000",
       [&] { return compare(EQ, var(), operand(eCONST, Value(3000000000.0))); },
       {"addi R2, R1, 0", "addi R3, R0, 3584", "addiu R3, R3, 732421", "subr R2, R3", "addi R4, R0, 1",
        "brz R2, true0", "addi R4, R0, 0", "true0:"}},
      {"x == 4294967295",
       [&] { return compare(EQ, var(), operand(eCONST, Value(4294967295.0))); },
       {"addi R2, R1, 1", "addi R3, R0, 1", "brz R2, true0", "addi R3, R0, 0", "true0:"}},
      // Not wide on the left: the immediate 2^32 - 3000000000.
      {"3000000000 == x",
       [&] { return compare(EQ, operand(eCONST, Value(3000000000.0)), var()); },
       {"addi R2, R1, 512", "addiu R2, R2, 316154", "addi R3, R0, 1", "brz R2, true0", "addi R3, R0, 0",
        "true0:"}},
      {"x != y",
       [&] {
         // The final xnori with -2 flips the lowest bit of the truth register: 1 becomes 0 and 0
         // becomes 1.
         const auto x = var();
         return compare(NE, x, var());
       },
       {"addi R3, R1, 0", "subr R3, R2", "addi R4, R0, 1", "brz R3, true0", "addi R4, R0, 0",
        "true0:", "xnori R5, R4, -2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would already see higher registers and the label true1 instead
    // of true0.
    resetCompileNumbering();
    const auto result = c.build();
    EXPECT_EQ(code(*result), c.code);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, eVAR);
    // The answer is known only when the code runs, so the result carries a register and no
    // constant.
    EXPECT_EQ(result->values[0].value.type(), eVALUE_NONE);
    // The negation is no longer known to be 0 or 1.
    EXPECT_EQ(result->values[0].tag, std::string(c.name) == "x != y" ? eTAG_NONE : eTAG_BOOL);
  }
  EXPECT_TRUE(reports().empty());
}

// Two eCONST operands fold to an eCONST and a cvar on either side makes the result a cvar, except
// for equality and its inverse. The inverted operators lose the bool tag, as they do for
// registers.
TEST_F(ComparisonTest, ConstantsFoldToATaggedIntAndEqualityIsAlwaysACvar) {
  struct Case {
    Op op;
    Value l;
    VarType lType;
    Value r;
    VarType rType;
    int32_t expected;
    VarType type;
    ValueTag tag;
  };
  // Ordered comparisons with NaN are false, hence the expected 0 for NaN < 1. The equality rows
  // also show that the kind of value counts: int 2 and double 2.0 are not equal, though true < 2
  // compares across kinds.
  const double nan = std::nan("");
  const Case cases[] = {
      {GT, Value(3.0), eCONST, Value(2.0), eCONST, 1, eCONST, eTAG_BOOL},
      {GT, Value(2.0), eCVAR, Value(2.0), eCONST, 0, eCVAR, eTAG_BOOL},
      {LT, Value(true), eCONST, Value(int32_t{2}), eCONST, 1, eCONST, eTAG_BOOL},
      {LT, Value(nan), eCONST, Value(1.0), eCONST, 0, eCONST, eTAG_BOOL},
      {EQ, Value(2.0), eCONST, Value(2.0), eCONST, 1, eCVAR, eTAG_BOOL},
      {EQ, Value(int32_t{2}), eCONST, Value(2.0), eCONST, 0, eCVAR, eTAG_BOOL},
      {EQ, Value("a"), eCONST, Value("a"), eCVAR, 1, eCVAR, eTAG_BOOL},
      {LE, Value(3.0), eCONST, Value(2.0), eCONST, 0, eCONST, eTAG_NONE},
      {GE, Value(3.0), eCVAR, Value(2.0), eCONST, 1, eCVAR, eTAG_NONE},
      {NE, Value(2.0), eCONST, Value(2.0), eCONST, 0, eCVAR, eTAG_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.op << " " << c.l.toString() << " " << c.r.toString());
    const auto l = operand(c.lType, c.l);
    // A marker instruction, to see that folding drops no code an operand already carries.
    l->asmList.push_back(evaluator.asmCommands()->nop());
    const auto result = compare(c.op, l, operand(c.rType, c.r));
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, c.type);
    EXPECT_EQ(result->values[0].tag, c.tag);
    EXPECT_EQ(result->values[0].value.type(), eVALUE_INT);
    EXPECT_EQ(result->values[0].value.toInt(), c.expected);
    // The operands' own code stays.
    EXPECT_EQ(code(*result), (Lines{"nop"}));
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(ComparisonTest, OperandsThatCannotCompareAreReportedWithTheirCode) {
  const auto text = operand(eSTRING, Value("s"));
  text->asmList.push_back(evaluator.asmCommands()->nop());
  const auto refused = evaluator.greaterThan(text, var(), scope);
  EXPECT_TRUE(refused->values.empty());
  EXPECT_EQ(code(*refused), (Lines{"nop"}));

  // An operand must hold exactly one value. Two values and none are both reported as notype.
  const auto pair = std::make_shared<EvalResults>();
  pair->values.resize(2);
  evaluator.equalTo(pair, var(), scope);
  evaluator.lessThan(var(), std::make_shared<EvalResults>(), scope);
  EXPECT_EQ(reports(),
            (Lines{"can't compare data type string with var", "can't compare data type notype with var",
                   "can't compare data type var with notype"}));
  EXPECT_TRUE(evaluator.errorFlag());

  // 5000000000 lies above 4294967295, the largest 32-bit pattern, so the conversion throws instead
  // of adding a message.
  EXPECT_THROW(evaluator.equalTo(var(), operand(eCONST, Value(5000000000.0)), scope),
               boost::numeric::positive_overflow);
}

TEST_F(ComparisonTest, InversionConvertsWhatIsNotATruthValueAndRefusesWhatCannotBeOne) {
  // A null operand gives an empty result, not null, and no message: the list at the end of this
  // test has no entry for it.
  EXPECT_TRUE(evaluator.logicalInvert(nullptr, scope)->values.empty());

  // A var not known to be 0 or 1 is reduced first.
  const auto x = var();
  // With x = 7 the branch is not taken, R2 becomes 1 and the inversion gives 0. With x = 0 the
  // branch keeps R2 at 0 and the inversion gives 1.
  const auto inverted = evaluator.logicalInvert(x, scope);
  EXPECT_EQ(code(*inverted),
            (Lines{"addi R2, R0, 0", "brz R1, bool0", "addi R2, R0, 1", "bool0:", "xnori R3, R2, -2"}));
  EXPECT_EQ(reg(inverted), 3);
  EXPECT_EQ(inverted->values[0].tag, eTAG_NONE);

  const auto seven = evaluator.logicalInvert(operand(eCVAR, Value(7.0)), scope);
  EXPECT_EQ(seven->values[0].varType, eCVAR);
  EXPECT_EQ(seven->values[0].value.toInt(), 0);

  // One call leaves two messages: the conversion refuses the wave, then the inversion refuses the
  // conversion's empty result.
  evaluator.logicalInvert(operand(eWAVE, Value("w")), scope);
  EXPECT_EQ(reports(), (Lines{"can't interpret wave as boolean expression",
                              "can't logically invert a variable of type notype"}));
}

// Both sequences may land in one program, where a repeated label would leave the branch target
// ambiguous.
TEST_F(ComparisonTest, LabelsStayDistinctAcrossComparisons) {
  const auto first = evaluator.greaterThan(var(), operand(eCONST, Value(1.0)), scope);
  const auto second = evaluator.greaterThan(var(), operand(eCONST, Value(1.0)), scope);
  EXPECT_EQ(code(*first).back(), "true0:");
  EXPECT_EQ(code(*second).back(), "true1:");
}

// The differences, and the differences plus one of the constant forms, stay
// within the int range; beyond it they wrap and the device answers wrongly.
TEST_F(ComparisonTest, TheDeviceAnswersAsTheLanguageWhileTheDifferenceFits) {
  // The outer values are 2^30 - 1 in size, so the largest difference plus one is 2147483646 + 1 =
  // 2147483647, exactly the int maximum.
  const int32_t values[] = {-1073741823, -1000000, -7, -1, 0, 1, 5, 6, 1000000, 1073741823};
  const auto expected = [](Op op, int32_t a, int32_t b) {
    switch (op) {
      case GT:
        return a > b;
      case LT:
        return a < b;
      case EQ:
        return a == b;
      case LE:
        return a <= b;
      case GE:
        return a >= b;
      case NE:
        return a != b;
    }
    return false;
  };
  for (const Op op : {GT, LT, EQ, LE, GE, NE}) {
    for (const int32_t a : values) {
      for (const int32_t b : values) {
        SCOPED_TRACE(::testing::Message() << op << " " << a << " " << b);
        const int32_t want = expected(op, a, b) ? 1 : 0;
        const auto x = var();
        const auto y = var();
        const auto both = compare(op, x, y);
        // A fresh interpreter for each run keeps register contents of one case out of the next.
        // The registers are asked of the operands, since the numbering runs on through the loops.
        EXPECT_EQ(RegisterInterpreter().set(reg(x), a).set(reg(y), b).run(both->asmList).get(reg(both)),
                  want);
        const auto left = compare(op, x, operand(eCONST, Value(b)));
        EXPECT_EQ(RegisterInterpreter().set(reg(x), a).run(left->asmList).get(reg(left)), want);
        // The constant stands on the left here, which takes the other immediate form, and as a
        // cvar instead of a const.
        const auto right = compare(op, operand(eCVAR, Value(a)), y);
        EXPECT_EQ(RegisterInterpreter().set(reg(y), b).run(right->asmList).get(reg(right)), want);
      }
    }
  }
  // The wide form compares the whole 32-bit pattern.
  const auto x = var();
  const auto wide = evaluator.equalTo(x, operand(eCONST, Value(3000000000.0)), scope);
  // -1294967296 has the same 32 bits as 3000000000, so the two count as equal.
  EXPECT_EQ(RegisterInterpreter().set(reg(x), -1294967296).run(wide->asmList).get(reg(wide)), 1);
  EXPECT_EQ(RegisterInterpreter().set(reg(x), 3).run(wide->asmList).get(reg(wide)), 0);
}

}  // namespace
}  // namespace orvex::awg::testing
