/*
 * Trims the start of a demodulator stream to a requested time, by division on a filled grid and by
 * linear search otherwise.
 */
#include "oxInterface/oxCore/nodedata/OxData.hpp"

namespace orvex {

template <>
bool oxData<CoreDemodSample>::alignToTimestamp(uint64_t& timestamp) {
  Chunk& chunk = lastChunk();
  auto& samples = chunk.data;
  if (samples.empty()) return false;
  const uint64_t first = samples.front().timestamp;
  // The data starts later than asked: the time moves up to the first sample and nothing is
  // dropped.
  if (timestamp < first) {
    timestamp = first;
    return false;
  }
  if (timestamp == first) return true;
  uint64_t cut = 1;
  const ContinuousTime& timing = chunk.timing;
  // With first 1000, minDelta 10 and timestamp 1030 the cut is 3.
  if (timing.fillHoles && timing.minDelta != 0 && !timing.invalidDelta) {
    // A filled stream lies on the grid: the cut is one division away.
    cut = (timestamp - first) / timing.minDelta;
    if (cut >= samples.size()) return false;
  } else {
    while (cut < samples.size() && samples[cut].timestamp < timestamp) ++cut;
    if (cut == samples.size()) return false;
  }
  const auto keep = samples.begin() + static_cast<std::ptrdiff_t>(cut);
  timestamp = keep->timestamp;
  samples.erase(samples.begin(), keep);
  return true;
}

}  // namespace orvex
