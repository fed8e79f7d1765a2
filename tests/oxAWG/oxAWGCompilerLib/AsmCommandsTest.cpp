#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

std::vector<std::string> listing(const AsmCommands::AsmList& list) {
  std::vector<std::string> lines;
  for (const auto& entry : list) lines.push_back(entry.instruction.toString());
  return lines;
}

using Lines = std::vector<std::string>;

class AsmCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { setAsmIdCounter(0); }

  std::vector<std::string> warnings;
  AsmCommands vestra{eVRXLI, [this](const std::string& text) { warnings.push_back(text); }};
  AsmCommands belmar{ePXAWG, [this](const std::string& text) { warnings.push_back(text); }};
};

TEST_F(AsmCommandsTest, SingleEntryBuilders) {
  const AsmCommands& b = vestra;
  const std::pair<AsmEntry, std::string> cases[] = {
      {b.prf(1, 2, 3), "\tprf R1, R2, 3"},
      {b.wprf(), "\twprf"},
      {b.wwvfq(), "\twprf"},
      {b.wwvf(), "\twwvf"},
      {b.cwvf(5), "\tcwvf 5"},
      {b.cwvfr(-1), "\tcwvfr"},
      {b.brnz(2, "L"), "\tbrnz R2, L"},
      {b.brgz(2, "L"), "\tbrgz R2, L"},
      {b.addr(4, 9), "\taddr R4, R9"},
      {b.subr(4, 9), "\tsubr R4, R9"},
      {b.andr(4, 9), "\tandr R4, R9"},
      {b.orr(4, 9), "\torr R4, R9"},
      {b.registerOp(op::xorr, 1, 2), "\txorr R1, R2"},
      {b.immediateWord(op::oriu, 1, 2, 0xFFFFFFFF), "\toriu R1, R2, -1"},
      {b.ld(3, 7), "\tld R3, 7"},
      {b.st(3, 7), "\tst R3, 7"},
      {b.ldio(3), "\tld R3, 32"},
      {b.sdio(3), "\tst R3, 32"},
      {b.luser(3, 5), "\tld R3, 5"},
      {b.suser(3, 5), "\tst R3, 5"},
      {b.ltrig(2), "\tld R2, 34"},
      {b.strig(2), "\tst R2, 34"},
      {b.sdi(2), "\tst R2, 33"},
      {b.lcnt(4, 1), "\tld R4, 101"},
      {b.wtrig(1, 2), "\twtrig R1, R2"},
      {b.wtrigi(7), "\twtrigi 7"},
      {b.trap(), "\ttrap"},
      {b.end(), "\tend"},
      {b.nop(), "\tnop"},
      {b.clearRegister(4), "\taddi R4, R0, 0"},
      {b.setRegisterOne(4), "\taddi R4, R0, 1"},
      {b.stZero(3), "\tst R0, 67"},
      {b.stZeroAt110(), "\tst R0, 110"},
      {b.label("L"), "L:"},
      {b.message("boom", true), "\t eboom"},
      {b.message("fyi", false), "\t ifyi"},
  };
  for (const auto& [entry, text] : cases) EXPECT_EQ(entry.instruction.toString(), text);
  EXPECT_EQ(cases[2].first.instruction.opcode, 0xF0000000u);
  EXPECT_EQ(cases[6].first.keep, 0);
  EXPECT_EQ(b.brnz(2, "L", true).keep, 1);
}

TEST_F(AsmCommandsTest, LabelsAndMessagesCarryLineZeroAndIdsFollowBuildOrder) {
  vestra.setLine(12);
  const AsmEntry first = vestra.nop();
  const AsmEntry label = vestra.label("L");
  const AsmEntry message = vestra.message("m", false);
  const AsmCommands::AsmList list = vestra.smap(7, 8, 1000000);
  EXPECT_EQ(first.line, 12u);
  EXPECT_EQ(label.line, 0u);
  EXPECT_EQ(message.line, 0u);
  EXPECT_EQ(first.asmId, 0u);
  EXPECT_EQ(message.asmId, 2u);
  uint32_t id = 3;
  for (const auto& entry : list) {
    EXPECT_EQ(entry.asmId, id++);
    EXPECT_EQ(entry.line, 12u);
    EXPECT_EQ(entry.groupId, -1);
    EXPECT_EQ(entry.node, nullptr);
  }
}

TEST_F(AsmCommandsTest, RegisterChecksNameTheBuilderOrTheMnemonic) {
  const AsmCommands& b = belmar;
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { b.prf(-1, 3, 0); }, "PRF"},
      {[&] { b.prf(3, -1, 0); }, "PRF"},
      {[&] { b.brnz(-1, "L"); }, "BRNZ"},
      {[&] { b.brgz(-1, "L"); }, "BRGZ"},
      {[&] { b.ld(-1, 1); }, "LD"},
      {[&] { b.st(-1, 1); }, "ST"},
      {[&] { b.ldio(-1); }, "LDIO"},
      {[&] { b.sdio(-1); }, "SDIO"},
      {[&] { b.luser(-1, 1); }, "LUSER"},
      {[&] { b.suser(-1, 1); }, "SUSER"},
      {[&] { b.ltrig(-1); }, "LTRIG"},
      {[&] { b.strig(-1); }, "STRIG"},
      {[&] { b.sdi(-1); }, "SDI"},
      {[&] { b.lcnt(-1, 0); }, "LCNT"},
      {[&] { b.wtrig(1, -1); }, "WTRIG"},
      {[&] { b.wvf(-1, 1, 0); }, "WVF"},
      {[&] { b.wvfi(-1, 0, 0); }, "WVFI"},
      {[&] { b.brz(-1, "L"); }, "BRZ"},
      {[&] { b.ssl(-1); }, "SSL"},
      {[&] { b.ssr(-1); }, "SSR"},
      {[&] { b.ldiotrig(-1); }, "LDIOTRIG"},
      {[&] { b.smap(1, -1, 0); }, "SMAP"},
      {[&] { b.addr(-1, 2); }, "addr"},
      {[&] { b.orr(2, -1); }, "orr"},
      {[&] { b.registerOp(op::xnorr, -1, 2); }, "xnorr"},
      {[&] { b.immediateWord(op::andiu, 1, -1, 0); }, "andiu"},
      {[&] { b.addi(-1, 0, 1); }, "addi"},
      {[&] { b.xnori(1, -1, 0x12345678); }, "xnori"},
  };
  for (const auto& [build, name] : cases) {
    EXPECT_EQ(thrownBy<ResourcesException>(build).what, name + " command without valid register");
  }
  // Builders without a check pass -1 on to the assembler.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { b.cwvfr(-1); }).what, "");
  EXPECT_EQ(thrownBy<ResourcesException>([&] { b.wvft(-1, 0); }).what, "");
  EXPECT_EQ(thrownBy<ResourcesException>([&] { b.clearRegister(-1); }).what, "");
}

TEST_F(AsmCommandsTest, ImmediatesSplitOutsideTheOneWordRange) {
  const AsmCommands& b = vestra;
  EXPECT_EQ(listing(b.addi(5, 0, 524286)), (Lines{"\taddi R5, R0, 524286"}));
  EXPECT_EQ(listing(b.addi(5, 0, 524287)), (Lines{"\taddi R5, R0, 4095", "\taddiu R5, R5, 127"}));
  EXPECT_EQ(listing(b.addi(5, 0, -524287)), (Lines{"\taddi R5, R0, -524287"}));
  EXPECT_EQ(listing(b.addi(5, 0, -524288)), (Lines{"\taddi R5, R0, 0", "\taddiu R5, R5, 1048448"}));
  // A sum reads its source in the first step, so rd may equal rs.
  EXPECT_EQ(listing(b.addi(5, 5, 0x12345678)), (Lines{"\taddi R5, R5, 1656", "\taddiu R5, R5, 74565"}));
  EXPECT_EQ(listing(b.ori(5, 6, Value(int32_t{0x12345678}))),
            (Lines{"\taddi R5, R0, 1656", "\taddiu R5, R5, 74565", "\torr R5, R6"}));
  EXPECT_EQ(listing(b.andi(5, 6, Value(0x12345678u))),
            (Lines{"\taddi R5, R0, 1656", "\taddiu R5, R5, 74565", "\tandr R5, R6"}));
  EXPECT_EQ(listing(b.xnori(5, 6, 17)), (Lines{"\txnori R5, R6, 17"}));
  EXPECT_EQ(listing(b.xnori(5, 6, -0x12345678)).back(), "\txnorr R5, R6");
  EXPECT_EQ(thrownBy<ResourcesException>([&] { b.immediateOp(op::addiu, 1, 2, 0x12345678); }).what,
            "calling unknown function 'addiu'");
  EXPECT_EQ(listing(b.immediateOp(op::oriu, 1, 2, 3)), (Lines{"\toriu R1, R2, 3"}));
}

TEST_F(AsmCommandsTest, LogicWithALargeConstantOnItsOwnSourceUsesAFreshRegister) {
  resetCompileNumbering();
  const int32_t r = newRegister();
  const std::string fresh = "R" + std::to_string(r + 1);
  const std::string own = "R" + std::to_string(r);
  EXPECT_EQ(listing(vestra.andi(r, r, 0x12345678)),
            (Lines{"\taddi " + fresh + ", R0, 1656", "\taddiu " + fresh + ", " + fresh + ", 74565",
                   "\tandr " + own + ", " + fresh}));
  EXPECT_EQ(newRegister(), r + 2);
  // A constant that fits needs no register.
  EXPECT_EQ(listing(vestra.andi(r, r, 3)), (Lines{"\tandi " + own + ", " + own + ", 3"}));
  EXPECT_EQ(newRegister(), r + 3);
}

TEST_F(AsmCommandsTest, ListBuilders) {
  EXPECT_EQ(listing(vestra.smap(7, 8, 1000000)),
            (Lines{"\taddi R7, R0, 576", "\taddiu R7, R7, 244", "\tst R7, 98", "\tst R8, 99"}));
  EXPECT_EQ(listing(vestra.clearSyncFlags()), (Lines{"\tst R0, 68", "\tst R0, 69"}));
  // The handshake's flag constants lie beyond one word, so each takes two.
  EXPECT_EQ(listing(vestra.coreSyncHandshake(1, 2, true)),
            (Lines{"\taddi R2, R0, 0", "\taddiu R2, R2, 1024", "\taddi R1, R0, 1", "\tst R1, 68",
                   "\taddi R1, R0, 0", "\taddiu R1, R1, 2048", "\twtrig R1, R1", "\tst R0, 68",
                   "\twtrig R2, R2", "\tst R0, 68"}));
  EXPECT_EQ(listing(vestra.coreSyncHandshake(1, 2, false)),
            (Lines{"\taddi R2, R0, 0", "\taddiu R2, R2, 1024", "\taddi R1, R0, 0", "\taddiu R1, R1, 2048",
                   "\twtrig R1, R1", "\taddi R1, R0, 1", "\tst R1, 69", "\twtrig R2, R2", "\tst R0, 69"}));
}

TEST_F(AsmCommandsTest, ImmediatesBeyondThe32BitRangeAreClampedWithAWarning) {
  EXPECT_EQ(vestra.toImmediate(Value(5e9)), 2147483647);
  EXPECT_EQ(vestra.toImmediate(Value(-3e9)), -2147483647 - 1);
  EXPECT_EQ(warnings,
            (Lines{"value 5e+09 is out of range for 32 bits", "value -3e+09 is out of range for 32 bits"}));
  warnings.clear();
  // Below 2^32 a double names the integer with the same 32 bits.
  EXPECT_EQ(vestra.toImmediate(Value(3e9)), static_cast<int32_t>(3000000000u));
  EXPECT_EQ(vestra.toImmediate(Value(int32_t{-7})), -7);
  EXPECT_EQ(vestra.toImmediate(Value(2.9)), 2);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(listing(vestra.addi(1, 0, Value(1e10))),
            (Lines{"\taddi R1, R0, 4095", "\taddiu R1, R1, 524287"}));
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_THROW(vestra.toImmediate(Value(std::nan(""))), ValueException);

  AsmCommands silent(eVRXLI, nullptr);
  EXPECT_EQ(silent.toImmediate(Value(1.0)), 1);
  EXPECT_THROW(silent.toImmediate(Value(1e10)), std::bad_function_call);
}

TEST_F(AsmCommandsTest, GenerationSpecificForms) {
  struct Case {
    std::function<AsmEntry(const AsmCommands&)> build;
    std::string vestra;
    std::string belmar;
  };
  const Case cases[] = {
      {[](const AsmCommands& b) { return b.wvf(1, 0, 5); }, "\twvf R1, R0, 5", "\twvfe R1, 5"},
      {[](const AsmCommands& b) { return b.wvf(1, 2, 5); }, "\twvf R1, R2, 5", "\twvf R1, R2, 5"},
      {[](const AsmCommands& b) { return b.wvfi(1, 0, 5); }, "\twvfi R1, R0, 5",
       "WVFI is not a valid opcode"},
      {[](const AsmCommands& b) { return b.wvfi(1, 2, 5); }, "WVFI command without valid register",
       "WVFI is not a valid opcode"},
      // The builder refuses a selector of 2 or more before it reaches the generation.
      {[](const AsmCommands& b) { return b.impl().wvfs(5, 3, 10, 0); }, "WVFS is not a valid opcode",
       "\twvfs 1, R3, 10"},
      {[](const AsmCommands& b) { return b.wvfs(1, -1, 10); }, "WVFS is not a valid opcode",
       "\twvfs 1, R0, 10"},
      {[](const AsmCommands& b) { return b.wvfs(-1, 3, 10); }, "WVFS is not a valid opcode",
       "\twvfs 1, R3, 10"},
      {[](const AsmCommands& b) { return b.wvfs(0, 3, 10); }, "WVFS is not a valid opcode",
       "\twvfs 0, R3, 10"},
      {[](const AsmCommands& b) { return b.wvfs(2, 3, 10); }, "value WVFS is out of range for 1 bits",
       "value WVFS is out of range for 1 bits"},
      {[](const AsmCommands& b) { return b.wvft(3, 10); }, "WVFT is not a valid opcode", "\twvfet R3, 10"},
      {[](const AsmCommands& b) { return b.jmp("L"); }, "\tbrz R0, L", "\tjmp L"},
      {[](const AsmCommands& b) { return b.brz(0, "L"); }, "\tbrz R0, L", "\tjmp L"},
      {[](const AsmCommands& b) { return b.brz(4, "L"); }, "\tbrz R4, L", "\tbrz R4, L"},
      {[](const AsmCommands& b) { return b.ssl(4); }, "\tssl R4, R4", "\tssl R4, R0"},
      {[](const AsmCommands& b) { return b.ssr(4); }, "\tssr R4, R4", "\tssr R4, R0"},
      {[](const AsmCommands& b) { return b.ldiotrig(3); }, "\tld R3, 96", "\tld R3, 104"},
      {[](const AsmCommands& b) { return b.impl().wwvfq(0); }, "WWVFQ is not a valid opcode", "\twprf"},
      {[](const AsmCommands& b) { return b.impl().wprf(0); }, "\twprf", "\t"},
  };
  for (const auto& c : cases) {
    for (const auto& [builders, expected] : {std::pair(&vestra, c.vestra), std::pair(&belmar, c.belmar)}) {
      const uint32_t idBefore = nextAsmId() + 1;
      std::string text;
      const ::orvex::testing::Thrown refused = thrownBy<ResourcesException>(
          [&, builders = builders] { text = c.build(*builders).instruction.toString(); });
      if (refused) {
        text = refused.what;
        // A refusal takes no asm id.
        EXPECT_EQ(nextAsmId(), idBefore) << expected;
      }
      EXPECT_EQ(text, expected);
    }
  }
  EXPECT_EQ(belmar.impl().wprf(0).instruction.opcode, op::noInstruction);
  EXPECT_EQ(belmar.jmp("L", true).keep, 1);
  EXPECT_EQ(vestra.jmp("L", true).keep, 1);
}

TEST(MakeAsmCommandsImpl, BelmarOnlyForItsFourDeviceTypes) {
  for (const uint32_t type : {0u, 1u, 4u, 64u, 3u})
    EXPECT_FALSE(makeAsmCommandsImpl(type)->hasMarkerBits()) << type;
  for (const uint32_t type : {2u, 8u, 16u, 32u})
    EXPECT_TRUE(makeAsmCommandsImpl(type)->hasMarkerBits()) << type;
}

}  // namespace
}  // namespace orvex::awg
