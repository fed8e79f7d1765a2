#include "io/session/scatter_buffer_releasing.hpp"

namespace orvex {

void releaseBuffers(session_protocol::ReceiveQueue& queue, const std::function<void(uint16_t)>& handBack) {
  auto runBegin = queue.begin();
  while (runBegin != queue.end()) {
    const uint16_t id = runBegin->bufferId();
    auto runEnd = runBegin;
    bool releasable = true;
    while (runEnd != queue.end() && runEnd->bufferId() == id) {
      if (!runEnd->isConsumed() || runEnd->isLocked() || runEnd->isReleased()) releasable = false;
      ++runEnd;
    }
    if (releasable) {
      handBack(id);
      for (auto it = runBegin; it != runEnd; ++it) it->markReleased();
    }
    runBegin = runEnd;
  }
  while (!queue.empty() && queue.front().isReleased()) queue.pop_front();
}

}  // namespace orvex
