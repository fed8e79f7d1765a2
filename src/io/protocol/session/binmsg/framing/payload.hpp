#pragma once
// Encoding and bounded decoding of message payloads: little-endian numbers,
// strings as a u16 byte count and the bytes without terminator.

#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::binmsg {

// Appends fields to a payload under construction.
class PayloadWriter {
 public:
  explicit PayloadWriter(std::vector<uint8_t>& payload) : payload_(payload) {}

  PayloadWriter& u8(uint8_t v);
  PayloadWriter& u16(uint16_t v);
  PayloadWriter& u32(uint32_t v);
  PayloadWriter& u64(uint64_t v);
  PayloadWriter& i64(int64_t v);
  PayloadWriter& f64(double v);
  PayloadWriter& bytes(const void* data, std::size_t size);
  // A string of 65536 bytes or more throws ApiLengthException before
  // anything is appended.
  PayloadWriter& string(std::string_view text);

 private:
  std::vector<uint8_t>& payload_;
};

// Reads fields of a received payload; a read past its end is corrupted data
// (reportCorruptedData).
class PayloadCursor {
 public:
  PayloadCursor(const uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
  explicit PayloadCursor(const session_protocol::SessionRawSequence& message)
      : PayloadCursor(message.data(), message.size()) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  int64_t i64();
  double f64();
  std::string string();
  // The same string in place; valid as long as the payload is.
  std::string_view stringView();
  // The next `size` bytes, in place.
  const uint8_t* take(std::size_t size);

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }
  const uint8_t* position() const noexcept { return at_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// An error message: u16 result code, optionally u32 text length and text.
struct ErrorReply {
  uint16_t code = 0;
  std::optional<std::string> text;  // absent for a bare code or an empty text
};
// Payloads shorter than 2 bytes, of 3 to 5 bytes, or shorter than their text
// are corrupted data.
ErrorReply parseErrorReply(const session_protocol::SessionRawSequence& message);
uint16_t errorCode(const session_protocol::SessionRawSequence& message);

// The fields in front of the value data of a node-value message.
struct NodeValueHeader {
  uint16_t valueType = 0;
  uint32_t count = 0;
  std::string path;
};
NodeValueHeader readNodeValueHeader(PayloadCursor& cursor);
// The same fields with the path left in the payload, for the poll path,
// which must not allocate per message.
struct NodeValueHeaderView {
  uint16_t valueType = 0;
  uint32_t count = 0;
  std::string_view path;
};
NodeValueHeaderView readNodeValueHeaderView(PayloadCursor& cursor);

}  // namespace orvex::binmsg
