#include "modules/scope/scope_processor.hpp"

#include <cmath>
#include <utility>

namespace orvex::scope {

ScopeProcessor::ScopeProcessor(ScopeSettings* settings, std::shared_ptr<ScopeHistoryNode> history,
                               std::shared_ptr<ChunkNameGenerator> names,
                               const std::shared_ptr<TimeTracker>& tracker)
    : settings_(settings),
      history_(std::move(history)),
      names_(std::move(names)),
      // A tracker that is already gone refuses here, not at the first block.
      tracker_(tracker->shared_from_this()),
      timestampTimeout_(tracker_, kTimestampInterval) {
  timestampTimeout_.restart();
}

std::shared_ptr<ScopeChunk> appendHistoryEntry(ScopeHistoryNode& history, uint64_t historyLength,
                                               std::shared_ptr<ChunkHeader> header) {
  if (historyLength >= 2 && history.chunkCount() >= historyLength)
    history.setChunkCount(static_cast<std::size_t>(historyLength - 1));
  history.growBy(1);
  history.setLastChunkHeader(std::move(header));
  return history.chunks().back();
}

std::shared_ptr<ScopeChunk> ScopeProcessor::newHistoryEntry(std::shared_ptr<ChunkHeader> header) {
  return appendHistoryEntry(*history_, settings_->historyLength, std::move(header));
}

void ScopeProcessor::finishHistoryEntry() {
  history_->lastChunkHeader()->setFlag(ChunkHeader::finishedFlag, true);
  ++records_;
}

void ScopeProcessor::updateLastTimestamp(uint64_t timestamp, bool force) {
  if (!force && !timestampTimeout_.expired()) return;
  timestampTimeout_.reset();
  history_->setLastChunkTimestamp(timestamp);
}

float ScopeProcessor::applyExternalScaling(CoreScopeWave& wave) const {
  double fullScale = 1.0;
  if (wave.sampleFormatCode() == 0) fullScale = 32768.0;
  if (wave.sampleFormatCode() == 1) fullScale = 2147483648.0;
  const auto scale = static_cast<float>(settings_->externalScaling / fullScale);
  for (std::size_t c = 0; c < wave.channelScaling.size(); ++c) {
    if (wave.channelEnable[c] != 0 && std::isnan(wave.channelScaling[c])) wave.channelScaling[c] = scale;
  }
  return scale;
}

std::shared_ptr<ScopeChunk> PassThroughScopeProcessor::startSegment(const CoreScopeWave& block) {
  auto header = std::make_shared<ChunkHeader>(block.startTimestamp, names_->name(block.startTimestamp));
  auto chunk = newHistoryEntry(std::move(header));
  chunk->data.push_back(CoreScopeWave::copyHeader(block));
  progress_ = 0.0;
  return chunk;
}

namespace {

uint64_t wavesMemorySize(const ScopeChunk& segment) {
  uint64_t bytes = 0;
  for (const CoreScopeWave& w : segment.data) bytes += w.memorySize();
  return bytes;
}

}  // namespace

void PassThroughScopeProcessor::updateSegment(ScopeChunk& segment) {
  CoreScopeWave& wave = segment.data.back();
  applyExternalScaling(wave);
  segment.header->chunkSizeBytes = wavesMemorySize(segment);
  updateLastTimestamp(wave.timestamp, false);
  if (records() == 0 && wave.totalSamples != 0) {
    progress_ = static_cast<double>(wave.sampleCount) / static_cast<double>(wave.totalSamples);
  } else {
    progress_ = 1.0;
  }
}

// A segment of one block never sees updateSegment: its scaling, size and
// time stamp are settled here too, the time stamp at once, so that the
// module notices the new record.
void PassThroughScopeProcessor::finishSegment(ScopeChunk& segment) {
  CoreScopeWave& wave = segment.data.back();
  applyExternalScaling(wave);
  segment.header->chunkSizeBytes = wavesMemorySize(segment);
  updateLastTimestamp(wave.timestamp, true);
  finishHistoryEntry();
  progress_ = 1.0;
}

}  // namespace orvex::scope
