#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <charconv>
#include <string>

namespace orvex::awg {
namespace {

thread_local uint32_t asmIdCounter = 0;

constexpr size_t kCommentColumn = 25;

}  // namespace

std::string Assembler::toString() const {
  std::string text;
  appendTo(text);
  return text;
}

void Assembler::appendTo(std::string& text) const {
  if (opcode == op::labelRecord) {
    text += label;
    text += ':';
    return;
  }
  const std::size_t start = text.size();
  char digits[16];
  const auto appendNumber = [&](int32_t number) {
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), number);
    text.append(digits, written.ptr);
  };
  text += '\t';
  text += mnemonicOf(opcode);
  for (const int32_t value : prefixValues) {
    text += ' ';
    appendNumber(value);
    text += ',';
  }
  for (const int32_t reg : {regA, regB, regC}) {
    if (reg < 0) continue;
    text += " R";
    appendNumber(reg);
    text += ',';
  }
  for (const int32_t value : values) {
    text += ' ';
    appendNumber(value);
    text += ',';
  }
  if (!label.empty()) {
    text += ' ';
    text += label;
  }
  if (text.back() == ',') text.pop_back();
  if (!comment.empty()) {
    if (text.size() - start < kCommentColumn) text.resize(start + kCommentColumn, ' ');
    text += "// ";
    text += comment;
  }
}

uint32_t nextAsmId() { return asmIdCounter++; }

void setAsmIdCounter(uint32_t value) { asmIdCounter = value; }

AsmEntry makeAsmEntry(Assembler record, uint32_t line, bool keep) {
  AsmEntry entry(nextAsmId(), std::move(record), line);
  entry.keep = keep ? 1 : 0;
  return entry;
}

}  // namespace orvex::awg
