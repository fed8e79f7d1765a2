/*
 * Turns fields into little-endian payloads and frames, and a received byte stream back into
 * frames. Encoder and Decoder mirror each other, so a reader has to ask for the fields in the
 * order they were written. FrameCollector uses Decoder for the header: feed() appends bytes in
 * pieces of any size, and next() cuts out one frame per call or gives nothing while that frame is
 * incomplete, so a caller drains it in a loop.
 */
#include "simserver/sim_codec.hpp"

#include <cstring>

namespace orvex::simserver {

namespace {

// Appends `v` little-endian, in one step: the answers of a request-reply
// round trip are built field by field, and growing the vector a byte at a
// time was most of the server's work per request.
template <class T>
void appendLittleEndian(std::vector<uint8_t>& out, T v) {
  uint8_t bytes[sizeof v];
  for (std::size_t i = 0; i < sizeof v; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  out.insert(out.end(), bytes, bytes + sizeof v);
}

// Twelve bytes, matching kHeaderBytes: type at 0, length at 4, tag at 8, with zero fields at 2 and
// 10. FrameCollector::next reads the same layout.
void appendHeader(std::vector<uint8_t>& out, uint16_t type, uint16_t tag, uint32_t declaredLength) {
  appendLittleEndian(out, type);
  appendLittleEndian(out, uint16_t{0});
  appendLittleEndian(out, declaredLength);
  appendLittleEndian(out, tag);
  appendLittleEndian(out, uint16_t{0});
}

// Room for the fields of a typical answer, so that building one allocates once.
constexpr std::size_t kTypicalPayload = 64;

}  // namespace

Encoder::Encoder() { bytes_.reserve(kTypicalPayload); }

Encoder& Encoder::u8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
Encoder& Encoder::u16(uint16_t v) {
  appendLittleEndian(bytes_, v);
  return *this;
}
Encoder& Encoder::u32(uint32_t v) {
  appendLittleEndian(bytes_, v);
  return *this;
}
Encoder& Encoder::u64(uint64_t v) {
  appendLittleEndian(bytes_, v);
  return *this;
}
// The bit pattern is copied, not converted, so -1 goes out as eight 0xFF bytes.
Encoder& Encoder::i64(int64_t v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u64(u);
}
Encoder& Encoder::f64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u64(u);
}
Encoder& Encoder::raw(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}
Encoder& Encoder::str(std::string_view text) {
  // The length prefix has 16 bits. The check comes before anything is appended, so a throw leaves
  // the payload as it was.
  if (text.size() > 0xFFFF) throw FrameError("string too long for a message");
  return u16(static_cast<uint16_t>(text.size())).raw(text.data(), text.size());
}

std::vector<uint8_t> encodeHeader(uint16_t type, uint16_t tag, uint32_t declaredLength) {
  std::vector<uint8_t> header;
  header.reserve(kHeaderBytes);
  appendHeader(header, type, tag, declaredLength);
  return header;
}

std::vector<uint8_t> encodeFrame(uint16_t type, uint16_t tag, const std::vector<uint8_t>& payload) {
  return encodeFrame(type, tag, payload.data(), payload.size());
}

std::vector<uint8_t> encodeFrame(uint16_t type, uint16_t tag, const uint8_t* payload, std::size_t size) {
  // The declared length counts the header too, and this bound keeps the sum within 32 bits: 5
  // payload bytes are declared as 17.
  if (size > 0xFFFFFFFFu - kHeaderBytes) throw FrameError("payload too large for a frame");
  std::vector<uint8_t> frame;
  frame.reserve(kHeaderBytes + size);
  appendHeader(frame, type, tag, static_cast<uint32_t>(size + kHeaderBytes));
  frame.insert(frame.end(), payload, payload + size);
  return frame;
}

// The position moves only after the check, so a failed need() consumes nothing.
const uint8_t* Decoder::need(std::size_t size) {
  if (remaining() < size) throw FrameError("payload shorter than its fields");
  const uint8_t* p = bytes_.data() + at_;
  at_ += size;
  return p;
}
uint8_t Decoder::u8() { return *need(1); }
uint16_t Decoder::u16() {
  const uint8_t* p = need(2);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Decoder::u32() {
  // Read in a statement of its own, since C++ does not fix which operand of | is evaluated first
  // and the low half comes first in the bytes.
  const uint32_t low = u16();
  return low | static_cast<uint32_t>(u16()) << 16;
}
uint64_t Decoder::u64() {
  const uint64_t low = u32();
  return low | static_cast<uint64_t>(u32()) << 32;
}
int64_t Decoder::i64() {
  const uint64_t u = u64();
  int64_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
double Decoder::f64() {
  const uint64_t u = u64();
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
std::string Decoder::str() {
  const uint16_t n = u16();
  const uint8_t* p = need(n);
  return std::string(reinterpret_cast<const char*>(p), n);
}
std::vector<uint8_t> Decoder::raw(std::size_t size) {
  const uint8_t* p = need(size);
  return std::vector<uint8_t>(p, p + size);
}

void FrameCollector::feed(const uint8_t* data, std::size_t size) {
  if (start_ > 0 && start_ == bytes_.size()) {
    bytes_.clear();
    start_ = 0;
  }
  bytes_.insert(bytes_.end(), data, data + size);
}

std::optional<Frame> FrameCollector::next() {
  if (buffered() < kHeaderBytes) return std::nullopt;
  Decoder header(bytes_, start_);
  Frame frame;
  frame.type = header.u16();
  header.u16();
  const uint32_t length = header.u32();
  frame.tag = header.u16();
  // Both limits are checked before waiting for the body, so a bad length throws at once. start_
  // has not moved, so a further call throws again.
  if (length < kHeaderBytes) throw FrameError("declared length below the header size");
  if (length > maxLength_) throw FrameError("declared length above the limit");
  if (buffered() < length) return std::nullopt;
  const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(start_ + kHeaderBytes);
  frame.payload.assign(begin, begin + static_cast<std::ptrdiff_t>(length - kHeaderBytes));
  start_ += length;
  // Consumed bytes are dropped only past 1 MiB and when they exceed half the buffer, so fewer
  // bytes are moved than removed.
  if (start_ > (1u << 20) && start_ * 2 > bytes_.size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return frame;
}

}  // namespace orvex::simserver
