#include "modules/scope/scope_processor.hpp"

#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

uint64_t scopeEntryBytes(const ScopeChunk& entry) {
  uint64_t bytes = 0;
  for (const CoreScopeWave& w : entry.data) bytes += w.memorySize();
  return bytes;
}

namespace {

uint64_t sampleBytes(const ScopeChunk& entry) {
  return scopeEntryBytes(entry) - entry.data.size() * sizeof(CoreScopeWave);
}

}  // namespace

void ScopeHistoryBytes::update(const ScopeHistoryNode& history) {
  const auto& chunks = history.chunks();
  while (!entries_.empty() && (chunks.empty() || entries_.front().chunk != chunks.front().get()))
    dropOldest();
  if (entries_.size() != chunks.size() || (!chunks.empty() && entries_.back().chunk != chunks.back().get())) {
    entries_.clear();
    total_ = 0;
    for (const auto& chunk : chunks) {
      entries_.push_back({chunk.get(), sampleBytes(*chunk)});
      total_ += entries_.back().bytes;
    }
    return;
  }
  if (entries_.empty()) return;
  // The newest entry may have been filled since it was appended.
  Entry& newest = entries_.back();
  total_ -= newest.bytes;
  newest.bytes = sampleBytes(*newest.chunk);
  total_ += newest.bytes;
}

void ScopeHistoryBytes::dropOldest() {
  total_ -= entries_.front().bytes;
  entries_.pop_front();
}

std::shared_ptr<ScopeChunk> appendHistoryEntry(ScopeHistoryNode& history, uint64_t historyLength,
                                               std::shared_ptr<ChunkHeader> header, uint64_t entryBytes,
                                               ScopeHistoryBytes& bytes) {
  if (historyLength >= 2 && history.chunkCount() >= historyLength)
    history.setChunkCount(static_cast<std::size_t>(historyLength - 1));
  // The newest entries are kept as far as they fit beside the new one: the
  // oldest go until the rest fit.
  bytes.update(history);
  const uint64_t room = kMaxScopeHistoryBytes - std::min(entryBytes, kMaxScopeHistoryBytes);
  const std::size_t before = bytes.entries();
  while (bytes.total() > room) bytes.dropOldest();
  if (bytes.entries() < before) {
    logging::ThrottledLog(logging::Severity::warning, 5)
        << "Scope records exceed the " << kMaxScopeHistoryBytes
        << " bytes a history may hold together. Oldest records dropped.";
    history.setChunkCount(bytes.entries());
  }
  history.growBy(1);
  history.setLastChunkHeader(std::move(header));
  bytes.appended(history.chunks().back().get());
  return history.chunks().back();
}

std::shared_ptr<ScopeChunk> ScopeProcessor::newHistoryEntry(std::shared_ptr<ChunkHeader> header,
                                                            uint64_t entryBytes) {
  return appendHistoryEntry(*history_, settings_->historyLength, std::move(header), entryBytes,
                            historyBytes_);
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
  // The assembler sizes the entry's samples from the block's claim, or
  // refuses a claim beyond a record's bound and leaves them empty.
  const uint8_t type = block.sampleFormatCode();
  const uint64_t valueBytes = type == 0 ? sizeof(int16_t) : type <= 2 ? sizeof(int32_t) : 0;
  const uint64_t perChannel = std::min(block.totalSamples, kMaxScopeRecordBytes + 1);
  const uint64_t claimed = uint64_t{block.enabledChannelCount} * perChannel * valueBytes;
  const uint64_t bytes = claimed <= kMaxScopeRecordBytes ? claimed : 0;
  auto chunk = newHistoryEntry(std::move(header), bytes);
  chunk->data.push_back(CoreScopeWave::copyHeader(block));
  progress_ = 0.0;
  return chunk;
}

void PassThroughScopeProcessor::updateSegment(ScopeChunk& segment) {
  CoreScopeWave& wave = segment.data.back();
  applyExternalScaling(wave);
  segment.header->chunkSizeBytes = scopeEntryBytes(segment);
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
  segment.header->chunkSizeBytes = scopeEntryBytes(segment);
  updateLastTimestamp(wave.timestamp, true);
  finishHistoryEntry();
  progress_ = 1.0;
}

}  // namespace orvex::scope
