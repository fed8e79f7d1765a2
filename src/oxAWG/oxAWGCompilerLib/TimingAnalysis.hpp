#pragma once
// Simulates the final instruction list to estimate the cycles between the
// elements of the program's flow graph. Register values known at compile
// time decide branches; a branch on an unknown value is followed both ways.
// Waits on playback, prefetch and triggers are modelled with counters of
// the cycles still pending.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/FlowGraph.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvex::awg {

// min and max in cycles; max only for ranges.
using Delay = TimingDelay;

// Exact plus exact stays exact; anything uncertain on either side makes
// the sum a range or an estimate.
Delay operator+(const Delay& left, const Delay& right);

class TimingAnalysisException : public OXException {
 public:
  explicit TimingAnalysisException(const std::string& message)
      : OXException(message.empty() ? std::string("TimingAnalysis Exception") : message) {}
};

class TimingAnalysis {
 public:
  static constexpr uint32_t kMaxSteps = 1000000;
  static constexpr int32_t kVisitBudget = 1000;

  TimingAnalysis(const DeviceConstants& deviceConstants, const std::vector<AsmEntry>& list);

  // Simulates from `start` until every path has ended, recording the time
  // between flow-graph elements on the graph's links. A negative node id
  // starts at the graph's first element.
  void run(FlowGraph& graph, std::size_t start, Delay delay, int32_t nodeId);
  // Executes one instruction on the simulated state; its cost in cycles.
  Delay instructionDelay(const Assembler& instruction);

  uint32_t steps() const { return steps_; }

 private:
  struct RegisterState {
    int32_t value;
    bool unknown;
  };
  // Everything a path changes; put back after a branch's first way.
  struct PathState {
    std::vector<RegisterState> registers;
    int64_t pendingPrefetch = 0;
    int64_t pendingWave = 0;
    int64_t pendingWait = 0;
    bool pendingWaitUnknown = false;
    // Playback of unknown length queued (no channels, an unknown length
    // register): waiting on it takes an unknown time.
    bool pendingWaveUnknown = false;
    uint32_t waveFactor = 0;
    uint16_t channels = 1;
  };
  // The taken way of a branch whose condition is unknown, followed once
  // its fall-through way has ended.
  struct Fork {
    PathState state;
    std::size_t branch;
    Delay delay;
    int32_t nodeId;
  };

  std::size_t nextIndex(std::size_t index, const AsmEntry& entry, const Delay& delay, int32_t nodeId);
  std::size_t target(std::size_t branch) const;
  void countStep();
  RegisterState read(int32_t reg) const;
  void write(int32_t reg, RegisterState state);
  // Cycles of playback queued by a wave instruction of `length` samples.
  void queueWave(int64_t length, bool lengthKnown);

  const std::vector<AsmEntry>& list_;
  uint32_t steps_ = 0;
  PathState state_;
  std::vector<int32_t> visitBudget_;
  std::unordered_set<int32_t> waveNodes_;
  std::unordered_map<std::string_view, std::size_t> labels_;
  std::vector<Fork> forks_;
};

}  // namespace orvex::awg
