#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"
#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvex::awg {
namespace {

constexpr int32_t kOutOfRegisters = 168;

// One virtual register of the packing: its entries and the stretch of the
// list over which it must keep its value.
struct LiveRange {
  int32_t reg;
  RegisterOccurrences::Span positions;
  std::size_t first;
  std::size_t last;
  bool pending = true;
};

std::vector<LiveRange> buildLiveRanges(const RegisterOccurrences& uses) {
  std::vector<LiveRange> ranges;
  ranges.reserve(uses.registers().size());
  for (const int32_t reg : uses.registers()) {
    const RegisterOccurrences::Span positions = uses.of(reg);
    ranges.push_back(LiveRange{reg, positions, positions.front(), positions.back()});
  }
  return ranges;
}

// Stretches a range over the labels inside it that are entered from
// outside it (a loop head whose branch back lies behind the last use) and
// over the whole loop when its first use reads a value left by the
// previous round.
class RangeExtension {
 public:
  RangeExtension(const std::vector<AsmEntry>& list, const LoopRegions& loops) : list_(list), loops_(loops) {
    // Label names numbered by first definition; a name defined twice shares
    // one number, as a search by name would.
    std::unordered_map<std::string_view, uint32_t> numbers;
    numbers.reserve(list.size() / 8);
    std::vector<std::size_t> referencing;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Assembler& in = list[i].instruction;
      if (in.opcode == op::labelRecord) {
        const auto number = numbers.emplace(in.label, static_cast<uint32_t>(numbers.size())).first->second;
        labels_.push_back({i, number});
      } else if (in.opcode != op::noInstruction && !in.label.empty()) {
        referencing.push_back(i);
      }
    }
    firstReference_.assign(numbers.size(), kNone);
    std::vector<uint32_t> target(referencing.size(), kNoLabel);
    branchOffsets_.assign(numbers.size() + 1, 0);
    for (std::size_t k = 0; k < referencing.size(); ++k) {
      const Assembler& in = list[referencing[k]].instruction;
      const auto found = numbers.find(in.label);
      if (found == numbers.end()) continue;
      firstReference_[found->second] = std::min(firstReference_[found->second], referencing[k]);
      if (!isBranchOpcode(in.opcode)) continue;
      target[k] = found->second;
      ++branchOffsets_[found->second + 1];
    }
    for (std::size_t n = 1; n < branchOffsets_.size(); ++n) branchOffsets_[n] += branchOffsets_[n - 1];
    branches_.resize(branchOffsets_.back());
    std::vector<std::size_t> fill(branchOffsets_.begin(), branchOffsets_.end() - 1);
    for (std::size_t k = 0; k < referencing.size(); ++k) {
      if (target[k] != kNoLabel) branches_[fill[target[k]]++] = referencing[k];
    }
  }

  void extend(LiveRange& range) const {
    const std::size_t lo = range.first;
    const std::size_t hi = range.last;
    auto it =
        std::lower_bound(labels_.begin(), labels_.end(), lo,
                         [](const Label& label, std::size_t position) { return label.position < position; });
    for (; it != labels_.end() && it->position < hi; ++it) {
      if (branchInside(it->number, lo, hi)) continue;
      const std::size_t reference = firstReference_[it->number];
      if (reference == kNone) continue;
      range.first = std::min(range.first, reference);
      range.last = std::max(range.last, reference);
    }
    if (readsRegister(list_[lo].instruction, range.reg)) {
      if (const auto* region = loops_.around(lo)) {
        range.first = std::min(range.first, region->first);
        range.last = std::max(range.last, region->second);
      }
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr uint32_t kNoLabel = static_cast<uint32_t>(-1);
  struct Label {
    std::size_t position;
    uint32_t number;
  };

  bool branchInside(uint32_t number, std::size_t lo, std::size_t hi) const {
    const auto first = branches_.begin() + static_cast<std::ptrdiff_t>(branchOffsets_[number]);
    const auto last = branches_.begin() + static_cast<std::ptrdiff_t>(branchOffsets_[number + 1]);
    const auto it = std::lower_bound(first, last, lo);
    return it != last && *it < hi;
  }

  const std::vector<AsmEntry>& list_;
  const LoopRegions& loops_;
  std::vector<Label> labels_;
  std::vector<std::size_t> firstReference_;
  // Positions of the branches to each label number, ascending.
  std::vector<std::size_t> branchOffsets_;
  std::vector<std::size_t> branches_;
};

// The stretches that one physical register already holds, in list order.
// Ranges arrive roughly in list order, so a stretch is mostly appended.
class Occupancy {
 public:
  bool fits(std::size_t first, std::size_t last) const {
    // A register nothing uses yet still counts as taken at index 0.
    if (stretches_.empty()) return first > 0;
    const auto next = upperBound(first);
    if (next != stretches_.end() && next->first <= last) return false;
    if (next == stretches_.begin()) return true;
    return std::prev(next)->second < first;
  }
  void take(std::size_t first, std::size_t last) { stretches_.insert(upperBound(first), {first, last}); }

 private:
  std::vector<std::pair<std::size_t, std::size_t>>::const_iterator upperBound(std::size_t first) const {
    if (stretches_.empty() || stretches_.back().first <= first) return stretches_.end();
    return std::upper_bound(
        stretches_.begin(), stretches_.end(), first,
        [](std::size_t f, const std::pair<std::size_t, std::size_t>& s) { return f < s.first; });
  }

  std::vector<std::pair<std::size_t, std::size_t>> stretches_;
};

void rename(std::vector<AsmEntry>& list, RegisterOccurrences::Span positions, int32_t from, int32_t to) {
  for (const std::size_t p : positions) {
    Assembler& in = list[p].instruction;
    if (in.regC == from) in.regC = to;
    if (in.regA == from) in.regA = to;
    if (in.regB == from) in.regB = to;
  }
}

}  // namespace

int32_t Optimizer::removeDeadWrites() { return removeDeadWrites(LoopRegions(list_)); }

int32_t Optimizer::removeDeadWrites(const LoopRegions& loops) {
  const bool deleting = (flags_ & eOPT_IMMEDIATES) != 0;
  const RegisterOccurrences occurrences(list_);
  std::unordered_set<int32_t> examined;
  int32_t highest = std::numeric_limits<int32_t>::min();
  for (std::size_t i = 0; i < list_.size(); ++i) {
    throwIfCancelled(cancelCallback_);
    AsmEntry& entry = list_[i];
    if (!isRealEntry(entry)) continue;
    Assembler& in = entry.instruction;
    highest = std::max({highest, in.regA, in.regC, in.regB});
    if (!deleting || (registerUsage(in.opcode) & eREG_WRITES) == 0) continue;
    const int32_t written = in.regA > 0 ? in.regA : in.regB;
    // R0 and "no register" hold nothing that a later entry could miss.
    if (written <= 0 || !examined.insert(written).second) continue;

    bool read = false;
    bool overwritten = false;
    bool stays = false;
    const auto& positions = occurrences.of(written);
    for (auto it = std::upper_bound(positions.begin(), positions.end(), i); it != positions.end() && !stays;
         ++it) {
      const Assembler& later = list_[*it].instruction;
      if (later.regC == written) {
        if (isBranchOpcode(later.opcode)) {
          stays = true;
          break;
        }
        read = true;
      }
      if (later.regA == written) overwritten = true;
      stays = later.regB == written || (read && overwritten);
    }
    if (stays || readEarlierInLoop(list_, loops, occurrences, written, i)) continue;
    if (!read) {
      in.opcode = op::noInstruction;
      in.regA = -1;
      continue;
    }
    if (i + 1 >= list_.size()) continue;
    Assembler& copy = list_[i + 1].instruction;
    if (copy.opcode != op::addi || copy.values.empty() || copy.values[0] != 0 || copy.regC != in.regA)
      continue;
    const auto& copied = occurrences.of(copy.regC);
    const bool readAfterCopy =
        std::any_of(std::upper_bound(copied.begin(), copied.end(), i + 1), copied.end(),
                    [&](std::size_t p) { return readsRegister(list_[p].instruction, copy.regC); });
    if (!readAfterCopy) {
      in.regA = copy.regA;
      copy.opcode = op::noInstruction;
    }
  }
  return std::max(highest, 0);
}

void Optimizer::allocateRegisters(int32_t highestRegister) {
  allocateRegisters(highestRegister, LoopRegions(list_));
}

void Optimizer::allocateRegisters(int32_t highestRegister, const LoopRegions& loops) {
  (void)highestRegister;  // only numbers that occur can hold a range
  const RegisterOccurrences uses(list_, true);
  std::vector<LiveRange> ranges = buildLiveRanges(uses);
  const RangeExtension extension(list_, loops);
  for (LiveRange& range : ranges) extension.extend(range);

  const auto available = static_cast<int32_t>(std::min<uint64_t>(deviceConstants_.auxConstantD, INT32_MAX));
  // Ranges in ascending register order: a lower number absorbs every later
  // range that fits beside what it holds.
  // Ranges still waiting, in ascending register order; each register takes
  // its own range (when it has one) and then every later one that fits.
  for (int32_t target = 1; target < available && !ranges.empty(); ++target) {
    throwIfCancelled(cancelCallback_);
    Occupancy held;
    auto next = std::lower_bound(ranges.begin(), ranges.end(), target,
                                 [](const LiveRange& r, int32_t reg) { return r.reg < reg; });
    if (next != ranges.end() && next->reg == target) {
      held.take(next->first, next->last);
      next->pending = false;
      ++next;
    }
    for (; next != ranges.end(); ++next) {
      if (!held.fits(next->first, next->last)) continue;
      rename(list_, next->positions, next->reg, target);
      held.take(next->first, next->last);
      next->pending = false;
    }
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const LiveRange& r) { return !r.pending; }),
                 ranges.end());
  }
  throwIfCancelled(cancelCallback_);
  if (!ranges.empty()) {
    OX_THROW(OptimizeException(formatMessage(kOutOfRegisters), list_[ranges.front().first].line));
  }
}

void Optimizer::allocateWithFallback() {
  const LoopRegions loops(list_);
  const int32_t highest = removeDeadWrites(loops);
  // An attempt only renames registers: their fields are all it takes to
  // undo it.
  std::vector<std::array<int32_t, 3>> before;
  before.reserve(list_.size());
  for (const AsmEntry& entry : list_) {
    before.push_back({entry.instruction.regA, entry.instruction.regB, entry.instruction.regC});
  }
  try {
    allocateRegisters(highest, loops);
  } catch (const OptimizeException&) {
    for (std::size_t i = 0; i < list_.size(); ++i) {
      Assembler& in = list_[i].instruction;
      in.regA = before[i][0];
      in.regB = before[i][1];
      in.regC = before[i][2];
    }
    allocateRegisters(rematerializeConstants(highest));
  }
}

}  // namespace orvex::awg
