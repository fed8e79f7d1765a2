#pragma once
// Double nodes with chunks of given timestamps, for the chunk operations.

#include "../NodeTestEvents.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <memory>
#include <vector>

namespace orvex::testing {

using DoubleNode = oxData<CoreDouble>;

// Appends a chunk whose records sit at `timestamps`, each valued as its
// timestamp.
inline void addChunk(DoubleNode& node, const std::vector<uint64_t>& timestamps) {
  node.growBy(1);
  if (!timestamps.empty()) node.appendData(*stampedEvent(timestamps));
}

inline std::shared_ptr<DoubleNode> nodeWithChunks(const std::vector<std::vector<uint64_t>>& chunks) {
  auto node = std::make_shared<DoubleNode>(true);
  for (const auto& c : chunks) addChunk(*node, c);
  return node;
}

inline std::vector<uint64_t> stampsOf(const oxDataChunk<CoreDouble>& chunk) {
  std::vector<uint64_t> out;
  for (const auto& r : chunk.data) out.push_back(r.timestamp);
  return out;
}

inline std::vector<uint64_t> steps(uint64_t first, uint64_t last, uint64_t step) {
  std::vector<uint64_t> out;
  for (uint64_t t = first; t <= last; t += step) out.push_back(t);
  return out;
}

}  // namespace orvex::testing
