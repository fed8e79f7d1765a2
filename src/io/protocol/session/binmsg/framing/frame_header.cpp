#include "io/protocol/session/binmsg/framing/frame_header.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <limits>

namespace orvex::session_protocol {

namespace {
void appendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
}  // namespace

FrameHeader FrameHeader::make(uint16_t type, uint16_t tag, std::size_t payloadSize) {
  if (payloadSize > std::numeric_limits<uint32_t>::max() - kSize) {
    OX_THROW(OXIOException("Message payload too large for a frame."));
  }
  FrameHeader h;
  h.type_ = type;
  h.tag_ = tag;
  h.length_ = static_cast<uint32_t>(payloadSize + kSize);
  return h;
}

void FrameHeader::appendTo(std::vector<uint8_t>& bytes) const {
  appendU16(bytes, type_);
  appendU16(bytes, 0);
  appendU32(bytes, length_);
  appendU16(bytes, tag_);
  appendU16(bytes, 0);
}

}  // namespace orvex::session_protocol
