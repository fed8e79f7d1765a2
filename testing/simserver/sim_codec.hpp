#pragma once
// The simulated server's own encoder and decoder of binary messages. It is
// written apart from the client's frame reader and writer on purpose: a
// mistake made the same way on both sides would otherwise go unnoticed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::simserver {

constexpr std::size_t kHeaderBytes = 12;

struct Frame {
  uint16_t type = 0;
  uint16_t tag = 0;
  std::vector<uint8_t> payload;
};

// Raised by the decoder for a frame it cannot accept.
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds a payload field by field, little-endian.
class Encoder {
 public:
  Encoder();
  Encoder& u8(uint8_t v);
  Encoder& u16(uint16_t v);
  Encoder& u32(uint32_t v);
  Encoder& u64(uint64_t v);
  Encoder& i64(int64_t v);
  Encoder& f64(double v);
  Encoder& raw(const void* data, std::size_t size);
  Encoder& str(std::string_view text);  // u16 length and bytes
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A whole frame: header (type, 0, length, tag, 0) and payload. The length can
// be given explicitly to produce frames that lie about their size.
std::vector<uint8_t> encodeFrame(uint16_t type, uint16_t tag, const std::vector<uint8_t>& payload);
std::vector<uint8_t> encodeFrame(uint16_t type, uint16_t tag, const uint8_t* payload, std::size_t size);
std::vector<uint8_t> encodeHeader(uint16_t type, uint16_t tag, uint32_t declaredLength);

// Reads a payload field by field; reading past the end throws FrameError.
class Decoder {
 public:
  explicit Decoder(const std::vector<uint8_t>& bytes, std::size_t offset = 0) : bytes_(bytes), at_(offset) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  int64_t i64();
  double f64();
  std::string str();
  std::vector<uint8_t> raw(std::size_t size);
  std::size_t remaining() const { return bytes_.size() - at_; }

 private:
  const uint8_t* need(std::size_t size);
  const std::vector<uint8_t>& bytes_;
  std::size_t at_;
};

// Collects stream bytes and hands out complete frames. A declared length
// below the header or above `maxLength` throws FrameError.
class FrameCollector {
 public:
  explicit FrameCollector(std::size_t maxLength) : maxLength_(maxLength) {}
  void feed(const uint8_t* data, std::size_t size);
  std::optional<Frame> next();
  std::size_t buffered() const { return bytes_.size() - start_; }

 private:
  std::size_t maxLength_;
  std::vector<uint8_t> bytes_;
  std::size_t start_ = 0;
};

}  // namespace orvex::simserver
