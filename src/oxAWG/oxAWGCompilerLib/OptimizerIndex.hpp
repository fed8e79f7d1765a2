#pragma once
// Indexes over the instruction list that the optimiser's passes share, so
// that questions about later or earlier entries cost a look-up instead of a
// scan of the whole list.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
// Views of the list's texts: valid while the list's labels stay as they are.
std::unordered_map<std::string_view, std::size_t> labelPositions(const std::vector<AsmEntry>& list);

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
// in field A, B or C: of every entry (deleted entries and labels included:
// their fields may still name it), or only of the real entries and the
// positive numbers, as the register packing counts them. Kept as one array
// of positions with an offset per register, so that building it makes no
// allocation per register.
class RegisterOccurrences {
 public:
  class Span {
   public:
    Span(const uint32_t* first, const uint32_t* last) : first_(first), last_(last) {}
    const uint32_t* begin() const { return first_; }
    const uint32_t* end() const { return last_; }
    bool empty() const { return first_ == last_; }
    std::size_t front() const { return *first_; }
    std::size_t back() const { return *(last_ - 1); }

   private:
    const uint32_t* first_;
    const uint32_t* last_;
  };

  explicit RegisterOccurrences(const std::vector<AsmEntry>& list, bool realPositiveOnly = false);
  // Empty for a register that no entry names.
  Span of(int32_t reg) const;
  // The registers named at least once, ascending.
  const std::vector<int32_t>& registers() const { return registers_; }

 private:
  // Index into registers_, or -1.
  int64_t indexOf(int32_t reg) const;

  std::vector<int32_t> registers_;
  std::vector<std::size_t> offsets_;
  // 32 bits: a program's list stays far below four billion entries, and
  // half the width keeps long lists in the caches.
  std::vector<uint32_t> positions_;
  // Register number to index while the numbers are dense (as the
  // evaluator's counter draws them); a binary search otherwise.
  std::vector<int32_t> denseIndex_;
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
