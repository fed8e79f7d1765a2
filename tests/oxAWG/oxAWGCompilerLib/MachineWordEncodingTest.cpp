#include "oxAWG/oxAWGCompilerLib/AWGAssembler.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGAssemblerImpl.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg {
namespace {

struct Rec {
  uint32_t opcode;
  int32_t a = -1;
  int32_t b = -1;
  int32_t c = -1;
  std::vector<int32_t> values = {};
  std::string label = {};
  std::vector<int32_t> prefix = {};

  operator Assembler() const {
    Assembler record(opcode);
    record.regA = a;
    record.regB = b;
    record.regC = c;
    record.values = values;
    record.label = label;
    record.prefixValues = prefix;
    return record;
  }
};

Rec labelRec(const std::string& name) { return Rec{op::labelRecord, -1, -1, -1, {}, name}; }

struct Case {
  std::vector<Rec> records;
  // The whole program, appended end word included; ignored on errors.
  std::vector<uint32_t> words;
  // Error lines without the "Assembler Error (line: N): " head, all of line
  // `errorLine`.
  std::vector<std::string> errors = {};
  uint64_t errorLine = 1;
};

std::string errorText(const Case& c) {
  std::string text;
  for (const auto& e : c.errors) {
    text += "Assembler Error (line: " + std::to_string(c.errorLine) + "): " + e + "\n";
  }
  return text;
}

TEST(MachineWords, EveryFormatFormAndOperandCheck) {
  const Case cases[] = {
      // Format 0: end, unknown words.
      {{{op::end}}, {0x00000000}},
      {{{op::end, 1}}, {}, {"instruction end (opcode 0) expects 0 arguments"}},
      {{{0x12345678}}, {0x12345678, 0}},
      {{{0x12345678, -1, -1, -1, {1}}}, {}, {"instruction  (opcode 0) expects 0 arguments"}},
      {{{op::messageRecord, -1, -1, -1, {}, "etext"}}, {}, {"instruction  (opcode 0) expects 0 arguments"}},
      // Entries without instruction give a zero word unchecked.
      {{{op::noInstruction, 99, 99, 99, {1 << 30}, "x"}}, {0}},
      // Format 1: ld.
      {{{op::ld, 3, -1, -1, {101}}}, {0xD3000065, 0}},
      {{{op::ld, 3, -1, -1, {-1}}}, {0xD30FFFFF, 0}},
      {{{op::ld, 3, -1, -1, {1, 2}}}, {0xD3000001, 0}},
      {{{op::ld, 3}}, {}, {"instruction ld (opcode 1) expects 2 arguments"}},
      {{{op::ld, -1, -1, -1, {1, 2}}}, {}, {"wrong argument type, expected register"}},
      // Format 3.
      {{{op::nop}}, {0x40000000, 0}},
      {{{op::nop, 1, 2, 3, {4}}}, {0x40000000, 0}},
      {{{op::addi, 1, -1, 0, {5}}}, {0x41000005, 0}},
      {{{op::addi, 1, -1, 0, {-1}}}, {0x410FFFFF, 0}},
      {{{op::addi, 1, -1, 0, {0xFFFFF}}}, {0x410FFFFF, 0}},
      {{{op::addi, 1, -1, 0, {1048576}}}, {}, {"value 1048576 is out of range for 20 bits"}},
      {{{op::addiu, 5, -1, 5, {1048448}}}, {0x555FFF80, 0}},
      {{{op::andi, 5, -1, 6, {3}}}, {0x75600003, 0}},
      {{{op::xnoriu, 15, -1, 15, {7}}}, {0xCFF00007, 0}},
      {{{op::addr, -1, 4, 9}}, {0x64900000, 0}},
      {{{op::subr, -1, 4, 9}}, {0x64900001, 0}},
      {{{op::xnorr, -1, 4, 9}}, {0x64900004, 0}},
      {{{op::xorr, -1, 4, 9}}, {0x64900007, 0}},
      {{{op::ssl, -1, 4, 0}}, {0x64000005, 0}},
      {{{op::ssr, -1, 4, 4, {8}}}, {0x6440000E, 0}},
      {{{op::addr, -1, 4, 9, {1}}}, {}, {"addr, subr, andr, orr and xnorr expect exactly 2 arguments"}},
      {{{op::xorr, 1, 4, 9, {1}}}, {}, {"addr, subr, andr, orr and xnorr expect exactly 2 arguments"}},
      {{{op::addr, -1, 4}},
       {},
       {"instruction addr (opcode 3) expects at least 2 argument(s), 1 argument(s) given"}},
      {{{op::addi}}, {}, {"instruction addi (opcode 3) expects at least 2 argument(s), 0 argument(s) given"}},
      {{{op::prf, -1, 1, 2, {3}}}, {0x11200003, 0}},
      {{{op::wvf, -1, 1, 2, {5}}}, {0x21200005, 0}},
      {{{op::wvfi, -1, 1, 0, {5}}}, {0x31000005, 0}},
      {{{op::wtrig, -1, 1, 2}}, {0xE1200000, 0}},
      {{{op::wvfs, -1, -1, 3, {10}, {}, {1}}}, {0x3130000A, 0}},
      {{{op::wvfs, -1, -1, 3, {10}, {}, {0}}}, {0x3030000A, 0}},
      {{{op::wvfs, -1, -1, 3, {10}, {}, {2}}}, {}, {"value 2 is out of range for 1 bits"}},
      {{{op::wvfs, -1, 1, 3}}, {0x31300001, 0}},
      {{{op::addi, 16, -1, 0, {1}}}, {}, {"register does not exist"}},
      {{{op::addi, 1, -1, -1, {2, 3}}}, {}, {"wrong argument type, expected register"}},
      {{{op::wvf, -1, 1, 2, {}, "L"}, labelRec("L")}, {0x21200001, 0}},
      {{{op::wvf, 1, 2, 3}}, {}, {"wrong argument type, expected value"}},
      // Faults are reported in operand order.
      {{{op::wvf, -1, -1, 20, {1, 1 << 21}}},
       {},
       {"register does not exist", "wrong argument type, expected register",
        "value 2097152 is out of range for 20 bits"}},
      // Format 4 without operands.
      {{{op::wprf}}, {0xF0000000, 0}},
      {{{op::wwvf}}, {0xF1000000, 0}},
      {{{op::trap}}, {0xF7000000, 0}},
      {{{op::irpt}}, {0xF8000000, 0}},
      {{{op::sync}}, {0xFF000000, 0}},
      {{{op::brz}}, {}, {"instruction brz (opcode 4) expects at least 1 argument(s), 0 argument(s) given"}},
      {{{op::cwvfr}},
       {},
       {"instruction cwvfr (opcode 4) expects at least 1 argument(s), 0 argument(s) given"}},
      // With one operand.
      {{{op::cwvf, -1, -1, -1, {0xABCDEF}}}, {0xF2ABCDEF, 0}},
      {{{op::cwvf, -1, -1, -1, {0x1000000}}}, {}, {"value 16777216 is out of range for 24 bits"}},
      {{{op::st, -1, -1, 3}}, {0xF6300000, 0}},
      {{{op::cwvfr, -1, -1, 3}}, {0xF9300000, 0}},
      {{{op::wtrigi, -1, -1, -1, {31}}}, {0xFD00001F, 0}},
      {{{op::wtrigi, -1, -1, -1, {32}}}, {}, {"value 32 is out of range for 5 bits"}},
      {{{op::jmp, -1, -1, -1, {7}}}, {0xFE000007, 0}},
      {{{op::nop}, labelRec("L"), {op::jmp, -1, -1, -1, {}, "L"}}, {0x40000000, 0xFE000001, 0}},
      {{{op::jmp, -1, -1, -1, {}, "nowhere"}}, {}, {"label 'nowhere' not found"}},
      {{{op::jmp, -1, -1, 0}}, {}, {"wrong argument type, expected value"}},
      {{{op::brz, -1, -1, 3}}, {}, {"instruction brz (opcode 4) expects 2 arguments"}},
      {{{op::wwvf, -1, -1, -1, {1}}}, {}, {"instruction wwvf (opcode 4) expects 2 arguments"}},
      // With two.
      {{{op::st, -1, -1, 3, {1023}}}, {0xF63003FF, 0}},
      {{{op::st, -1, -1, 3, {1024}}}, {}, {"user register does not exist, just 1024 registers available"}},
      {{{op::st, -1, -1, 16, {1}}}, {}, {"register does not exist"}},
      {{{op::st, -1, -1, 0, {67}}}, {0xF6000043, 0}},
      {{{op::brgz, -1, -1, 1, {-1}}}, {0xF51FFFFF, 0}},
      {{{op::wvfe, -1, -1, 1, {5}}}, {0xFA100005, 0}},
      {{{op::wvfet, -1, -1, 3, {10}}}, {0xFC30000A, 0}},
      {{{op::brz, -1, -1, 0, {}, "L"}, labelRec("L")}, {0xF3000001, 0}},
      {{{op::brz, -1, -1, -1, {5}, "L"}, labelRec("L")}, {}, {"wrong argument type, expected register"}},
      {{{op::brz, 1, -1, 2, {3}}}, {}, {"instruction brz (opcode 4) expects 2 arguments"}},
  };
  const DeviceConstants constants = getDeviceConstants(eVRXLI);
  AWGAssembler assembler(constants);
  for (const auto& c : cases) {
    const std::vector<Assembler> records(c.records.begin(), c.records.end());
    const std::string what = records.front().toString();
    ::testing::internal::CaptureStdout();
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<OXAWGCompilerException>([&] { assembler.assemble(records); });
    if (thrown) {
      EXPECT_THAT(thrown, ::orvex::testing::Threw<OXAWGCompilerException>(
                              "Syntax error while assembling machine code"));
    } else {
      EXPECT_TRUE(c.errors.empty()) << what;
      EXPECT_EQ(assembler.getMachineCode(), c.words) << what;
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(assembler.getErrors(), errorText(c)) << what;
    EXPECT_EQ(printed, c.errors.empty() ? "" : errorText(c) + "\n") << what;
  }
}

TEST(MachineWords, RegisterAndWordLimitsHoldForEveryDeviceType) {
  for (const uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG}) {
    const DeviceConstants constants = getDeviceConstants(type);
    AWGAssemblerImpl impl(constants);
    AsmExpression reg;
    reg.kind = eASM_REGISTER;
    reg.value = 15;
    EXPECT_EQ(impl.readRegister(reg), 15u);
    reg.value = 16;
    EXPECT_EQ(impl.readRegister(reg), 0u);
    EXPECT_EQ(impl.getErrors(), "Assembler Error (line: 0): register does not exist\n") << type;
  }
}

TEST(MachineWords, EncoderTakesExpressionsApartFromRecords) {
  const DeviceConstants constants = getDeviceConstants(ePXAWG);
  AWGAssemblerImpl impl(constants);
  impl.addLabel("far", 0x123456);
  AsmExpression label;
  label.kind = eASM_LABEL;
  label.text = "far";
  AsmExpression reg;
  reg.kind = eASM_REGISTER;
  reg.value = 2;
  AsmExpression branch;
  branch.opcode = op::brnz;
  // Addresses beyond 20 bits are cut without an error.
  branch.operands = {reg, label};
  EXPECT_EQ(impl.encodeInstruction(branch), 0xF4223456u);
  // An operand is no instruction; a no-instruction word is never checked.
  EXPECT_EQ(impl.encodeInstruction(reg), 0u);
  AsmExpression none;
  none.opcode = op::noInstruction;
  none.operands = {label};
  EXPECT_EQ(impl.encodeInstruction(none), 0u);
  EXPECT_EQ(impl.getErrors(), "");
  // A branch whose first operand is a label.
  branch.operands = {label, label};
  impl.encodeInstruction(branch);
  EXPECT_EQ(impl.getErrors(), "Assembler Error (line: 0): wrong argument type, expected register\n");
}

TEST(MachineWords, OpcodeFormats) {
  EXPECT_EQ(opcodeFormat(op::end), 0);
  EXPECT_EQ(opcodeFormat(op::noInstruction), 0);
  EXPECT_EQ(opcodeFormat(0xF0000001), 0);
  EXPECT_EQ(opcodeFormat(op::ld), 1);
  for (const auto& [name, opcode] : mnemonicTable()) {
    const int format = opcodeFormat(opcode);
    if (opcode == op::end) continue;
    if (opcode == op::ld) continue;
    EXPECT_EQ(format, opcode >= 0xF0000000 ? 4 : 3) << name;
  }
}

}  // namespace
}  // namespace orvex::awg
