#include "modules/scope/scope_processor.hpp"

#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"
#include "modules/common/memory_bound.hpp"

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
      timestampTimeout_(tracker_, kTimestampInterval),
      ledger_(settings != nullptr ? &settings->memory : nullptr) {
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

ScopeHistoryLedger::~ScopeHistoryLedger() {
  if (memory_ == nullptr) return;
  memory_->held -= std::min(reported_, memory_->held);
  memory_->publish();
}

uint64_t ScopeHistoryLedger::held() const noexcept {
  return keptBytes_ + droppedBytes_ + entries_.size() * kScopeEntryOverhead;
}

void ScopeHistoryLedger::report() noexcept {
  if (memory_ == nullptr) return;
  const uint64_t now = held();
  memory_->held = memory_->held - std::min(reported_, memory_->held) + now;
  if (now != reported_) memory_->publish();
  reported_ = now;
}

void ScopeHistoryLedger::dropFront() noexcept {
  const Entry& front = entries_.front();
  if (dropped_ > 0) {
    --dropped_;
    droppedBytes_ -= front.bytes;
  } else {
    keptBytes_ -= front.bytes;
    unfilled_ -= front.unfilled;
  }
  entries_.pop_front();
}

void ScopeHistoryLedger::followFront(const ScopeHistoryNode& history) noexcept {
  const auto& chunks = history.chunks();
  while (!entries_.empty() && (chunks.empty() || entries_.front().chunk != chunks.front().get())) dropFront();
}

void ScopeHistoryLedger::update(ScopeHistoryNode& history) {
  followFront(history);
  const auto& chunks = history.chunks();
  if (entries_.size() != chunks.size() || (!chunks.empty() && entries_.back().chunk != chunks.back().get())) {
    // What the length dropped must not come back with the new reading.
    settle(history);
    entries_.clear();
    keptBytes_ = droppedBytes_ = unfilled_ = 0;
    for (const auto& chunk : chunks) {
      entries_.push_back({chunk.get(), sampleBytes(*chunk), 0});
      keptBytes_ += entries_.back().bytes;
    }
    report();
    return;
  }
  if (entries() != 0) {
    // The newest entry may have been filled since it was appended.
    Entry& last = entries_.back();
    keptBytes_ -= last.bytes;
    last.bytes = sampleBytes(*last.chunk);
    keptBytes_ += last.bytes;
  }
  report();
}

void ScopeHistoryLedger::dropOldest() {
  Entry& oldest = entries_[dropped_];
  keptBytes_ -= oldest.bytes;
  unfilled_ -= oldest.unfilled;
  droppedBytes_ += oldest.bytes;
  oldest.unfilled = 0;
  ++dropped_;
}

std::size_t ScopeHistoryLedger::dropUnfilled(ScopeHistoryNode& history, uint64_t room) {
  std::size_t count = 0;
  std::size_t i = dropped_;
  while (unfilled_ > room && i < entries_.size()) {
    if (entries_[i].unfilled == 0) {
      ++i;
      continue;
    }
    // The ledger follows the node entry by entry (update), so the place is
    // the node's too.
    history.eraseChunks(i, 1);
    keptBytes_ -= entries_[i].bytes;
    unfilled_ -= entries_[i].unfilled;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    ++count;
  }
  report();
  return count;
}

std::size_t ScopeHistoryLedger::letOldestGo(ScopeHistoryNode& history, uint64_t bytes,
                                            std::size_t keep) noexcept {
  // What the length dropped goes first: it is held all the same.
  uint64_t gone = droppedBytes_ + dropped_ * kScopeEntryOverhead;
  const std::size_t before = dropped_;
  while (gone < bytes && entries() > keep) {
    gone += entries_[dropped_].bytes + kScopeEntryOverhead;
    dropOldest();
  }
  const std::size_t count = dropped_ - before;
  settle(history);
  return count;
}

void ScopeHistoryLedger::dropBatchIfDue(ScopeHistoryNode& history) {
  if (dropped_ == 0) return;
  if (dropped_ >= std::max<std::size_t>(1, entries() / 16) || droppedBytes_ > keptBytes_ / 16)
    settle(history);
}

void ScopeHistoryLedger::settle(ScopeHistoryNode& history) noexcept {
  followFront(history);
  if (dropped_ == 0) {
    report();
    return;
  }
  const auto& chunks = history.chunks();
  // Only what the node still holds where the ledger has it.
  std::size_t held = 0;
  while (held < dropped_ && held < chunks.size() && chunks[held].get() == entries_[held].chunk) ++held;
  history.eraseChunks(0, held);
  if (held < dropped_) {
    // The node no longer holds them where the ledger had them: it is read
    // whole at the next update.
    entries_.clear();
    dropped_ = 0;
    keptBytes_ = droppedBytes_ = unfilled_ = 0;
    report();
    return;
  }
  while (held-- > 0) dropFront();
  report();
}

void ScopeHistoryLedger::appended(const ScopeChunk* entry, uint64_t claimed) {
  entries_.push_back({entry, 0, claimed});
  unfilled_ += claimed;
  report();
}

ScopeHistoryLedger::Entry* ScopeHistoryLedger::newest(const ScopeChunk& entry) noexcept {
  if (entries() == 0 || entries_.back().chunk != &entry) return nullptr;
  return &entries_.back();
}

void ScopeHistoryLedger::setUnfilled(const ScopeChunk& entry, uint64_t unfilled) noexcept {
  Entry* e = newest(entry);
  if (e == nullptr) return;
  unfilled_ = unfilled_ - e->unfilled + unfilled;
  e->unfilled = unfilled;
}

void ScopeHistoryLedger::received(const ScopeChunk& entry, uint64_t bytes) noexcept {
  Entry* e = newest(entry);
  if (e != nullptr) setUnfilled(entry, e->unfilled - std::min(bytes, e->unfilled));
}

std::shared_ptr<ScopeChunk> appendHistoryEntry(ScopeHistoryNode& history, uint64_t historyLength,
                                               std::shared_ptr<ChunkHeader> header, uint64_t claimed,
                                               ScopeHistoryLedger& ledger, uint64_t unfilledBound,
                                               ScopeMemory* memory) {
  ledger.update(history);
  if (historyLength >= 2) {
    while (ledger.entries() >= historyLength) ledger.dropOldest();
  }
  // The newest layouts are kept as far as they fit beside the new one; the
  // entries that were filled stay whatever their size.
  const uint64_t room = unfilledBound - std::min(claimed, unfilledBound);
  if (ledger.unfilled() > room && ledger.dropUnfilled(history, room) > 0) {
    logging::ThrottledLog(logging::Severity::warning, 5)
        << "Scope records claim more than the " << unfilledBound
        << " bytes of samples not received that a history may hold. Oldest unfilled records dropped.";
  }
  ledger.dropBatchIfDue(history);
  if (memory != nullptr) {
    const uint64_t bound = memory->allowance();
    const uint64_t need = claimed + kScopeEntryOverhead;
    if (memory->held + need > bound && ledger.entries() > 0) {
      const uint64_t excess = memory->held + need - bound;
      if (ledger.letOldestGo(history, excess + bound / 16) > 0)
        memory->notice.reached("scopeModule", "finished records", memory->named());
    }
  }
  history.growBy(1);
  history.setLastChunkHeader(std::move(header));
  ledger.appended(history.chunks().back().get(), claimed);
  return history.chunks().back();
}

void settleScopeHistory(ScopeHistoryNode& history, ScopeHistoryLedger& ledger, uint64_t letGo) noexcept {
  if (letGo == 0)
    ledger.settle(history);
  else
    ledger.letOldestGo(history, letGo, 1);
}

ScopeProcessor::~ScopeProcessor() { settleHistory(); }

std::shared_ptr<ScopeChunk> ScopeProcessor::newHistoryEntry(std::shared_ptr<ChunkHeader> header,
                                                            uint64_t claimed) {
  return appendHistoryEntry(*history_, settings_->historyLength, std::move(header), claimed, ledger_,
                            settings_->unfilledBound, &settings_->memory);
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

void PassThroughScopeProcessor::noteReceived(ScopeChunk& segment) {
  const CoreScopeWave& wave = segment.data.back();
  const uint8_t type = wave.sampleFormatCode();
  const uint64_t valueBytes = type == 0 ? sizeof(int16_t) : sizeof(int32_t);
  const uint64_t missing = wave.totalSamples - std::min<uint64_t>(wave.sampleCount, wave.totalSamples);
  // No more than was laid out: a segment the assembler refused has nothing.
  setEntryUnfilled(segment,
                   std::min(uint64_t{wave.enabledChannelCount} * missing * valueBytes, sampleBytes(segment)));
}

void PassThroughScopeProcessor::updateSegment(ScopeChunk& segment) {
  CoreScopeWave& wave = segment.data.back();
  applyExternalScaling(wave);
  noteReceived(segment);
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
  noteReceived(segment);
  segment.header->chunkSizeBytes = scopeEntryBytes(segment);
  updateLastTimestamp(wave.timestamp, true);
  finishHistoryEntry();
  progress_ = 1.0;
}

}  // namespace orvex::scope
