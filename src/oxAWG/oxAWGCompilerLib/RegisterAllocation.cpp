#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"
#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

namespace orvex::awg {
namespace {

constexpr int32_t kOutOfRegisters = 168;

// One virtual register of the packing: its entries and the stretch of the
// list over which it must keep its value.
struct LiveRange {
  int32_t reg;
  std::vector<std::size_t> positions;
  std::size_t first;
  std::size_t last;
  bool pending = true;
};

std::vector<LiveRange> buildLiveRanges(const std::vector<AsmEntry>& list) {
  std::map<int32_t, std::vector<std::size_t>> uses;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!isRealEntry(list[i])) continue;
    const Assembler& in = list[i].instruction;
    if (in.regA > 0) uses[in.regA].push_back(i);
    if (in.regC > 0 && in.regC != in.regA) uses[in.regC].push_back(i);
    if (in.regB > 0 && in.regB != in.regA && in.regB != in.regC) uses[in.regB].push_back(i);
  }
  std::vector<LiveRange> ranges;
  ranges.reserve(uses.size());
  for (auto& [reg, positions] : uses) {
    const std::size_t first = positions.front();
    const std::size_t last = positions.back();
    ranges.push_back(LiveRange{reg, std::move(positions), first, last});
  }
  return ranges;
}

// Stretches a range over the labels inside it that are entered from
// outside it (a loop head whose branch back lies behind the last use) and
// over the whole loop when its first use reads a value left by the
// previous round.
class RangeExtension {
 public:
  explicit RangeExtension(const std::vector<AsmEntry>& list) : list_(list), loops_(list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Assembler& in = list[i].instruction;
      if (in.opcode == op::labelRecord) {
        labels_.push_back(i);
      } else if (in.opcode != op::noInstruction) {
        firstReference_.emplace(in.label, i);
        if (isBranchOpcode(in.opcode)) branchesTo_[in.label].push_back(i);
      }
    }
  }

  void extend(LiveRange& range) const {
    const std::size_t lo = range.first;
    const std::size_t hi = range.last;
    for (auto it = std::lower_bound(labels_.begin(), labels_.end(), lo); it != labels_.end() && *it < hi; ++it) {
      const std::string& name = list_[*it].instruction.label;
      if (branchInside(name, lo, hi)) continue;
      const auto reference = firstReference_.find(name);
      if (reference == firstReference_.end()) continue;
      range.first = std::min(range.first, reference->second);
      range.last = std::max(range.last, reference->second);
    }
    if (readsRegister(list_[lo].instruction, range.reg)) {
      if (const auto* region = loops_.around(lo)) {
        range.first = std::min(range.first, region->first);
        range.last = std::max(range.last, region->second);
      }
    }
  }

 private:
  bool branchInside(const std::string& name, std::size_t lo, std::size_t hi) const {
    const auto found = branchesTo_.find(name);
    if (found == branchesTo_.end()) return false;
    const auto it = std::lower_bound(found->second.begin(), found->second.end(), lo);
    return it != found->second.end() && *it < hi;
  }

  const std::vector<AsmEntry>& list_;
  LoopRegions loops_;
  std::vector<std::size_t> labels_;
  std::unordered_map<std::string, std::size_t> firstReference_;
  std::unordered_map<std::string, std::vector<std::size_t>> branchesTo_;
};

// The stretches that one physical register already holds, by first index.
class Occupancy {
 public:
  bool fits(std::size_t first, std::size_t last) const {
    // A register nothing uses yet still counts as taken at index 0.
    if (stretches_.empty()) return first > 0;
    const auto next = stretches_.upper_bound(first);
    if (next != stretches_.end() && next->first <= last) return false;
    if (next == stretches_.begin()) return true;
    return std::prev(next)->second < first;
  }
  void take(std::size_t first, std::size_t last) { stretches_.emplace(first, last); }

 private:
  std::map<std::size_t, std::size_t> stretches_;
};

void rename(std::vector<AsmEntry>& list, const std::vector<std::size_t>& positions, int32_t from, int32_t to) {
  for (const std::size_t p : positions) {
    Assembler& in = list[p].instruction;
    if (in.regC == from) in.regC = to;
    if (in.regA == from) in.regA = to;
    if (in.regB == from) in.regB = to;
  }
}

}  // namespace

int32_t Optimizer::removeDeadWrites() {
  const bool deleting = (flags_ & eOPT_IMMEDIATES) != 0;
  const RegisterOccurrences occurrences(list_);
  const LoopRegions loops(list_);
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
    for (auto it = std::upper_bound(positions.begin(), positions.end(), i); it != positions.end() && !stays; ++it) {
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
    if (copy.opcode != op::addi || copy.values.empty() || copy.values[0] != 0 || copy.regC != in.regA) continue;
    const auto& copied = occurrences.of(copy.regC);
    const bool readAfterCopy =
        std::any_of(std::upper_bound(copied.begin(), copied.end(), i + 1), copied.end(), [&](std::size_t p) {
          return readsRegister(list_[p].instruction, copy.regC);
        });
    if (!readAfterCopy) {
      in.regA = copy.regA;
      copy.opcode = op::noInstruction;
    }
  }
  return std::max(highest, 0);
}

void Optimizer::allocateRegisters(int32_t highestRegister) {
  (void)highestRegister;  // only numbers that occur can hold a range
  std::vector<LiveRange> ranges = buildLiveRanges(list_);
  const RangeExtension extension(list_);
  for (LiveRange& range : ranges) extension.extend(range);

  const auto available = static_cast<int32_t>(std::min<uint64_t>(deviceConstants_.auxConstantD, INT32_MAX));
  // Ranges in ascending register order: a lower number absorbs every later
  // range that fits beside what it holds.
  auto candidate = ranges.begin();
  for (int32_t target = 1; target < available; ++target) {
    throwIfCancelled(cancelCallback_);
    while (candidate != ranges.end() && (candidate->reg < target || !candidate->pending)) ++candidate;
    Occupancy held;
    auto next = candidate;
    if (next != ranges.end() && next->reg == target) {
      held.take(next->first, next->last);
      next->pending = false;
      ++next;
    }
    for (; next != ranges.end(); ++next) {
      if (!next->pending || !held.fits(next->first, next->last)) continue;
      rename(list_, next->positions, next->reg, target);
      held.take(next->first, next->last);
      next->pending = false;
    }
  }
  throwIfCancelled(cancelCallback_);
  const auto left = std::find_if(ranges.begin(), ranges.end(), [](const LiveRange& r) { return r.pending; });
  if (left != ranges.end()) {
    OX_THROW(OptimizeException(formatMessage(kOutOfRegisters), list_[left->first].line));
  }
}

void Optimizer::allocateWithFallback() {
  const int32_t highest = removeDeadWrites();
  std::vector<AsmEntry> before = list_;
  try {
    allocateRegisters(highest);
  } catch (const OptimizeException&) {
    list_ = std::move(before);
    allocateRegisters(rematerializeConstants(highest));
  }
}

}  // namespace orvex::awg
