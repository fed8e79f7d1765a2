#pragma once
// The processors that collect every segment of a scope record into one
// history entry of float samples, one contiguous block per channel, in
// which segment s of a channel takes the L values from s * L on: the moving
// average (L = the segment's length) and the spectra (L = the bins of a
// segment). The base assembles each segment in a working chunk of its own,
// checks the order of the segments, and opens and fills the entry.

#include "modules/scope/scope_averager.hpp"
#include "modules/scope/scope_processor.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace orvex::scope {

class InPlaceScopeProcessor : public ScopeProcessor {
 public:
  InPlaceScopeProcessor(ScopeSettings* settings, std::shared_ptr<ScopeHistoryNode> history,
                        std::shared_ptr<ChunkNameGenerator> names,
                        const std::shared_ptr<TimeTracker>& tracker);

  void reset() override;
  std::shared_ptr<ScopeChunk> startSegment(const CoreScopeWave& block) override;

 protected:
  // Checks the segment's place in its record, opens or reopens the entry
  // for it and takes its header fields into the entry; true when the
  // segment is to be written into the entry.
  bool acceptSegment(ScopeChunk& segment, uint64_t length);
  // The segment is written: the entry's time stamp follows, and the last
  // segment of a record finishes the entry.
  void completeSegment(ScopeChunk& segment);
  // The wave of the entry being filled.
  CoreScopeWave& entryWave();

 private:
  // A rejected segment; false when it is too high a number.
  bool checkSequence(const CoreScopeWave& segment, bool& inSequence);
  void layOutEntry(const CoreScopeWave& segment, uint64_t length);

  std::shared_ptr<ScopeChunk> working_;
  bool newEntry_ = true;
  uint32_t expectedSegment_ = 0;
  bool skipping_ = false;
};

// Scales the enabled channels, aligns each record to its trigger when
// averaging (the trigger falls on a sample of the entry) and averages it
// into the entry.
class MovingAverageScopeProcessor final : public InPlaceScopeProcessor {
 public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void finishSegment(ScopeChunk& segment) override;

 private:
  // The offset f in (-0.5, 0.5] of the trigger from the nearest sample.
  static float alignmentOffset(const CoreScopeWave& segment);
  void writeChannel(const CoreScopeWave& segment, CoreScopeWave& entry, uint32_t channel, float f);

  std::array<ScopeAverager, 4> averagers_;
  bool restartPending_ = true;
};

// Where the samples of `channel` start in `wave` and how far apart they
// lie, by the layout bit of its sample format; false when the wave holds
// fewer than `perChannel` of them.
struct ScopeChannelPlace {
  std::size_t first = 0;
  std::size_t stride = 1;
};
bool scopeChannelPlace(const CoreScopeWave& wave, uint32_t channel, std::size_t perChannel,
                       std::size_t stored, ScopeChannelPlace& place);

// A channel's scaling: its own, or the full scale of the format when it has none.
float scopeChannelScale(const CoreScopeWave& wave, uint32_t channel);

}  // namespace orvex::scope
