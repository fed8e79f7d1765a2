#pragma once
// The header at the start of every frame of a scope packet, decoded, and the
// fields of the packet around its frames. Scope packets are node-value
// messages of value type 35 whose value data is a run of fixed-size frames.

#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace orvex::binmsg {

// Bytes of the frame header for an encoding (76 for 5 to 7, else 52).
uint32_t scopeHeaderLength(uint32_t encoding) noexcept;
// Encodings 1 to 3 and 5 to 7 are valid.
bool isValidScopeEncoding(uint32_t encoding) noexcept;
// 24-bit samples (encodings 3 and 7), written out as 32-bit values.
bool isWideScopeEncoding(uint32_t encoding) noexcept;
// The 4-bit input field with its 3-bit extension nibble (taken only when
// that nibble is non-zero).
uint32_t extendedInputNumber(uint32_t field, uint32_t extension) noexcept;

struct ScopeFrameHeader {
  uint32_t sequence = 0;
  uint32_t rate = 0;
  uint32_t totalFrames = 0;
  uint32_t frameNumber = 0;
  uint16_t control = 0;
  uint32_t channelCount = 1;
  uint16_t segment = 0;
  uint16_t missedTriggers = 0;
  uint64_t triggerTS = 0;
  uint32_t length = 0;
  float gain0 = 0;
  float gain1 = 0;
  int32_t preTrigger = 0;
  uint32_t dataSizeInDWords = 0;
  uint64_t lastTS = 0;
  double offset0 = 0;
  double offset1 = 0;
  uint16_t totalSegments = 0;
  uint16_t inputExtension = 0;
  uint32_t dataSizeInSamples = 0;
  // False for an invalid encoding, and for a frame that announces no samples.
  bool valid = false;
  const uint8_t* samples = nullptr;
};

// `frame` must hold at least scopeHeaderLength(encoding) bytes.
ScopeFrameHeader decodeScopeFrameHeader(const uint8_t* frame, uint32_t encoding) noexcept;

// "[sequence=..., totalFrames=..., ...]"
std::ostream& operator<<(std::ostream& out, const ScopeFrameHeader& header);

struct ScopePacketInfo {
  uint32_t frameCount = 0;
  uint16_t frameSize = 0;
  uint32_t encoding = 0;
  double clockBase = 0;
  const uint8_t* firstFrame = nullptr;
  const uint8_t* lastFrame = nullptr;
  std::string path;
};

// The packet's fields, or nothing when the payload is shorter than its
// fields and its frames, or holds no frame at all.
std::optional<ScopePacketInfo> parseScopePacketInfo(const session_protocol::SessionRawSequence& packet);

}  // namespace orvex::binmsg
