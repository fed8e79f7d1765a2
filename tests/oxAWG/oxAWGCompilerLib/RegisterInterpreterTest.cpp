#include "RegisterInterpreter.hpp"

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using List = std::vector<AsmEntry>;

AsmEntry make(Assembler record) { return makeAsmEntry(std::move(record), 1); }

List join(std::initializer_list<List> parts) {
  List all;
  for (const List& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class RegisterInterpreterTest : public ::testing::Test {
 protected:
  AsmCommands vestra{eVRXLI, [](const std::string&) {}};
  AsmCommands belmar{ePXAWG, [](const std::string&) {}};
};

TEST_F(RegisterInterpreterTest, RegisterZeroReadsZeroAndIgnoresWrites) {
  RegisterInterpreter machine;
  machine.run({make(Assembler(op::addi).withA(0).withC(0).withValue(7)),
               make(Assembler(op::addi).withA(1).withC(0).withValue(3))});
  EXPECT_EQ(machine.get(0), 0);
  EXPECT_EQ(machine.get(1), 3);
}

// Every 32-bit constant, loaded in one or two steps, arrives whole.
TEST_F(RegisterInterpreterTest, ImmediatesOfEverySize) {
  for (const int32_t v : {0, 1, -1, 524286, -524287, 524287, -524288, 4096, -4096, 0x12345678,
                          static_cast<int32_t>(0x87654321u), INT_MAX, INT_MIN}) {
    RegisterInterpreter machine;
    machine.set(2, 1000).run(join({belmar.addi(5, 0, v), belmar.addi(6, 2, v)}));
    EXPECT_EQ(machine.get(5), v) << v;
    EXPECT_EQ(machine.get(6), static_cast<int32_t>(1000u + static_cast<uint32_t>(v))) << v;
  }
}

// Two-register forms write R1; immediate forms write a fresh R3 from R1, as
// their long forms need a destination apart from the source.
TEST_F(RegisterInterpreterTest, LogicAndArithmetic) {
  const int32_t a = 0x0F0F1234;
  const int32_t b = -77;
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  struct Case {
    List code;
    int32_t target;
    int32_t expected;
  };
  const Case cases[] = {
      {{belmar.addr(1, 2)}, 1, static_cast<int32_t>(u(a) + u(b))},
      {{belmar.subr(1, 2)}, 1, static_cast<int32_t>(u(a) - u(b))},
      {{belmar.andr(1, 2)}, 1, a & b},
      {{belmar.orr(1, 2)}, 1, a | b},
      {{make(Assembler(op::xnorr).withB(1).withC(2))}, 1, ~(a ^ b)},
      {belmar.xnori(3, 1, -2), 3, ~(a ^ -2)},
      {belmar.xnori(3, 1, 0x7FF00000), 3, ~(a ^ 0x7FF00000)},
      {belmar.andi(3, 1, 0xFF00), 3, a & 0xFF00},
      {belmar.andi(3, 1, -16), 3, a & -16},
      {belmar.andi(3, 1, INT_MIN), 3, a & INT_MIN},
      {belmar.ori(3, 1, Value(0x12345678)), 3, a | 0x12345678},
      {{belmar.ssl(1)}, 1, static_cast<int32_t>(u(a) << 1)},
      {{vestra.ssl(1)}, 1, static_cast<int32_t>(u(a) << 1)},
      {{belmar.ssr(1)}, 1, a / 2},
  };
  for (const Case& c : cases) {
    RegisterInterpreter machine;
    machine.set(1, a).set(2, b).run(c.code);
    EXPECT_EQ(machine.get(c.target), c.expected) << c.code.back().instruction.toString();
  }
}

TEST_F(RegisterInterpreterTest, ShiftRightKeepsTheSign) {
  for (const int32_t v : {-8, -7, -1, INT_MIN, 9, INT_MAX}) {
    RegisterInterpreter machine;
    machine.set(3, v).run({vestra.ssr(3)});
    EXPECT_EQ(machine.get(3), v >> 1) << v;
  }
}

// A loop that counts R2 down to zero, adding R1 to R3 each time, and the
// signed test of brgz.
TEST_F(RegisterInterpreterTest, BranchesFollowLabels) {
  const List loop = join({vestra.addi(3, 0, 0),
                          {vestra.brz(2, "done"), vestra.label("top"), vestra.addr(3, 1)},
                          vestra.addi(2, 2, -1),
                          {vestra.brnz(2, "top"), vestra.label("done")}});
  for (const int32_t count : {0, 1, 5}) {
    RegisterInterpreter machine;
    machine.set(1, 7).set(2, count).run(loop);
    EXPECT_EQ(machine.get(3), 7 * count);
  }
  const List sign = join({vestra.addi(4, 0, 1),
                          {vestra.brgz(1, "skip"), belmar.jmp("clear"), vestra.label("clear")},
                          vestra.addi(4, 0, 0),
                          {vestra.label("skip")}});
  for (const auto& [input, expected] : {std::pair{5, 1}, {0, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 1}}) {
    RegisterInterpreter machine;
    machine.set(1, input).run(sign);
    EXPECT_EQ(machine.get(4), expected) << input;
  }
}

TEST_F(RegisterInterpreterTest, PassesOverPlaceholdersLabelsAndMessages) {
  RegisterInterpreter machine;
  machine.run(join({{vestra.setvarPlaceholder(1), vestra.message("note", false)}, vestra.addi(1, 0, 2)}));
  EXPECT_EQ(machine.get(1), 2);
  EXPECT_EQ(machine.steps(), 1u);
}

TEST_F(RegisterInterpreterTest, RefusesWhatItCannotRunFaithfully) {
  const std::vector<List> faulty = {
      {vestra.addr(1, 2)},                                          // register 2 never written
      {vestra.brz(0, "nowhere")},                                   // undefined label
      {vestra.label("L"), vestra.label("L")},                       // label twice
      {vestra.label("L"), vestra.brz(0, "L")},                      // never ends
      {make(Assembler(op::addi).withA(-1).withC(0).withValue(1))},  // no destination
      {make(Assembler(op::addi).withA(1).withC(0).withValue(0x80000))},
      {vestra.nop()},
  };
  for (const List& code : faulty) {
    RegisterInterpreter machine;
    EXPECT_THROW(machine.run(code, 1000), InterpreterFault) << code.front().instruction.toString();
  }
}

}  // namespace
}  // namespace orvex::awg::testing
