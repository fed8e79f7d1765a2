#pragma once
// Turns the scope packets of one node path into poll events. A shot may span
// several packets and a packet may end one shot and start the next; a shot
// may also be longer than one event holds, and is then handed out in blocks.
// Missing frames and requested samples that never came are filled with
// zeros, samples beyond the requested length are trimmed.
//
// Packets stay in the connection's receive queue, marked held, until the
// block they belong to is emitted; their samples are unpacked straight from
// the receive buffers into the caller's event. Every size a packet declares
// is checked against the bytes that arrived and the event's capacity.

#include "io/protocol/session/binmsg/client/scope_frame_header.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "utils/time/timeout.hpp"

#include "oxAPI.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex::binmsg {

class ScopeFrameAssembler {
 public:
  ScopeFrameAssembler(session_protocol::ReceiveQueue& queue, std::shared_ptr<TimeTracker> tracker,
                      std::string path, uint32_t apiLevel);

  // Handles the packet just before `pollCursor`. True when `event` was filled.
  bool processMessage(OXEvent& event, session_protocol::SequenceCursor& pollCursor);
  // Emits pending samples when the continuation time-out has run out, or at
  // once for continuous frames. True when `event` was filled.
  bool flushOnTimeout(OXEvent& event);

  uint32_t state() const noexcept { return state_; }

 private:
  enum class Step { reject, pending, finished, finishedStepBack, next };

  Step runState(const ScopePacketInfo& info, const ScopeFrameHeader& first, uint32_t lastNumber);
  bool startShot(const ScopeFrameHeader& first, const ScopePacketInfo& info);
  // A multi-frame shot's packet that starts past the shot's frames; logged.
  bool beyondShot(const ScopeFrameHeader& first) const;
  bool checkFrame(const ScopeFrameHeader& frame) const;
  void decodeFrames(const ScopePacketInfo& info, uint8_t* area);
  void store(uint8_t* area, uint32_t sample) noexcept;
  bool emitBlock(OXEvent& event);
  bool emitPending(OXEvent& event);
  void fillScopeEventV1(OXEvent& event);
  void fillScopeEventV2(OXEvent& event, bool withV3Fields);
  uint64_t blockTimestamp() const noexcept;
  bool continuous() const noexcept { return shot_.totalFrames < 2; }
  bool wide() const noexcept { return isWideScopeEncoding(encoding_); }
  std::size_t recordHeaderSize() const noexcept;
  // Samples one event takes for the encoding at this API level.
  uint32_t capacityFor(uint32_t encoding) const noexcept;

  session_protocol::ReceiveQueue& queue_;
  std::shared_ptr<TimeTracker> tracker_;
  std::string keyPath_;
  uint32_t apiLevel_;
  uint32_t state_ = 0;
  Timeout continuation_;
  session_protocol::SequenceCursor blockEnd_;
  session_protocol::SequenceCursor decodeFrom_;
  ScopeFrameHeader shot_;
  bool shotValid_ = false;
  uint16_t frameSize_ = 0;
  uint16_t frameSampleBytes_ = 0;
  uint32_t encoding_ = 0;
  uint64_t delivered_ = 0;
  uint32_t lastFrame_ = 0xFFFFFFFF;
  uint64_t lastFrameTS_ = 0;
  uint64_t padding_ = 0;
  uint32_t skipAtStart_ = 0;
  uint32_t skip_ = 0;
  uint64_t trimmed_ = 0;
  double clockBase_ = 0;
  std::string shotPath_;
  uint32_t capacity_ = 0;
  bool continuityOk_ = true;
  bool complete_ = true;
  uint32_t blockNumber_ = 0;
  uint32_t fill_ = 0;
  uint32_t expected_ = 0;
};

}  // namespace orvex::binmsg
