/*
 * Turns assembler records into machine words in two passes. The first gives each label the address
 * of the next word and keeps the other records with their line; the second builds an operand
 * expression for each of those and encodes it. Errors of both passes gather through recordError,
 * which stamps them with currentLine_, and are tested once both are done. Words and listing share
 * their index, which printMachineCode relies on.
 */
#include "oxAWG/oxAWGCompilerLib/AWGAssemblerImpl.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

namespace orvex::awg {
namespace {

AsmExpression operand(AsmExpressionKind kind, int32_t value) {
  AsmExpression expression;
  expression.kind = kind;
  expression.value = value;
  return expression;
}

// Operands in the order prefix values, registers A, B, C (those in use),
// values, label. The expression is reused from one instruction to the next
// so that its operand list is allocated once per assembly.
void fillInstruction(AsmExpression& expression, const Assembler& record) {
  expression.kind = eASM_INSTRUCTION;
  expression.opcode = record.opcode;
  auto& operands = expression.operands;
  operands.clear();
  for (const int32_t value : record.prefixValues) operands.push_back(operand(eASM_VALUE, value));
  // Register 0 counts as in use; a negative number marks a free slot. Prefix value 5, registers 1,
  // -1, 2 and value 7 become value 5, register 1, register 2, value 7.
  for (const int32_t reg : {record.regA, record.regB, record.regC}) {
    if (reg >= 0) operands.push_back(operand(eASM_REGISTER, reg));
  }
  for (const int32_t value : record.values) operands.push_back(operand(eASM_VALUE, value));
  if (!record.label.empty()) {
    AsmExpression target;
    target.kind = eASM_LABEL;
    target.text = record.label;
    operands.push_back(std::move(target));
  }
}

void appendListingLine(std::string& out, uint32_t address, uint32_t word, const std::string& text) {
  // The text takes 8 + 2 + 8 + 1 = 19 characters plus the terminator, so 24 bytes hold any pair of
  // 32-bit numbers.
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "%08x: %08x ", static_cast<unsigned>(address),
                static_cast<unsigned>(word));
  out += prefix;
  out += text;
  out += '\n';
}

}  // namespace

AWGAssemblerImpl::AWGAssemblerImpl(const DeviceConstants& constants) : deviceConstants_(&constants) {}

void AWGAssemblerImpl::assembleAsmList(const std::vector<Assembler>& records) {
  clearLabels();
  listing_.clear();
  errors_.clear();
  tracker_.reset();
  tracker_.setReporter([this](int32_t, const std::string& text) { recordError(text); });
  currentLine_ = 0;
  uint32_t address = 0;
  const auto labelCount =
      static_cast<size_t>(std::count_if(records.begin(), records.end(), [](const Assembler& record) {
        return record.opcode == op::labelRecord;
      }));
  labels_.reserve(labelCount);
  labelByName_.reserve(labelCount);
  labelByAddress_.reserve(labelCount);

  // The first pass remembers which records become words and on which line;
  // their expressions are built one at a time in the second.
  struct Pending {
    const Assembler* record;
    uint64_t line;
  };
  std::vector<Pending> pending;
  pending.reserve(records.size());
  listing_.reserve(records.size());
  for (const auto& record : records) {
    ++currentLine_;
    if (record.opcode == op::labelRecord) {
      addLabel(record.label, address);
      continue;
    }
    pending.push_back(Pending{&record, currentLine_});
    listing_.push_back(record.toString());
    ++address;
  }

  // Labels are all known now, so branches may name labels further down.
  machineCode_.clear();
  machineCode_.reserve(pending.size() + 1);
  AsmExpression expression;
  for (const auto& [record, line] : pending) {
    // Back to the line counted in the first pass, so that an encoding error names the record it
    // came from.
    currentLine_ = line;
    fillInstruction(expression, *record);
    machineCode_.push_back(encodeInstruction(expression));
  }

  if (tracker_.hasError()) {
    std::cout << getErrors() << std::endl;
    OX_THROW(OXAWGCompilerException("Syntax error while assembling machine code"));
  }
  // A program that already ends in a zero word gets no second one, and an empty program stays
  // empty, which buildImage refuses.
  if (!machineCode_.empty() && machineCode_.back() != 0) machineCode_.push_back(0);
}

std::string AWGAssemblerImpl::getErrors() const {
  std::string text;
  for (const auto& error : errors_) {
    text += "Assembler Error (line: ";
    text += std::to_string(error.line);
    text += "): ";
    text += error.text;
    text += '\n';
  }
  return text;
}

void AWGAssemblerImpl::printMachineCode(std::ostream& out, uint32_t startAddress) const {
  std::string text;
  for (size_t i = 0; i < machineCode_.size(); ++i) {
    const auto index = static_cast<uint32_t>(i);
    // Label addresses count from the start of the program, so the lookup takes the bare index;
    // startAddress is added for printing alone.
    const std::string name = labelAt(index);
    if (!name.empty()) {
      text += name;
      text += '\n';
    }
    // The appended end word has no record and so lies one past the listing.
    if (i < listing_.size()) {
      appendListingLine(text, startAddress + index, machineCode_[i], listing_[i]);
    } else if (machineCode_[i] == 0) {
      appendListingLine(text, startAddress + index, 0, "\tend");
    }
  }
  out << text << std::flush;
}

void AWGAssemblerImpl::recordError(const std::string& text) {
  errors_.push_back(AsmError{currentLine_, text});
  tracker_.setError();
}

void AWGAssemblerImpl::addLabel(const std::string& name, uint32_t address) {
  // emplace leaves an existing key alone, so a repeated name still resolves to its first address,
  // although the new entry joins labels_.
  if (labelByName_.count(name) != 0) tracker_.report("label " + name + " defined more than once\n");
  labels_.push_back(AsmLabel{address, name});
  labelByName_.emplace(name, labels_.size() - 1);
  labelByAddress_.emplace(address, labels_.size() - 1);
}

// Address 0 is a valid answer; a negative result means an unknown name.
int32_t AWGAssemblerImpl::findLabel(const std::string& name) const {
  const auto found = labelByName_.find(name);
  if (found == labelByName_.end()) return -1;
  return static_cast<int32_t>(labels_[found->second].address);
}

std::string AWGAssemblerImpl::labelAt(uint32_t address) const {
  const auto found = labelByAddress_.find(address);
  return found == labelByAddress_.end() ? std::string() : labels_[found->second].name;
}

void AWGAssemblerImpl::clearLabels() {
  labels_.clear();
  labelByName_.clear();
  labelByAddress_.clear();
}

}  // namespace orvex::awg
