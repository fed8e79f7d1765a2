#pragma once
// A scope processing chain of one mode fed with hand-made segments, each a
// single complete block, as the module feeds it with the blocks it polls.

#include "modules/scope/general_event_processor.hpp"
#include "modules/scope/scope_processor.hpp"
#include "modules/scope/scope_segment_assembler.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvex::testing {

using namespace scope;

// Device ticks per second of the segments: a power of two, so that the
// ticks per sample come out exact.
constexpr double kChainTimeBase = 1.0 / 1048576;

struct ScopeSegmentShape {
  uint32_t segment = 0;
  uint32_t totalSegments = 1;
  uint32_t sequence = 0;
  uint32_t ticks = 10;          // per sample
  int64_t triggerDistance = 0;  // trigger - first sample, in ticks
  uint64_t firstSample = 100000;
  uint8_t format = 2;  // 0 int16, 1 int32, 2 float
  uint8_t flags = 0;
};

// One block holding a whole segment, channels 0, 1, ... enabled, stored one
// run per channel, scaling 1 and offset 0.
inline CoreScopeWave scopeSegment(const std::vector<std::vector<double>>& channels,
                                  const ScopeSegmentShape& s) {
  CoreScopeWave b(kChainTimeBase);
  b.dt = s.ticks * kChainTimeBase;
  const auto n = static_cast<uint32_t>(channels.empty() ? 0 : channels.front().size());
  b.enabledChannelCount = static_cast<uint32_t>(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    b.channelEnable[c] = 1;
    b.channelScaling[c] = 1.0f;
    b.channelOffset[c] = 0.0;
  }
  b.sequenceNumber = s.sequence;
  b.segmentNumber = s.segment;
  b.totalSegments = s.totalSegments;
  b.totalSamples = n;
  b.sampleCount = n;
  b.blockMarker = 1;
  b.sampleFormat = s.format;
  b.flags = s.flags;
  b.startTimestamp = s.firstSample;
  b.timestamp = s.firstSample + uint64_t{s.ticks} * n;
  b.triggerTimestamp = s.firstSample + static_cast<uint64_t>(s.triggerDistance);
  for (const auto& channel : channels) {
    for (double v : channel) {
      if (s.format == 0) b.samplesInt16.push_back(static_cast<int16_t>(v));
      if (s.format == 1) b.samplesInt32.push_back(static_cast<int32_t>(v));
      if (s.format == 2) b.samplesFloat.push_back(static_cast<float>(v));
    }
  }
  return b;
}

struct ScopeChain {
  explicit ScopeChain(int32_t mode) {
    settings.mode = mode;
    processor = makeScopeProcessorFor(mode, &settings, history, names, tracker);
    assembler.emplace(processor);
  }
  bool add(const std::vector<std::vector<double>>& channels, const ScopeSegmentShape& shape) {
    return assembler->addBlock(scopeSegment(channels, shape));
  }
  const CoreScopeWave& entry() const { return history->lastChunk().data.back(); }
  // Channel c (by its place among the enabled ones) of the last entry.
  std::vector<float> channel(std::size_t c) const {
    const CoreScopeWave& e = entry();
    const float* first = e.samplesFloat.data() + c * e.totalSamples;
    return std::vector<float>(first, first + e.totalSamples);
  }

  ScopeSettings settings;
  std::shared_ptr<ScopeHistoryNode> history = std::make_shared<ScopeHistoryNode>(true);
  std::shared_ptr<TimeTracker> tracker = makeTimeTrackerShared();
  std::shared_ptr<ChunkNameGenerator> names = std::make_shared<ChunkNameGenerator>();
  std::shared_ptr<ScopeProcessor> processor;
  std::optional<ScopeSegmentAssembler> assembler;
};

}  // namespace orvex::testing
