// The sequencer's machine-word layouts: registers take 4 bits at 27..24 or
// 23..20, values the low bits. Every operand fault is recorded and the
// encoding goes on, so that one assembly reports all faults of a program.
#include "oxAWG/oxAWGCompilerLib/AWGAssemblerImpl.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

namespace orvex::awg {
namespace {

constexpr uint32_t kFirstRegisterShift = 24;
constexpr uint32_t kSecondRegisterShift = 20;
constexpr uint32_t kValueBits = 20;
constexpr uint32_t kCwvfValueBits = 24;
constexpr uint32_t kWtrigiValueBits = 5;
// nop is the addi word with every field 0.
constexpr uint32_t kNopWord = 0x40000000;
constexpr uint32_t kWvfsTopByte = 0x30;

bool isRegisterAluOpcode(uint32_t opcode) {
  return (opcode >= op::addr && opcode <= op::xnorr) || opcode == op::xorr;
}

}  // namespace

int opcodeFormat(uint32_t opcode) {
  switch (opcode) {
    case op::ld:
      return 1;
    case op::nop:
    case op::prf:
    case op::wvf:
    case op::wvfi:
    case op::wvfs:
    case op::addi:
    case op::addiu:
    case op::addr:
    case op::subr:
    case op::andr:
    case op::orr:
    case op::xnorr:
    case op::ssl:
    case op::ssr:
    case op::xorr:
    case op::andi:
    case op::andiu:
    case op::ori:
    case op::oriu:
    case op::xnori:
    case op::xnoriu:
    case op::wtrig:
      return 3;
    case op::wprf:
    case op::wwvf:
    case op::cwvf:
    case op::brz:
    case op::brnz:
    case op::brgz:
    case op::st:
    case op::trap:
    case op::irpt:
    case op::cwvfr:
    case op::wvfe:
    case op::wvfei:
    case op::wvfet:
    case op::wtrigi:
    case op::jmp:
    case op::sync:
      return 4;
    default:
      return 0;
  }
}

uint32_t AWGAssemblerImpl::encodeInstruction(const AsmExpression& instruction) {
  if (instruction.kind != eASM_INSTRUCTION) return 0;
  if (instruction.opcode == op::noInstruction) return 0;
  switch (opcodeFormat(instruction.opcode)) {
    case 1:
      return encodeFormat1(instruction);
    case 3:
      return encodeFormat3(instruction);
    case 4:
      return encodeFormat4(instruction);
    default:
      return encodeFormat0(instruction);
  }
}

uint32_t AWGAssemblerImpl::readRegister(const AsmExpression& operand) {
  if (operand.kind != eASM_REGISTER) {
    recordError(formatMessage(8));
    return 0;
  }
  if (operand.value < 0 || static_cast<uint64_t>(operand.value) >= deviceConstants_->auxConstantD) {
    recordError(formatMessage(3));
    return 0;
  }
  return static_cast<uint32_t>(operand.value);
}

uint32_t AWGAssemblerImpl::readValue(const AsmExpression& operand, uint32_t width) {
  const uint32_t mask = (1u << width) - 1u;
  if (operand.kind == eASM_LABEL) {
    const int32_t address = findLabel(operand.text);
    if (address < 0) {
      recordError(formatMessage(117, operand.text));
      return 0;
    }
    // Program size is limited long before 2^20 words, so a cut address
    // cannot occur in a program that reaches the image.
    return static_cast<uint32_t>(address) & mask;
  }
  if (operand.kind != eASM_VALUE) {
    recordError(formatMessage(9));
    return 0;
  }
  if (operand.value > static_cast<int32_t>(mask)) {
    recordError(formatMessage(5, operand.value, width));
    return 0;
  }
  return static_cast<uint32_t>(operand.value) & mask;
}

uint32_t AWGAssemblerImpl::encodeFormat0(const AsmExpression& instruction) {
  if (!instruction.operands.empty()) {
    recordError(formatMessage(7, mnemonicOf(instruction.opcode), 0, 0));
  }
  return instruction.opcode;
}

uint32_t AWGAssemblerImpl::encodeFormat1(const AsmExpression& instruction) {
  const auto& operands = instruction.operands;
  if (operands.size() < 2) {
    recordError(formatMessage(7, mnemonicOf(instruction.opcode), 1, 2));
    return instruction.opcode;
  }
  const uint32_t reg = readRegister(operands[0]);
  const uint32_t value = readValue(operands[1], kValueBits);
  return instruction.opcode | reg << kFirstRegisterShift | value;
}

uint32_t AWGAssemblerImpl::encodeFormat3(const AsmExpression& instruction) {
  const uint32_t opcode = instruction.opcode;
  const auto& operands = instruction.operands;
  const size_t n = operands.size();
  if (opcode == op::nop) return kNopWord;
  if (n < 2) {
    recordError(formatMessage(4, mnemonicOf(opcode), 3, 2, n));
    return opcode;
  }
  if (isRegisterAluOpcode(opcode) && n != 2) recordError(formatMessage(6));
  if (n == 3) {
    if (opcode == op::wvfs) {
      // The flag takes the place of the opcode's lowest bit.
      const uint32_t flag = readValue(operands[0], 1);
      const uint32_t reg = readRegister(operands[1]);
      const uint32_t value = readValue(operands[2], kValueBits);
      return (flag | kWvfsTopByte) << 24 | reg << kSecondRegisterShift | value;
    }
    const uint32_t first = readRegister(operands[0]);
    const uint32_t second = readRegister(operands[1]);
    const uint32_t value = readValue(operands[2], kValueBits);
    return opcode | first << kFirstRegisterShift | second << kSecondRegisterShift | value;
  }
  const uint32_t first = readRegister(operands[0]);
  const uint32_t second = readRegister(operands[1]);
  return opcode | first << kFirstRegisterShift | second << kSecondRegisterShift;
}

uint32_t AWGAssemblerImpl::encodeFormat4(const AsmExpression& instruction) {
  const uint32_t opcode = instruction.opcode;
  const auto& operands = instruction.operands;
  const std::string& name = mnemonicOf(opcode);
  switch (operands.size()) {
    case 0:
      switch (opcode) {
        case op::wprf:
        case op::wwvf:
        case op::trap:
        case op::irpt:
        case op::sync:
          return opcode;
        default:
          recordError(formatMessage(4, name, 4, 1, 0));
          return opcode;
      }
    case 1:
      switch (opcode) {
        case op::cwvf:
          return opcode | readValue(operands[0], kCwvfValueBits);
        case op::st:
        case op::cwvfr:
          return opcode | readRegister(operands[0]) << kSecondRegisterShift;
        case op::wtrigi:
          return opcode | readValue(operands[0], kWtrigiValueBits);
        case op::jmp:
          return opcode | readValue(operands[0], kValueBits);
        default:
          recordError(formatMessage(7, name, 4, 2));
          return opcode;
      }
    case 2: {
      if (opcode == op::st) {
        const uint32_t address = readValue(operands[1], kValueBits);
        const uint64_t userRegisters = deviceConstants_->auxConstantE;
        if (address >= userRegisters) {
          recordError(formatMessage(10, userRegisters));
          return opcode;
        }
        return opcode | readRegister(operands[0]) << kSecondRegisterShift | address;
      }
      const uint32_t reg = readRegister(operands[0]);
      const uint32_t value = readValue(operands[1], kValueBits);
      return opcode | reg << kSecondRegisterShift | value;
    }
    default:
      recordError(formatMessage(7, name, 4, 2));
      return opcode;
  }
}

}  // namespace orvex::awg
