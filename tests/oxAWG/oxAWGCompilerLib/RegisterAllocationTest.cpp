/*
 * Feeds short instruction lists to the optimizer and checks which writes it deletes and which
 * registers it hands out. The first tests call single passes: removing dead writes, which also
 * folds copies, then allocating registers and reloading constants. Others run the whole
 * optimization. Deleted entries stay in the list as marked entries, so a position in the input can
 * still be used to find the same instruction in the output, as long as no reload was inserted in
 * front of it. The cases centre on how long a value must live, above all when a branch leads back
 * to an earlier read.
 */
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"

#include "AsmListFixture.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvex::awg {
namespace {

using namespace orvex::awg::testing;

// All three register fields are -1, so it neither reads nor writes a register. The tests use it as
// a first entry and to put distance between a load and its read.
AsmEntry nop() { return ins(op::nop, -1, -1, -1); }
// A read of the register that writes none.
AsmEntry store(int32_t reg, uint32_t line = 0) { return ins(op::st, -1, -1, reg, {26}, line); }

class RegisterAllocationTest : public ::testing::Test {
 protected:
  // Register numbers come from a shared counter. Resetting it makes the results independent of the
  // tests that ran before.
  void SetUp() override { resetCompileNumbering(); }

  // Replaces the optimizer of the fixture. A reference from an earlier call is dead after the next
  // one, so each result has to be checked before the following list is set up.
  Optimizer& with(std::vector<AsmEntry> list, uint64_t flags = eOPT_IMMEDIATES | eOPT_REGISTERS) {
    optimizer = std::make_unique<Optimizer>(constants, flags, nullptr, nullptr);
    optimizer->list() = std::move(list);
    return *optimizer;
  }
  const Assembler& at(std::size_t i) { return optimizer->list().at(i).instruction; }

  DeviceConstants constants = getDeviceConstants(ePXAWG);
  std::unique_ptr<Optimizer> optimizer;
};

TEST_F(RegisterAllocationTest, WritesThatNothingLaterReadsAreDeleted) {
  struct Case {
    const char* what;
    std::vector<AsmEntry> list;
    // Tells whether the write in the first entry must survive; later writes of the same register
    // are not judged here.
    bool firstStays;
  };
  const std::vector<Case> cases = {
      {"never read", {addi(7, 0, 5), nop()}, false},
      {"read by a branch", {addi(7, 0, 5), branch(op::brz, 7, "l"), label("l")}, true},
      {"overwritten, never read", {addi(7, 0, 5), addi(7, 0, 6), nop()}, false},
      // Only the first write of a register is examined, and a read after an
      // overwrite still counts for it.
      {"overwritten, then read", {addi(7, 0, 5), addi(7, 0, 6), store(7)}, true},
      {"read, then overwritten", {addi(7, 0, 5), store(7), addi(7, 0, 6)}, true},
      {"two-operand instruction", {addi(7, 0, 5), ins(op::addr, -1, 7, 3)}, true},
  };
  for (const Case& c : cases) {
    Optimizer& o = with(c.list);
    // The return value is the highest register number in the list, which is 7 in each row, whether
    // or not the write of it is deleted.
    EXPECT_EQ(o.removeDeadWrites(), 7) << c.what;
    EXPECT_EQ(!deleted(o.list()[0]), c.firstStays) << c.what;
    if (!c.firstStays) {
      // A deleted write also gives up its target register, so later steps do not take the entry
      // for a write of register 7.
      EXPECT_EQ(at(0).regA, -1) << c.what;
    }
  }
  // Without the immediate flag only the highest register is reported.
  Optimizer& plain = with({addi(7, 0, 5), addi(-1, 0, 0)}, eOPT_REGISTERS);
  EXPECT_EQ(plain.removeDeadWrites(), 7);
  EXPECT_FALSE(deleted(plain.list()[0]));
  // A list without registers reports 0.
  EXPECT_EQ(with({label("x")}).removeDeadWrites(), 0);
}

TEST_F(RegisterAllocationTest, ACopyOfAValueReadNowhereElseIsFoldedIntoItsWrite) {
  // Adding 0 to register 9 is a plain copy into 12. As nothing else reads 9, the andi can write 12
  // directly and the copy goes away.
  Optimizer& folded = with({ins(op::andi, 9, -1, 3, {7}), addi(12, 9, 0), store(12)});
  folded.removeDeadWrites();
  EXPECT_EQ(at(0).toString(), "\tandi R12, R3, 7");
  EXPECT_TRUE(deleted(folded.list()[1]));

  // Here the last store still reads 9. If the andi were redirected to 12, that store would read a
  // register that nobody wrote.
  Optimizer& kept = with({ins(op::andi, 9, -1, 3, {7}), addi(12, 9, 0), store(12), store(9)});
  kept.removeDeadWrites();
  EXPECT_EQ(at(0).toString(), "\tandi R9, R3, 7");
  EXPECT_FALSE(deleted(kept.list()[1]));
}

TEST_F(RegisterAllocationTest, DisjointRangesShareARegisterAndOverlappingOnesDoNot) {
  Optimizer& o = with({nop(), addi(20, 0, 1), store(20), addi(21, 0, 2), store(21),  // one after the other
                       addi(30, 0, 1), addi(31, 0, 2), addi(32, 0, 3), store(30), store(31), store(32)});
  // The argument is the highest register number used in the list. Registers 20 and 21 both become
  // 1, because the last read of 20 comes before the write of 21. Registers 30 to 32 are all
  // written before the first of them is read, so they need three different ones.
  o.allocateRegisters(32);
  EXPECT_EQ(at(1).regA, 1);
  EXPECT_EQ(at(2).regC, 1);
  EXPECT_EQ(at(3).regA, 1);
  EXPECT_EQ(at(4).regC, 1);
  EXPECT_EQ((std::set<int32_t>{at(5).regA, at(6).regA, at(7).regA}), (std::set<int32_t>{1, 2, 3}));
  // Reads must be renamed together with the write that feeds them, otherwise the stores would pick
  // up another value.
  EXPECT_EQ(at(8).regC, at(5).regA);
  EXPECT_EQ(at(10).regC, at(7).regA);
}

TEST_F(RegisterAllocationTest, AValueSetBeforeALoopStaysUntilTheBranchBack) {
  Optimizer& o = with({nop(), addi(20, 0, 5), addi(30, 0, 3), label("loop"),
                       store(20),                  // last use of 20
                       addi(21, 0, 7), store(21),  // would fit behind it without the loop
                       addi(30, 30, -1), branch(op::brnz, 30, "loop")});
  o.allocateRegisters(30);
  // Register 20 is written once in front of the loop and read in each round. If 21 took over its
  // register behind the read in entry 4, the second round would store 7 instead of 5.
  EXPECT_NE(at(5).regA, at(1).regA);
  EXPECT_EQ(at(4).regC, at(1).regA);
}

// var x; repeat (4) { if (x) { ... } x = 1; ... }: x is read at the top of
// the loop and written further down, so its value travels round the loop.
TEST_F(RegisterAllocationTest, AValueReadBeforeItsWriteInsideALoopLivesAcrossTheWholeLoop) {
  const int32_t counter = 40, x = 41, inIf = 42, later = 43;
  const std::vector<AsmEntry> list = {
      nop(),
      addi(counter, 0, 4),
      label("loop"),
      branch(op::brz, x, "skip"),
      addi(inIf, 0, 9),
      store(inIf),
      label("skip"),
      addi(x, 0, 1),  // [7] the write the loop reads
      addi(later, 0, 3),
      store(later),  // [8] a value of the body behind it
      addi(counter, counter, -1),
      branch(op::brnz, counter, "loop"),
  };
  Optimizer& dead = with(list);
  dead.removeDeadWrites();
  // No entry below the write reads x. The read is further up, in entry 3, and is reached by the
  // branch back, so a search that looks downwards alone would delete this write.
  EXPECT_FALSE(deleted(dead.list()[7]));

  const auto result = Optimizer(constants, 255, nullptr, nullptr).optimize(list);
  // Confirms first that the write is still in its old position, since the register checks below
  // rely on the input positions.
  ASSERT_EQ(result[7].instruction.opcode, op::addi);
  const int32_t xReg = result[7].instruction.regA;
  EXPECT_EQ(result[3].instruction.regC, xReg);
  // A value of the loop body that shared the register of x would destroy x before the next round
  // tests it. The same holds for the value inside the if and for the loop counter.
  EXPECT_NE(result[8].instruction.regA, xReg);
  EXPECT_NE(result[4].instruction.regA, xReg);
  EXPECT_NE(result[1].instruction.regA, xReg);
}

TEST_F(RegisterAllocationTest, SixteenLiveValuesRunOutOfRegistersAtTheLineOfTheOneThatDidNotFit) {
  std::vector<AsmEntry> list = {nop()};
  for (int32_t k = 0; k < 16; ++k) list.push_back(ins(op::ld, 20 + k, -1, -1, {k}, 10 + k));
  for (int32_t k = 0; k < 16; ++k) list.push_back(store(20 + k, 40 + k));
  const ::orvex::testing::Thrown thrown = ::orvex::testing::thrownBy<OptimizeException>(
      [&] { Optimizer(constants, 255, nullptr, nullptr).optimize(list); });
  ASSERT_THAT(thrown, ::orvex::testing::Threw<OptimizeException>(
                          "run out of free registers, please reduce complexity"));
  // The sixteenth load is the one without a register, and its line is 10 + 15 = 25.
  EXPECT_EQ(thrown.as<OptimizeException>()->line, 25u);
  // Fifteen fit.
  list.erase(list.begin() + 16);
  list.pop_back();
  EXPECT_NO_THROW(Optimizer(constants, 255, nullptr, nullptr).optimize(list));
}

// The same shape as sixteen loaded values, but with constants. These can be written again right
// before their reads, so the list compiles after all.
TEST_F(RegisterAllocationTest, DistantConstantsAreReloadedWhenTheRegistersRunOut) {
  std::vector<int32_t> regs;
  for (int k = 0; k < 16; ++k) regs.push_back(newRegister());
  std::vector<AsmEntry> list = {nop()};
  // Between a constant and its store lie 15 entries, far enough for a reload.
  for (int32_t k = 0; k < 16; ++k) list.push_back(addi(regs[k], 0, 100 + k, 10 + k));
  for (int32_t k = 0; k < 16; ++k) list.push_back(store(regs[k], 40 + k));
  const auto result = Optimizer(constants, 255, nullptr, nullptr).optimize(list);
  std::vector<std::string> kept;
  for (const AsmEntry& e : result) {
    if (!deleted(e)) kept.push_back(e.instruction.toString() + " @" + std::to_string(e.line));
  }
  // The nop and 16 pairs of reload and store make 33. The original writes are gone.
  ASSERT_EQ(kept.size(), 33u);
  for (int32_t k = 0; k < 16; ++k) {
    const std::string reload = kept[1 + 2 * k];
    // The comma in the compared text keeps R10 to R15 from passing as R1.
    EXPECT_EQ(reload.substr(0, 9), "\taddi R1,") << reload;  // one register serves them all
    EXPECT_NE(reload.find(std::to_string(100 + k) + " @" + std::to_string(40 + k)), std::string::npos)
        << reload;
    EXPECT_EQ(kept[2 + 2 * k], "\tst R1, 26 @" + std::to_string(40 + k));
  }
}

TEST_F(RegisterAllocationTest, RematerialisingReloadsOnlyReadsTenOrMoreEntriesAway) {
  // The numbers are drawn from the shared counter so that registers created during the reload
  // follow directly: pair + 1 for far and pair + 2 for pair.
  const int32_t near = newRegister(), far = newRegister(), pair = newRegister();
  std::vector<AsmEntry> list = {addi(near, 0, 5),
                                nop(),
                                nop(),
                                store(near, 3),
                                addi(far, 0, 6),
                                addi(pair, 0, 0x345),
                                ins(op::addiu, pair, -1, pair, {0x12})};
  // These bring the distance of far to 12 entries and that of pair to 11, while near has just the
  // two nops between its write and its read and is left alone.
  for (int k = 0; k < 10; ++k) list.push_back(nop());
  list.push_back(store(far, 17));
  list.push_back(store(pair, 18));
  Optimizer& o = with(list);
  o.rematerializeConstants(pair);
  std::vector<std::string> text;
  for (const AsmEntry& e : o.list()) text.push_back(deleted(e) ? "-" : e.instruction.toString());
  const std::string fresh1 = std::to_string(pair + 1), fresh2 = std::to_string(pair + 2);
  EXPECT_EQ(text[0], "\taddi R" + std::to_string(near) + ", R0, 5");
  EXPECT_EQ(text[3], "\tst R" + std::to_string(near) + ", 26");
  EXPECT_EQ(text[4], "-");
  EXPECT_EQ(text[5], "-");
  EXPECT_EQ(text[6], "-");
  // The value of pair is built by two instructions, addi with 0x345 = 837 and addiu with 0x12 =
  // 18, so its reload must repeat both in the same order and in the same new register.
  const std::vector<std::string> tail(text.end() - 5, text.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"\taddi R" + fresh1 + ", R0, 6", "\tst R" + fresh1 + ", 26",
                                            "\taddi R" + fresh2 + ", R0, 837",
                                            "\taddiu R" + fresh2 + ", R" + fresh2 + ", 18",
                                            "\tst R" + fresh2 + ", 26"}));
  // The entry before the last is the second half of the reload of pair, and it has the line of the
  // store it serves.
  EXPECT_EQ(o.list()[o.list().size() - 2].line, 18u);
}

TEST_F(RegisterAllocationTest, TenEntriesBetweenLoadAndReadAreWhereAReloadStarts) {
  for (const int between : {9, 10}) {
    // Without this the second round would begin with a higher register number than the first.
    resetCompileNumbering();
    const int32_t x = newRegister();
    std::vector<AsmEntry> list = {addi(x, 0, 5)};
    for (int k = 0; k < between; ++k) list.push_back(nop());
    list.push_back(store(x));
    Optimizer& o = with(list);
    o.rematerializeConstants(x);
    const bool reloaded = between >= 10;
    EXPECT_EQ(deleted(o.list().front()), reloaded) << between;
    EXPECT_EQ(o.list().back().instruction.regC, reloaded ? x + 1 : x) << between;
    // The old write remains as a deleted entry and the reload is added, so the list grows by one.
    EXPECT_EQ(o.list().size(), list.size() + (reloaded ? 1 : 0)) << between;
  }
}

// The store at the top of the loop gets its value from the write in the previous round. Even
// though the distant store receives its own reload, the original write must stay, or the second
// round would have nothing to read.
TEST_F(RegisterAllocationTest, AConstantThatALoopReadsBeforeItsLoadIsNeverDropped) {
  const int32_t counter = newRegister(), x = newRegister();
  std::vector<AsmEntry> list = {nop(), addi(counter, 0, 4), label("loop"), store(x), addi(x, 0, 5)};
  for (int k = 0; k < 11; ++k) list.push_back(nop());
  list.push_back(store(x));  // far enough to get a load of its own
  list.push_back(addi(counter, counter, -1));
  list.push_back(branch(op::brnz, counter, "loop"));
  Optimizer& o = with(list);
  o.rematerializeConstants(x);
  // The reload goes in far behind these entries, so positions 3 and 4 still name the early store
  // and the original write.
  EXPECT_EQ(at(4).toString(), "\taddi R" + std::to_string(x) + ", R0, 5");
  EXPECT_EQ(at(3).regC, x);
}

}  // namespace
}  // namespace orvex::awg
