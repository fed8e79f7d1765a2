#pragma once
// A small machine for the register instructions that the evaluator emits,
// so that tests can run emitted code on sample values and compare the
// result with plain 32-bit arithmetic instead of with a listing.
//
// Meanings, as the instruction set defines them:
// - R0 always reads zero; writes to it are dropped.
// - addi Rd, Rs, n: Rd = Rs + n; andi, ori, xnori: Rd = Rs AND / OR /
//   NOT(XOR) n. The immediate field holds 20 bits and is sign-extended.
// - addiu Rd, Rs, n: Rd = Rs + (n << 12), n an unsigned 20-bit field.
// - addr, subr, andr, orr, xnorr Ra, Rb: Ra = Ra op Rb (Ra the operand
//   register, Rb the source register).
// - ssl Ra, _ / ssr Ra, _: Ra shifted left / arithmetically right by one.
// - brz, brnz, brgz R, L: branch to L when R is zero, not zero, greater
//   than zero as a signed number; jmp L always branches.
// - Label entries mark branch targets; entries without an instruction
//   (placeholders) and message entries are passed over.
// Anything else, a register field of -1 where a register is needed, a
// register read before anything wrote it, an immediate that does not fit
// its field, a missing or doubled label and a run that does not end within
// the step limit throw InterpreterFault.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/Mnemonics.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::awg::testing {

struct InterpreterFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RegisterInterpreter {
 public:
  // Gives a register a starting value (the value of a `var` before the code).
  RegisterInterpreter& set(int32_t reg, int32_t value) {
    if (reg < 0) throw InterpreterFault("set of register " + std::to_string(reg));
    if (reg != 0) registers_[reg] = static_cast<uint32_t>(value);
    return *this;
  }

  bool has(int32_t reg) const { return reg == 0 || registers_.count(reg) != 0; }

  int32_t get(int32_t reg) const { return static_cast<int32_t>(read(reg, "get")); }

  // Number of instructions executed by the last run.
  size_t steps() const { return steps_; }

  // Executes the entries from the first until control runs past the last.
  RegisterInterpreter& run(const std::vector<AsmEntry>& entries, size_t stepLimit = 100000) {
    std::map<std::string, size_t> labels;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].instruction.opcode != op::labelRecord) continue;
      if (!labels.emplace(entries[i].instruction.label, i).second) {
        throw InterpreterFault("label defined twice: " + entries[i].instruction.label);
      }
    }
    steps_ = 0;
    size_t pc = 0;
    while (pc < entries.size()) {
      if (steps_ == stepLimit)
        throw InterpreterFault("no end within " + std::to_string(stepLimit) + " steps");
      ++steps_;
      const Assembler& in = entries[pc].instruction;
      const std::string name = describe(in.opcode);
      ++pc;
      const auto jumpTo = [&](const std::string& label) {
        const auto found = labels.find(label);
        if (found == labels.end()) throw InterpreterFault(name + " to an undefined label: " + label);
        pc = found->second;
      };
      switch (in.opcode) {
        case op::labelRecord:
        case op::messageRecord:
        case op::noInstruction:
          --steps_;
          break;
        case op::addi:
          write(in.regA, read(in.regC, name) + signedImmediate(in, name), name);
          break;
        case op::andi:
          write(in.regA, read(in.regC, name) & signedImmediate(in, name), name);
          break;
        case op::ori:
          write(in.regA, read(in.regC, name) | signedImmediate(in, name), name);
          break;
        case op::xnori:
          write(in.regA, ~(read(in.regC, name) ^ signedImmediate(in, name)), name);
          break;
        case op::addiu:
          write(in.regA, read(in.regC, name) + (unsignedImmediate(in, name) << 12), name);
          break;
        case op::addr:
          write(in.regB, read(in.regB, name) + read(in.regC, name), name);
          break;
        case op::subr:
          write(in.regB, read(in.regB, name) - read(in.regC, name), name);
          break;
        case op::andr:
          write(in.regB, read(in.regB, name) & read(in.regC, name), name);
          break;
        case op::orr:
          write(in.regB, read(in.regB, name) | read(in.regC, name), name);
          break;
        case op::xnorr:
          write(in.regB, ~(read(in.regB, name) ^ read(in.regC, name)), name);
          break;
        case op::ssl:
          write(in.regB, read(in.regB, name) << 1, name);
          break;
        case op::ssr: {
          const uint32_t v = read(in.regB, name);
          // Arithmetic: the sign bit is kept.
          write(in.regB, (v >> 1) | (v & 0x80000000u), name);
          break;
        }
        case op::brz:
          if (read(in.regC, name) == 0) jumpTo(in.label);
          break;
        case op::brnz:
          if (read(in.regC, name) != 0) jumpTo(in.label);
          break;
        case op::brgz:
          if (static_cast<int32_t>(read(in.regC, name)) > 0) jumpTo(in.label);
          break;
        case op::jmp:
          jumpTo(in.label);
          break;
        default:
          throw InterpreterFault("instruction outside the interpreter's set: " + name);
      }
    }
    return *this;
  }

 private:
  static std::string describe(uint32_t opcode) {
    const std::string& mnemonic = mnemonicOf(opcode);
    return mnemonic.empty() ? "opcode " + std::to_string(opcode) : mnemonic;
  }

  uint32_t read(int32_t reg, const std::string& by) const {
    if (reg == 0) return 0;
    const auto found = registers_.find(reg);
    if (found == registers_.end()) {
      throw InterpreterFault(by + " reads register " + std::to_string(reg) + ", which holds no value");
    }
    return found->second;
  }

  void write(int32_t reg, uint32_t value, const std::string& by) {
    if (reg < 0) throw InterpreterFault(by + " writes register " + std::to_string(reg));
    if (reg != 0) registers_[reg] = value;
  }

  static uint32_t immediate(const Assembler& in, const std::string& by) {
    if (in.values.size() != 1) throw InterpreterFault(by + " without exactly one immediate");
    return static_cast<uint32_t>(in.values[0]);
  }

  static uint32_t signedImmediate(const Assembler& in, const std::string& by) {
    const int32_t v = static_cast<int32_t>(immediate(in, by));
    if (v < -(1 << 19) || v >= (1 << 19)) {
      throw InterpreterFault(by + " immediate " + std::to_string(v) + " does not fit 20 signed bits");
    }
    return static_cast<uint32_t>(v);
  }

  static uint32_t unsignedImmediate(const Assembler& in, const std::string& by) {
    const uint32_t v = immediate(in, by);
    if (v > 0xFFFFFu)
      throw InterpreterFault(by + " immediate " + std::to_string(v) + " does not fit 20 bits");
    return v;
  }

  std::map<int32_t, uint32_t> registers_;
  size_t steps_ = 0;
};

}  // namespace orvex::awg::testing
