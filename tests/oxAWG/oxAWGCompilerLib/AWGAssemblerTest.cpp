/*
 * Feeds hand-made and builder-made instruction records to the assembler and compares the machine
 * words, the error text and the printed listing with exact expectations. The fixture holds one
 * assembler per test and captures standard output around its calls, because errors and listings
 * are printed there. An assembly leaves its words, labels and errors in that object, so listing()
 * shows the result of the latest assemble().
 */
#include "oxAWG/oxAWGCompilerLib/AWGAssembler.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGAssemblerImpl.hpp"
#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace orvex::awg {
namespace {

using Words = std::vector<uint32_t>;

Assembler labelRecord(const std::string& name) {
  Assembler record(op::labelRecord);
  record.label = name;
  return record;
}

// A register of -1 marks an operand that is not used, as in a jump. regA lands in bits 24 to 27
// and regC in bits 20 to 23, so addi with 1, 0 and 5 becomes 0x41000005.
Assembler instruction(uint32_t opcode, int32_t a, int32_t c, std::vector<int32_t> values,
                      std::string label = {}) {
  Assembler record(opcode);
  record.regA = a;
  record.regC = c;
  record.values = std::move(values);
  record.label = std::move(label);
  return record;
}

Assembler bare(uint32_t opcode) { return Assembler(opcode); }

class AssemblerTest : public ::testing::Test {
 protected:
  // Assembles and returns what was printed on standard output; `failed`
  // tells whether the assembly threw.
  std::string assemble(const std::vector<Assembler>& records, bool& failed) {
    ::testing::internal::CaptureStdout();
    // The exception is caught here, so control reaches GetCapturedStdout() on success and on
    // failure; a capture left open would abort the next one.
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<OXAWGCompilerException>([&] { assembler.assemble(records); });
    failed = static_cast<bool>(thrown);
    if (failed) {
      EXPECT_THAT(thrown, ::orvex::testing::Threw<OXAWGCompilerException>(
                              0x8000, "Syntax error while assembling machine code"));
    }
    return ::testing::internal::GetCapturedStdout();
  }

  std::string listing(uint32_t start = 0) {
    ::testing::internal::CaptureStdout();
    assembler.printMachineCode(start);
    return ::testing::internal::GetCapturedStdout();
  }

  DeviceConstants constants = getDeviceConstants(eVRXLI);
  // Built from constants, which therefore has to be declared first.
  AWGAssembler assembler{constants};
};

TEST_F(AssemblerTest, WorkedExample) {
  bool failed = true;
  EXPECT_EQ(assemble({labelRecord("start"), instruction(op::addi, 1, 0, {5}),
                      instruction(op::brnz, -1, 1, {}, "start")},
                     failed),
            "");
  EXPECT_FALSE(failed);
  // The branch carries the address of start, 0, in its low 20 bits; the last word is the end that
  // the assembler appends.
  EXPECT_EQ(assembler.getMachineCode(), (Words{0x41000005, 0xF4100000, 0}));
  EXPECT_EQ(assembler.getErrors(), "");
  EXPECT_EQ(listing(),
            "start\n"
            "00000000: 41000005 \taddi R1, R0, 5\n"
            "00000001: f4100000 \tbrnz R1, start\n"
            "00000002: 00000000 \tend\n");
  // The start address shifts just the printed column, which wraps past ffffffff to 0; the words
  // and the branch target stay as assembled.
  EXPECT_EQ(listing(0xFFFFFFFE),
            "start\n"
            "fffffffe: 41000005 \taddi R1, R0, 5\n"
            "ffffffff: f4100000 \tbrnz R1, start\n"
            "00000000: 00000000 \tend\n");
}

TEST_F(AssemblerTest, EndWordAndLabelsAtTheEdges) {
  bool failed = true;
  // Only labels: no program, no end word, nothing listed.
  assemble({labelRecord("a"), labelRecord("b")}, failed);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(assembler.getMachineCode().empty());
  EXPECT_EQ(listing(), "");
  assemble({}, failed);
  EXPECT_TRUE(assembler.getMachineCode().empty());

  // A label behind the last instruction names the appended end word.
  assemble({bare(op::nop), instruction(op::brz, -1, 0, {}, "tail"), labelRecord("tail")}, failed);
  EXPECT_EQ(assembler.getMachineCode(), (Words{0x40000000, 0xF3000002, 0}));
  EXPECT_EQ(listing(),
            "00000000: 40000000 \tnop\n"
            "00000001: f3000002 \tbrz R0, tail\n"
            "tail\n"
            "00000002: 00000000 \tend\n");

  // A program that ends with end keeps its length; a label behind it names
  // no word and is not listed.
  assemble({instruction(op::jmp, -1, -1, {}, "tail"), bare(op::end), labelRecord("tail")}, failed);
  EXPECT_FALSE(failed);
  // tail resolves to 2, one past the last of the two words.
  EXPECT_EQ(assembler.getMachineCode(), (Words{0xFE000002, 0}));
  EXPECT_EQ(listing(),
            "00000000: fe000002 \tjmp tail\n"
            "00000001: 00000000 \tend\n");
}

TEST_F(AssemblerTest, LabelsResolveForwardAndTheFirstOfAnAddressIsListed) {
  bool failed = true;
  assemble({instruction(op::brz, -1, 2, {}, "second"), labelRecord("first"), labelRecord("second"),
            instruction(op::brnz, -1, 3, {}, "first"), instruction(op::brgz, -1, 4, {}, "second")},
           failed);
  EXPECT_FALSE(failed);
  // Both labels stand for address 1, so the three branches encode the same target, although the
  // listing prints only first above that word.
  EXPECT_EQ(assembler.getMachineCode(), (Words{0xF3200001, 0xF4300001, 0xF5400001, 0}));
  EXPECT_EQ(listing(),
            "00000000: f3200001 \tbrz R2, second\n"
            "first\n"
            "00000001: f4300001 \tbrnz R3, first\n"
            "00000002: f5400001 \tbrgz R4, second\n"
            "00000003: 00000000 \tend\n");
}

TEST_F(AssemblerTest, AllErrorsWithRecordLinesBeforeOneException) {
  bool failed = false;
  // Lines count the records from 1, labels included. Labels are collected before instructions are
  // encoded, which puts the duplicate in record 4 ahead of the bad register in record 2. Encoding
  // goes on after an error, so records 5 and 6 are reported as well. User register 1024 is the
  // first one out of range, and the immediate -1 of record 7 is accepted.
  const std::string printed =
      assemble({labelRecord("top"), instruction(op::addi, 16, 0, {1}), bare(op::nop), labelRecord("top"),
                instruction(op::st, -1, 1, {1024}), instruction(op::jmp, -1, -1, {}, "missing"),
                instruction(op::addi, 1, 0, {-1})},
               failed);
  EXPECT_TRUE(failed);
  const std::string expected =
      "Assembler Error (line: 4): label top defined more than once\n\n"
      "Assembler Error (line: 2): register does not exist\n"
      "Assembler Error (line: 5): user register does not exist, just 1024 registers available\n"
      "Assembler Error (line: 6): label 'missing' not found\n";
  EXPECT_EQ(assembler.getErrors(), expected);
  EXPECT_EQ(printed, expected + "\n");

  // A second assembly starts over: only its own errors and instructions.
  assemble({labelRecord("top"), bare(op::trap)}, failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(assembler.getErrors(), "");
  EXPECT_EQ(assembler.getMachineCode(), (Words{0xF7000000, 0}));
  EXPECT_EQ(listing(),
            "top\n"
            "00000000: f7000000 \ttrap\n"
            "00000001: 00000000 \tend\n");
}

TEST_F(AssemblerTest, DuplicateLabelsKeepTheFirstDefinition) {
  AWGAssemblerImpl impl(constants);
  impl.addLabel("a", 3);
  impl.addLabel("b", 3);
  impl.addLabel("a", 7);
  impl.addLabel("", 9);
  EXPECT_EQ(impl.findLabel("a"), 3);
  EXPECT_EQ(impl.findLabel("b"), 3);
  EXPECT_EQ(impl.findLabel(""), 9);
  EXPECT_EQ(impl.findLabel("c"), -1);
  EXPECT_EQ(impl.labelAt(3), "a");
  // The two directions are kept separately: a second definition leaves the name a at 3, yet
  // address 7 still answers with a.
  EXPECT_EQ(impl.labelAt(7), "a");
  EXPECT_EQ(impl.labelAt(8), "");
  impl.clearLabels();
  EXPECT_EQ(impl.findLabel("a"), -1);
  EXPECT_EQ(impl.labelAt(3), "");
}

// A Belmar program built by the builders, as the compiler hands it over:
// the entries without instruction left out.
TEST_F(AssemblerTest, BuiltProgramListing) {
  setAsmIdCounter(0);
  AsmCommands b(ePXAWG, [](const std::string&) {});
  std::vector<AsmEntry> list;
  // Builder calls return one entry or a list of them; if constexpr drops the branch that would not
  // compile for the type at hand.
  const auto add = [&list](auto&& more) {
    if constexpr (std::is_same_v<std::decay_t<decltype(more)>, AsmEntry>) {
      list.push_back(std::move(more));
    } else {
      for (auto& entry : more) list.push_back(std::move(entry));
    }
  };
  add(b.addi(1, 0, 3));
  add(b.label("loop"));
  add(b.wprf());
  // Just one of the two wprf calls shows up as a word in the listing.
  add(b.impl().wprf(b.line()));
  add(b.wvfs(1, 2, 0x40));
  add(b.wvf(2, 0, 16));
  add(b.ori(3, 3, Value(0x12345)));
  add(b.addi(1, 1, -1));
  add(b.brnz(1, "loop"));
  add(b.wtrigi(4));
  // 0x80000 is one more than a signed 20-bit immediate can hold, so it is loaded in two steps:
  // addi sets 0 and addiu adds 128 in units of 4096, which makes 0x80000. With the two stores that
  // follow, this one call gives four words.
  add(b.smap(4, 5, 0x80000));
  add(b.jmp("loop"));
  std::vector<Assembler> records;
  for (const auto& entry : list) {
    // Label records pass this filter, because the assembler needs them to resolve loop to address
    // 1.
    if (entry.instruction.opcode != op::noInstruction) records.push_back(entry.instruction);
  }
  bool failed = true;
  assemble(records, failed);
  ASSERT_FALSE(failed) << assembler.getErrors();
  EXPECT_EQ(listing(),
            "00000000: 41000003 \taddi R1, R0, 3\n"
            "loop\n"
            "00000001: f0000000 \twprf\n"
            "00000002: 31200040 \twvfs 1, R2, 64\n"
            "00000003: fa200010 \twvfe R2, 16\n"
            "00000004: 93312345 \tori R3, R3, 74565\n"
            "00000005: 411fffff \taddi R1, R1, -1\n"
            "00000006: f4100001 \tbrnz R1, loop\n"
            "00000007: fd000004 \twtrigi 4\n"
            "00000008: 44000000 \taddi R4, R0, 0\n"
            "00000009: 54400080 \taddiu R4, R4, 128\n"
            "0000000a: f6400062 \tst R4, 98\n"
            "0000000b: f6500063 \tst R5, 99\n"
            "0000000c: fe000001 \tjmp loop\n"
            "0000000d: 00000000 \tend\n");
}

}  // namespace
}  // namespace orvex::awg
