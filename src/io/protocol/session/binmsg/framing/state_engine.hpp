#pragma once
// Cuts the received byte stream into binary messages. Fed one receive buffer
// at a time, in arrival order; a header, path or payload may be split
// anywhere between two buffers. Payloads that lie inside one buffer are not
// copied: their records point into it and the buffer is kept until released.
//
// A framing error (a length that cannot hold the header, or the path the
// type carries, or that exceeds the limit) leaves no way to find the next
// message boundary, so it is fatal: process() throws OXIOInternalException
// and keeps throwing on every later call.

#include "io/interface/ethernet/receive_buffer.hpp"
#include "io/protocol/session/binmsg/framing/frame_header.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "io/protocol/session/binmsg/framing/temporary_buffers.hpp"

#include "oxAPI.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::session_protocol {

// The largest message accepted by default: the header, a value message's
// prefix with the longest possible path, and a full event's value area.
constexpr uint32_t kDefaultMaxMessageLength = FrameHeader::kSize + 8 + 65535 + OX_EVENT_DATA_SIZE;

class StateEngine {
 public:
  enum State : uint32_t { kHeader = 0, kPartialHeader, kPathLow, kPathHigh, kPath, kPayload, kBroken };

  explicit StateEngine(uint16_t firstTemporaryId, uint32_t maxMessageLength = kDefaultMaxMessageLength);

  // Parses the valid bytes of `buffer` from its cursor and appends complete
  // messages to `queue`. Afterwards the buffer is either cleared or, when a
  // record points into it, left with its cursor at its end.
  void process(ReceiveBuffer& buffer, ReceiveQueue& queue, uint16_t bufferId);
  // With holding on, a message that is not complete in the buffer is left
  // there: the cursor stays on its first byte, the buffer is kept, and
  // wanted() says how many more bytes must follow count() before it can be
  // taken (for a partial header, the rest of the header). The owner appends
  // them to the same buffer and calls process() again, so that no payload
  // is copied to be re-assembled. A buffer that cannot take them is passed
  // with `holdPartial` false, which copies as without holding.
  void process(ReceiveBuffer& buffer, ReceiveQueue& queue, uint16_t bufferId, bool holdPartial);
  std::size_t wanted() const noexcept { return wanted_; }
  void releaseTemporaryBuffer(uint16_t id) { temporaryBuffers_.release(id); }
  // The session reports its receive pipeline (kept for diagnostics).
  void setBufferCounts(std::size_t pending, std::size_t ready) noexcept {
    pendingBuffers_ = pending;
    readyBuffers_ = ready;
  }

  uint32_t state() const noexcept { return state_; }
  bool isBroken() const noexcept { return state_ == kBroken; }
  // The framing error that broke the stream; empty while it is intact.
  const std::string& failure() const noexcept { return failure_; }
  uint32_t maxMessageLength() const noexcept { return maxMessageLength_; }
  const TemporaryBuffers& temporaryBuffers() const noexcept { return temporaryBuffers_; }

 private:
  std::size_t stepHeader(const uint8_t* at, std::size_t available, ReceiveQueue& queue);
  std::size_t stepPartialHeader(const uint8_t* at, std::size_t available, ReceiveQueue& queue);
  std::size_t stepPathHigh(const uint8_t* at, ReceiveQueue& queue);
  std::size_t stepPath(const uint8_t* at, std::size_t available, ReceiveQueue& queue);
  std::size_t stepPayload(const uint8_t* at, std::size_t available, ReceiveQueue& queue);
  void checkHeader(ReceiveQueue& queue);
  void append(ReceiveQueue& queue, uint32_t size, const uint8_t* data, uint16_t bufferId);
  void appendEmpty(ReceiveQueue& queue);
  [[noreturn]] void fail(const std::string& message);

  uint32_t maxMessageLength_;
  uint32_t state_ = kHeader;
  FrameHeader header_;
  std::vector<uint8_t> partialHeader_;
  std::string path_;
  uint16_t pathRemaining_ = 0;
  std::vector<uint8_t> assembly_;
  uint64_t collected_ = 0;
  TemporaryBuffers temporaryBuffers_;
  uint16_t bufferId_ = 0;
  bool referenced_ = false;
  std::size_t wanted_ = 0;
  uint64_t nextSequence_ = 0;
  std::size_t pendingBuffers_ = 0;
  std::size_t readyBuffers_ = 0;
  std::string failure_;
};

}  // namespace orvex::session_protocol
