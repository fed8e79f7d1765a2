#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

namespace orvex::session_protocol {

void SequenceCursor::sync(const ReceiveQueue& queue) noexcept {
  if (queue.empty()) {
    position_ = 0;
    return;
  }
  const uint64_t front = queue.front().sequence();
  if (!started_) {
    started_ = true;
    frontSequence_ = front;
    return;
  }
  const uint64_t removed = front - frontSequence_;
  position_ = position_ < removed ? 0 : position_ - removed;
  frontSequence_ = front;
}

}  // namespace orvex::session_protocol
