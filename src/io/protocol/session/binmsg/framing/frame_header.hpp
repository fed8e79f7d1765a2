#pragma once
// The 12-byte header in front of every binary message: u16 type, u16 0,
// u32 length of the whole message (header included), u16 tag, u16 0, all
// little-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::session_protocol {

class FrameHeader {
 public:
  static constexpr std::size_t kSize = 12;

  FrameHeader() = default;
  static FrameHeader make(uint16_t type, uint16_t tag, std::size_t payloadSize);
  // Reads the fields of 12 bytes in wire order. Inline: the receive path
  // parses one header per message.
  static FrameHeader parse(const uint8_t* bytes) noexcept {
    FrameHeader h;
    h.type_ = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    h.length_ = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    h.tag_ = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
    return h;
  }

  void appendTo(std::vector<uint8_t>& bytes) const;
  static constexpr std::size_t size() noexcept { return kSize; }

  uint16_t type() const noexcept { return type_; }
  uint32_t length() const noexcept { return length_; }
  uint16_t tag() const noexcept { return tag_; }

 private:
  uint16_t type_ = 0;
  uint32_t length_ = 0;
  uint16_t tag_ = 0;
};

// Whether the reader takes the payload to begin with a node path (u16 length
// and bytes). Never for a message without payload; for types 0 and 54 and up
// always; for types 1 to 53 as the message catalogue defines them.
inline bool carriesPath(const FrameHeader& header) noexcept {
  // Bit (type - 1) tells whether types 1..53 carry a path.
  constexpr uint64_t kPathMask = 0x1ffd77e1f15daULL;
  if (header.length() == FrameHeader::kSize) return false;
  const uint16_t t = static_cast<uint16_t>(header.type() - 1);
  if (t > 52) return true;
  return ((kPathMask >> t) & 1U) != 0;
}

}  // namespace orvex::session_protocol
