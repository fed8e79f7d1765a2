/*
 * Files finished sweep points under their node paths and looks after the loops kept for each path.
 * A point goes through waveNode to the last chunk of its path, where the header and the wave are
 * filled in. finishLastChunks sets the mark that discardUnfinished later tests, so a completed
 * loop has to be marked before unfinished ones are discarded. The byte accounting in held_ runs
 * beside the tree and is refreshed when the bound is checked, not with each point.
 */
#include "modules/sweeper/sweep_result_tree.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace orvex::detail {
namespace {

// Stands for a value the engine did not supply.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint8_t kPhaseUnwrapFlag = 0x1;
constexpr uint8_t kSincFilterFlag = 0x2;
constexpr uint64_t kAutomaticBandwidth = 2;

}  // namespace

std::shared_ptr<SweepResultTree::WaveNode> SweepResultTree::waveNode(const std::string& path,
                                                                     double timebase) {
  const auto found = nodes_.find(path);
  if (found == nodes_.end()) {
    auto node = std::make_shared<WaveNode>(true);
    const std::size_t count = nodes_.chunkCount();
    node->setChunkCount(count == 0 ? 1 : count);
    node->setModuleNodeFlag(true);
    // The time base is applied only here; a node that already exists keeps the one it was made
    // with.
    node->setTimebase(timebase);
    nodes_.insert(path, node);
    return node;
  }
  // Gives appendPoint a last chunk to write into when the node's chunks have been removed.
  if (found->second->chunkCount() == 0) found->second->growBy(1);
  return std::dynamic_pointer_cast<WaveNode>(found->second);
}

void SweepResultTree::appendPoint(const std::string& path, const NodeStatistics& statistics,
                                  const SweepPointRecord& record) {
  const auto node = waveNode(path, record.timebase);
  if (!node) OX_THROW(OXInternalException("The sweep result " + path + " is not a sweeper wave node."));
  auto& chunk = node->lastChunk();
  // A header without this bit counts as missing and is replaced by one whose time and name come
  // from this point's settle end.
  if (!chunk.header->flagBit3()) {
    chunk.header =
        std::make_shared<ChunkHeader>(record.settleEndTimestamp, chunkNames_.name(record.settleEndTimestamp));
    chunk.header->gridBandwidth = kNaN;
  }
  chunk.header->changedTimestamp = record.settleEndTimestamp;
  chunk.timing.lastTimestamp = record.settleEndTimestamp;
  // The wave is made once per chunk, for the full number of points. Its flags, scan mode and
  // centre frequency field therefore follow the first point of the loop, and later records do not
  // change them. Sinc filter and phase unwrap together give 0x3.
  if (chunk.data.empty()) {
    uint8_t flags = 0;
    if (record.sincFilter) flags |= kSincFilterFlag;
    if (record.phaseUnwrap) flags |= kPhaseUnwrapFlag;
    chunk.data.emplace_back(statistics, record.pointCount, flags, static_cast<uint8_t>(record.scanMode),
                            static_cast<uint8_t>(record.bandwidthControl),
                            record.centerFrequency.has_value());
  }
  // Under automatic bandwidth the chunk carries no single value; each point's own bandwidth still
  // goes into its settings below.
  chunk.header->gridBandwidth = record.bandwidthControl == kAutomaticBandwidth ? kNaN : record.bandwidth;
  CoreSweeperWave& wave = chunk.data.back();
  const SweepPointSettings settings{record.bandwidth,
                                    record.timeConstant.value_or(kNaN),
                                    record.measuredTimeConstant.value_or(kNaN),
                                    record.settlingTime.value_or(kNaN),
                                    record.settleStartTimestamp.value_or(0),
                                    record.settleEndTimestamp,
                                    record.centerFrequency.value_or(kNaN)};
  wave.setPoint(record.lastTimestamp, statistics, settings, record.pointIndex, record.gridValue);
  // Runs after setPoint so that the unwrapping includes the new point.
  if (record.hasPhase && record.phaseUnwrap) wave.unwrapPhase("phase");
}

bool SweepResultTree::anyNodeEmpty() const {
  for (const auto& [path, node] : nodes_) {
    if (node->chunkCount() == 0) return true;
  }
  return false;
}

bool SweepResultTree::allLastChunksMarked() const {
  // Without this test the loop would have nothing to check and an empty tree would count as
  // marked.
  if (nodes_.empty()) return false;
  for (const auto& [path, node] : nodes_) {
    if (node->chunkCount() == 0 || !node->lastChunkHeader()->flagBit3()) return false;
  }
  return true;
}

void SweepResultTree::setLastTimestamp(const std::string& path, uint64_t timestamp) {
  // An unknown path is ignored; no node is made for it.
  const auto found = nodes_.find(path);
  if (found != nodes_.end()) found->second->setLastTimestamp(timestamp);
}

void SweepResultTree::finishLastChunks() {
  for (const auto& [path, node] : nodes_) {
    if (node->chunkCount() != 0) node->lastChunkHeader()->setFlag(ChunkHeader::finishedFlag, true);
  }
}

void SweepResultTree::discardUnfinished() {
  for (const auto& [path, node] : nodes_) {
    if (node->chunkCount() == 0) continue;
    const auto header = node->lastChunkHeader();
    // A chunk without a header counts as unfinished.
    if (!header || !header->isFinished()) node->clearLastBuffer();
  }
}

void SweepResultTree::setChunkCount(std::size_t count) {
  // Keeps this from growing a tree: with 3 chunks held, a count of 5 changes nothing.
  if (nodes_.chunkCount() < count) return;
  for (const auto& [path, node] : nodes_) node->setChunkCount(count);
}

void SweepResultTree::followNodes() {
  for (const auto& [path, node] : nodes_) {
    // Only sweeper wave nodes enter the byte count; nodes of other kinds are passed over.
    if (const auto* wave = dynamic_cast<const WaveNode*>(node.get())) held_.follow(*wave);
  }
}

bool SweepResultTree::keepWithinBound() {
  // The sizes are taken before deciding and again after dropping, so that held_ matches the
  // smaller tree. With 5 loops held and 2 to let go, setChunkCount keeps 3.
  followNodes();
  const std::size_t count = nodes_.chunkCount();
  const std::size_t drop = held_.toLetGo(count, held_.allowance());
  if (drop == 0) return false;
  setChunkCount(count - drop);
  followNodes();
  return true;
}

void SweepResultTree::saveIfRequested(ModuleSave& save, LazyDeviceType& deviceType) const {
  save.saveIfRequested(nodes_, deviceType);
}

void SweepResultTree::saveOnReadIfRequested(ModuleSave& save, LazyDeviceType& deviceType) const {
  save.saveOnReadIfRequested(nodes_, deviceType);
}

void SweepResultTree::transferTo(CoreNodeTree& destination, bool keepCopy) {
  // Clearing before the swap leaves this tree empty afterwards instead of holding the
  // destination's former nodes. The byte accounting is then forgotten, because the loops it
  // counted now belong to the reader.
  destination.clear();
  destination.swap(nodes_);
  held_.forget();
  if (!keepCopy) return;
  for (const auto& [path, node] : destination) nodes_.insert(path, node->cloneWithLastChunk());
}

}  // namespace orvex::detail
