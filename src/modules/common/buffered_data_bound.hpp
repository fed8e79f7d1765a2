#pragma once
// The memory bound (memory_bound.hpp) of a module that buffers samples: the
// recorder and the data acquisition module hold the samples of every stream
// for cutting, and the frames or grids cut from them until a read takes
// them. Both are held to one bound together, the same way in both modules.
//
// Past the bound the results let their oldest chunks go first (never the
// newest, which may still be filled), so that the buffers keep what the
// frames to come are cut from: as many as leave an eighth of the bound
// free, a batch, so that letting go is not a cost of every look, but no
// more than leaves them a quarter of the bound, so that a read still finds
// results. Where the buffers leave no room beside those, they let their
// oldest samples go, every node in proportion, until an eighth of the bound
// is free again. The bytes are
// those OxNode::heldBytes counts, the storage a buffer grows to by its next
// doubling included, so the bound holds after that growth too. What is let
// go no read hands out: a frame or row cut later from data that went is the
// module's to judge (see its use).

#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvex {

// What the bound let go, and what the results and buffers hold after.
struct BufferedDataLetGo {
  bool results = false;
  bool samples = false;
  uint64_t held = 0;
};

// Trees of nodes by path: CoreNodeTree, or a map of path to node.
template <class Nodes>
uint64_t heldBytesOf(const Nodes& nodes) {
  uint64_t bytes = 0;
  for (const auto& [path, node] : nodes) {
    if (node) bytes += node->heldBytes();
  }
  return bytes;
}

// `results` keep one chunk count across their nodes (chunk i of one belongs
// with chunk i of the others), so the same oldest chunks go from each.
template <class Results, class Buffers>
BufferedDataLetGo keepWithinBound(Results& results, Buffers& buffers, uint64_t bound) {
  BufferedDataLetGo letGo;
  uint64_t held = heldBytesOf(results);
  const uint64_t buffered = heldBytesOf(buffers);
  letGo.held = held + buffered;
  if (held + buffered <= bound) return letGo;
  std::size_t chunks = 0;
  bool first = true;
  for (const auto& [path, node] : results) {
    if (!node) continue;
    chunks = first ? node->chunkCount() : std::min(chunks, node->chunkCount());
    first = false;
  }
  const uint64_t target = bound - bound / 8;
  const uint64_t keep = std::max(bound / 4, buffered < target ? target - buffered : 0);
  if (chunks > 1 && held > keep) {
    // The chunks of a run are much alike: as many go as their mean size
    // takes to come down to what is kept.
    const uint64_t excess = held - keep;
    const uint64_t mean = std::max<uint64_t>(1, held / chunks);
    const auto gone = static_cast<std::size_t>(std::min<uint64_t>(chunks - 1, (excess + mean - 1) / mean));
    for (auto& [path, node] : results) {
      if (node) node->setChunkCount(node->chunkCount() - std::min(gone, node->chunkCount()));
    }
    letGo.results = gone > 0;
    held = heldBytesOf(results);
    letGo.held = held + buffered;
  }
  if (held + buffered <= bound || buffered == 0) return letGo;
  const uint64_t room = held < target ? target - held : 0;
  for (auto& [path, node] : buffers) {
    if (!node) continue;
    const auto share = static_cast<uint64_t>(static_cast<long double>(node->heldBytes()) * room / buffered);
    letGo.samples = node->letOldestRecordsGo(share) || letGo.samples;
  }
  letGo.held = held + heldBytesOf(buffers);
  return letGo;
}

// A module whose run step does not look (it finished; its results wait for
// a read) and that holds more than the modules' bound allows it now: its
// results alone come down within what the buffers leave of `allowance`.
template <class Results>
BufferedDataLetGo keepResultsWithin(Results& results, uint64_t allowance, uint64_t buffered) {
  const std::map<std::string, std::shared_ptr<OxNode>> none;
  BufferedDataLetGo letGo = keepWithinBound(results, none, allowance > buffered ? allowance - buffered : 0);
  letGo.held += buffered;
  return letGo;
}

// When a module looks at its bound: every 20 ms, and sooner where what it
// took since (samples at the size of a demodulator sample, the largest of
// the records that streams send fast, or the results it made) could fill a
// sixteenth of the bound.
class BoundLookout {
 public:
  static constexpr uint64_t kSampleBytes = 64;

  bool due(uint64_t bytesTaken, uint64_t bound, std::chrono::steady_clock::time_point now) {
    constexpr std::chrono::milliseconds kEvery{20};
    taken_ += bytesTaken;
    if (now - lookedAt_ < kEvery && taken_ < bound / 16) return false;
    lookedAt_ = now;
    taken_ = 0;
    return true;
  }

 private:
  uint64_t taken_ = 0;
  std::chrono::steady_clock::time_point lookedAt_;
};

}  // namespace orvex
