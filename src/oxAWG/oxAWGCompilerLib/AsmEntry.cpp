#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <string>

namespace orvex::awg {
namespace {

thread_local uint32_t asmIdCounter = 0;

constexpr size_t kCommentColumn = 25;

}  // namespace

std::string Assembler::toString() const {
  if (opcode == op::labelRecord) return label + ":";
  std::string text = "\t";
  text += mnemonicOf(opcode);
  for (const int32_t value : prefixValues) {
    text += ' ';
    text += std::to_string(value);
    text += ',';
  }
  for (const int32_t reg : {regA, regB, regC}) {
    if (reg < 0) continue;
    text += " R";
    text += std::to_string(reg);
    text += ',';
  }
  for (const int32_t value : values) {
    text += ' ';
    text += std::to_string(value);
    text += ',';
  }
  if (!label.empty()) {
    text += ' ';
    text += label;
  }
  if (text.back() == ',') text.pop_back();
  if (!comment.empty()) {
    if (text.size() < kCommentColumn) text.resize(kCommentColumn, ' ');
    text += "// ";
    text += comment;
  }
  return text;
}

uint32_t nextAsmId() { return asmIdCounter++; }

void setAsmIdCounter(uint32_t value) { asmIdCounter = value; }

AsmEntry makeAsmEntry(Assembler record, uint32_t line, bool keep) {
  AsmEntry entry(nextAsmId(), std::move(record), line);
  entry.keep = keep ? 1 : 0;
  return entry;
}

}  // namespace orvex::awg
