#pragma once
// Bytes received in one transfer, with the parse cursor of the frame reader.
// The storage only grows, so records that point into it stay valid while the
// buffer is held.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace orvex {

// Leaves new bytes uninitialised: the kernel writes receive storage, and
// clearing megabytes first would touch every page of it for nothing.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class ReceiveBuffer {
 public:
  ReceiveBuffer() = default;
  virtual ~ReceiveBuffer() = default;
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  uint8_t* begin() noexcept { return bytes_.data(); }
  // Bytes the storage holds from begin() without growing.
  std::size_t capacity() const noexcept { return bytes_.size(); }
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
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> bytes_;
  std::size_t count_ = 0;
  std::size_t cursor_ = 0;
};

}  // namespace orvex
