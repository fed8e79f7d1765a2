#pragma once
// What the segment assembler drives: a processor that opens a history entry
// for every scope segment, hears of every block of it and of its end, and
// keeps the progress and record count of its history node. The services
// shared by every processor (history entries, throttled time stamps,
// external scaling) live here too, with the simplest processor, which hands
// every segment on as it came.

#include "modules/common/chunk_name_generator.hpp"
#include "modules/scope/scope_settings.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "utils/time/timeout.hpp"

#include <cstdint>
#include <deque>
#include <memory>

namespace orvex::scope {

// The most memory the samples of one record may take at any stage of the
// chain: the assembled segment, and the history entry into which the
// averaging and the FFT lay out every segment of a record as floats. Both
// are sized from the record's first header, before its samples arrived; a
// header that declares more is refused (logged, the record dropped) before
// anything is allocated.
inline constexpr uint64_t kMaxScopeRecordBytes = uint64_t{256} << 20;

// The most memory the samples of the entries of one history node hold
// together. Each
// record's entry is laid out whole at its first segment, from what its
// header claims, and the history keeps up to `historylength` of them,
// unfinished ones too: bounded per entry alone, a stream of one-sample
// blocks each claiming a large record would keep historylength times the
// record bound. Twice the record bound keeps the record being filled beside
// at least one of the largest finished ones.
inline constexpr uint64_t kMaxScopeHistoryBytes = 2 * kMaxScopeRecordBytes;

using ScopeHistoryNode = oxData<CoreScopeWave>;
using ScopeChunk = oxDataChunk<CoreScopeWave>;

// The sample bytes of the entries of one history, oldest first, kept by
// its appender from one append to the next: an append then reads the
// newest entry alone, where reading every entry made a record's cost grow
// with the history (1.5 ms an append beside 100,000 short records). An
// entry is filled while it is the newest and left alone once the next one
// is appended, and entries leave the history from its front only (a read,
// a trim, a clear); a history found otherwise, or appended to elsewhere,
// is read whole again.
class ScopeHistoryBytes {
 public:
  // Brings the record up to the entries `history` holds now.
  void update(const ScopeHistoryNode& history);
  // The bytes of the entries recorded.
  uint64_t total() const noexcept { return total_; }
  std::size_t entries() const noexcept { return entries_.size(); }
  void dropOldest();
  // The history's new, empty, newest entry.
  void appended(const ScopeChunk* entry) { entries_.push_back({entry, 0}); }

 private:
  struct Entry {
    const ScopeChunk* chunk;
    uint64_t bytes;
  };
  std::deque<Entry> entries_;
  uint64_t total_ = 0;
};

// Drops the oldest entries of `history` so that, with the new one, at most
// `historyLength` remain (a length of 0 or 1 keeps all) and the entries
// kept and the `entryBytes` of samples the new one will take stay within
// kMaxScopeHistoryBytes, then appends an empty entry with `header`.
// `bytes` is the appender's record of the history's entries.
std::shared_ptr<ScopeChunk> appendHistoryEntry(ScopeHistoryNode& history, uint64_t historyLength,
                                               std::shared_ptr<ChunkHeader> header, uint64_t entryBytes,
                                               ScopeHistoryBytes& bytes);

// The memory the waves of a history entry hold.
uint64_t scopeEntryBytes(const ScopeChunk& entry);

class ScopeProcessor {
 public:
  static constexpr std::chrono::nanoseconds kTimestampInterval{10000000000};

  ScopeProcessor(ScopeSettings* settings, std::shared_ptr<ScopeHistoryNode> history,
                 std::shared_ptr<ChunkNameGenerator> names, const std::shared_ptr<TimeTracker>& tracker);
  virtual ~ScopeProcessor() = default;
  ScopeProcessor(const ScopeProcessor&) = delete;
  ScopeProcessor& operator=(const ScopeProcessor&) = delete;

  // The acquisition settings changed: forget all sequencing state.
  virtual void reset() = 0;
  // The first block of a segment: the chunk whose last wave receives the
  // segment's samples.
  virtual std::shared_ptr<ScopeChunk> startSegment(const CoreScopeWave& block) = 0;
  // The segment is complete: every sample of it has been assembled.
  virtual void finishSegment(ScopeChunk& segment) = 0;
  // A block of an unfinished segment has been assembled.
  virtual void updateSegment(ScopeChunk& /*segment*/) {}

  double progress() const noexcept { return progress_; }
  uint64_t records() const noexcept { return records_; }

 protected:
  // appendHistoryEntry with the settings' history length.
  std::shared_ptr<ScopeChunk> newHistoryEntry(std::shared_ptr<ChunkHeader> header, uint64_t entryBytes);
  void finishHistoryEntry();
  // Writes the last entry's newest time stamp, unless not forced and less
  // than the interval has passed since the last write.
  void updateLastTimestamp(uint64_t timestamp, bool force);
  // Channels that came without a scaling get externalScaling over the full
  // scale of the wave's sample type; returns that scale.
  float applyExternalScaling(CoreScopeWave& wave) const;
  void clearRecords() noexcept { records_ = 0; }

  ScopeSettings* settings_;
  std::shared_ptr<ScopeHistoryNode> history_;
  std::shared_ptr<ChunkNameGenerator> names_;
  double progress_ = 0.0;

 private:
  std::shared_ptr<TimeTracker> tracker_;
  Timeout timestampTimeout_;
  uint64_t records_ = 0;
  ScopeHistoryBytes historyBytes_;
};

// Every segment becomes a history entry of its own, its samples in the
// format they came in, unscaled.
class PassThroughScopeProcessor final : public ScopeProcessor {
 public:
  using ScopeProcessor::ScopeProcessor;

  void reset() override {}
  std::shared_ptr<ScopeChunk> startSegment(const CoreScopeWave& block) override;
  void updateSegment(ScopeChunk& segment) override;
  void finishSegment(ScopeChunk& segment) override;
};

}  // namespace orvex::scope
