/*
 * Checks how the evaluator compiles shifts of constants and of vars, by constant and by run-time
 * counts. Two tests pin the emitted instructions line by line; the sweep runs them in
 * RegisterInterpreter instead and compares the register left behind with expectedShift, a
 * reference worked out in floating point so that it shares no bit operations with what it judges.
 * The remaining tests cover folding, operands that are refused with a message, and a count too
 * large to convert, which ends in an exception instead of a report.
 */
#include "CompilerFixture.hpp"
#include "RegisterInterpreter.hpp"

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;

class ShiftTest : public RealOperationsFixture {};

// The language's rule, from arithmetic rather than from bit operations: a
// negative count shifts the other way, counts go modulo 32, a right shift
// rounds toward minus infinity (the sign is kept), a left shift keeps the
// low 32 bits.
int32_t expectedShift(int32_t value, int64_t count, bool shiftRight) {
  // A negative count flips the direction: count -2 with shiftRight true gives true != true, so the
  // value moves left.
  const bool right = (count < 0) != shiftRight;
  // The count is 64 bits wide so that INT32_MIN can be negated: 2147483648 % 32 is 0, which leaves
  // the value as it is.
  const int64_t places = (count < 0 ? -count : count) % 32;
  const double scale = std::ldexp(1.0, static_cast<int>(places));
  // Integer division would round toward zero and turn -1 >> 1 into 0; the floor of -0.5 gives the
  // required -1. Dividing by a power of two loses no digits here.
  if (right) return static_cast<int32_t>(std::floor(static_cast<double>(value) / scale));
  // The product reaches at most 2^62 in magnitude and stays exact, since scaling by a power of two
  // changes just the exponent. fmod keeps the sign of the product, so a negative remainder is
  // brought into 0..2^32-1 on the next line.
  const int64_t wrapped = static_cast<int64_t>(std::fmod(static_cast<double>(value) * scale, 4294967296.0));
  const int64_t low = wrapped < 0 ? wrapped + 4294967296 : wrapped;
  // The upper half of the unsigned range stands for negative numbers: 1 << 31 gives 2147483648,
  // which becomes -2147483648.
  return static_cast<int32_t>(low >= 2147483648 ? low - 4294967296 : low);
}

TEST_F(ShiftTest, ConstantsFoldToAnIntOfTheCombinedTypeAndTag) {
  struct Case {
    Value value;
    VarType valueType;
    Value count;
    VarType countType;
    bool right;
    int32_t expected;
    VarType type;
  };
  // The result is a cvar as soon as one operand is. Fractions are dropped before the shift: 2.7 <<
  // 1 is 2 * 2 = 4, where shifting first would give 5.4 and then 5. A count of -33 turns 3 << -33
  // into a right shift by 33 % 32 = 1, hence 1.
  const Case cases[] = {
      {Value(1.0), eCONST, Value(4.0), eCONST, false, 16, eCONST},
      {Value(-8.0), eCONST, Value(1.0), eCONST, true, -4, eCONST},
      {Value(1.0), eCONST, Value(31.0), eCONST, false, INT32_MIN, eCONST},
      {Value(1.0), eCONST, Value(32.0), eCONST, false, 1, eCONST},
      {Value(8.0), eCONST, Value(-2.0), eCONST, true, 32, eCONST},
      {Value(2.7), eCONST, Value(1.0), eCONST, false, 4, eCONST},
      {Value(1.0), eCONST, Value(3.0), eCVAR, false, 8, eCVAR},
      {Value(-1.0), eCVAR, Value(31.0), eCONST, true, -1, eCVAR},
      {Value(int32_t{-2147483647 - 1}), eCONST, Value(1.0), eCONST, true, -1073741824, eCONST},
      {Value(int32_t{5}), eCONST, Value(int32_t{INT32_MIN}), eCONST, false, 5, eCONST},
      {Value(int32_t{3}), eCONST, Value(int32_t{-33}), eCONST, false, 1, eCONST},
  };
  for (const Case& c : cases) {
    const auto value = operand(c.valueType, c.value, eTAG_BOOL);
    // This gives the operand an instruction of its own, so the empty list expected below proves
    // that folding drops the operand's code and does not pass it on.
    value->asmList.push_back(evaluator.asmCommands()->nop());
    const auto result = evaluator.shift(value, operand(c.countType, c.count), scope, c.right);
    SCOPED_TRACE(c.value.toString() + (c.right ? " >> " : " << ") + c.count.toString());
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, c.type);
    EXPECT_EQ(result->values[0].tag, eTAG_BOOL);
    // The result is an int even where both operands hold doubles.
    EXPECT_EQ(result->values[0].value.type(), eVALUE_INT);
    EXPECT_EQ(result->values[0].value.toInt(), c.expected);
    EXPECT_EQ(result->values[0].reg, -1);
    EXPECT_TRUE(result->asmList.empty());
  }
  EXPECT_TRUE(reports().empty());
}

// The value is copied to a new register and then moved one place per instruction, so the length of
// the code shows the count after the modulo: 33 leaves one shift, 32 leaves the bare copy.
TEST_F(ShiftTest, ConstantCountsUnrollIntoOnePlaceShifts) {
  struct Case {
    double count;
    bool right;
    Lines code;
  };
  // x in R1, the result in R2 (a fresh register per case).
  const Case cases[] = {
      {3, false, {"addi R2, R1, 0", "ssl R2, R0", "ssl R2, R0", "ssl R2, R0"}},
      {-2, true, {"addi R2, R1, 0", "ssl R2, R0", "ssl R2, R0"}},
      {2, true, {"addi R2, R1, 0", "ssr R2, R0", "ssr R2, R0"}},
      {0, false, {"addi R2, R1, 0"}},
      {32, false, {"addi R2, R1, 0"}},
      {33, false, {"addi R2, R1, 0", "ssl R2, R0"}},
  };
  for (const Case& c : cases) {
    // Without the reset, register numbers would go on from the previous row and the fixed R1 and
    // R2 in the table would not match.
    resetCompileNumbering();
    const auto x = var(eTAG_BOOL);
    const auto result = evaluator.shift(x, operand(eCONST, Value(c.count)), scope, c.right);
    SCOPED_TRACE(c.count);
    EXPECT_EQ(code(*result), c.code);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, eVAR);
    EXPECT_EQ(result->values[0].tag, eTAG_BOOL);
    EXPECT_EQ(result->values[0].reg, 2);
  }
}

// The loops test their counter after shifting, so a counter of zero must be caught beforehand. A
// count of 32 passes brgz, andi makes it 0, and brz leaves with the plain copy; without that brz
// the value would be shifted once. A negative count is first negated by subtracting it from zero
// and then takes the loop with the opposite shift.
TEST_F(ShiftTest, RunTimeCountsLoopAndSkipCountsWhoseLowBitsAreZero) {
  const auto x = var();
  x->asmList = evaluator.asmCommands()->addi(reg(x), 0, 7);
  const auto y = var();
  y->asmList = evaluator.asmCommands()->addi(reg(y), 0, 3);
  const auto result = evaluator.shift(x, y, scope, true);
  // clang-format off
  const Lines expected = {
      "addi R1, R0, 7", "addi R2, R0, 3",  // the count is ready before the loop
      "addi R3, R1, 0", "brgz R2, shift0", "brz R2, end1",
      "addi R4, R0, 0", "subr R4, R2", "andi R4, R4, 31", "brz R4, end1",
      "iloop2:", "ssl R3, R0", "addi R4, R4, -1", "brgz R4, iloop2", "jmp end1",
      "shift0:", "andi R4, R2, 31", "brz R4, end1",
      "loop3:", "ssr R3, R0", "addi R4, R4, -1", "brgz R4, loop3",
      "end1:"};
  // clang-format on
  EXPECT_EQ(code(*result), expected);
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].varType, eVAR);
  // R3 holds the result and R4 the counter, so neither operand's register is written by the loops.
  EXPECT_EQ(result->values[0].reg, 3);

  // A constant shifted by a var is loaded into a register of its own first.
  resetCompileNumbering();
  // After the reset the count takes R1. The result is numbered R2 before the constant gets R3,
  // although the load of R3 comes first in the code.
  const auto count = var();
  const auto constant = evaluator.shift(operand(eCONST, Value(5.0)), count, scope, false);
  const Lines lines = code(*constant);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"addi R3, R0, 5", "addi R2, R3, 0", "brgz R1, shift0"}));
  EXPECT_EQ(reg(constant), 2);
}

TEST_F(ShiftTest, EveryFormShiftsByTheLanguagesRule) {
  const int32_t values[] = {1, -8, 0x12345678, INT32_MIN, -1};
  for (const bool right : {false, true}) {
    // The range takes in -32, 0, 32 and 64, where the value must stay unchanged, and their
    // neighbours on both sides, where one place too many or too few would show.
    for (int32_t count = -33; count <= 64; ++count) {
      for (const int32_t value : values) {
        SCOPED_TRACE(std::to_string(value) + (right ? " >> " : " << ") + std::to_string(count));
        const int32_t expected = expectedShift(value, count, right);

        const auto fold =
            evaluator.shift(operand(eCONST, Value(value)), operand(eCONST, Value(count)), scope, right);
        EXPECT_EQ(fold->values.at(0).value.toInt(), expected);

        const auto x = var();
        const auto unrolled = evaluator.shift(x, operand(eCONST, Value(count)), scope, right);
        // The var brings no code that sets its register, so the interpreter has to be given the
        // value before the run.
        EXPECT_EQ(RegisterInterpreter().set(reg(x), value).run(unrolled->asmList).get(reg(unrolled)),
                  expected);

        const auto y = var();
        const auto looped = evaluator.shift(x, y, scope, right);
        RegisterInterpreter machine;
        machine.set(reg(x), value).set(reg(y), count).run(looped->asmList);
        EXPECT_EQ(machine.get(reg(looped)), expected);
        // The operand may be read again later in a program, so the shift must work on a copy.
        EXPECT_EQ(machine.get(reg(x)), value);

        // The value is known at compile time but the count is not, so this goes through the loops
        // too, and y is the one register to be set.
        const auto fromConstant = evaluator.shift(operand(eCVAR, Value(value)), y, scope, right);
        EXPECT_EQ(RegisterInterpreter().set(reg(y), count).run(fromConstant->asmList).get(reg(fromConstant)),
                  expected);
      }
    }
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(ShiftTest, OperandsThatCannotShiftAreReported) {
  const auto text = operand(eSTRING, Value("s"));
  auto refused = evaluator.shift(text, operand(eCONST, Value(1.0)), scope, false);
  EXPECT_TRUE(refused->values.empty());
  EXPECT_TRUE(refused->asmList.empty());

  // A var keeps the result register and its own code, but gets no shift.
  const auto x = var(eTAG_BOOL);
  // The instruction is there so that its survival can be seen in the refused result.
  x->asmList = evaluator.asmCommands()->addi(reg(x), 0, 7);
  refused = evaluator.shift(x, text, scope, false);
  ASSERT_EQ(refused->values.size(), 1u);
  EXPECT_EQ(refused->values[0].varType, eVAR);
  EXPECT_EQ(refused->values[0].tag, eTAG_BOOL);
  // The result register is numbered although no instruction writes it.
  EXPECT_EQ(refused->values[0].reg, 2);
  EXPECT_EQ(code(*refused), (Lines{"addi R1, R0, 7"}));

  // An operand with two values has no single type, and the message calls it notype.
  const auto pair = std::make_shared<EvalResults>();
  pair->values.resize(2);
  evaluator.shift(pair, var(), scope, true);
  evaluator.shift(operand(eWAVE, Value("w")), operand(eCONST, Value(1.0)), scope, true);

  EXPECT_EQ(reports(), (Lines{"can't shift a string variable depending on a const",
                              "can't shift a var variable depending on a string",
                              "can't shift a notype variable depending on a var",
                              "can't shift a wave variable depending on a const"}));
  EXPECT_TRUE(evaluator.errorFlag());
}

// The count is converted to an int before the modulo is taken, so 1e10, above 2147483647, throws
// even though its remainder by 32 would be a usable count.
TEST_F(ShiftTest, ACountBeyondTheIntRangeLeavesTheOperator) {
  EXPECT_THROW(evaluator.shift(var(), operand(eCONST, Value(1e10)), scope, false),
               boost::numeric::positive_overflow);
}

}  // namespace
}  // namespace orvex::awg::testing
