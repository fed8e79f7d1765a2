/*
 * Keeps a continuity record per path and updates it with each NodeData that passes. process sets
 * the record's flags from the poll flags, lets the record visit the data, and throws if loss is
 * known and the caller asked for that. Demodulator samples and vectors can be checked for gaps;
 * the other vector kinds only record their last timestamp.
 */
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <optional>

namespace orvex {

using logging::Severity;

class MissingSampleHandler::Impl final : public NodeDataVisitor {
 public:
  void visit(std::vector<CoreDemodSample>& values) override {
    refuseFill();
    if (values.empty()) return;
    if (state.detectSampleLoss) {
      // The view starts at the first sample's timestamp and steps by whole samples, so it needs
      // the non-empty vector ensured above.
      SampleLossDetector::check(
          seen, TimestampView(&values.front().timestamp, sizeof(CoreDemodSample), values.size()), state);
    } else {
      state.lastTimestamp = values.back().timestamp;
    }
  }
  void visit(std::vector<CoreVectorData>& values) override { keepLast(values); }
  void visit(std::vector<TrqWaveformVectorData>& values) override { keepLast(values); }
  void visit(std::vector<TrqResultLoggerVectorData>& values) override { keepLast(values); }
  void visit(std::vector<TrqScopeVectorData>& values) override { keepLast(values); }
  void visit(std::vector<TrqDemodulatorVectorData>& values) override {
    refuseFill();
    if (values.empty()) return;
    if (state.detectSampleLoss) {
      // The expected start carries over from one vector to the next: 50 samples spaced 10 apart
      // from 1000 end at 1490, so a gapless successor starts at 1500.
      for (const auto& vector : values) {
        SampleLossDetector::checkVectorBlock(seen, vector.firstTimestamp, vector.timestampDelta,
                                             vector.samples().count, state);
      }
    } else {
      state.lastTimestamp = values.back().timestamp();
    }
  }

  SampleLossState state;
  // The last timestamp seen of samples, or where the next block of vectors
  // must start: a path delivers only one kind.
  std::optional<uint64_t> seen;

 private:
  // Filling needs a grid that these streams do not promise.
  void refuseFill() {
    // process sets the flag anew on each call, so the warning is repeated for each poll that asks
    // for filling.
    if (!state.fillHoles) return;
    OX_LOG(Severity::warning) << "'fill' poll flag for potentially missing sample data ignored: the feature "
                                 "is not supported for this device";
    state.fillHoles = false;
  }
  template <class T>
  void keepLast(const std::vector<T>& values) {
    if (!values.empty()) state.lastTimestamp = values.back().timestamp();
  }
};

MissingSampleHandler::MissingSampleHandler() = default;
MissingSampleHandler::~MissingSampleHandler() = default;

SampleLossState& MissingSampleHandler::process(NodeData& data, uint32_t flags) {
  auto& entry = entries_[data.path()];
  if (!entry) entry = std::make_unique<Impl>();
  SampleLossState& state = entry->state;
  // Set before the visit, which reads these flags to decide what to check.
  state.detectSampleLoss = (flags & kPollDetectSampleLoss) != 0;
  state.throwOnSampleLoss = (flags & kPollThrowOnSampleLoss) != 0;
  state.fillHoles = (flags & kPollFillHoles) != 0;
  data.accept(*entry);
  // Thrown after the visit, so the record has already taken in this data. PollToNodeTree::run
  // converts only after process returns, which keeps the data out of the tree.
  if (state.throwOnSampleLoss && state.dataLoss) {
    OX_THROW(ApiSampleLossException("Sample loss in '" + data.path() + "' detected."));
  }
  // The record lives on the heap, so the reference survives a rehash of the map.
  return state;
}

void MissingSampleHandler::forget(const std::vector<std::string>& paths) {
  // Unknown paths are skipped; data that arrives later for a forgotten path starts a new record.
  for (const auto& path : paths) entries_.erase(path);
}

void MissingSampleHandler::clear() { entries_.clear(); }

}  // namespace orvex
