#pragma once
// Tidies the instruction list between evaluation and assembly: unreachable
// code, jumps to the next entry, unused and adjacent labels, split constant
// loads, dead register writes, and finally maps the virtual registers onto
// the core's register file.
//
// No pass erases an entry: a deleted entry keeps its place with the opcode
// op::noInstruction, so that positions stay valid between passes.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "threading/cancel_callback.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class LoopRegions;
class RematerializeState;

class OptimizeException : public OXException {
 public:
  OptimizeException(const std::string& message, uint32_t sourceLine)
      : OXException(message.empty() ? std::string("Optimize Exception") : message), line(sourceLine) {}
  uint32_t line;
};

// Bits of the optimisation flags.
enum OptimizeFlag : uint64_t {
  eOPT_JUMPS_TO_NEXT = 1,
  eOPT_LABELS = 2,
  eOPT_UNREACHABLE = 4,
  eOPT_IMMEDIATES = 8,
  eOPT_REGISTERS = 16,
};

class Optimizer {
 public:
  // Text and source line; the compiler's error and info reports.
  using Report = std::function<void(const std::string&, int32_t)>;

  Optimizer(const DeviceConstants& deviceConstants, uint64_t flags, Report reportError, Report reportInfo,
            std::weak_ptr<CancelCallback> cancelCallback = {});

  // Before prefetch planning: only the removal of unreachable code.
  std::vector<AsmEntry> optimizeEarly(const std::vector<AsmEntry>& entries);
  // The same on a list the caller hands over.
  std::vector<AsmEntry> optimizeEarly(std::vector<AsmEntry>&& entries);
  // After emission: every other pass, register allocation last, then the
  // message entries are reported and deleted.
  std::vector<AsmEntry> optimize(const std::vector<AsmEntry>& entries);
  // The same on a list the caller hands over. When a pass throws, the
  // working list as the passes left it can be taken back with takeList().
  std::vector<AsmEntry> optimize(std::vector<AsmEntry>&& entries);
  std::vector<AsmEntry> takeList() { return std::move(list_); }

  // The passes, each on the working list.
  void removeUnreachable();
  void removeJumpsToNext();
  void removeUnusedLabels();
  void mergeAdjacentLabels();
  void fuseImmediates();
  void reportMessages();
  // Deletes register writes nothing reads (with eOPT_IMMEDIATES) and answers
  // the highest register number seen.
  int32_t removeDeadWrites();
  // Throws OptimizeException (message 168) when the live ranges need more
  // registers than the core has.
  void allocateRegisters(int32_t highestRegister);
  // Reloads constants right before distant reads so that their registers
  // are free in between; answers the highest register number afterwards.
  int32_t rematerializeConstants(int32_t highestRegister);

  // True when a branch before `end` targets the label.
  bool isLabelReferenced(const std::string& label, std::size_t end) const;

  std::vector<AsmEntry>& list() { return list_; }

 private:
  void allocateWithFallback();
  // The loops of the list; deleting writes leaves them as they are, so the
  // two passes share one look at them.
  int32_t removeDeadWrites(const LoopRegions& loops);
  void allocateRegisters(int32_t highestRegister, const LoopRegions& loops);
  void rematerializeConstant(int32_t reg, std::size_t load, std::ptrdiff_t upper, RematerializeState& state);

  const DeviceConstants& deviceConstants_;
  uint64_t flags_;
  std::vector<AsmEntry> list_;
  Report reportError_;
  Report reportInfo_;
  std::weak_ptr<CancelCallback> cancelCallback_;
};

}  // namespace orvex::awg
