#pragma once
// Hands buffers back once every message that points into them has been
// consumed. The messages that one receive cycle parsed out of one buffer
// form a run; each run is judged by itself, so an unconsumed message holds
// only its own buffer. Released messages leave the queue from its front; an
// unconsumed message keeps everything behind it in the queue, so cursors
// into the queue stay meaningful.
//
// Runs are recorded as they are parsed rather than found again by comparing
// neighbouring buffer ids on every cycle: that walk cost time proportional to
// the whole backlog on each receive, and it merged a reused buffer's new
// messages with its old, already released ones, which were then never
// handed back.
//
// One buffer can hold several runs: a message that waits for its rest is
// completed in its buffer by a later cycle, behind the messages parsed from
// that buffer before. The buffer goes back only with the last of its runs,
// or the next read would overwrite the messages still pointing into it.

#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace orvex {

class ScatterBufferReleasing {
 public:
  // Groups the messages appended to `queue` since the last call into runs.
  void noteAppended(const session_protocol::ReceiveQueue& queue);
  // Marks the messages of every run that is all consumed (and none locked)
  // released, drops released messages from the front, and calls `handBack`
  // for each buffer whose last unreleased run that was.
  void releaseBuffers(session_protocol::ReceiveQueue& queue, const std::function<void(uint16_t)>& handBack);

  std::size_t runCount() const noexcept { return runs_.size(); }

 private:
  struct Run {
    uint64_t first = 0;  // sequence of its first message
    uint64_t count = 0;
    uint64_t scanned = 0;  // leading messages known to be consumed
    uint16_t bufferId = 0;
    bool released = false;
  };
  // The entry of a buffer in openRuns_; a new one, with no runs, when it had none.
  std::size_t openRunsEntry(uint16_t bufferId);

  std::deque<Run> runs_;
  // Unreleased runs per buffer. Few buffers hold messages at a time, so a
  // short list searched in order serves; a map's node per buffer cost an
  // allocation in every round trip.
  std::vector<std::pair<uint16_t, uint32_t>> openRuns_;
  bool started_ = false;
  uint64_t nextSequence_ = 0;  // first sequence not yet in a run
};

}  // namespace orvex
