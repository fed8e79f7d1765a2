#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvex::awg {
namespace {

TEST(Mnemonics, SharedOpcodeReadsBackAsTheFirstNameAndRecordCodesHaveNone) {
  EXPECT_EQ(mnemonicTable().size(), 41u);
  EXPECT_EQ(mnemonicOf(0xF0000000), "wprf");
  EXPECT_EQ(mnemonicTable().at("wwvfq"), 0xF0000000u);
  EXPECT_EQ(mnemonicOf(0), "end");
  EXPECT_EQ(mnemonicOf(1), "nop");
  EXPECT_EQ(mnemonicOf(0x60000007), "xorr");
  for (const uint32_t code : {op::noInstruction, op::labelRecord, op::messageRecord, 0x60000008u}) {
    EXPECT_EQ(mnemonicOf(code), "") << code;
    EXPECT_EQ(opcodeCycles(code), 0u) << code;
    EXPECT_EQ(registerUsage(code), 0u) << code;
  }
  // Every name maps back to itself except the one that shares its word.
  for (const auto& [name, opcode] : mnemonicTable()) {
    if (name != "wwvfq") {
      EXPECT_EQ(mnemonicOf(opcode), name);
    }
  }
}

TEST(Mnemonics, CyclesAndRegisterUsage) {
  struct Case {
    uint32_t opcode;
    uint32_t cycles;
    uint32_t usage;
  };
  const Case cases[] = {
      {op::brz, 3, 1},    {op::brnz, 3, 1}, {op::brgz, 3, 1},  {op::jmp, 1, 0},   {op::end, 0, 0},
      {op::nop, 1, 0},    {op::ssl, 1, 7},  {op::xorr, 1, 7},  {op::ld, 1, 2},    {op::addi, 1, 3},
      {op::xnoriu, 1, 3}, {op::st, 1, 1},   {op::wtrig, 1, 1}, {op::wwvfq, 1, 0}, {op::sync, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opcodeCycles(c.opcode), c.cycles) << mnemonicOf(c.opcode);
    EXPECT_EQ(registerUsage(c.opcode), c.usage) << mnemonicOf(c.opcode);
  }
}

Assembler make(uint32_t opcode, int32_t a, int32_t b, int32_t c, std::vector<int32_t> values = {},
               std::string label = {}, std::string comment = {}) {
  Assembler record(opcode);
  record.regA = a;
  record.regB = b;
  record.regC = c;
  record.values = std::move(values);
  record.label = std::move(label);
  record.comment = std::move(comment);
  return record;
}

TEST(AssemblerRecord, ListingText) {
  Assembler wvfs = make(op::wvfs, -1, -1, 3, {10});
  wvfs.prefixValues = {1};
  const std::pair<Assembler, std::string> cases[] = {
      {make(op::addi, 3, -1, 0, {5}), "\taddi R3, R0, 5"},
      {make(op::brz, -1, -1, 7, {}, "L"), "\tbrz R7, L"},
      {make(op::addr, -1, 4, 9), "\taddr R4, R9"},
      {make(op::labelRecord, 1, 2, 3, {4}, "L"), "L:"},
      {make(op::wwvf, -1, -1, -1), "\twwvf"},
      {make(op::end, -1, -1, -1), "\tend"},
      {make(op::nop, -1, -2, -1), "\tnop"},
      {make(op::noInstruction, -1, -1, -1, {}, "L"), "\t L"},
      {make(op::noInstruction, -1, -1, -1), "\t"},
      {make(op::messageRecord, -1, -1, -1, {}, "eboom"), "\t eboom"},
      {make(op::addi, 1, -1, 0, {-1, static_cast<int32_t>(0x80000000u)}), "\taddi R1, R0, -1, -2147483648"},
      {wvfs, "\twvfs 1, R3, 10"},
      {make(op::jmp, -1, -1, -1, {}, "a,"), "\tjmp a"},
      // Padded to 25 characters, never cut.
      {make(op::ld, 1, -1, -1, {50}, {}, "note"), "\tld R1, 50" + std::string(15, ' ') + "// note"},
      {make(op::wwvf, -1, -1, -1, {}, {}, "c"), "\twwvf" + std::string(20, ' ') + "// c"},
      {make(op::addi, 12, -1, 13, {123456, 654321}, {}, "c"), "\taddi R12, R13, 123456, 654321// c"},
  };
  // The listing appends each line behind the ones before: the comment
  // column counts from the line's own start.
  const std::string before = "L0:\tnop\n";
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(record.toString(), text);
    std::string listing = before;
    record.appendTo(listing);
    EXPECT_EQ(listing, before + text);
  }
}

TEST(AsmEntry, IdsRestartPerCompilationAndCountPerThread) {
  setAsmIdCounter(0);
  EXPECT_EQ(makeAsmEntry(Assembler(op::nop), 4).asmId, 0u);
  const AsmEntry second = makeAsmEntry(Assembler(op::nop), 4, true);
  EXPECT_EQ(second.asmId, 1u);
  EXPECT_EQ(second.keep, 1);
  EXPECT_EQ(second.groupId, -1);
  EXPECT_EQ(second.node, nullptr);
  std::vector<uint32_t> otherThread;
  std::thread worker([&] {
    setAsmIdCounter(0);
    for (int i = 0; i < 3; ++i) otherThread.push_back(nextAsmId());
  });
  worker.join();
  EXPECT_EQ(otherThread, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(nextAsmId(), 2u);
  setAsmIdCounter(0);
  EXPECT_EQ(nextAsmId(), 0u);
}

}  // namespace
}  // namespace orvex::awg
