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

// The most memory the entries of one history node hold laid out for
// samples that their records claimed and have not sent. An entry is laid out
// whole from what its record's first header claims (the assembled segment of
// the pass-through, every segment of a record in the averaging and the
// FFT), so that a header of a few bytes lays out as much as it claims,
// zeroed; the history keeps up to `historylength` such entries, and
// abandoned ones stay. Samples that came are not bounded here: the history
// length alone bounds finished records. Twice the record bound keeps the
// record being filled beside at least one of the largest left unfilled.
inline constexpr uint64_t kMaxScopeUnfilledBytes = 2 * kMaxScopeRecordBytes;
static_assert(ScopeSettings{}.unfilledBound == kMaxScopeUnfilledBytes);

using ScopeHistoryNode = oxData<CoreScopeWave>;
using ScopeChunk = oxDataChunk<CoreScopeWave>;

// What the appender of a history keeps of its entries from one append to
// the next, oldest first, so that an append reads the newest entry alone
// (reading every entry made a record's cost grow with the history): the
// sample bytes of each, the bytes of its layout that its record has not
// filled, and the oldest entries that the history length has dropped but
// the node still holds. Dropping the oldest chunk moves every other one;
// the length's drops are therefore made in batches, each once the entries
// waiting for it are a sixteenth of those kept (by number or by bytes), so
// that an append's cost does not grow with the history. What waits is
// dropped (settle) before anyone else sees the node: a read, a save, the
// appender's end. An entry is filled while it is the newest and left alone
// once the next one is appended, and entries leave the node from its front
// only (a read, a clear); a node found otherwise, or appended to elsewhere,
// is read whole again, its entries then counted as filled.
//
// The ledger also keeps what the history holds in memory, its entries' waves
// and what each entry costs beside them, in the module's count
// (ScopeMemory::held), which every change of the ledger brings up to date.
// The newest entry's samples count from the next append on: an append
// counts the bytes its entry claims beside what is held.
class ScopeHistoryLedger {
 public:
  ScopeHistoryLedger() = default;
  explicit ScopeHistoryLedger(ScopeMemory* memory) noexcept : memory_(memory) {}
  // What it counted leaves the module's count; the node keeps its entries,
  // which the next ledger of the node counts again.
  ~ScopeHistoryLedger();
  ScopeHistoryLedger(const ScopeHistoryLedger&) = delete;
  ScopeHistoryLedger& operator=(const ScopeHistoryLedger&) = delete;

  // Brings the ledger up to the entries `history` holds now.
  void update(ScopeHistoryNode& history);
  // The bytes the history holds, kept and waiting to be dropped.
  uint64_t held() const noexcept;
  // Entries kept, and the unfilled bytes of their layouts.
  std::size_t entries() const noexcept { return entries_.size() - dropped_; }
  uint64_t unfilled() const noexcept { return unfilled_; }
  // The oldest entry kept goes, at the next batch.
  void dropOldest();
  // Drops at once the oldest entries kept that hold unfilled layout until
  // at most `room` bytes of it are left; their number.
  std::size_t dropUnfilled(ScopeHistoryNode& history, uint64_t room);
  // Drops what the length dropped once the batch is due.
  void dropBatchIfDue(ScopeHistoryNode& history);
  // Drops at once the oldest entries kept until at least `bytes` of what the
  // history holds are gone (or only the `keep` newest are left); their
  // number.
  std::size_t letOldestGo(ScopeHistoryNode& history, uint64_t bytes, std::size_t keep = 0) noexcept;
  // Drops what the length dropped, now, and forgets the entries a read took
  // from the node's front. Allocates nothing.
  void settle(ScopeHistoryNode& history) noexcept;
  // The history's new, empty, newest entry, `claimed` bytes of whose layout
  // its record is still to fill.
  void appended(const ScopeChunk* entry, uint64_t claimed);
  // `unfilled` bytes of the layout of `entry`, the newest, are still to be
  // filled; received() takes `bytes` of them off.
  void setUnfilled(const ScopeChunk& entry, uint64_t unfilled) noexcept;
  void received(const ScopeChunk& entry, uint64_t bytes) noexcept;

 private:
  struct Entry {
    const ScopeChunk* chunk;
    uint64_t bytes;
    uint64_t unfilled;
  };
  void dropFront() noexcept;
  // Brings the module's count up to held().
  void report() noexcept;
  // Drops from the ledger the entries the node lost from its front.
  void followFront(const ScopeHistoryNode& history) noexcept;
  Entry* newest(const ScopeChunk& entry) noexcept;

  // The `dropped_` oldest are those the length dropped.
  std::deque<Entry> entries_;
  std::size_t dropped_ = 0;
  uint64_t keptBytes_ = 0;
  uint64_t droppedBytes_ = 0;
  uint64_t unfilled_ = 0;
  ScopeMemory* memory_ = nullptr;
  uint64_t reported_ = 0;
};

// What an entry costs beside its samples: the chunk, its header and name,
// a wave, their control blocks and their slots in the node and the ledger.
inline constexpr uint64_t kScopeEntryOverhead =
    sizeof(ScopeChunk) + sizeof(ChunkHeader) + sizeof(CoreScopeWave) + 160;

// Drops the oldest entries of `history` so that, with the new one, at most
// `historyLength` remain (a length of 0 or 1 keeps all; made in batches, see
// ScopeHistoryLedger), drops the oldest entries whose layouts are not filled
// until theirs and the `claimed` bytes that the new entry lays out for
// samples to come stay within `unfilledBound`, then appends an empty entry
// with `header`. `ledger` is the appender's record of the history. With
// `memory`, where the module's histories would hold more than its bound
// with the new entry, the oldest entries of this one go first, at once and
// a sixteenth of the bound beyond what is needed, so that the next drop
// waits for that much more (an append's cost stays flat); the run says so
// once.
std::shared_ptr<ScopeChunk> appendHistoryEntry(ScopeHistoryNode& history, uint64_t historyLength,
                                               std::shared_ptr<ChunkHeader> header, uint64_t claimed,
                                               ScopeHistoryLedger& ledger,
                                               uint64_t unfilledBound = kMaxScopeUnfilledBytes,
                                               ScopeMemory* memory = nullptr);

// Drops what the length dropped (ScopeHistoryLedger::settle) and, with
// `letGo`, at least that many bytes of the oldest entries beside the newest,
// which may still be filled: a module that holds more than the modules'
// bound leaves it, also between appends.
void settleScopeHistory(ScopeHistoryNode& history, ScopeHistoryLedger& ledger, uint64_t letGo) noexcept;

// The memory the waves of a history entry hold.
uint64_t scopeEntryBytes(const ScopeChunk& entry);

class ScopeProcessor {
 public:
  static constexpr std::chrono::nanoseconds kTimestampInterval{10000000000};

  ScopeProcessor(ScopeSettings* settings, std::shared_ptr<ScopeHistoryNode> history,
                 std::shared_ptr<ChunkNameGenerator> names, const std::shared_ptr<TimeTracker>& tracker);
  // The history's entries that the length dropped go with the processor.
  virtual ~ScopeProcessor();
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
  // Drops the history's entries that the length dropped and the node still
  // holds: before anyone else reads the history.
  void settleHistory(uint64_t letGo = 0) noexcept { settleScopeHistory(*history_, ledger_, letGo); }

 protected:
  // appendHistoryEntry with the settings' history length and bound;
  // `claimed` bytes of the entry's layout are for samples still to come.
  std::shared_ptr<ScopeChunk> newHistoryEntry(std::shared_ptr<ChunkHeader> header, uint64_t claimed);
  void finishHistoryEntry();
  // Writes the last entry's newest time stamp, unless not forced and less
  // than the interval has passed since the last write.
  void updateLastTimestamp(uint64_t timestamp, bool force);
  // Channels that came without a scaling get externalScaling over the full
  // scale of the wave's sample type; returns that scale.
  float applyExternalScaling(CoreScopeWave& wave) const;
  void clearRecords() noexcept { records_ = 0; }
  // Of the newest entry's layout, `bytes` are still to be filled, or came.
  void setEntryUnfilled(const ScopeChunk& entry, uint64_t bytes) noexcept {
    ledger_.setUnfilled(entry, bytes);
  }
  void entryReceived(const ScopeChunk& entry, uint64_t bytes) noexcept { ledger_.received(entry, bytes); }

  ScopeSettings* settings_;
  std::shared_ptr<ScopeHistoryNode> history_;
  std::shared_ptr<ChunkNameGenerator> names_;
  double progress_ = 0.0;

 private:
  std::shared_ptr<TimeTracker> tracker_;
  Timeout timestampTimeout_;
  uint64_t records_ = 0;
  ScopeHistoryLedger ledger_;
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

 private:
  // The samples the assembler has copied into the entry so far.
  void noteReceived(ScopeChunk& segment);
};

}  // namespace orvex::scope
