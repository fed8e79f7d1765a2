#pragma once
// The sweeper's results: one sweeper wave node per recorded path, one chunk
// per loop over the grid, one sample per grid point. Both sweep engines
// write finished points here and hand the tree to readers and savers.

#include "modules/common/chunk_name_generator.hpp"
#include "modules/common/history_bytes.hpp"
#include "modules/common/module_save.hpp"
#include "modules/sweeper/event_statistics.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvex::detail {

// What the engine knows of one finished point besides its statistics.
struct SweepPointRecord {
  double timebase = 0;  // seconds per tick, for a node made for this point
  double gridValue = 0;
  double bandwidth = 0;  // also the chunk's bandwidth unless bandwidthControl is 2
  std::optional<double> timeConstant;
  std::optional<double> measuredTimeConstant;
  std::optional<double> settlingTime;
  std::optional<uint64_t> settleStartTimestamp;
  // Present: the wave carries "centerfrequency".
  std::optional<double> centerFrequency;
  uint64_t lastTimestamp = 0;       // the wave's time stamp
  uint64_t settleEndTimestamp = 0;  // "nexttimestamp", the chunk's times and name key
  uint64_t pointCount = 0;          // samples of a new wave
  uint64_t pointIndex = 0;
  uint64_t scanMode = 0;
  uint64_t bandwidthControl = 0;  // 0 manual, 1 fixed, 2 auto
  bool hasPhase = false;
  bool sincFilter = false;
  bool phaseUnwrap = false;
};

class SweepResultTree {
 public:
  using WaveNode = oxData<CoreSweeperWave>;

  // `share`, where given, is told what the loops held take and outlives
  // the tree.
  explicit SweepResultTree(ChunkNameGenerator& chunkNames, ModuleMemoryShare* share = nullptr)
      : held_(share), chunkNames_(chunkNames) {}

  // Writes the point into the wave of the path's last chunk, making the
  // node, the chunk's header and the wave where they are missing.
  void appendPoint(const std::string& path, const NodeStatistics& statistics, const SweepPointRecord& record);
  // The path's node; a new one has the tree's chunk count (at least 1), so
  // that every node keeps the same number of loops. A node without a chunk
  // gets one. Null when another kind of node is stored under the path.
  std::shared_ptr<WaveNode> waveNode(const std::string& path, double timebase);

  bool empty() const noexcept { return nodes_.empty(); }
  bool anyNodeEmpty() const;
  // False for an empty tree.
  bool allLastChunksMarked() const;
  void setLastTimestamp(const std::string& path, uint64_t timestamp);
  void finishLastChunks();
  // Clears the last chunk of every node whose last loop did not finish.
  void discardUnfinished();
  // Drops the oldest chunks down to `count`; a tree with fewer is left alone.
  void setChunkCount(std::size_t count);
  void addChunk() { nodes_.addChunk(); }
  // Where the loops held take more than the module may hold, the oldest go
  // from every node alike, the newest always kept (HistoryBytes); true when
  // some went.
  bool keepWithinBound();
  std::size_t chunkCount() const { return nodes_.chunkCount(); }

  void saveIfRequested(ModuleSave& save, LazyDeviceType& deviceType) const;
  void saveOnReadIfRequested(ModuleSave& save, LazyDeviceType& deviceType) const;

  // Moves every node into `destination`, whose contents are replaced. With
  // `keepCopy` this tree goes on with a copy of each node's last chunk, so
  // that a running sweep keeps writing while the reader owns the results.
  void transferTo(CoreNodeTree& destination, bool keepCopy);

  const CoreNodeTree& nodes() const noexcept { return nodes_; }

 private:
  void followNodes();

  CoreNodeTree nodes_;
  HistoryBytes held_;
  ChunkNameGenerator& chunkNames_;
};

}  // namespace orvex::detail
