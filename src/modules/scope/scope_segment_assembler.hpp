#pragma once
// Joins the blocks of one scope segment into one channel-contiguous wave and
// drives a ScopeProcessor with it. Blocks are checked for their sequence,
// their order, their size and their geometry; broken segments are logged
// and dropped or flagged (flags bit 2), never written outside the wave.

#include "modules/scope/scope_processor.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"

#include <cstdint>
#include <memory>

namespace orvex::scope {

class ScopeSegmentAssembler {
 public:
  static constexpr uint8_t kInvalidFlag = 4;

  explicit ScopeSegmentAssembler(std::shared_ptr<ScopeProcessor> processor);

  // True when the block ended the segment being assembled, complete or not.
  bool addBlock(const CoreScopeWave& block);

  double progress() const noexcept { return processor_->progress(); }
  uint64_t records() const noexcept { return processor_->records(); }
  void settleHistory(uint64_t letGo = 0) noexcept { processor_->settleHistory(letGo); }

 private:
  bool settingsDiffer(const CoreScopeWave& block) const;
  // False when the segment had to be dropped.
  bool startSegment(const CoreScopeWave& block);
  // A continuation block that does not fit the segment's first block.
  bool geometryDiffers(const CoreScopeWave& block, const CoreScopeWave& wave) const;
  void copyBlock(const CoreScopeWave& block, CoreScopeWave& wave);
  bool endSegment(const CoreScopeWave& block);

  std::shared_ptr<ScopeProcessor> processor_;
  std::shared_ptr<ScopeChunk> segment_;
  int32_t lastBlockNumber_ = -1;
  uint64_t samplesAssembled_ = 0;
  std::shared_ptr<CoreScopeWave> header_;
};

}  // namespace orvex::scope
