/*
 * Gives distant reads of a constant a load of their own, so that the constant need not hold one
 * register over a long stretch. The list is first widened with two empty slots before each real
 * entry; loads are then copied into those slots, which keeps all positions fixed while the pass
 * runs. The position index, loop regions and entry counts are built on the widened list and would
 * not match any other. At the end the unused slots are dropped and the highest register now in use
 * is returned.
 */
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"
#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>

namespace orvex::awg {
namespace {

// Entries between a constant load and a read beyond which the read gets a
// load of its own.
constexpr std::size_t kReloadDistance = 10;
// Negative, so a spacer fails the regC == 0 test for loads. The opcode alone would not do as a
// mark, because the list also holds other entries without an instruction, such as loads this pass
// has cleared, and those stay in the list.
constexpr int32_t kSpacerMark = -2;

bool isSpacer(const Assembler& in) { return in.opcode == op::noInstruction && in.regC == kSpacerMark; }

// Usage 7 marks an opcode that writes regB as well as regA, so both fields have to be compared.
bool writesRegister(const Assembler& in, int32_t reg) {
  const uint32_t usage = registerUsage(in.opcode);
  return ((usage & eREG_WRITES) != 0 && in.regA == reg) || (usage == 7 && in.regB == reg);
}

// An entry that reads and writes the register counts as a write only. That keeps the addiu of a
// load pair, which reads and writes the same register, from being taken for a use of the constant.
bool usesRegister(const Assembler& in, int32_t reg) {
  const uint32_t usage = registerUsage(in.opcode);
  const bool reads =
      (in.regC == reg && (usage & eREG_READS) != 0) || (in.regB == reg && (usage == 7 || usage == 1));
  return reads && !writesRegister(in, reg);
}

// A copy placed in a spacer's slot: a fresh id, the line of the entry it
// serves, and nothing tying it to the prefetch tree or an expression.
AsmEntry placedCopy(const AsmEntry& original, uint32_t line) {
  AsmEntry copy = original;
  copy.asmId = nextAsmId();
  copy.line = line;
  copy.node.reset();
  copy.keep = 0;
  copy.groupId = -1;
  return copy;
}

}  // namespace

// Counts of real entries, kept current while spacers fill and loads go.
class RematerializeState {
 public:
  // Takes the widened list. Positions stored here are indices into it, so entries may be replaced
  // in place but not inserted or erased while the state is in use.
  explicit RematerializeState(const std::vector<AsmEntry>& list)
      : occurrences(list), loops(list), tree_(list.size() + 1, 0) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (isRealEntry(list[i])) add(i, 1);
    }
  }
  // A binary indexed tree: i & (~i + 1) is the lowest set bit of i, so an update or a sum touches
  // a logarithmic number of cells. Cell 0 stays unused, hence position + 1.
  void add(std::size_t position, int delta) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // Real entries strictly between the two positions.
  std::size_t between(std::size_t from, std::size_t to) const {
    // Needs from < to. For 2 and 5, before(5) covers positions 0 to 4 and before(3) covers 0 to 2,
    // which leaves 3 and 4.
    return static_cast<std::size_t>(before(to) - before(from + 1));
  }

  RegisterOccurrences occurrences;
  LoopRegions loops;

 private:
  int64_t before(std::size_t position) const {
    int64_t sum = 0;
    for (std::size_t i = position; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  std::vector<int64_t> tree_;
};

// Works in three passes: widen the list, treat each load whose register keeps one value to the end
// of the list, then drop the spacers. The result also counts registers drawn during the pass.
int32_t Optimizer::rematerializeConstants(int32_t highestRegister) {
  (void)highestRegister;
  std::vector<AsmEntry> spaced;
  spaced.reserve(list_.size() * 3);
  int32_t highest = 0;
  for (AsmEntry& entry : list_) {
    if (isRealEntry(entry)) {
      const Assembler& in = entry.instruction;
      highest = std::max({highest, in.regA, in.regB, in.regC});
      // Two slots, because a constant may take two instructions. The copies are made before the
      // entry itself is moved away below.
      for (int n = 0; n < 2; ++n) {
        AsmEntry spacer = placedCopy(entry, entry.line);
        spacer.instruction.opcode = op::noInstruction;
        spacer.instruction.regC = kSpacerMark;
        spaced.push_back(std::move(spacer));
      }
    }
    spaced.push_back(std::move(entry));
  }
  list_ = std::move(spaced);

  RematerializeState state(list_);
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const Assembler& load = list_[i].instruction;
    // A load has register 0 as its source. An entry without an instruction is let through as well,
    // since its addiu may stand alone; without such an addiu it is skipped further down.
    if ((load.opcode != op::addi && load.opcode != op::noInstruction) || load.regC != 0) continue;
    const int32_t reg = load.regA;
    // Registers drawn here already serve one read each.
    if (reg <= 0 || reg > highest) continue;
    // The addiu of a pair is never directly behind its load here, since its own two spacers stand
    // in between; all entries without an instruction are stepped over.
    std::size_t next = i + 1;
    while (next < list_.size() && list_[next].instruction.opcode == op::noInstruction) ++next;
    // Position of the addiu that completes the constant, or -1 if there is none; signed for that
    // reason.
    std::ptrdiff_t upper = -1;
    if (next < list_.size()) {
      const Assembler& pair = list_[next].instruction;
      // After an addi the addiu builds on the register just loaded; after an empty first half it
      // starts from register 0. Any other source means that the two do not form one constant.
      const int32_t pairSource = load.opcode == op::addi ? reg : 0;
      if (pair.opcode == op::addiu && pair.regA == reg && pair.regC == pairSource) {
        upper = static_cast<std::ptrdiff_t>(next);
      }
    }
    if (load.opcode == op::noInstruction && upper < 0) continue;
    const auto& positions = state.occurrences.of(reg);
    // A later write would give some reads a different value, so copying this constant to them
    // would be wrong. The addiu of the pair is exempt, being part of the load.
    const bool writtenLater = std::any_of(
        std::upper_bound(positions.begin(), positions.end(), i), positions.end(), [&](std::size_t p) {
          return static_cast<std::ptrdiff_t>(p) != upper && writesRegister(list_[p].instruction, reg);
        });
    if (writtenLater || readEarlierInLoop(list_, state.loops, state.occurrences, reg, i)) continue;
    rematerializeConstant(reg, i, upper, state);
  }

  // Cleared loads do not carry the spacer mark and therefore remain as entries without an
  // instruction.
  std::vector<AsmEntry> kept;
  kept.reserve(list_.size());
  int32_t result = 0;
  for (AsmEntry& entry : list_) {
    if (isSpacer(entry.instruction)) continue;
    if (isRealEntry(entry)) {
      const Assembler& in = entry.instruction;
      result = std::max({result, in.regA, in.regB, in.regC});
    }
    kept.push_back(std::move(entry));
  }
  list_ = std::move(kept);
  return result;
}

// Moves distant reads of reg to fresh registers, each loaded right before its read. The first load
// goes only if no read still depends on it, which includes the case of a constant that is never
// read.
void Optimizer::rematerializeConstant(int32_t reg, std::size_t load, std::ptrdiff_t upper,
                                      RematerializeState& state) {
  bool nearUse = false;
  const auto& positions = state.occurrences.of(reg);
  // Positions were gathered before any rewriting, so each entry is tested again for what it reads
  // now.
  for (auto it = std::upper_bound(positions.begin(), positions.end(), load); it != positions.end(); ++it) {
    const std::size_t use = *it;
    AsmEntry& user = list_[use];
    if (!isRealEntry(user) || !usesRegister(user.instruction, reg)) continue;
    // The addiu of the pair and copies placed earlier count too. With 9 real entries in between
    // the read keeps the first load; with 10 it gets its own.
    if (state.between(load, use) < kReloadDistance) {
      nearUse = true;
      continue;
    }
    // Two spacers stand before every original entry; when another constant
    // already took them, this read keeps the first load.
    const bool room = use >= 2 && isSpacer(list_[use - 2].instruction) &&
                      (upper < 0 || isSpacer(list_[use - 1].instruction));
    if (!room) {
      nearUse = true;
      continue;
    }
    const int32_t fresh = newRegister();
    const AsmEntry& original = list_[load];
    AsmEntry copy = placedCopy(original, user.line);
    copy.instruction.regA = fresh;
    // The first half goes to use - 2 and the addiu to use - 1, so they run in that order just
    // before the read. Assigning in place leaves the references to the original and the user
    // valid.
    list_[use - 2] = std::move(copy);
    // The first half may be an entry without an instruction, which must not be counted.
    if (isRealEntry(list_[use - 2])) state.add(use - 2, 1);
    if (upper >= 0) {
      AsmEntry pair = placedCopy(list_[static_cast<std::size_t>(upper)], user.line);
      pair.instruction.regA = fresh;
      pair.instruction.regC = original.instruction.opcode == op::addi ? fresh : 0;
      list_[use - 1] = std::move(pair);
      state.add(use - 1, 1);
    }
    Assembler& in = list_[use].instruction;
    // Both source fields may name the register, and leaving one behind would make it read a load
    // that may be removed below.
    if (in.regC == reg) in.regC = fresh;
    if (in.regB == reg) in.regB = fresh;
  }
  if (nearUse) return;
  for (const std::ptrdiff_t position : {static_cast<std::ptrdiff_t>(load), upper}) {
    if (position < 0) continue;
    AsmEntry& entry = list_[static_cast<std::size_t>(position)];
    // The count is adjusted while the entry still has its opcode, so that later distances no
    // longer include it.
    if (isRealEntry(entry)) state.add(static_cast<std::size_t>(position), -1);
    entry.instruction.opcode = op::noInstruction;
  }
}

}  // namespace orvex::awg
