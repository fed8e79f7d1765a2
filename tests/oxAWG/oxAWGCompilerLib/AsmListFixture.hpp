#pragma once
// Short hand for instruction lists written out in tests of the passes that
// run after evaluation: one call per entry, registers as plain numbers.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <string>
#include <vector>

namespace orvex::awg::testing {

// An instruction with fields A, B and C (−1: none) and at most one value.
inline AsmEntry ins(uint32_t opcode, int32_t a, int32_t b, int32_t c, std::vector<int32_t> values = {},
                    uint32_t line = 0) {
  Assembler record(opcode);
  record.regA = a;
  record.regB = b;
  record.regC = c;
  record.values = std::move(values);
  return AsmEntry(nextAsmId(), std::move(record), line);
}

inline AsmEntry branch(uint32_t opcode, int32_t condition, const std::string& label, uint32_t line = 0) {
  return AsmEntry(nextAsmId(), Assembler(opcode).withC(condition).withLabel(label), line);
}

inline AsmEntry jump(const std::string& label) { return branch(op::jmp, -1, label); }

inline AsmEntry label(const std::string& name) {
  return AsmEntry(nextAsmId(), Assembler(op::labelRecord).withLabel(name), 0);
}

inline AsmEntry message(const std::string& text, uint32_t line) {
  return AsmEntry(nextAsmId(), Assembler(op::messageRecord).withLabel(text), line);
}

inline AsmEntry none() { return AsmEntry(nextAsmId(), Assembler(op::noInstruction), 0); }

// addi A, C, value
inline AsmEntry addi(int32_t a, int32_t c, int32_t value, uint32_t line = 0) {
  return ins(op::addi, a, -1, c, {value}, line);
}

inline bool deleted(const AsmEntry& entry) { return entry.instruction.opcode == op::noInstruction; }

}  // namespace orvex::awg::testing
