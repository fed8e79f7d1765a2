#pragma once
// The front of the scope processing chain: one NodeDataProcessor per polled
// path sends scope-wave events to a GeneralEventProcessor, which turns each
// into a block, stamps the blocks of API-level-1 sessions with the device's
// approximate time and feeds them to the segment assembler and the
// processor that the module's mode chose; the whole scope shots of the TRQ
// family go to a TrqDataProcessor.

#include "modules/common/chunk_name_generator.hpp"
#include "modules/scope/scope_processor.hpp"
#include "modules/scope/scope_segment_assembler.hpp"
#include "modules/scope/scope_settings.hpp"
#include "modules/scope/trq_data_processor.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "utils/time/timeout.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvex::scope {

using ApproximateTimestamps = std::map<std::string, uint64_t>;

// The processor of a mode (0, 1 or 3); other modes throw.
std::shared_ptr<ScopeProcessor> makeScopeProcessorFor(int32_t mode, ScopeSettings* settings,
                                                      std::shared_ptr<ScopeHistoryNode> history,
                                                      std::shared_ptr<ChunkNameGenerator> names,
                                                      const std::shared_ptr<TimeTracker>& tracker);

class GeneralEventProcessor {
 public:
  GeneralEventProcessor(std::shared_ptr<ScopeHistoryNode> history, ScopeSettings* settings,
                        ApproximateTimestamps* timestamps, const std::shared_ptr<TimeTracker>& tracker,
                        std::shared_ptr<ChunkNameGenerator> names, int32_t apiLevel);

  // True when the event's block closed a segment.
  bool process(const OXEvent& event, double clockBase);
  // The first wave of a scope event as a block that views the event's
  // samples: it must not outlive the event.
  CoreScopeWave getScopeBlock(const OXEvent& event, double clockBase);
  ScopeSegmentAssembler& makeScopeProcessor();

  double progress() const noexcept { return assembler_ ? assembler_->progress() : 0.0; }
  uint64_t records() const noexcept { return assembler_ ? assembler_->records() : 0; }
  void settleHistory(uint64_t letGo = 0) noexcept {
    if (assembler_) assembler_->settleHistory(letGo);
  }

 private:
  std::shared_ptr<ScopeHistoryNode> history_;
  std::optional<ScopeSegmentAssembler> assembler_;
  ScopeSettings* settings_;
  ApproximateTimestamps* timestamps_;
  std::shared_ptr<TimeTracker> tracker_;
  std::shared_ptr<ChunkNameGenerator> names_;
  int32_t apiLevel_;
};

class NodeDataProcessor final : public NodeDataVisitor {
 public:
  NodeDataProcessor(std::shared_ptr<ScopeHistoryNode> history, ScopeSettings* settings,
                    ApproximateTimestamps* timestamps, uint32_t apiLevel,
                    std::shared_ptr<TimeTracker> tracker, std::shared_ptr<ChunkNameGenerator> names,
                    double clockBase);

  // True when the value closed a scope segment.
  bool process(NodeData& data);
  double progress() const noexcept;
  uint64_t records() const noexcept;
  // Drops the history's entries that the length dropped (ScopeHistoryLedger):
  // before a read or a save takes the history; with `letGo`, at least that
  // many bytes of its oldest (settleScopeHistory).
  void settleHistory(uint64_t letGo = 0) noexcept;

  void visit(const OXEvent& event) override;
  void visit(std::vector<TrqScopeVectorData>& values) override;

 private:
  std::variant<std::monostate, std::unique_ptr<GeneralEventProcessor>, std::unique_ptr<TrqDataProcessor>>
      processor_;
  std::shared_ptr<ScopeHistoryNode> history_;
  ScopeSettings* settings_;
  ApproximateTimestamps* timestamps_;
  uint32_t apiLevel_;
  std::shared_ptr<TimeTracker> tracker_;
  std::shared_ptr<ChunkNameGenerator> names_;
  double clockBase_;
  bool result_ = false;
};

}  // namespace orvex::scope
