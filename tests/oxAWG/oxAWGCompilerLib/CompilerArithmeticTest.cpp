/*
 * Checks how the binary operators +, -, *, / and % are evaluated: two compile-time operands fold
 * to one value without instructions, while an operand held in a register turns the operation into
 * assembly. Programs go through last(), and the expected code is either compared as listing text
 * or executed in a RegisterInterpreter to compare its result. Variables, messages, the error flag
 * and the register counter carry over from one program to the next within a test. The tables
 * therefore check for silence once after the loop, or compare against the state taken before each
 * case.
 */
#include "OperatorsFixture.hpp"

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;

class CompilerArithmeticTest : public OperatorsFixture {
 protected:
  // "x" and "y" are vars; the listing text of a register by its name.
  void SetUp() override { last("var x = 0; var y = 0;"); }
  std::string r(const std::string& name) { return "R" + std::to_string(reg(name)); }
};

// One cvar operand on either side makes the result a cvar: 3 * d with d = 2 gives the cvar 6,
// whereas 2 * 3 gives the const 6. The cases share one scope, so each cvar has a name of its own.
TEST_F(CompilerArithmeticTest, ConstantsFoldAsDoubles) {
  struct Case {
    const char* program;
    VarType type;
    double value;
  };
  // Division keeps its fraction, so 7 / 2 is 3.5. The remainder takes the sign of the left operand
  // and also works on fractions: -7 % 3 is -1, 7 % -3 is 1 and 7.5 % 2 is 1.5.
  const Case cases[] = {
      {"1 + 2;", eCONST, 3.0},
      {"1 + 2.5;", eCONST, 3.5},
      {"7 - 10;", eCONST, -3.0},
      {"2 * 3;", eCONST, 6.0},
      {"7 / 2;", eCONST, 3.5},
      {"1 / 3;", eCONST, 1.0 / 3.0},
      {"7 % 3;", eCONST, 1.0},
      {"7.5 % 2;", eCONST, 1.5},
      {"-7 % 3;", eCONST, -1.0},
      {"7 % -3;", eCONST, 1.0},
      {"cvar c = 2; c + 1;", eCVAR, 3.0},
      {"cvar d = 2; 3 * d;", eCVAR, 6.0},
      {"cvar e = 8; e / 2;", eCVAR, 4.0},
      {"cvar f = 8; 1 - f;", eCVAR, -7.0},
  };
  for (const Case& c : cases) {
    const EvalResultsPtr result = last(c.program);
    ASSERT_EQ(result->values.size(), 1u) << c.program;
    EXPECT_EQ(result->values[0].varType, c.type) << c.program;
    EXPECT_EQ(result->values[0].value.type(), eVALUE_DOUBLE) << c.program;
    // An exact comparison works even for 1 / 3, as the expected value comes from the same double
    // division.
    EXPECT_EQ(result->values[0].value.toDouble(), c.value) << c.program;
    EXPECT_TRUE(result->asmList.empty()) << c.program;
  }
  EXPECT_EQ(realMessages(), Lines{});
}

// The remainder by zero is NaN without a message; only its use as an
// integer fails.
TEST_F(CompilerArithmeticTest, RemainderByZeroIsNaN) {
  const EvalResultsPtr result = last("5 % 0;");
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_TRUE(std::isnan(result->values[0].value.toDouble()));
  EXPECT_EQ(realMessages(), Lines{});
  // Next to a var the NaN would have to become the integer of an instruction, so the evaluation
  // throws instead of giving a result.
  EXPECT_THROW(last("x + 5 % 0;"), ValueException);
}

// Two strings are accepted by + but refused by -, as WrongOperandsAreReported shows.
TEST_F(CompilerArithmeticTest, StringsJoin) {
  const EvalResultsPtr result = last("\"ab\" + \"cd\";");
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].varType, eSTRING);
  EXPECT_EQ(result->values[0].value.toString(), "abcd");
}

// Listings with N for the result's register, X and Y for x's and y's.
TEST_F(CompilerArithmeticTest, VarOperandsBecomeInstructions) {
  struct Case {
    const char* program;
    Lines listing;
  };
  // R0 reads as zero, so "addi N, R0, 5" loads 5 and "addi N, X, 0" copies x. Fractions are cut
  // toward zero: 2.7 adds 2, and subtracting 2.7 adds -2. A product walks the factor's binary
  // digits after the leading one, doubling with ssl for each and adding x where the digit is 1.
  // For 6, binary 110, that gives x, 2x, 3x, 6x; for 5, binary 101, it gives x, 2x, 4x, 5x.
  const Case cases[] = {
      {"x + 5;", {"addi N, X, 5"}},
      {"5 + x;", {"addi N, X, 5"}},
      {"x - 5;", {"addi N, X, -5"}},
      {"5 - x;", {"addi N, R0, 5", "subr N, X"}},
      {"x + y;", {"addi N, X, 0", "addr N, Y"}},
      {"x - y;", {"addi N, X, 0", "subr N, Y"}},
      {"x + 2.7;", {"addi N, X, 2"}},
      {"x - 2.7;", {"addi N, X, -2"}},
      {"x * 5;", {"addi N, X, 0", "ssl N, R0", "ssl N, R0", "addr N, X"}},
      {"x * 6;", {"addi N, X, 0", "ssl N, R0", "addr N, X", "ssl N, R0"}},
      {"x * 8;", {"addi N, X, 0", "ssl N, R0", "ssl N, R0", "ssl N, R0"}},
      {"x * 1;", {"addi N, X, 0"}},
      {"x * 0;", {"addi N, R0, 0"}},
      {"3 * x;", {"addi N, X, 0", "ssl N, R0", "addr N, X"}},
  };
  for (const Case& c : cases) {
    // newRegister() takes a number itself, so the program's result is expected in the one after
    // it. This has to run before last(), which takes that register.
    const std::string n = "R" + std::to_string(newRegister() + 1);
    Lines expected;
    for (std::string line : c.listing) {
      // The inner loop ends because the inserted text, an R and digits, contains none of the three
      // letters. Mnemonics are lower case, so the replacement leaves them intact.
      for (const auto& [from, to] : {std::pair<char, std::string>{'N', n}, {'X', r("x")}, {'Y', r("y")}}) {
        for (size_t at = line.find(from); at != std::string::npos; at = line.find(from))
          line.replace(at, 1, to);
      }
      expected.push_back("\t" + line);
    }
    const EvalResultsPtr result = last(c.program);
    EXPECT_EQ(listing(*result), expected) << c.program;
    ASSERT_EQ(result->values.size(), 1u) << c.program;
    EXPECT_EQ(result->values[0].varType, eVAR) << c.program;
    EXPECT_EQ("R" + std::to_string(result->values[0].reg), n) << c.program;
  }
  EXPECT_EQ(realMessages(), Lines{});
}

// An operand's own instructions come first; a constant's are dropped.
TEST_F(CompilerArithmeticTest, OperandInstructionsComeFirst) {
  const EvalResultsPtr result = last("(x + 1) * 2 - (y + 3);");
  ASSERT_EQ(result->values.size(), 1u);
  RegisterInterpreter machine;
  // With x = 10 and y = 4 this is (10 + 1) * 2 - (4 + 3) = 22 - 7 = 15. Instructions placed after
  // their use, or operands swapped in the subtraction, would give another number.
  machine.set(reg("x"), 10).set(reg("y"), 4).run(result->asmList);
  EXPECT_EQ(machine.get(result->values[0].reg), 15);
}

// What the emitted code computes, against 32-bit arithmetic.
TEST_F(CompilerArithmeticTest, EmittedCodeComputesTheLanguagesValues) {
  const int32_t samples[] = {0, 1, -1, 7, -123456, 524287, INT_MAX, INT_MIN};
  // Reduces a 64-bit result to its low 32 bits, as a register would: INT_MAX + 5 is 2147483652 and
  // becomes -2147483644. The callers add and subtract in 64 bits, so the expected value itself
  // can't overflow.
  const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  // The last factor, 2^32 - 1, is the largest that fits 32 bits. Modulo 2^32 it acts like -1, so 7
  // times it gives -7. The next higher factor throws, see ConversionAndRegisterFailuresPass.
  const int64_t factors[] = {0, 1, 2, 3, 5, 6, 7, 8, 255, 1000, 65535, 2147483648LL, 4294967295LL};
  const int64_t constants[] = {0, 5, -5, 524286, 524287, -524288, 4096, 2147483647, -2147483648LL};
  for (const int32_t x : samples) {
    // Each program gets a new interpreter in which just x is set, so no register content is left
    // over from the case before.
    const auto run = [&](const std::string& program) {
      const EvalResultsPtr result = last(program);
      RegisterInterpreter machine;
      machine.set(reg("x"), x).run(result->asmList);
      return machine.get(result->values.at(0).reg);
    };
    for (const int64_t k : factors) {
      const std::string text = std::to_string(k);
      // Multiplied as unsigned because an overflowing signed product is undefined in C++; the low
      // 32 bits are the same for both.
      const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(k));
      EXPECT_EQ(run("x * " + text + ";"), product) << x << "*" << k;
      EXPECT_EQ(run(text + " * x;"), product) << k << "*" << x;
    }
    for (const int64_t k : constants) {
      // The parentheses keep a negative constant one operand, as in "x - (-5)". Subtracting
      // -2147483648 is the hard case, since its negation doesn't fit 32 bits: with x = 0 the
      // result wraps back to INT_MIN.
      const std::string text = "(" + std::to_string(k) + ")";
      EXPECT_EQ(run("x + " + text + ";"), wrap(x + k)) << x << "+" << k;
      EXPECT_EQ(run(text + " + x;"), wrap(x + k)) << k << "+" << x;
      EXPECT_EQ(run("x - " + text + ";"), wrap(x - k)) << x << "-" << k;
      EXPECT_EQ(run(text + " - x;"), wrap(k - x)) << k << "-" << x;
    }
    // Both operands are the same register here, so the code has to work on a copy of x.
    EXPECT_EQ(run("x + x;"), wrap(int64_t{x} + x));
    EXPECT_EQ(run("x - x;"), 0);
  }
}

TEST_F(CompilerArithmeticTest, WrongOperandsAreReported) {
  last("wave w = vect(0.1, 0.2);");
  struct Case {
    const char* program;
    const char* message;
  };
  // The order of the checks shows in the text: "w / x" complains about the var and "w / 0" about
  // the zero, although w is a wave in both. An operand without a value, such as nothing(), is
  // called notype.
  const Case cases[] = {
      {"\"ab\" + 1;", "can't add variables of type string and const"},
      {"\"ab\" - \"cd\";", "can't subtract variables of type string and string"},
      {"x + w;", "can't add variables of type var and wave"},
      {"\"ab\" + w;", "can't add variables of type string and wave"},
      {"nothing() + 1;", "can't add variables of type notype and const"},
      {"1 - nothing();", "can't subtract variables of type const and notype"},
      {"x * 2.5;", "a var variable can just be multiplied with a natural number"},
      {"x * -1;", "a var variable can just be multiplied with a natural number"},
      {"x * y;", "can't multiply a var and a var variable"},
      {"\"a\" * 2;", "can't multiply a string and a const variable"},
      {"x / 2;", "division is not supported for var, only for const"},
      {"2 / x;", "division is not supported for var, only for const"},
      {"w / x;", "division is not supported for var, only for const"},
      {"5 / 0;", "division by zero"},
      {"5 / 0.0;", "division by zero"},
      {"w / 0;", "division by zero"},
      {"4 / w;", "can't divide a const by a wave"},
      {"\"a\" / 2;", "can't divide a string and a const variable"},
      {"w % 2;", "can't apply modulo on a wave with a const variable"},
      {"x % 2;", "can't apply modulo on a var with a const variable"},
  };
  std::string lines;
  for (const Case& c : cases) {
    // Cleared for each case, as the flag stays set and would otherwise hide a case that fails to
    // raise it.
    real.setErrorFlag(false);
    const size_t before = real.getMessages().size();
    // This call uses up a number, so the call after the case returns exactly `next` if the case
    // took none.
    const int32_t next = newRegister() + 1;
    // A line of its own, as the list keeps one message per line and text.
    lines += "\n";
    const EvalResultsPtr result = last(lines + c.program);
    const auto messages = realMessages();
    ASSERT_EQ(messages.size(), before + 1) << c.program;
    EXPECT_EQ(messages.back(), std::string("E ") + c.message) << c.program;
    EXPECT_TRUE(real.errorFlag()) << c.program;
    EXPECT_TRUE(result->values.empty()) << c.program;
    EXPECT_TRUE(result->asmList.empty()) << c.program;
    // A refused operation takes no register.
    EXPECT_EQ(newRegister(), next) << c.program;
  }
}

TEST_F(CompilerArithmeticTest, ConversionAndRegisterFailuresPass) {
  // Beyond 32 bits x + c clamps with a warning; x - c converts itself and
  // fails.
  const EvalResultsPtr clamped = last("x + 5000000000;");
  // Even the clamped constant takes two instructions, unlike the single addi for x + 5.
  EXPECT_EQ(listing(*clamped).size(), 2u);
  ASSERT_EQ(realMessages().size(), 1u);
  EXPECT_EQ(realMessages()[0].substr(0, 8), "W value ");
  EXPECT_THROW(last("x - 4294967296;"), boost::numeric::bad_numeric_cast);
  // 2^32 is one more than the largest factor that EmittedCodeComputesTheLanguagesValues multiplies
  // by.
  EXPECT_THROW(last("x * 4294967296;"), boost::numeric::bad_numeric_cast);

  // A var in register -1 has no register to read. It is built by hand and passed straight to add,
  // which throws.
  auto broken = std::make_shared<EvalResults>();
  broken->setRegisterValue(eVAR, -1);
  auto five = std::make_shared<EvalResults>();
  five->setDouble(5);
  EXPECT_THROW(real.add(broken, five, scope), ResourcesException);
}

// An operand tagged arg stands for a value a built-in fills in later.
TEST_F(CompilerArithmeticTest, ArgumentTaggedFactorIsHandedBack) {
  auto var = std::make_shared<EvalResults>();
  var->setValue(eVAR, eTAG_ARG, Value(), reg("x"));
  auto three = std::make_shared<EvalResults>();
  three->setDouble(3);
  // Compares pointers: multiply returns the var operand itself, not a new result with a product.
  EXPECT_EQ(real.multiply(var, three, scope), var);
  auto plain = std::make_shared<EvalResults>();
  plain->setRegisterValue(eVAR, reg("x"));
  // Now the tag is on the constant and the var is plain. It is still the var operand that comes
  // back, whichever side it stands on.
  three->values[0].tag = eTAG_ARG;
  EXPECT_EQ(real.multiply(three, plain, scope), plain);
}

}  // namespace
}  // namespace orvex::awg::testing
