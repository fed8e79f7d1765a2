#pragma once

#include "io/protocol/session/binmsg/client/session_raw_sequence.hpp"

#include <cstdint>
#include <functional>

namespace orvex {

// Hands back the buffers of fully consumed messages and drops released
// messages from the front of the queue. Consecutive messages of one buffer
// form a run; a run whose messages are all consumed (and not yet released)
// is handed back once. An unconsumed message keeps everything behind it in
// the queue, so cursors into the queue stay meaningful.
void releaseBuffers(session_protocol::ReceiveQueue& queue, const std::function<void(uint16_t)>& handBack);

}  // namespace orvex
