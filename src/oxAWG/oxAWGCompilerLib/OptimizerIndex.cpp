#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"

#include <algorithm>

namespace orvex::awg {

std::unordered_map<std::string, std::size_t> labelPositions(const std::vector<AsmEntry>& list) {
  std::unordered_map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].instruction.opcode == op::labelRecord) positions.emplace(list[i].instruction.label, i);
  }
  return positions;
}

LoopRegions::LoopRegions(const std::vector<AsmEntry>& list) {
  const auto labels = labelPositions(list);
  std::vector<std::pair<std::size_t, std::size_t>> loops;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Assembler& instruction = list[i].instruction;
    if (!isBranchOpcode(instruction.opcode)) continue;
    const auto target = labels.find(instruction.label);
    if (target != labels.end() && target->second < i) loops.emplace_back(target->second, i);
  }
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
  auto it = std::upper_bound(regions_.begin(), regions_.end(), position,
                             [](std::size_t p, const std::pair<std::size_t, std::size_t>& r) { return p < r.first; });
  if (it == regions_.begin()) return nullptr;
  --it;
  return position <= it->second ? &*it : nullptr;
}

RegisterOccurrences::RegisterOccurrences(const std::vector<AsmEntry>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Assembler& in = list[i].instruction;
    // Negative fields name no register; nobody asks for them.
    if (in.regA >= 0) positions_[in.regA].push_back(i);
    if (in.regB >= 0 && in.regB != in.regA) positions_[in.regB].push_back(i);
    if (in.regC >= 0 && in.regC != in.regA && in.regC != in.regB) positions_[in.regC].push_back(i);
  }
}

const std::vector<std::size_t>& RegisterOccurrences::of(int32_t reg) const {
  static const std::vector<std::size_t> none;
  const auto found = positions_.find(reg);
  return found == positions_.end() ? none : found->second;
}

bool readEarlierInLoop(const std::vector<AsmEntry>& list, const LoopRegions& loops,
                       const RegisterOccurrences& occurrences, int32_t reg, std::size_t write) {
  const auto* region = loops.around(write);
  if (region == nullptr || region->second <= write) return false;
  const auto& positions = occurrences.of(reg);
  auto it = std::lower_bound(positions.begin(), positions.end(), write);
  while (it != positions.begin()) {
    const std::size_t p = *--it;
    if (p < region->first) return false;
    if (isRealEntry(list[p]) && readsRegister(list[p].instruction, reg)) return true;
  }
  return false;
}

}  // namespace orvex::awg
