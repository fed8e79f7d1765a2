#pragma once
// The one implementation of the node interface for concrete data: a node's
// values as an ordered list of chunks of records of one type T. What changes
// with T lives in OxDataTraits<T> (reading events, the default and hole
// records, the last double value, the rules of resampling cells); a record
// type whose append road or alignment differs specialises those members of
// oxData<T>.

#include "api/common/event_record.hpp"
#include "logging/logging.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxDataAppend.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTraits.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/nodedata/SampleLossDetector.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

namespace oxdata_detail {

// Device timestamps are compared through their signed difference.
inline bool before(uint64_t a, uint64_t b) noexcept { return static_cast<int64_t>(b - a) > 0; }

// First record at or after `from` whose timestamp is not before t.
template <class It>
It firstNotBefore(It from, It end, uint64_t t) {
  using T = typename std::iterator_traits<It>::value_type;
  return std::partition_point(from, end,
                              [t](const T& r) { return before(OxDataTraits<T>::timestamp(r), t); });
}

// First record at or after `from` whose timestamp is after t.
template <class It>
It firstAfter(It from, It end, uint64_t t) {
  using T = typename std::iterator_traits<It>::value_type;
  return std::partition_point(from, end,
                              [t](const T& r) { return !before(t, OxDataTraits<T>::timestamp(r)); });
}

// The records of an event's elements as a range that a vector can insert in
// one pass.
template <class T>
class EventRecords {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  EventRecords(const OXEvent& event, std::size_t index) : event_(&event), index_(index) {}
  T operator*() const { return OxDataTraits<T>::fromEvent(*event_, index_); }
  EventRecords& operator++() {
    ++index_;
    return *this;
  }
  EventRecords operator++(int) {
    EventRecords before = *this;
    ++index_;
    return before;
  }
  bool operator==(const EventRecords& other) const { return index_ == other.index_; }
  bool operator!=(const EventRecords& other) const { return index_ != other.index_; }

 private:
  const OXEvent* event_;
  std::size_t index_;
};

}  // namespace oxdata_detail

template <class T>
class oxData : public OxNode {
 public:
  using Traits = OxDataTraits<T>;
  using Chunk = oxDataChunk<T>;
  using ChunkPtr = std::shared_ptr<Chunk>;

  explicit oxData(bool timestamped) : OxNode(timestamped) {}
  oxData(bool timestamped, const Chunk& chunk) : OxNode(timestamped) {
    chunks_.push_back(std::make_shared<Chunk>(chunk));
  }
  // A module parameter's value as a node: one fresh chunk holding one copy
  // of it. lastValue stays the default record: nothing was appended.
  oxData(bool timestamped, const T& value) : OxNode(timestamped) {
    auto chunk = std::make_shared<Chunk>();
    chunk->data.push_back(value);
    chunks_.push_back(std::move(chunk));
  }

  const std::vector<ChunkPtr>& chunks() const noexcept { return chunks_; }
  const T& lastValue() const noexcept { return lastValue_.record; }
  // Whether a record was ever kept as the last value; until then it is the
  // type's blank record, which stands for no value of the node.
  bool holdsLastValue() const noexcept { return lastValue_.kept; }
  const std::optional<uint64_t>& sampleLossState() const noexcept { return sampleLossState_; }
  // The newest chunk; raises the empty-data error when there is none.
  Chunk& lastChunk() const {
    if (chunks_.empty()) throwLastDataChunkNotFound(BOOST_CURRENT_LOCATION);
    return *chunks_.back();
  }

  void accept(CoreNodeVisitor& visitor) override { visitor.visit(*this); }

  OxNodePtr cloneEmpty() const override { return makeSibling(true); }

  OxNodePtr cloneWithLastChunk() const override {
    auto clone = makeSibling(true);
    if (!chunks_.empty()) clone->chunks_.push_back(std::make_shared<Chunk>(*chunks_.back()));
    return clone;
  }

  OxNodePtr copyChunksCreatedAfter(uint64_t createdAfter) const override {
    auto first = chunks_.end();
    while (first != chunks_.begin() && (*(first - 1))->header->createdTimestamp > createdAfter) --first;
    if (first == chunks_.end()) return std::make_shared<OxNodeNone>();
    auto copy = makeSibling(true);
    for (auto it = first; it != chunks_.end(); ++it) copy->chunks_.push_back(std::make_shared<Chunk>(**it));
    return copy;
  }

  OxNodePtr cloneSharingOlderChunks() const override {
    auto clone = makeSibling(true);
    if (chunks_.empty()) return clone;
    clone->chunks_.assign(chunks_.begin(), chunks_.end() - 1);
    clone->chunks_.push_back(std::make_shared<Chunk>(*chunks_.back()));
    return clone;
  }

  void takeStorageOf(OxNode& donor) override {
    auto* from = dynamic_cast<oxData*>(&donor);
    if (from == nullptr || from == this) return;
    const std::size_t count = std::min(chunks_.size(), from->chunks_.size());
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<T>& spare = from->chunks_[i]->data;
      std::vector<T>& own = chunks_[i]->data;
      if (spare.capacity() <= own.capacity()) continue;
      spare.assign(own.begin(), own.end());
      own.swap(spare);
    }
  }

  bool empty() const override { return chunks_.empty(); }

  bool isDataEmpty() const override {
    return std::all_of(chunks_.begin(), chunks_.end(), [](const ChunkPtr& c) { return c->data.empty(); });
  }

  void appendData(const OXEvent& event) override;
  // A batch the session has already decoded, appended as given: no origin
  // check, no sample-loss road; the caller stamps the chunk's timing after.
  void appendSamples(std::vector<T>& samples);
  // The road of nodes whose samples come at a fixed rate.
  void appendDataEquisampled(const OXEvent& event);

  double lastDoubleValue() const override {
    if (!chunks_.empty() && !chunks_.back()->data.empty())
      return Traits::lastDouble(chunks_.back()->data.back());
    return Traits::lastDouble(lastValue_.record);
  }

  std::size_t chunkCount() const override { return chunks_.size(); }

  void setChunkCount(std::size_t count) override {
    const ContinuousTime timing = timingForNewChunks();
    while (chunks_.size() < count) appendNewChunk(timing);
    if (chunks_.size() > count) chunks_.erase(chunks_.begin(), chunks_.begin() + (chunks_.size() - count));
  }

  // Removes `count` chunks from the `first` on (0 the oldest) in one move of
  // those after them.
  void eraseChunks(std::size_t first, std::size_t count) noexcept {
    const auto from = chunks_.begin() + static_cast<std::ptrdiff_t>(std::min(first, chunks_.size()));
    chunks_.erase(
        from, from + static_cast<std::ptrdiff_t>(std::min(count, chunks_.size() - (from - chunks_.begin()))));
  }

  void growBy(std::size_t count) override {
    const ContinuousTime timing = timingForNewChunks();
    for (std::size_t i = 0; i < count; ++i) appendNewChunk(timing);
  }

  void growOldestBy(std::size_t count) override {
    const ContinuousTime timing = timingForNewChunks();
    std::vector<ChunkPtr> added;
    added.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto chunk = std::make_shared<Chunk>();
      copyChunkTiming(timing, chunk->timing);
      added.push_back(std::move(chunk));
    }
    chunks_.insert(chunks_.begin(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
  }

  bool alignToTimestamp(uint64_t& /*timestamp*/) override { return true; }

  void setThrowOnSampleLoss(bool on) override {
    for (auto& c : chunks_) c->timing.throwOnSampleLoss = on;
  }
  void setDetectSampleLoss(bool on) override {
    for (auto& c : chunks_) c->timing.detectSampleLoss = on;
  }
  void setFillHoles(bool on) override {
    for (auto& c : chunks_) c->timing.fillHoles = on;
  }

  uint64_t lastChunkMinDelta() const override { return lastChunk().timing.minDelta; }

  std::shared_ptr<ChunkHeader> chunkHeader(int64_t index) const override {
    if (index < 0 || static_cast<uint64_t>(index) >= chunks_.size()) {
      OX_THROW(OXAPIException("Chunk index " + std::to_string(index) + " is out of range."));
    }
    return chunks_[static_cast<std::size_t>(index)]->header;
  }

  std::shared_ptr<ChunkHeader> lastChunkHeader() const override { return lastChunk().header; }

  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override {
    Chunk& chunk = lastChunk();
    chunk.header = header ? header : std::make_shared<ChunkHeader>();
  }

  void setLastContinuousTime(const ContinuousTime& timing) override { lastChunk().timing = timing; }

  void setLastTimestamp(uint64_t timestamp) override {
    Chunk& chunk = lastChunk();
    if (!chunk.data.empty()) Traits::setTimestamp(chunk.data.back(), timestamp);
    chunk.header->changedTimestamp = timestamp;
    chunk.timing.lastTimestamp = timestamp;
  }

  void setLastChunkTimestamp(uint64_t timestamp) override { lastChunk().timing.lastTimestamp = timestamp; }
  uint64_t lastChunkTimestamp() const override { return lastChunk().timing.lastTimestamp; }
  uint64_t firstRecordTimestamp() const override {
    for (const ChunkPtr& chunk : chunks_) {
      if (!chunk->data.empty()) return Traits::timestamp(chunk->data.front());
    }
    return 0;
  }

  uint64_t heldBytes() const override {
    uint64_t bytes = 0;
    for (std::size_t i = 0; i < chunks_.size(); ++i) bytes += chunkHeldBytes(i);
    return bytes;
  }

  uint64_t newestChunkHeldBytes() const override {
    return chunks_.empty() ? 0 : chunkHeldBytes(chunks_.size() - 1);
  }

  bool letOldestRecordsGo(uint64_t bytes) override {
    uint64_t held = heldBytes();
    bool any = false;
    for (std::size_t i = 0; i < chunks_.size() && held > bytes; ++i) {
      std::vector<T>& data = chunks_[i]->data;
      const uint64_t own = chunkHeldBytes(i);
      const uint64_t others = held - own;
      const uint64_t left = others + kChunkBytes < bytes ? bytes - others - kChunkBytes : 0;
      const uint64_t perRecord = i + 1 == chunks_.size() ? 2 * sizeof(T) : sizeof(T);
      const std::size_t records = data.size();
      const auto keep = static_cast<std::size_t>(std::min<uint64_t>(left / perRecord, records));
      // A copy of what is left, of its own size: erased in place, the
      // storage would stay as large as it grew.
      std::vector<T>(data.end() - static_cast<std::ptrdiff_t>(keep), data.end()).swap(data);
      any = any || keep < records;
      held = others + chunkHeldBytes(i);
    }
    return any;
  }

  void shiftBuffer() override;
  void clearLastBuffer() override;
  void split(std::vector<OxNodePtr>& out, const std::vector<SplitMark>& marks,
             const std::string& nodeName) override;
  void copyTo(const OxNodePtr& destination, std::size_t expectedChunkCount) override {
    copyChunksTo(destination, expectedChunkCount, false);
  }
  void copySelectedTo(const OxNodePtr& destination, std::size_t expectedChunkCount) override {
    copyChunksTo(destination, expectedChunkCount, true);
  }
  void transfer(const OxNodePtr& destination, std::size_t count) override;
  void transferRecycle(const OxNodePtr& destination, std::size_t count) override {
    recycleInto(destination, count, false);
  }
  void transferAndClear(const OxNodePtr& destination, std::size_t count) override {
    recycleInto(destination, count, true);
  }
  void moveFirstChunkData(const OxNodePtr& destination) override;
  void removeEmptyChunks() override {
    chunks_.erase(
        std::remove_if(chunks_.begin(), chunks_.end(), [](const ChunkPtr& c) { return c->data.empty(); }),
        chunks_.end());
  }
  void removeUnfinishedChunks() override {
    if (!chunks_.empty() && !chunks_.back()->header->isFinished()) chunks_.pop_back();
  }
  bool removeChunk(uint64_t createdTimestamp) override {
    const auto it = std::find_if(chunks_.begin(), chunks_.end(), [createdTimestamp](const ChunkPtr& c) {
      return c->header->createdTimestamp == createdTimestamp;
    });
    if (it == chunks_.end()) return false;
    const bool wasLast = it + 1 == chunks_.end();
    chunks_.erase(it);
    return wasLast;
  }
  bool makeDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                     bool withNeighbours) override;
  bool appendToDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                         bool withNeighbours) override;
  bool makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,
                              uint64_t gridDelta, uint64_t trigger, std::size_t columns,
                              int32_t interpolation, int32_t operation, bool forceNewChunk, std::size_t row,
                              std::size_t rows, uint32_t direction) override;

 private:
  std::shared_ptr<oxData> makeSibling(bool keepFlags) const {
    auto node = std::make_shared<oxData>(timestamped());
    if (keepFlags) {
      node->setTimebase(timebase());
      node->setModuleNodeFlag(moduleNode());
      node->setEquisampled(equisampled());
    }
    return node;
  }

  // The destination as a node of this type, or the type error.
  static oxData& sameType(const OxNode* node, const boost::source_location& where) {
    auto* same = dynamic_cast<oxData*>(const_cast<OxNode*>(node));
    if (same == nullptr) throwNodeTypesDiffer(where);
    return *same;
  }

  ContinuousTime timingForNewChunks() const {
    ContinuousTime timing;
    if (!chunks_.empty()) copyChunkTiming(chunks_.back()->timing, timing);
    return timing;
  }

  void appendNewChunk(const ContinuousTime& timing) {
    auto chunk = std::make_shared<Chunk>();
    copyChunkTiming(timing, chunk->timing);
    chunks_.push_back(std::move(chunk));
  }

  void copyChunksTo(const OxNodePtr& destination, std::size_t expectedChunkCount, bool selectedOnly);
  void recycleInto(const OxNodePtr& destination, std::size_t count, bool failWhenShort);
  void appendRange(Chunk& target, const Chunk& source, uint64_t begin, uint64_t end, bool withNeighbours);

  // A place among the records of all chunks read as one run, oldest first;
  // `chunk == chunks_.size()` is the run's end.
  struct RunPlace {
    std::size_t chunk = 0;
    std::size_t index = 0;
  };
  // True when every chunk starts at or after the newest record of the
  // chunks before it, so that the chunks are one run in time.
  bool chunksInTimeOrder() const;
  // The first record at or after `from` that `find` (a search over one
  // chunk's records) lands on, across the chunks.
  template <class Find>
  RunPlace runFind(RunPlace from, Find find) const;
  // The record just before `place`, in its chunk or in the last chunk before
  // it that holds one; none when `place` is the run's first record.
  std::optional<RunPlace> runPrevious(RunPlace place) const;
  // Where a frame whose first record is `lo` ends, its end's neighbour
  // taken: one past the first record at or after `end`, wherever the chunk
  // boundaries fall; the run's end when no record comes that late. A first
  // record that is the run's first and already at or after `end` has no
  // neighbour (the frame holds nothing), as within one chunk.
  RunPlace runFrameEnd(RunPlace lo, uint64_t end) const;
  template <class Visit>
  void forEachInRun(RunPlace lo, RunPlace hi, Visit visit) const;
  void appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                      const std::vector<uint64_t>& fills);

  // A chunk's own storage, its header and their two shared counts.
  static constexpr uint64_t kChunkBytes = sizeof(Chunk) + sizeof(ChunkHeader) + 64;

  // The newest chunk, which appends fill, is counted at the storage its next
  // growth doubles it to once it is half full: a bound held to this count
  // holds after that growth too.
  uint64_t chunkHeldBytes(std::size_t i) const {
    const std::vector<T>& data = chunks_[i]->data;
    const uint64_t records =
        i + 1 == chunks_.size() ? std::max(data.capacity(), 2 * data.size()) : data.capacity();
    return kChunkBytes + records * sizeof(T);
  }

  // The newest record kept, and whether there was one: copies of the last
  // value carry both.
  struct LastValue {
    T record = Traits::defaultValue();
    bool kept = false;
    LastValue& operator=(const T& value) {
      record = value;
      kept = true;
      return *this;
    }
    LastValue& operator=(T&& value) {
      record = std::move(value);
      kept = true;
      return *this;
    }
  };
  LastValue lastValue_;
  std::vector<ChunkPtr> chunks_;
  std::optional<uint64_t> sampleLossState_;
};

}  // namespace orvex

#include "oxInterface/oxCore/nodedata/OxDataDemod.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpl.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"

namespace orvex {
extern template class oxData<CoreDouble>;
extern template class oxData<CoreDemodSample>;
}  // namespace orvex
