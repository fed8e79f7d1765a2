#pragma once
// The node interface on which all node data rests: a polymorphic time series
// of one value type, kept as an ordered list of chunks; the empty node that
// stands where no data exists; and the visitor over node types.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class OxNode;
class OxNodeNone;
class CoreNodeVisitor;
template <class T>
class oxData;

// Record types whose containers live beside the scalar ones; only the visitor
// names them here.
struct CoreDouble;
struct CoreInteger;
struct CoreComplex;
struct CoreDemodSample;
struct CoreAuxInSample;
struct CoreDioSample;
struct CoreCounterSample;
struct CoreImpedanceSample;
struct CoreTreeChange;
struct CoreAsyncReply;
struct CoreString;
struct CorePwaWave;
struct CoreScopeWave;
struct CoreSweeperWave;
struct CoreSpectrumWave;
struct CoreAdvisorWave;
struct CoreTriggerSample;
class CoreVectorData;
class TrqWaveformVectorData;
class TrqResultLoggerVectorData;
class TrqScopeVectorData;
class TrqDemodulatorVectorData;

using OxNodePtr = std::shared_ptr<OxNode>;

// One mark of a split: per node name the mark's timestamp; whether it opens
// or closes a segment; on the last mark, whether untimed nodes yield nothing.
struct SplitMark {
  std::vector<std::pair<std::string, uint64_t>> timestamps;
  bool opensSegment = false;
  bool skipUntimed = false;
};

// The value of the first pair named `name` exactly, else of the first pair;
// 0 for an empty list.
uint64_t findNamedTimestamp(const std::vector<std::pair<std::string, uint64_t>>& pairs,
                            const std::string& name);

// The caller's bookkeeping of a resampling grid, kept across rows and
// repetitions.
struct GridCounters {
  std::vector<uint32_t> cellCounts;  // rows x columns: values placed per cell
  std::vector<uint64_t> rowValues;   // one per row; only sized by the nodes
  uint32_t maxCount = 0;
};

class CoreNodeVisitor {
 public:
  virtual void visit(OxNodeNone&) {}
  virtual void visit(oxData<CoreString>&) {}
  virtual void visit(oxData<std::string>&) {}
  virtual void visit(oxData<CoreInteger>&) {}
  // No node type dispatches here; the slot keeps the order of the others.
  virtual void visit(std::nullptr_t) {}
  virtual void visit(oxData<CoreDemodSample>&) {}
  virtual void visit(oxData<CoreAuxInSample>&) {}
  virtual void visit(oxData<CoreDioSample>&) {}
  virtual void visit(oxData<CoreDouble>&) {}
  virtual void visit(oxData<CoreComplex>&) {}
  virtual void visit(oxData<CorePwaWave>&) {}
  virtual void visit(oxData<CoreScopeWave>&) {}
  virtual void visit(oxData<CoreTreeChange>&) {}
  virtual void visit(oxData<CoreSweeperWave>&) {}
  virtual void visit(oxData<CoreSpectrumWave>&) {}
  virtual void visit(oxData<CoreAdvisorWave>&) {}
  virtual void visit(oxData<CoreAsyncReply>&) {}
  virtual void visit(oxData<CoreVectorData>&) {}
  virtual void visit(oxData<CoreImpedanceSample>&) {}
  virtual void visit(oxData<CoreCounterSample>&) {}
  virtual void visit(oxData<CoreTriggerSample>&) {}
  virtual void visit(oxData<TrqWaveformVectorData>&) {}
  virtual void visit(oxData<TrqResultLoggerVectorData>&) {}
  virtual void visit(oxData<TrqScopeVectorData>&) {}
  virtual void visit(oxData<TrqDemodulatorVectorData>&) {}

 protected:
  ~CoreNodeVisitor() = default;
};

class OxNode {
 public:
  static constexpr double defaultTimebase = 1.0 / 210e6;

  explicit OxNode(bool timestamped) : timestamped_(timestamped) {}
  virtual ~OxNode() = default;
  OxNode(const OxNode&) = delete;
  OxNode& operator=(const OxNode&) = delete;

  double timebase() const noexcept { return timebase_; }
  const std::string& name() const noexcept { return name_; }
  bool moduleNode() const noexcept { return moduleNode_; }
  bool equisampled() const noexcept { return equisampled_; }
  bool timestamped() const noexcept { return timestamped_; }

  void setTimebase(double timebase) noexcept { timebase_ = timebase; }
  void setModuleNodeFlag(bool on) noexcept { moduleNode_ = on; }
  void setEquisampled(bool on) noexcept { equisampled_ = on; }
  // Stored lower-cased through the global locale.
  void setName(const std::string& name);
  void setName(const char* name);

  virtual void accept(CoreNodeVisitor& visitor) = 0;
  virtual OxNodePtr cloneEmpty() const = 0;
  virtual OxNodePtr cloneWithLastChunk() const = 0;
  virtual OxNodePtr copyChunksCreatedAfter(uint64_t createdAfter) const = 0;
  // A node of the same kind holding this node's chunks themselves, all but
  // the newest, which it holds a copy of: for an owner that changes only its
  // newest chunk in place, so that the clone reads the same records as long
  // as it lives.
  virtual OxNodePtr cloneSharingOlderChunks() const = 0;
  // Moves the record storage of `donor`'s chunks (a node of the same kind,
  // whose records are no longer wanted) into this node's chunks, chunk by
  // chunk where the donor's holds more: a node made anew for a stream that
  // the donor recorded starts with the capacity the donor reached, without
  // growing it again. The donor's chunks keep their records' storage only
  // where this node's was larger; other kinds change nothing.
  virtual void takeStorageOf(OxNode& /*donor*/) {}
  virtual bool empty() const { return true; }
  virtual bool isDataEmpty() const { return true; }
  // No node type takes single values this way.
  virtual void push_back(double value);
  virtual void push_back(int64_t value);
  virtual void push_back(const std::string& value);
  virtual void push_back(const OXEvent& event, std::size_t index);
  virtual void appendData(const OXEvent& event);
  virtual double lastDoubleValue() const;
  virtual std::size_t chunkCount() const = 0;
  virtual void setChunkCount(std::size_t /*count*/) {}
  // Adds `count` empty chunks before the oldest one: a ring of buffers that
  // grows keeps its newest data last, where the next data go on.
  virtual void growOldestBy(std::size_t /*count*/) {}
  virtual void growBy(std::size_t count) = 0;
  // Moves `timestamp` towards a time every node of a tree can agree on; true
  // when this node already holds its data up to it.
  virtual bool alignToTimestamp(uint64_t& /*timestamp*/) { return true; }
  virtual void setThrowOnSampleLoss(bool /*on*/) {}
  virtual void setDetectSampleLoss(bool /*on*/) {}
  virtual void setFillHoles(bool /*on*/) {}
  virtual uint64_t lastChunkMinDelta() const = 0;
  virtual std::shared_ptr<ChunkHeader> chunkHeader(int64_t index) const = 0;
  virtual std::shared_ptr<ChunkHeader> lastChunkHeader() const = 0;
  virtual void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) = 0;
  virtual void setLastContinuousTime(const ContinuousTime& timing) = 0;
  virtual void shiftBuffer() = 0;
  virtual void clearLastBuffer() = 0;
  virtual void split(std::vector<OxNodePtr>& out, const std::vector<SplitMark>& marks,
                     const std::string& nodeName) = 0;
  virtual void copyTo(const OxNodePtr& destination, std::size_t expectedChunkCount) = 0;
  virtual void copySelectedTo(const OxNodePtr& destination, std::size_t expectedChunkCount) = 0;
  virtual void transfer(const OxNodePtr& destination, std::size_t count) = 0;
  virtual void transferRecycle(const OxNodePtr& destination, std::size_t count) = 0;
  virtual void transferAndClear(const OxNodePtr& destination, std::size_t count) = 0;
  virtual void moveFirstChunkData(const OxNodePtr& destination) = 0;
  virtual void removeEmptyChunks() = 0;
  virtual void removeUnfinishedChunks() = 0;
  virtual bool removeChunk(uint64_t createdTimestamp) = 0;
  virtual bool makeDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                             bool withNeighbours) = 0;
  virtual bool makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,
                                      uint64_t gridDelta, uint64_t trigger, std::size_t columns,
                                      int32_t interpolation, int32_t operation, bool forceNewChunk,
                                      std::size_t row, std::size_t rows, uint32_t direction) = 0;
  virtual bool appendToDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                                 bool withNeighbours) = 0;
  virtual void setLastTimestamp(uint64_t timestamp) = 0;
  virtual void setLastChunkTimestamp(uint64_t timestamp) = 0;
  virtual uint64_t lastChunkTimestamp() const = 0;
  // The time stamp of the oldest record the node holds; 0 when it holds none
  // (or its records carry none).
  virtual uint64_t firstRecordTimestamp() const { return 0; }
  // The bytes the node's chunks and records take, the records' storage as
  // allocated, and that of the newest chunk as its next growth makes it
  // (what a record holds on the heap beside it not counted): what a module
  // that keeps data holds to its memory bound.
  virtual uint64_t heldBytes() const { return 0; }
  // The same of the newest chunk alone.
  virtual uint64_t newestChunkHeldBytes() const { return 0; }
  // Lets the oldest records go, from the oldest chunk on, until the node
  // holds at most `bytes` as heldBytes counts them, and gives back the
  // storage of every chunk it cut: false when no record went. The chunks
  // stay, emptied or not, so that a ring of buffers keeps its length.
  virtual bool letOldestRecordsGo(uint64_t /*bytes*/) { return false; }

 private:
  double timebase_ = defaultTimebase;
  std::string name_;
  bool moduleNode_ = false;
  bool equisampled_ = false;
  bool timestamped_;
};

// The node without data.
class OxNodeNone final : public OxNode {
 public:
  OxNodeNone() : OxNode(false) {}

  void accept(CoreNodeVisitor& visitor) override { visitor.visit(*this); }
  OxNodePtr cloneEmpty() const override;
  OxNodePtr cloneWithLastChunk() const override { return cloneEmpty(); }
  OxNodePtr copyChunksCreatedAfter(uint64_t) const override { return nullptr; }
  OxNodePtr cloneSharingOlderChunks() const override { return cloneEmpty(); }
  std::size_t chunkCount() const override { return 0; }
  void growBy(std::size_t count) override;
  uint64_t lastChunkMinDelta() const override { return 0; }
  std::shared_ptr<ChunkHeader> chunkHeader(int64_t) const override { return std::make_shared<ChunkHeader>(); }
  std::shared_ptr<ChunkHeader> lastChunkHeader() const override { return std::make_shared<ChunkHeader>(); }
  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override;
  void setLastContinuousTime(const ContinuousTime& timing) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void split(std::vector<OxNodePtr>& out, const std::vector<SplitMark>& marks,
             const std::string& nodeName) override;
  void copyTo(const OxNodePtr& destination, std::size_t expectedChunkCount) override;
  void copySelectedTo(const OxNodePtr& destination, std::size_t expectedChunkCount) override;
  void transfer(const OxNodePtr& destination, std::size_t count) override;
  void transferRecycle(const OxNodePtr& destination, std::size_t count) override;
  void transferAndClear(const OxNodePtr& destination, std::size_t count) override;
  void moveFirstChunkData(const OxNodePtr& destination) override;
  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(uint64_t createdTimestamp) override;
  bool makeDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                     bool withNeighbours) override;
  bool makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,
                              uint64_t gridDelta, uint64_t trigger, std::size_t columns,
                              int32_t interpolation, int32_t operation, bool forceNewChunk, std::size_t row,
                              std::size_t rows, uint32_t direction) override;
  bool appendToDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                         bool withNeighbours) override;
  void setLastTimestamp(uint64_t) override {}
  void setLastChunkTimestamp(uint64_t) override {}
  uint64_t lastChunkTimestamp() const override { return 0; }
};

}  // namespace orvex
