/*
 * Builds look-up structures over the instruction list: label positions, merged loop regions and
 * the places where each register is named. They are snapshots that hold positions, so they stay
 * usable while entries are blanked in place, but not once entries move or change their registers.
 * readEarlierInLoop combines the last two to find reads that a written value reaches by going
 * round a loop.
 */
#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"

#include <algorithm>
#include <array>

namespace orvex::awg {

std::unordered_map<std::string_view, std::size_t> labelPositions(const std::vector<AsmEntry>& list) {
  std::unordered_map<std::string_view, std::size_t> positions;
  positions.reserve(list.size() / 8);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // emplace leaves an existing key alone, so the first definition wins when a name occurs twice.
    if (list[i].instruction.opcode == op::labelRecord) positions.emplace(list[i].instruction.label, i);
  }
  return positions;
}

LoopRegions::LoopRegions(const std::vector<AsmEntry>& list) {
  // One pass: a branch back targets a label defined before it, so every
  // label it can reach is known when the branch is met.
  std::unordered_map<std::string_view, std::size_t> labels;
  labels.reserve(list.size() / 8);
  std::vector<std::pair<std::size_t, std::size_t>> loops;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Assembler& instruction = list[i].instruction;
    if (instruction.opcode == op::labelRecord) {
      labels.emplace(instruction.label, i);
    } else if (isBranchOpcode(instruction.opcode)) {
      // A forward branch finds nothing here, as its label has not been met yet, and so adds no
      // loop.
      const auto target = labels.find(instruction.label);
      if (target != labels.end()) loops.emplace_back(target->second, i);
    }
  }
  // Sorting by start lets one comparison with the last region suffice: loops (2,9), (5,12) and
  // (20,25) become the regions (2,12) and (20,25).
  std::sort(loops.begin(), loops.end());
  for (const auto& loop : loops) {
    if (!regions_.empty() && loop.first <= regions_.back().second) {
      regions_.back().second = std::max(regions_.back().second, loop.second);
    } else {
      regions_.push_back(loop);
    }
  }
}

const std::pair<std::size_t, std::size_t>* LoopRegions::around(std::size_t position) const {
  // Finds the first region that starts after the position; the one before it is the only
  // candidate, as regions are sorted and disjoint. With (2,12) and (20,25), position 12 is inside
  // the first and 15 in neither.
  auto it = std::upper_bound(
      regions_.begin(), regions_.end(), position,
      [](std::size_t p, const std::pair<std::size_t, std::size_t>& r) { return p < r.first; });
  if (it == regions_.begin()) return nullptr;
  --it;
  return position <= it->second ? &*it : nullptr;
}

RegisterOccurrences::RegisterOccurrences(const std::vector<AsmEntry>& list, bool realPositiveOnly) {
  // One read of the (large) entries; the counting passes below run over
  // this compact copy of the fields they need, each number once per entry.
  const int32_t least = realPositiveOnly ? 1 : 0;
  std::vector<std::array<int32_t, 3>> fields(list.size(), {-1, -1, -1});
  int32_t highest = -1;
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (realPositiveOnly && !isRealEntry(list[i])) continue;
    const Assembler& in = list[i].instruction;
    auto& f = fields[i];
    // Unused slots keep -1. The comparisons below enter a register once per entry even when
    // several fields name it, so that `total` matches the positions stored later.
    if (in.regA >= least) f[0] = in.regA;
    if (in.regC >= least && in.regC != in.regA) f[1] = in.regC;
    if (in.regB >= least && in.regB != in.regA && in.regB != in.regC) f[2] = in.regB;
    for (const int32_t reg : f) {
      if (reg < 0) continue;
      highest = std::max(highest, reg);
      ++total;
    }
  }
  // The direct table is used only while its size stays in proportion to the list: 100 entries
  // allow register numbers up to 1424. Beyond that a few huge numbers would cost too much memory,
  // and the sorted vector is searched instead.
  if (highest >= 0 && static_cast<std::size_t>(highest) <= 4 * list.size() + 1024) {
    denseIndex_.assign(static_cast<std::size_t>(highest) + 1, -1);
    for (const auto& f : fields) {
      for (const int32_t reg : f) {
        if (reg >= 0) denseIndex_[static_cast<std::size_t>(reg)] = 0;
      }
    }
    // Marked slots receive their rank among the registers in use; walking the numbers upwards also
    // leaves registers_ sorted.
    for (std::size_t reg = 0; reg < denseIndex_.size(); ++reg) {
      if (denseIndex_[reg] < 0) continue;
      denseIndex_[reg] = static_cast<int32_t>(registers_.size());
      registers_.push_back(static_cast<int32_t>(reg));
    }
  } else if (highest >= 0) {
    for (const auto& f : fields) {
      for (const int32_t reg : f) {
        if (reg >= 0) registers_.push_back(reg);
      }
    }
    std::sort(registers_.begin(), registers_.end());
    registers_.erase(std::unique(registers_.begin(), registers_.end()), registers_.end());
  }
  // Counts go one slot to the right, so that the running sum turns them into start offsets: two
  // registers with 2 and 1 positions give 0, 2, 3, and the last offset closes the last range.
  offsets_.assign(registers_.size() + 1, 0);
  for (const auto& f : fields) {
    for (const int32_t reg : f) {
      if (reg >= 0) ++offsets_[static_cast<std::size_t>(indexOf(reg)) + 1];
    }
  }
  for (std::size_t i = 1; i < offsets_.size(); ++i) offsets_[i] += offsets_[i - 1];
  positions_.resize(total);
  std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
  // Visiting the entries in list order makes each register's positions ascending, which the binary
  // search in readEarlierInLoop relies on.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (fields[i][k] >= 0)
        positions_[fill[static_cast<std::size_t>(indexOf(fields[i][k]))]++] = static_cast<uint32_t>(i);
    }
  }
}

// The constructor already calls this while counting, so registers_ and denseIndex_ must be
// complete before the offsets are built.
int64_t RegisterOccurrences::indexOf(int32_t reg) const {
  if (reg < 0) return -1;
  if (!denseIndex_.empty()) {
    return static_cast<std::size_t>(reg) < denseIndex_.size() ? denseIndex_[static_cast<std::size_t>(reg)]
                                                              : -1;
  }
  const auto it = std::lower_bound(registers_.begin(), registers_.end(), reg);
  return it != registers_.end() && *it == reg ? it - registers_.begin() : -1;
}

// The span points into positions_ and is valid only as long as this index lives.
RegisterOccurrences::Span RegisterOccurrences::of(int32_t reg) const {
  const int64_t index = indexOf(reg);
  if (index < 0) return Span(nullptr, nullptr);
  const auto i = static_cast<std::size_t>(index);
  return Span(positions_.data() + offsets_[i], positions_.data() + offsets_[i + 1]);
}

bool readEarlierInLoop(const std::vector<AsmEntry>& list, const LoopRegions& loops,
                       const RegisterOccurrences& occurrences, int32_t reg, std::size_t write) {
  const auto* region = loops.around(write);
  if (region == nullptr || region->second <= write) return false;
  const auto& positions = occurrences.of(reg);
  // Starts at the first position not before the write, and the decrement comes first, so a read in
  // the writing entry itself does not count. With a region (10,30) and a write at 20, a read at 12
  // answers true and one at 8 ends the search.
  auto it = std::lower_bound(positions.begin(), positions.end(), write);
  while (it != positions.begin()) {
    const std::size_t p = *--it;
    if (p < region->first) return false;
    // The index may still list entries that are deleted, so each one is checked against the list
    // as it is now.
    if (isRealEntry(list[p]) && readsRegister(list[p].instruction, reg)) return true;
  }
  return false;
}

}  // namespace orvex::awg
