#pragma once
// The assembler's two passes, its label table and the encoding of one
// instruction into a machine word.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orvex::awg {

struct AsmError {
  uint64_t line = 0;
  std::string text;
};

struct AsmLabel {
  uint32_t address = 0;
  std::string name;
};

enum AsmExpressionKind : uint32_t {
  eASM_INSTRUCTION = 0,
  eASM_REGISTER = 1,
  eASM_LABEL = 2,
  eASM_VALUE = 3,
};

// An instruction with its operands, or one operand.
struct AsmExpression {
  AsmExpressionKind kind = eASM_INSTRUCTION;
  // Label name of a label operand.
  std::string text;
  uint32_t opcode = 0;
  // Register number or value of an operand.
  int32_t value = 0;
  std::vector<AsmExpression> operands;
};

// The instruction format that decides operand count, kinds and layout:
// 1 for ld, 3 for the register ALU and wave forms, 4 for the 0xFx codes,
// 0 for end and any unknown word.
int opcodeFormat(uint32_t opcode);

class AWGAssemblerImpl {
 public:
  explicit AWGAssemblerImpl(const DeviceConstants& constants);
  AWGAssemblerImpl(const AWGAssemblerImpl&) = delete;
  AWGAssemblerImpl& operator=(const AWGAssemblerImpl&) = delete;

  // Both passes; throws OXAWGCompilerException after printing the errors.
  void assembleAsmList(const std::vector<Assembler>& records);
  const std::vector<uint32_t>& getMachineCode() const { return machineCode_; }
  std::string getErrors() const;
  void printMachineCode(std::ostream& out, uint32_t startAddress) const;

  void recordError(const std::string& text);
  // A second definition of a name is an error; the first stays in force.
  void addLabel(const std::string& name, uint32_t address);
  int32_t findLabel(const std::string& name) const;
  // The first label defined at the address, or empty.
  std::string labelAt(uint32_t address) const;
  void clearLabels();

  // The machine word; problems are recorded and give a meaningless word.
  uint32_t encodeInstruction(const AsmExpression& instruction);
  uint32_t readRegister(const AsmExpression& operand);
  // Reduced to `width` bits (1 to 31); negative values pass as their two's
  // complement.
  uint32_t readValue(const AsmExpression& operand, uint32_t width);

 private:
  uint32_t encodeFormat0(const AsmExpression& instruction);
  uint32_t encodeFormat1(const AsmExpression& instruction);
  uint32_t encodeFormat3(const AsmExpression& instruction);
  uint32_t encodeFormat4(const AsmExpression& instruction);

  const DeviceConstants* deviceConstants_;
  std::vector<uint32_t> machineCode_;
  uint64_t currentLine_ = 0;
  std::vector<std::string> listing_;
  std::vector<AsmError> errors_;
  MessageTracker tracker_;
  std::vector<AsmLabel> labels_;
  // Indexes into labels_: the first definition of each name and the first
  // label at each address.
  boost::unordered_flat_map<std::string, size_t> labelByName_;
  boost::unordered_flat_map<uint32_t, size_t> labelByAddress_;
};

}  // namespace orvex::awg
