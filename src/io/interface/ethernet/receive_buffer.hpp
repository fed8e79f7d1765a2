#pragma once
// Bytes received in one transfer, with the parse cursor of the frame reader.
// The storage only grows, so records that point into it stay valid while the
// buffer is held.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex {

class ReceiveBuffer {
 public:
  ReceiveBuffer() = default;
  virtual ~ReceiveBuffer() = default;
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  uint8_t* begin() noexcept { return bytes_.data(); }
  // Valid bytes from begin().
  std::size_t count() const noexcept { return count_; }
  // Offset of the next byte to parse.
  std::size_t cursor() const noexcept { return cursor_; }
  void setCursor(std::size_t cursor) noexcept { cursor_ = cursor; }
  // Empty again: nothing valid, cursor at the first byte.
  void clear() noexcept {
    count_ = 0;
    cursor_ = 0;
  }

  // Makes `data` the buffer's valid content (used where no socket fills it).
  void assign(const uint8_t* data, std::size_t size) {
    ensureSize(size);
    std::copy(data, data + size, bytes_.begin());
    count_ = size;
    cursor_ = 0;
  }

 protected:
  void ensureSize(std::size_t size) {
    if (bytes_.size() < size) bytes_.resize(size);
  }
  void reserve(std::size_t size) { bytes_.reserve(size); }
  void setCount(std::size_t count) noexcept { count_ = count; }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t count_ = 0;
  std::size_t cursor_ = 0;
};

}  // namespace orvex
