/*
 * Runs a series of passes over one working list, which optimizeEarly and optimize move in and move
 * out again. The early run blanks unreachable entries and takes their nodes out of the prefetch
 * tree. The later run removes jumps before labels, so that a label whose last branch has just gone
 * is dropped in the same run; register allocation follows, and messages come last. Flag bits
 * choose the passes, except for the messages, which are handled whatever the flags say.
 */
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvex::awg {
namespace {

void deleteEntry(AsmEntry& entry) { entry.instruction.opcode = op::noInstruction; }

void deleteLabel(AsmEntry& entry) {
  deleteEntry(entry);
  entry.instruction.label.clear();
}

}  // namespace

// The device constants are kept by reference, so they must outlive the optimizer.
Optimizer::Optimizer(const DeviceConstants& deviceConstants, uint64_t flags, Report reportError,
                     Report reportInfo, std::weak_ptr<CancelCallback> cancelCallback)
    : deviceConstants_(deviceConstants),
      flags_(flags),
      reportError_(std::move(reportError)),
      reportInfo_(std::move(reportInfo)),
      cancelCallback_(std::move(cancelCallback)) {}

std::vector<AsmEntry> Optimizer::optimizeEarly(const std::vector<AsmEntry>& entries) {
  // The explicit copy is an rvalue and so selects the overload below; passing `entries` itself
  // would call this function again without end.
  return optimizeEarly(std::vector<AsmEntry>(entries));
}

std::vector<AsmEntry> Optimizer::optimizeEarly(std::vector<AsmEntry>&& entries) {
  list_ = std::move(entries);
  if (flags_ & eOPT_UNREACHABLE) removeUnreachable();
  return std::move(list_);
}

std::vector<AsmEntry> Optimizer::optimize(const std::vector<AsmEntry>& entries) {
  return optimize(std::vector<AsmEntry>(entries));
}

std::vector<AsmEntry> Optimizer::optimize(std::vector<AsmEntry>&& entries) {
  list_ = std::move(entries);
  if (flags_ & eOPT_JUMPS_TO_NEXT) removeJumpsToNext();
  if (flags_ & eOPT_LABELS) {
    removeUnusedLabels();
    mergeAdjacentLabels();
  }
  if (flags_ & eOPT_IMMEDIATES) fuseImmediates();
  if (flags_ & eOPT_REGISTERS) allocateWithFallback();
  // Reached only when the passes above return: if one of them throws, no message has been reported
  // yet.
  reportMessages();
  // The working list is not read again before the next call replaces it.
  return std::move(list_);
}

// A linear scan of the working list; an `end` beyond the list is cut to its size.
bool Optimizer::isLabelReferenced(const std::string& label, std::size_t end) const {
  for (std::size_t i = 0; i < end && i < list_.size(); ++i) {
    const Assembler& instruction = list_[i].instruction;
    if (isBranchOpcode(instruction.opcode) && instruction.label == label) return true;
  }
  return false;
}

void Optimizer::removeUnreachable() {
  // Labels that a surviving branch earlier in the list targets: the walk
  // decides every earlier entry before it reaches a label.
  std::unordered_set<std::string_view> targeted;
  bool reachable = true;
  for (AsmEntry& entry : list_) {
    Assembler& instruction = entry.instruction;
    if (reachable) {
      if (isBranchOpcode(instruction.opcode)) targeted.insert(instruction.label);
      // A brz on register 0 counts as an unconditional jump, so the code behind it needs a
      // targeted label to become reachable again.
      if (instruction.opcode == op::jmp || (instruction.opcode == op::brz && instruction.regC == 0)) {
        reachable = false;
      }
      continue;
    }
    if (instruction.opcode == op::labelRecord) {
      // The label entry itself stays either way; the answer only decides about the entries after
      // it.
      reachable = targeted.count(instruction.label) != 0;
      continue;
    }
    // Message entries in unreachable code go too, so reportMessages does not report them later.
    deleteEntry(entry);
    // The node has to leave the tree together with its entry, or the tree would keep a node whose
    // entry is deleted.
    if (entry.node) removeNode(entry.node);
  }
}

void Optimizer::removeJumpsToNext() {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    AsmEntry& branch = list_[i];
    if (!isBranchOpcode(branch.instruction.opcode) || branch.keep != 0) continue;
    // Looks past deleted entries and other labels but stops at the first real entry: in "jmp b,
    // a:, b:" the jump goes, in "jmp b, a:, addi, b:" it stays. A conditional branch goes as well,
    // since both its outcomes lead to the same place.
    for (std::size_t j = i + 1; j < list_.size(); ++j) {
      const Assembler& next = list_[j].instruction;
      if (next.opcode == op::noInstruction) continue;
      if (next.opcode != op::labelRecord) break;
      if (next.label == branch.instruction.label) {
        deleteEntry(branch);
        break;
      }
    }
  }
}

void Optimizer::removeUnusedLabels() {
  // Views of the branches' texts, which this pass leaves alone.
  std::unordered_set<std::string_view> targeted;
  targeted.reserve(list_.size() / 8);
  for (const AsmEntry& entry : list_) {
    if (isBranchOpcode(entry.instruction.opcode)) targeted.insert(entry.instruction.label);
  }
  for (AsmEntry& entry : list_) {
    if (entry.instruction.opcode == op::labelRecord && targeted.count(entry.instruction.label) == 0) {
      deleteLabel(entry);
    }
  }
}

// Keeps the first label of each run and redirects the branches of the others to it: with a:, b:,
// c: in a row, "jmp c" becomes "jmp a" and the entries of b and c are deleted.
void Optimizer::mergeAdjacentLabels() {
  // Only the names of labels that stand in a run matter: the branches to
  // them are looked up, moved and renamed; runs are rare, so most lists
  // need no index of their branches at all.
  std::unordered_map<std::string, std::vector<std::size_t>> branchesTo;
  // Only direct neighbours form a run; a deleted entry between two labels separates them.
  for (std::size_t i = 0; i + 1 < list_.size(); ++i) {
    if (list_[i].instruction.opcode == op::labelRecord &&
        list_[i + 1].instruction.opcode == op::labelRecord) {
      branchesTo.emplace(list_[i].instruction.label, std::vector<std::size_t>());
      branchesTo.emplace(list_[i + 1].instruction.label, std::vector<std::size_t>());
    }
  }
  if (branchesTo.empty()) return;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (!isBranchOpcode(list_[i].instruction.opcode)) continue;
    const auto found = branchesTo.find(list_[i].instruction.label);
    if (found != branchesTo.end()) found->second.push_back(i);
  }
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].instruction.opcode != op::labelRecord) continue;
    const std::string name = list_[i].instruction.label;
    std::size_t j = i + 1;
    for (; j < list_.size() && list_[j].instruction.opcode == op::labelRecord; ++j) {
      AsmEntry& merged = list_[j];
      if (merged.instruction.label != name) {
        // This look-up cannot miss, because the first loop entered both names of every adjacent
        // pair.
        const auto moved = branchesTo.find(merged.instruction.label);
        std::vector<std::size_t> positions = std::move(moved->second);
        moved->second.clear();
        auto& into = branchesTo[name];
        for (const std::size_t b : positions) {
          list_[b].instruction.label = name;
          into.push_back(b);
        }
      }
      deleteLabel(merged);
    }
    // The loop's increment then lands on j, the first entry after the run.
    i = j - 1;
  }
}

void Optimizer::fuseImmediates() {
  for (std::size_t i = 0; i + 1 < list_.size(); ++i) {
    AsmEntry& load = list_[i];
    Assembler& next = list_[i + 1].instruction;
    const Assembler& in = load.instruction;
    // Turns "r5 = r0 + 0, r5 = r5 + 7" into "r5 = r0 + 7". The addiu must directly follow and must
    // both read and overwrite the loaded register; otherwise the zero could still be read by
    // something else.
    if (load.keep == 0 && in.opcode == op::addi && in.regC == 0 && in.values.size() == 1 &&
        in.values[0] == 0 && next.opcode == op::addiu && next.regC == in.regA && next.regA == in.regA) {
      deleteEntry(load);
      next.regC = 0;
    }
  }
}

void Optimizer::reportMessages() {
  for (AsmEntry& entry : list_) {
    if (entry.instruction.opcode != op::messageRecord) continue;
    const std::string& text = entry.instruction.label;
    // The first character picks the report and is cut off: "eBad rate" reports "Bad rate" as an
    // error. An empty text, or one with another first character, is deleted unreported.
    if (!text.empty() && (text[0] == 'e' || text[0] == 'i')) {
      const Report& report = text[0] == 'e' ? reportError_ : reportInfo_;
      report(text.substr(1), static_cast<int32_t>(entry.line));
    }
    deleteEntry(entry);
  }
}

}  // namespace orvex::awg
