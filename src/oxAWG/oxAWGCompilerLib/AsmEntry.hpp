#pragma once
// The instruction list that every compile stage between evaluation and
// assembly works on: one symbolic instruction record per entry (registers
// as numbers, branch targets as label names), stamped with a per-thread id
// that ties placeholder entries to their prefetch nodes.

#include "oxAWG/oxAWGCompilerLib/Mnemonics.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::awg {

class Node;

// One instruction, label definition or message. A register field of -1
// holds no register; R0 always reads zero.
struct Assembler {
  explicit Assembler(uint32_t opcodeWord = op::noInstruction) : opcode(opcodeWord) {}

  // The listing line: "name:" for a label, otherwise a tab, the mnemonic and
  // the operands (prefix values, registers A, B, C, values, label) separated
  // by commas, the comment behind them at column 25.
  std::string toString() const;
  // The same line appended to `out`, without a string of its own.
  void appendTo(std::string& out) const;

  // Field setters for building a record in one expression:
  // Assembler(op::st).withC(r).withValue(a).
  Assembler&& withA(int32_t reg) && {
    regA = reg;
    return std::move(*this);
  }
  Assembler&& withB(int32_t reg) && {
    regB = reg;
    return std::move(*this);
  }
  Assembler&& withC(int32_t reg) && {
    regC = reg;
    return std::move(*this);
  }
  Assembler&& withValue(uint32_t value) && {
    values = {static_cast<int32_t>(value)};
    return std::move(*this);
  }
  Assembler&& withLabel(std::string text) && {
    label = std::move(text);
    return std::move(*this);
  }

  uint32_t opcode;
  std::vector<int32_t> prefixValues;
  int32_t regC = -1;
  int32_t regA = -1;
  int32_t regB = -1;
  std::vector<int32_t> values;
  // Branch target, label name, or message text behind "e" or "i".
  std::string label;
  std::string comment;
};

struct AsmEntry {
  AsmEntry(uint32_t id, Assembler record, uint32_t sourceLine)
      : asmId(id), instruction(std::move(record)), line(sourceLine) {}

  uint32_t asmId;
  Assembler instruction;
  // 0 for label definitions and messages.
  uint32_t line;
  // Shared with the prefetch tree.
  std::shared_ptr<Node> node;
  // Branches that must stay where they are (a switch's case table).
  uint8_t keep = 0;
  // The expression evaluation that produced the entry; -1 for none.
  int32_t groupId = -1;
};

// The calling thread's asm id counter: one compilation runs on one thread
// and numbers its entries from where the counter was set.
uint32_t nextAsmId();
void setAsmIdCounter(uint32_t value);

// An entry with the next asm id.
AsmEntry makeAsmEntry(Assembler record, uint32_t line, bool keep = false);

}  // namespace orvex::awg
