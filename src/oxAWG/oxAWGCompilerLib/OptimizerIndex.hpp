#pragma once
// Indexes over the instruction list that the optimiser's passes share, so
// that questions about later or earlier entries cost a look-up instead of a
// scan of the whole list.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex::awg {

inline bool isBranchOpcode(uint32_t opcode) {
  return opcode == op::brz || opcode == op::brnz || opcode == op::brgz || opcode == op::jmp;
}

// Neither deleted nor a label definition.
inline bool isRealEntry(const AsmEntry& entry) {
  return entry.instruction.opcode != op::noInstruction && entry.instruction.opcode != op::labelRecord;
}

// Position of the first definition of every label name.
std::unordered_map<std::string, std::size_t> labelPositions(const std::vector<AsmEntry>& list);

// The stretches from a label to the last later branch back to it. Loops
// that overlap form one region, so a region holds every loop that a value
// can travel around.
class LoopRegions {
 public:
  explicit LoopRegions(const std::vector<AsmEntry>& list);
  // The region that holds the position; nullptr outside every loop.
  const std::pair<std::size_t, std::size_t>* around(std::size_t position) const;

 private:
  std::vector<std::pair<std::size_t, std::size_t>> regions_;
};

// Per register number, the ascending positions of the entries that name it
// in field A, B or C (deleted entries and labels included: their fields may
// still name it).
class RegisterOccurrences {
 public:
  explicit RegisterOccurrences(const std::vector<AsmEntry>& list);
  // Empty for a register that no entry names.
  const std::vector<std::size_t>& of(int32_t reg) const;

 private:
  std::unordered_map<int32_t, std::vector<std::size_t>> positions_;
};

inline bool readsRegister(const Assembler& instruction, int32_t reg) {
  return instruction.regC == reg || instruction.regB == reg;
}

// True when a real entry between the start of the loop region around
// `write` and `write` reads the register: the value written there travels
// round the loop's branch back to that read, which a forward-only look at
// the later entries misses.
bool readEarlierInLoop(const std::vector<AsmEntry>& list, const LoopRegions& loops,
                       const RegisterOccurrences& occurrences, int32_t reg, std::size_t write);

}  // namespace orvex::awg
