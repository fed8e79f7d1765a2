/*
 * Calls the evaluator's bitwise, logical, truth conversion and increment operations on operands
 * built by hand, and compares the exact code, the type, tag and register of the result and the
 * reported messages. Some tests also run the code in RegisterInterpreter, which checks what it
 * computes and not just how it reads. Each var() takes the next register, so the order in which
 * operands are made decides the register numbers expected, and loops over cases reset the
 * numbering first.
 */
#include "CompilerFixture.hpp"
#include "RegisterInterpreter.hpp"

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;

class LogicalTest : public RealOperationsFixture {
 protected:
  // A folded comparison: 1 > 2 or 2 > 1.
  static EvalResultsPtr truth(bool value) {
    // The bool tag is what marks this constant as a truth; an untagged 0 or 1 is treated as a bit
    // pattern by the bitwise operators.
    return operand(eCONST, Value(int32_t{value ? 1 : 0}), eTAG_BOOL);
  }

  // A var whose code changes its own register, as x++ does.
  EvalResultsPtr changingVar() {
    const auto x = var();
    x->asmList = evaluator.asmCommands()->addi(reg(x), reg(x), 1);
    return x;
  }

  // Constants are expected with register -1. A failed ASSERT leaves this helper, not the test that
  // called it.
  static void expectValue(const EvalResults& result, VarType type, ValueTag tag, int32_t reg) {
    ASSERT_EQ(result.values.size(), 1u);
    EXPECT_EQ(result.values[0].varType, type);
    EXPECT_EQ(result.values[0].tag, tag);
    EXPECT_EQ(result.values[0].reg, reg);
  }
};

TEST_F(LogicalTest, BitwiseOperatorsOnRegistersAndConstants) {
  struct Case {
    const char* name;
    std::function<EvalResultsPtr()> build;
    Lines code;
    ValueTag tag;
    int32_t reg;
  };
  // A small constant goes into the instruction itself. Two registers need a copy first, since andr
  // and orr overwrite their first register. 0x80000000 is too big for andi and is built in R2 from
  // 0 and an upper part: 524288 * 4096 = 2147483648. Where one operand has a tag, as 12 and x do
  // in the second and third case, the result keeps it.
  const Case cases[] = {
      {"x & 12",
       [&] { return evaluator.bitwiseAnd(var(), operand(eCONST, Value(12.0)), scope); },
       {"andi R2, R1, 12"},
       eTAG_NONE,
       2},
      {"12 | x",
       [&] { return evaluator.bitwiseOr(operand(eCVAR, Value(12.0), eTAG_VECT), var(), scope); },
       {"ori R2, R1, 12"},
       eTAG_VECT,
       2},
      {"x & y",
       [&] {
         // x is made in a statement of its own because C++ leaves the order of evaluating
         // arguments open; it has to be R1 and the second var R2.
         const auto x = var(eTAG_BOOL);
         return evaluator.bitwiseAnd(x, var(), scope);
       },
       {"addi R3, R1, 0", "andr R3, R2"},
       eTAG_BOOL,
       3},
      {"x | y",
       [&] {
         const auto x = var();
         return evaluator.bitwiseOr(x, var(), scope);
       },
       {"addi R3, R1, 0", "orr R3, R2"},
       eTAG_NONE,
       3},
      {"x & 0x80000000",
       [&] { return evaluator.bitwiseAnd(var(), operand(eCONST, Value(2147483648.0)), scope); },
       {"addi R2, R0, 0", "addiu R2, R2, 524288", "andr R2, R1"},
       eTAG_NONE,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetCompileNumbering();
    const auto result = c.build();
    EXPECT_EQ(code(*result), c.code);
    expectValue(*result, eVAR, c.tag, c.reg);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogicalTest, BitwiseConstantsFoldToUnsigned) {
  struct Case {
    bool andOp;
    Value l;
    VarType lType;
    Value r;
    VarType rType;
    uint32_t expected;
    VarType type;
  };
  // In bits, 6 & 3 is 110 & 011 = 010, and 6 | 3 is 111. The 2.9 is cut to 2, giving 2 & 3 = 2;
  // rounded to 3 it would give 3. One cvar operand makes the result a cvar. The nop put on the
  // left operand below must not survive folding.
  const Case cases[] = {
      {true, Value(6.0), eCONST, Value(3.0), eCONST, 2, eCONST},
      {true, Value(6.0), eCONST, Value(3.0), eCVAR, 2, eCVAR},
      {true, Value(2.9), eCONST, Value(3.0), eCONST, 2, eCONST},
      {false, Value(6.0), eCONST, Value(3.0), eCONST, 7, eCONST},
      {false, Value(uint32_t{0x80000000u}), eCONST, Value(1.0), eCONST, 0x80000001u, eCONST},
  };
  for (const Case& c : cases) {
    const auto l = operand(c.lType, c.l);
    l->asmList.push_back(evaluator.asmCommands()->nop());
    const auto r = operand(c.rType, c.r);
    const auto result = c.andOp ? evaluator.bitwiseAnd(l, r, scope) : evaluator.bitwiseOr(l, r, scope);
    expectValue(*result, c.type, eTAG_NONE, -1);
    EXPECT_EQ(result->values[0].value.type(), eVALUE_UNSIGNED);
    EXPECT_EQ(result->values[0].value.toUint(), c.expected);
    EXPECT_TRUE(result->asmList.empty());
  }
  // A negative constant has no unsigned value, so the conversion throws and nothing is reported.
  EXPECT_THROW(evaluator.bitwiseAnd(operand(eCONST, Value(-1.0)), operand(eCONST, Value(3.0)), scope),
               boost::numeric::negative_overflow);
}

TEST_F(LogicalTest, ATruthKnownWhileCompilingDecidesButKeepsTheVarsCode) {
  // x & (1 > 2) and x | (2 > 1): the constant is the value; x's code runs.
  for (const bool andOp : {true, false}) {
    resetCompileNumbering();
    const auto x = changingVar();
    const auto decided =
        andOp ? evaluator.bitwiseAnd(x, truth(false), scope) : evaluator.bitwiseOr(truth(true), x, scope);
    expectValue(*decided, eCONST, eTAG_BOOL, -1);
    EXPECT_EQ(decided->values[0].value.toInt(), andOp ? 0 : 1);
    EXPECT_EQ(code(*decided), (Lines{"addi R1, R1, 1"}));
  }
  // x | (1 > 2) and x & (2 > 1): the truth of x.
  for (const bool andOp : {true, false}) {
    resetCompileNumbering();
    const auto x = changingVar();
    const auto left =
        andOp ? evaluator.bitwiseAnd(x, truth(true), scope) : evaluator.bitwiseOr(truth(false), x, scope);
    // R2 starts as 0 and becomes 1 unless brz skips the load. x's own addi comes first, so the
    // test sees the changed R1.
    EXPECT_EQ(code(*left),
              (Lines{"addi R1, R1, 1", "addi R2, R0, 0", "brz R1, bool0", "addi R2, R0, 1", "bool0:"}));
    expectValue(*left, eVAR, eTAG_BOOL, 2);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogicalTest, LogicalOperatorsCombineTruthValues) {
  const auto a = var();
  const auto b = var();
  // Each operand is turned into 0 or 1 before the two are combined bit by bit. Without that step 1
  // && 2 would come out as 1 & 2 = 0. R3 and R4 hold the two truths, and R5 the result.
  const auto both = evaluator.logicalAnd(a, b, scope);
  EXPECT_EQ(code(*both),
            (Lines{"addi R3, R0, 0", "brz R1, bool0", "addi R3, R0, 1", "bool0:", "addi R4, R0, 0",
                   "brz R2, bool1", "addi R4, R0, 1", "bool1:", "addi R5, R3, 0", "andr R5, R4"}));
  expectValue(*both, eVAR, eTAG_BOOL, 5);

  resetCompileNumbering();
  const auto either = evaluator.logicalOr(var(), operand(eCONST, Value(0.0)), scope);
  EXPECT_EQ(code(*either),
            (Lines{"addi R2, R0, 0", "brz R1, bool0", "addi R2, R0, 1", "bool0:", "ori R3, R2, 0"}));
  expectValue(*either, eVAR, eTAG_BOOL, 3);

  // Comparisons are truth values already.
  resetCompileNumbering();
  const auto x = var();
  const auto y = var();
  const auto gx = evaluator.greaterThan(x, operand(eCONST, Value(1.0)), scope);
  const auto gy = evaluator.greaterThan(y, operand(eCONST, Value(1.0)), scope);
  // Operands hand their entries on: their sizes are taken before.
  const std::size_t operandEntries = gx->asmList.size() + gy->asmList.size();
  const auto compared = evaluator.logicalAnd(gx, gy, scope);
  const Lines lines = code(*compared);
  // The tagged results of the comparisons are used as they are: just the copy and the andr are
  // added, with no new labels.
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"addi R7, R4, 0", "andr R7, R6"}));
  EXPECT_EQ(lines.size(), operandEntries + 2);
  expectValue(*compared, eVAR, eTAG_BOOL, 7);

  struct Fold {
    bool andOp;
    EvalResultsPtr l;
    EvalResultsPtr r;
    uint32_t expected;
  };
  // The string "false" is not empty and so counts as true, while 0.5 is cut to 0 and counts as
  // false. Folded results are untagged, unlike the run-time ones above.
  const Fold folds[] = {
      {true, operand(eCONST, Value(1.0)), operand(eCONST, Value(2.0)), 1},
      {false, operand(eCONST, Value(0.0)), operand(eCVAR, Value(0.0)), 0},
      {true, operand(eSTRING, Value("false")), operand(eCONST, Value(3.0)), 1},
      {false, operand(eSTRING, Value("")), operand(eCONST, Value(0.5)), 0},
  };
  for (const Fold& f : folds) {
    const auto result =
        f.andOp ? evaluator.logicalAnd(f.l, f.r, scope) : evaluator.logicalOr(f.l, f.r, scope);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].tag, eTAG_NONE);
    EXPECT_EQ(result->values[0].value.type(), eVALUE_UNSIGNED);
    EXPECT_EQ(result->values[0].value.toUint(), f.expected);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(LogicalTest, OperandsThatCannotCombineAreReported) {
  const auto text = operand(eSTRING, Value("s"));
  EXPECT_TRUE(evaluator.bitwiseAnd(text, operand(eCONST, Value(1.0)), scope)->values.empty());
  EXPECT_TRUE(evaluator.bitwiseOr(std::make_shared<EvalResults>(), var(), scope)->values.empty());
  EXPECT_TRUE(evaluator.bitwiseOr(var(), operand(eWAVE, Value("w")), scope)->values.empty());
  // This call causes two of the five messages: the wave is refused as a truth, and the empty
  // result of that refusal then fails in the bitwise AND as a notype.
  EXPECT_TRUE(evaluator.logicalAnd(operand(eWAVE, Value("w")), var(), scope)->values.empty());
  EXPECT_EQ(reports(), (Lines{"can't apply bitwise AND on a string and a const variable",
                              "can't apply bitwise OR on a notype and a var variable",
                              "can't apply bitwise OR on a var and a wave variable",
                              "can't interpret wave as boolean expression",
                              "can't apply bitwise AND on a notype and a var variable"}));
  EXPECT_TRUE(evaluator.errorFlag());
}

TEST_F(LogicalTest, ConversionToATruthValue) {
  EXPECT_TRUE(evaluator.convertToBool(nullptr, scope)->values.empty());
  const auto tagged = var(eTAG_BOOL);
  // A var already tagged as bool comes back as the same object, without new code.
  EXPECT_EQ(evaluator.convertToBool(tagged, scope), tagged);

  const auto x = var();
  x->asmList.push_back(evaluator.asmCommands()->nop());
  const auto converted = evaluator.convertToBool(x, scope);
  EXPECT_EQ(code(*converted), (Lines{"nop", "addi R3, R0, 0", "brz R2, bool0", "addi R3, R0, 1", "bool0:"}));
  expectValue(*converted, eVAR, eTAG_BOOL, 3);

  struct Case {
    VarType type;
    Value value;
    VarType resultType;
    int32_t expected;
  };
  // Numbers are cut to whole ones before the test, so 0.5 is false and -2.0 true. A string yields
  // a const, and the vect tag of the operand is dropped in each case.
  const Case cases[] = {
      {eCONST, Value(0.5), eCONST, 0},         {eCVAR, Value(-2.0), eCVAR, 1},
      {eCONST, Value(uint32_t{7}), eCONST, 1}, {eSTRING, Value("false"), eCONST, 1},
      {eSTRING, Value(""), eCONST, 0},
  };
  for (const Case& c : cases) {
    const auto result = evaluator.convertToBool(operand(c.type, c.value, eTAG_VECT), scope);
    expectValue(*result, c.resultType, eTAG_NONE, -1);
    EXPECT_EQ(result->values[0].value.type(), eVALUE_INT);
    EXPECT_EQ(result->values[0].value.toInt(), c.expected);
  }

  const auto wave = operand(eWAVE, Value("w"));
  wave->asmList.push_back(evaluator.asmCommands()->nop());
  const auto refused = evaluator.convertToBool(wave, scope);
  EXPECT_TRUE(refused->values.empty());
  // The refused operand loses its value but keeps its code.
  EXPECT_EQ(code(*refused), (Lines{"nop"}));
  // Two values are no single operand, so the type is named as notype.
  const auto pair = std::make_shared<EvalResults>();
  pair->values.resize(2);
  evaluator.convertToBool(pair, scope);
  EXPECT_EQ(reports(), (Lines{"can't interpret wave as boolean expression",
                              "can't interpret notype as boolean expression"}));
}

TEST_F(LogicalTest, TheDeviceCombinesTruthsAsTheLanguage) {
  const int32_t values[] = {0, 1, -3, 7, INT32_MIN};
  for (const int32_t a : values) {
    for (const int32_t b : values) {
      SCOPED_TRACE(::testing::Message() << a << " " << b);
      const auto x = var();
      const auto y = var();
      const auto both = evaluator.logicalAnd(x, y, scope);
      const auto either = evaluator.logicalOr(x, y, scope);
      // Inverting x > y is how x <= y is formed, hence the a <= b expected below.
      const auto notGreater = evaluator.logicalInvert(evaluator.greaterThan(x, y, scope), scope);
      RegisterInterpreter machine;
      // All the code runs on one machine, one piece after another, so this also shows that no
      // operation changes the registers of x and y for the next.
      machine.set(reg(x), a).set(reg(y), b).run(both->asmList).run(either->asmList);
      EXPECT_EQ(machine.get(reg(both)), (a != 0 && b != 0) ? 1 : 0);
      EXPECT_EQ(machine.get(reg(either)), (a != 0 || b != 0) ? 1 : 0);
      const auto maskedAnd = evaluator.bitwiseAnd(x, y, scope);
      machine.run(maskedAnd->asmList);
      EXPECT_EQ(machine.get(reg(maskedAnd)), a & b);
      if (a != INT32_MIN && b != INT32_MIN) {
        machine.run(notGreater->asmList);
        EXPECT_EQ(machine.get(reg(notGreater)), a <= b ? 1 : 0);
      }
    }
  }
  // x & (1 > 2) still runs x++.
  const auto x = changingVar();
  const auto decided = evaluator.bitwiseAnd(x, truth(false), scope);
  EXPECT_EQ(RegisterInterpreter().set(reg(x), 5).run(decided->asmList).get(reg(x)), 6);
}

// The dispatch of operator nodes reaches these operations, "<=", ">=" and
// "!=" through the inversion.
TEST_F(LogicalTest, OperatorNodesReachTheOperations) {
  struct Case {
    OperatorType op;
    double l;
    double r;
    VarType type;
    uint32_t expected;
    const char* text;
  };
  // The last field labels a failure and is not compared. The two literals give a cvar for != but a
  // const for the other operators listed.
  const Case cases[] = {
      {eOP_LE, 2, 3, eCONST, 1, "2 <= 3"},   {eOP_GE, 3, 4, eCONST, 0, "3 >= 4"},
      {eOP_NE, 5, 5, eCVAR, 0, "5 != 5"},    {eOP_AND, 1, 0, eCONST, 0, "1 && 0"},
      {eOP_OR, 0, 2, eCONST, 1, "0 || 2"},   {eOP_LSHIFT, 1, 4, eCONST, 16, "1 << 4"},
      {eOP_BITOR, 6, 1, eCONST, 7, "6 | 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto expression = node(eOPERATOR);
    expression->op = c.op;
    expression->children = {number(c.l), number(c.r)};
    const auto result = evaluator.evaluate(expression, scope);
    expectValue(*result, c.type, eTAG_NONE, -1);
    EXPECT_EQ(result->values[0].value.toUint(), c.expected);
  }

  scope->declareVar("x", eTAG_NONE);
  // Set by hand, as no assignment to x is evaluated here.
  scope->findVariable("x")->initialized = true;
  const int32_t x = scope->getVariableRegister("x");
  auto increment = node(eOPERATOR);
  increment->op = eOP_INC;
  increment->children = {name("x"), nullptr};
  const auto result = evaluator.evaluate(increment, scope);
  EXPECT_EQ(result->text, "x++");
  // The null second child makes this a postfix operator, so the result's register holds the old
  // value, 41.
  EXPECT_EQ(RegisterInterpreter().set(x, 41).run(result->asmList).get(result->values.at(0).reg), 41);
  EXPECT_TRUE(reports().empty());
}

class IncrementTest : public LogicalTest {
 protected:
  // Stands for the missing side of the operator. An operand on the left with none() on the right
  // is postfix, the other way round prefix.
  EvalResultsPtr none() { return std::make_shared<EvalResults>(); }
};

TEST_F(IncrementTest, VarsChangeTheirRegisterAtRunTime) {
  struct Case {
    const char* name;
    bool increment;
    bool prefix;
    Lines code;
    int32_t reg;
    int32_t value;
    int32_t after;
  };
  // x is R1 and holds 7; a postfix result is a copy in R2.
  const Case cases[] = {
      {"x++", true, false, {"addi R1, R1, 0", "addi R2, R1, 0", "addi R1, R1, 1"}, 2, 7, 8},
      {"x--", false, false, {"addi R1, R1, 0", "addi R2, R1, 0", "addi R1, R1, -1"}, 2, 7, 6},
      {"++x", true, true, {"addi R1, R1, 0", "addi R1, R1, 1"}, 1, 8, 8},
      {"--x", false, true, {"addi R1, R1, 0", "addi R1, R1, -1"}, 1, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetCompileNumbering();
    const auto x = var();
    // Adding 0 changes nothing; the instruction is there to show that the operand's own code is
    // kept and comes first.
    x->asmList = evaluator.asmCommands()->addi(reg(x), reg(x), 0);
    // Binding to a const reference keeps the temporary pointer made by the conditional alive to
    // the end of the loop body.
    const auto& l = c.prefix ? none() : x;
    const auto& r = c.prefix ? x : none();
    const auto result = c.increment ? evaluator.increment(l, r, scope) : evaluator.decrement(l, r, scope);
    EXPECT_EQ(code(*result), c.code);
    expectValue(*result, eVAR, eTAG_NONE, c.reg);
    RegisterInterpreter machine;
    machine.set(1, 7).run(result->asmList);
    // For x++ the 7 is copied to R2 before R1 becomes 8; copying after the addi would hand out 8.
    // For ++x the result is R1 itself, so value and after are equal.
    EXPECT_EQ(machine.get(c.reg), c.value);
    EXPECT_EQ(machine.get(1), c.after);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(IncrementTest, CvarsAreRewrittenInTheScopeAsDoubles) {
  scope->declareCvar("k", eTAG_NONE);
  scope->writeCvar("k", 3.0, eTAG_BOOL);
  // Reads k anew at each use, so every operand carries the scope's current value. The name "k"
  // ties the operand to the variable to be rewritten.
  const auto read = [&] { return operand(eCVAR, scope->findVariable("k")->value, eTAG_NONE, "k"); };

  // Postfix: the result is the old 3 while the scope goes to 4, and the bool tag set above is
  // cleared. The prefix decrement below then answers the new value, 3.
  auto result = evaluator.increment(read(), none(), scope);
  expectValue(*result, eCVAR, eTAG_NONE, -1);
  EXPECT_EQ(result->values[0].value, Value(3.0));
  EXPECT_EQ(scope->findVariable("k")->value, Value(4.0));
  EXPECT_EQ(scope->findVariable("k")->tag, eTAG_NONE);

  result = evaluator.decrement(none(), read(), scope);
  EXPECT_EQ(result->values[0].value, Value(3.0));
  EXPECT_EQ(scope->findVariable("k")->value, Value(3.0));

  // A loop body may not change a cvar declared outside it: the value is
  // computed as if it could, the scope keeps its own.
  const auto loop = scope->createChild("loop");
  loop->setScopeKind(eSCOPE_LOOP);
  result = evaluator.increment(read(), none(), loop);
  EXPECT_EQ(result->values[0].value, Value(3.0));
  // Moves the second attempt to another line, so that the two equal texts belong to different
  // lines.
  evaluator.setCurrentLine(2);
  result = evaluator.increment(none(), read(), loop);
  EXPECT_EQ(result->values[0].value, Value(4.0));
  EXPECT_EQ(scope->findVariable("k")->value, Value(3.0));
  EXPECT_EQ(reports(), (Lines{"can't increment cvar value k", "can't increment cvar value k"}));
}

TEST_F(IncrementTest, OtherOperandsAreReportedOrIgnored) {
  // Messages quote the operand's text, not its value: "s" and not "t". The void value has no text,
  // which leaves the space at the end. With both sides empty nothing is reported, so four calls
  // give three messages.
  evaluator.increment(operand(eCONST, Value(5.0), eTAG_NONE, "5"), none(), scope);
  evaluator.decrement(none(), operand(eSTRING, Value("t"), eTAG_NONE, "s"), scope);
  auto voidValue = std::make_shared<EvalResults>();
  voidValue->setType(eVOID);
  evaluator.increment(voidValue, none(), scope);
  EXPECT_TRUE(evaluator.increment(none(), none(), scope)->values.empty());
  EXPECT_EQ(reports(), (Lines{"can't increment const value 5", "can't decrement string value s",
                              "can't increment void value "}));
}

}  // namespace
}  // namespace orvex::awg::testing
