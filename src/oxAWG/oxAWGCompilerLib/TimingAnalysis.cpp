#include "oxAWG/oxAWGCompilerLib/TimingAnalysis.hpp"

#include "logging/logging.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/OptimizerIndex.hpp"

#include <algorithm>

namespace orvex::awg {
namespace {

constexpr int32_t kLabelNotFound = 117;
constexpr uint32_t kDeletedToo = 0xFFFFFFFE;
constexpr int32_t kWaitAddress = 26;
constexpr int32_t kTriggerWaitMask = 0x20000000;

bool isWaveInstruction(uint32_t opcode) {
  return opcode == op::wvf || opcode == op::wvfi || opcode == op::wvfs;
}

Delay exact(int64_t cycles) { return Delay{cycles, 0, eDELAY_EXACT}; }

[[noreturn]] void missingField(const Assembler& instruction) {
  OX_THROW(TimingAnalysisException(instruction.toString()));
}

}  // namespace

Delay operator+(const Delay& l, const Delay& r) {
  const int64_t a = l.min + r.min;
  const auto uncertain = [](DelayKind k) { return k == eDELAY_APPROXIMATE || k == eDELAY_AT_LEAST; };
  if (l.kind > eDELAY_AT_LEAST || r.kind > eDELAY_AT_LEAST) {
    OX_LOG(logging::Severity::debug) << "Delay + Delay: unexpected combination";
    return exact(0);
  }
  if (l.kind == r.kind) return Delay{a, l.max + r.max, l.kind};
  if (l.kind == eDELAY_EXACT && uncertain(r.kind)) return Delay{a, 0, r.kind};
  if (r.kind == eDELAY_EXACT && uncertain(l.kind)) return Delay{a, 0, l.kind};
  // A range beside an exact time or a lower bound shifts by the other's
  // minimum; beside an estimate it becomes an estimate around its middle.
  if (r.kind == eDELAY_RANGE && l.kind != eDELAY_APPROXIMATE) return Delay{a, l.min + r.max, eDELAY_RANGE};
  if (l.kind == eDELAY_RANGE && r.kind != eDELAY_APPROXIMATE) return Delay{a, l.max + r.min, eDELAY_RANGE};
  if (r.kind == eDELAY_RANGE) return Delay{l.min + (r.min + r.max) / 2, 0, eDELAY_APPROXIMATE};
  if (l.kind == eDELAY_RANGE) return Delay{r.min + (l.min + l.max) / 2, 0, eDELAY_APPROXIMATE};
  // Approximate and at-least.
  return Delay{a, 0, eDELAY_APPROXIMATE};
}

TimingAnalysis::TimingAnalysis(const DeviceConstants& deviceConstants, const std::vector<AsmEntry>& list)
    : list_(list), visitBudget_(list.size(), kVisitBudget), labels_(labelPositions(list)) {
  const auto count = static_cast<std::size_t>(std::min<uint64_t>(deviceConstants.auxConstantD, 1u << 16));
  state_.registers.assign(count + 1, RegisterState{-1, true});
  state_.registers[0] = RegisterState{0, false};
}

TimingAnalysis::RegisterState TimingAnalysis::read(int32_t reg) const {
  if (reg < 0 || static_cast<std::size_t>(reg) >= state_.registers.size()) return RegisterState{-1, true};
  return state_.registers[static_cast<std::size_t>(reg)];
}

void TimingAnalysis::write(int32_t reg, RegisterState state) {
  // R0 reads zero whatever is written to it; registers beyond the file
  // stay unknown.
  if (reg <= 0 || static_cast<std::size_t>(reg) >= state_.registers.size()) return;
  state_.registers[static_cast<std::size_t>(reg)] = state;
}

void TimingAnalysis::queueWave(int64_t length, bool lengthKnown) {
  if (state_.channels == 0 || !lengthKnown) {
    state_.pendingWave = 0;
    state_.pendingWaveUnknown = true;
    return;
  }
  const int64_t perChannel = length / (2 * static_cast<int64_t>(state_.channels));
  const auto cycles = static_cast<uint32_t>(static_cast<int64_t>(state_.waveFactor + 1) * perChannel);
  state_.pendingWave = cycles >> 3;
  state_.pendingWaveUnknown = false;
}

Delay TimingAnalysis::instructionDelay(const Assembler& in) {
  const int64_t base = opcodeCycles(in.opcode);
  const int32_t value = in.values.empty() ? 0 : in.values[0];
  const auto immediate = [&](bool upper, auto combine) {
    if (in.regC < 0 || in.regA < 0) missingField(in);
    const uint32_t operand = upper ? static_cast<uint32_t>(value) << 12 : static_cast<uint32_t>(value);
    const RegisterState source = read(in.regC);
    write(in.regA,
          {static_cast<int32_t>(combine(operand, static_cast<uint32_t>(source.value))), source.unknown});
    return exact(base);
  };
  const auto registers = [&](auto combine) {
    if (in.regC < 0 || in.regB < 0) missingField(in);
    const RegisterState b = read(in.regB);
    const RegisterState c = read(in.regC);
    write(in.regB,
          {static_cast<int32_t>(combine(static_cast<uint32_t>(b.value), static_cast<uint32_t>(c.value))),
           b.unknown || c.unknown});
    return exact(base);
  };
  const auto plus = [](uint32_t x, uint32_t y) { return x + y; };
  const auto bitAnd = [](uint32_t x, uint32_t y) { return x & y; };
  const auto bitOr = [](uint32_t x, uint32_t y) { return x | y; };
  const auto bitXor = [](uint32_t x, uint32_t y) { return x ^ y; };

  switch (in.opcode) {
    case op::addi:
      return immediate(false, plus);
    case op::addiu:
      return immediate(true, plus);
    case op::andi:
      return immediate(false, bitAnd);
    case op::andiu:
      return immediate(true, bitAnd);
    case op::ori:
      return immediate(false, bitOr);
    case op::oriu:
      return immediate(true, bitOr);
    case op::xnori:
      return immediate(false, bitXor);
    case op::xnoriu:
      return immediate(true, bitXor);
    case op::addr:
      return registers(plus);
    case op::subr:
      return registers([](uint32_t x, uint32_t y) { return x - y; });
    case op::andr:
      return registers(bitAnd);
    case op::orr:
      return registers(bitOr);
    case op::xnorr:
      return registers(bitXor);
    case op::ssl:
    case op::ssr: {
      if (in.regC < 0 || in.regB < 0) missingField(in);
      const RegisterState c = read(in.regC);
      const int32_t shifted =
          in.opcode == op::ssl ? static_cast<int32_t>(static_cast<uint32_t>(c.value) << 1) : c.value >> 1;
      write(in.regB, {shifted, c.unknown});
      return exact(base);
    }
    case op::ld:
      if (in.regA < 0) missingField(in);
      write(in.regA, {0, true});
      return exact(base);
    case op::prf:
      if (in.regB < 0 || in.regC < 0) missingField(in);
      state_.pendingPrefetch = value / 16;
      return exact(base);
    case op::wvf: {
      if (in.regB < 0) missingField(in);
      const bool previousUnknown = state_.pendingWaveUnknown;
      const int64_t previous = std::max<int64_t>(state_.pendingWave, 0);
      queueWave(value, true);
      return previousUnknown ? Delay{base, 0, eDELAY_AT_LEAST} : exact(base + previous);
    }
    case op::wvfi:
      if (in.regB < 0) missingField(in);
      queueWave(value, true);
      return exact(base);
    case op::wvfs: {
      if (in.regB != 0 && in.regB != 1) missingField(in);
      const RegisterState length = read(in.regA);
      const bool inFile = in.regA >= 0 && static_cast<std::size_t>(in.regA) < state_.registers.size();
      queueWave(static_cast<int64_t>(
                    static_cast<int32_t>(static_cast<uint32_t>(length.value) + static_cast<uint32_t>(value))),
                inFile);
      return exact(base);
    }
    case op::cwvf:
      state_.channels = static_cast<uint16_t>((value & 1) + ((value >> 1) & 1));
      state_.waveFactor = static_cast<uint32_t>(value >> 2) & 15u;
      return exact(base);
    case op::wprf:
      return Delay{base + std::max<int64_t>(state_.pendingPrefetch, 0), 0, eDELAY_APPROXIMATE};
    case op::wwvf:
      if (state_.pendingWaveUnknown) return Delay{base, 0, eDELAY_AT_LEAST};
      return exact(base + std::max<int64_t>(state_.pendingWave, 0));
    case op::st:
      if (in.regC < 0) missingField(in);
      if (value == kWaitAddress) {
        const RegisterState wait = read(in.regC);
        state_.pendingWait = static_cast<int64_t>(wait.value) + 4;
        state_.pendingWaitUnknown = wait.unknown;
      }
      return exact(base);
    case op::wtrig: {
      if (in.regC < 0 || in.regB < 0) missingField(in);
      const RegisterState c = read(in.regC);
      const RegisterState b = read(in.regB);
      const auto holdsMask = [](RegisterState r) { return !r.unknown && r.value == kTriggerWaitMask; };
      if (!holdsMask(c) || !holdsMask(b) || state_.pendingWaitUnknown) return Delay{base, 0, eDELAY_AT_LEAST};
      const int64_t wait = std::max<int64_t>(state_.pendingWait, 0);
      state_.pendingWait = 0;
      return exact(base + wait);
    }
    case op::brz:
    case op::brnz:
    case op::brgz:
      if (in.regC < 0) missingField(in);
      return exact(base);
    default:
      return exact(base);
  }
}

std::size_t TimingAnalysis::target(std::size_t branch) const {
  const std::string& label = list_[branch].instruction.label;
  const auto found = labels_.find(label);
  if (found == labels_.end()) OX_THROW(TimingAnalysisException(formatMessage(kLabelNotFound, label)));
  return found->second;
}

void TimingAnalysis::countStep() {
  if (++steps_ >= kMaxSteps) {
    OX_THROW(TimingAnalysisException("Ops! Sorry, your simulation didn't reach an end"));
  }
}

std::size_t TimingAnalysis::nextIndex(std::size_t index, const AsmEntry& entry, const Delay& delay,
                                      int32_t nodeId) {
  if (visitBudget_[index] < 1) return list_.size();
  const Assembler& in = entry.instruction;
  if (!isBranchOpcode(in.opcode)) return index + 1;
  const bool waveNode = waveNodes_.count(entry.groupId) != 0;
  if (!waveNode) --visitBudget_[index];
  if (in.opcode == op::jmp || (in.opcode == op::brz && in.regC == 0)) return target(index);

  const RegisterState condition = read(in.regC);
  bool unknown = condition.unknown;
  // Branch labels named by the evaluator tell conditions that only the
  // running program decides.
  if (in.label.find("true") != std::string::npos) {
    unknown = unknown || !waveNode;
  } else if (in.label.find("end") != std::string::npos) {
    unknown = unknown || (!waveNode && in.regC != 0);
  }
  if (unknown) {
    forks_.push_back(Fork{state_, index, delay, nodeId});
    return index + 1;
  }
  bool taken = false;
  if (in.opcode == op::brz) taken = condition.value == 0;
  if (in.opcode == op::brnz) taken = condition.value != 0;
  if (in.opcode == op::brgz) taken = condition.value >= 0;
  return taken ? target(index) : index + 1;
}

void TimingAnalysis::run(FlowGraph& graph, std::size_t start, Delay delay, int32_t nodeId) {
  if (nodeId < 0) nodeId = graph.elements().empty() ? -1 : graph.elements().front().id;
  // Paths of unknown branches are kept on an explicit stack instead of
  // recursion: a loop around such a branch nests one path per round.
  const std::size_t outer = forks_.size();
  std::size_t i = start;
  for (;;) {
    while (i < list_.size()) {
      const AsmEntry& entry = list_[i];
      const uint32_t opcode = entry.instruction.opcode;
      const int32_t group = entry.groupId;
      if (group >= 1 && group != nodeId && opcode != op::noInstruction && opcode != kDeletedToo) {
        if (!graph.addDelay(nodeId, group, delay)) break;
        delay = exact(0);
        nodeId = group;
      }
      if (isWaveInstruction(opcode)) waveNodes_.insert(group);
      const Delay cost = instructionDelay(entry.instruction);
      state_.pendingPrefetch -= cost.min;
      state_.pendingWave -= cost.min;
      state_.pendingWait -= cost.min;
      delay = delay + cost;
      const std::size_t forks = forks_.size();
      i = nextIndex(i, entry, delay, nodeId);
      // A forked branch counts once its fall-through path has ended.
      if (forks_.size() == forks) countStep();
    }
    if (forks_.size() == outer) return;
    Fork fork = std::move(forks_.back());
    forks_.pop_back();
    state_ = std::move(fork.state);
    i = target(fork.branch);
    delay = fork.delay;
    nodeId = fork.nodeId;
    countStep();
  }
}

}  // namespace orvex::awg
