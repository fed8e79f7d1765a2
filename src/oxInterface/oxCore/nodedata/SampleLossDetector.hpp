#pragma once
// The timestamp-continuity rules of equisampled streams: learn the step, tell
// jitter from lost samples and from a change of rate, and list the timestamps
// of missing samples so that an owner can fill the holes. The rules keep no
// state; the caller owns the timing record and the last timestamp seen.

#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace orvex {

// The record the continuity rules judge a stream by; it is the chunk's
// timing record.
using SampleLossState = ContinuousTime;

// The timestamps of a batch where they lie in the caller's records: a 64-bit
// value at the start of each of `count` elements `stride` bytes apart.
class TimestampView {
 public:
  TimestampView(const void* first, std::size_t stride, std::size_t count)
      : base_(static_cast<const uint8_t*>(first)), stride_(stride), count_(count) {}
  std::size_t size() const noexcept { return count_; }
  uint64_t operator[](std::size_t i) const noexcept {
    uint64_t v;
    std::memcpy(&v, base_ + i * stride_, sizeof v);
    return v;
  }

 private:
  const uint8_t* base_;
  std::size_t stride_;
  std::size_t count_;
};

class SampleLossDetector {
 public:
  // Judges the batch against `state` and `lastSeen` and returns the missing
  // timestamps in ascending order of gaps (empty unless holes are to be
  // filled and loss is known). A gap that is no whole multiple of the step
  // is not filled and marks `invalidDelta`; the rest of the batch is still
  // judged, and `lastSeen` always moves to the batch's last timestamp, so
  // a stream whose grid shifted keeps flowing.
  static std::vector<uint64_t> check(std::optional<uint64_t>& lastSeen, const TimestampView& timestamps,
                                     ContinuousTime& state);

  // Appends the timestamps missing between `previous` and `current` (at most
  // 9999); false, with `invalidDelta` set and nothing appended, when the gap
  // is no whole multiple of `minDelta` (which must be known). A timestamp
  // that goes backwards leaves no gap to fill.
  static bool fillMissingTimestamps(uint64_t current, uint64_t previous, ContinuousTime& state,
                                    std::vector<uint64_t>& out);

  // For data that arrives in blocks of `count` samples from `first`, `delta`
  // ticks apart: a block that does not continue where the previous one ended
  // is loss, a new `delta` is a change of rate. `expectedNext` is the
  // caller's, and becomes where this block ends.
  static void checkVectorBlock(std::optional<uint64_t>& expectedNext, uint64_t first, uint64_t delta,
                               uint64_t count, ContinuousTime& state);
};

}  // namespace orvex
