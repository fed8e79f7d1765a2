#pragma once
// One received binary message in the session's receive queue, and a cursor
// into that queue that survives removals at its front.

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

namespace orvex::session_protocol {

// Kept small (40 bytes): a stream of small values puts one record per
// message in the queue, and most messages carry no path of their own.
class SessionRawSequence {
 public:
  enum Flag : uint16_t { kConsumed = 1, kReleased = 2, kHeld = 4, kLocked = 8 };

  // `path` (at most 65535 bytes, as its wire length) is copied.
  SessionRawSequence(uint16_t type, uint32_t size, uint16_t tag, const uint8_t* data, std::string_view path,
                     uint16_t bufferId, uint16_t flags, uint64_t sequence)
      : data_(data),
        path_(copyPath(path)),
        sequence_(sequence),
        size_(size),
        type_(type),
        tag_(tag),
        pathLength_(static_cast<uint16_t>(path.size())),
        bufferId_(bufferId),
        flags_(flags) {}

  uint16_t type() const noexcept { return type_; }
  // Bytes of data after any path.
  uint32_t size() const noexcept { return size_; }
  uint16_t tag() const noexcept { return tag_; }
  // Not owned; valid until the buffer named by bufferId() is handed back.
  const uint8_t* data() const noexcept { return data_; }
  std::string_view path() const noexcept { return std::string_view(path_.get(), pathLength_); }
  uint64_t sequence() const noexcept { return sequence_; }
  uint16_t bufferId() const noexcept { return bufferId_; }
  uint16_t flags() const noexcept { return flags_; }

  void markConsumed() noexcept { flags_ |= kConsumed; }
  bool isConsumed() const noexcept { return (flags_ & kConsumed) != 0; }
  void markReleased() noexcept { flags_ |= kReleased; }
  bool isReleased() const noexcept { return (flags_ & kReleased) != 0; }
  void markHeld() noexcept { flags_ |= kHeld; }
  bool isHeld() const noexcept { return (flags_ & kHeld) != 0; }
  void lock() noexcept { flags_ |= kLocked; }
  void unlock() noexcept { flags_ &= static_cast<uint16_t>(~kLocked); }
  bool isLocked() const noexcept { return (flags_ & kLocked) != 0; }
  bool isAvailable() const noexcept { return (flags_ & (kConsumed | kLocked)) == 0; }

 private:
  static std::unique_ptr<char[]> copyPath(std::string_view path) {
    if (path.empty()) return nullptr;
    auto copy = std::make_unique<char[]>(path.size());
    std::memcpy(copy.get(), path.data(), path.size());
    return copy;
  }

  const uint8_t* data_;
  std::unique_ptr<char[]> path_;
  uint64_t sequence_;
  uint32_t size_;
  uint16_t type_;
  uint16_t tag_;
  uint16_t pathLength_;
  uint16_t bufferId_;
  uint16_t flags_;
};

static_assert(sizeof(SessionRawSequence) <= 40, "a receive-queue record grew");

using ReceiveQueue = std::deque<SessionRawSequence>;

// A position in the receive queue. Records leave the queue only at its front;
// sync() shifts the position by the number removed since the last sync.
class SequenceCursor {
 public:
  void reset() noexcept {
    started_ = false;
    frontSequence_ = 0;
    position_ = 0;
  }
  void sync(const ReceiveQueue& queue) noexcept;
  uint64_t position() const noexcept { return position_; }
  bool hasMore(uint64_t count) const noexcept { return position_ < count; }
  void advance() noexcept { ++position_; }
  void stepBack() noexcept {
    if (position_ > 0) --position_;
  }

 private:
  bool started_ = false;
  uint64_t frontSequence_ = 0;
  uint64_t position_ = 0;
};

}  // namespace orvex::session_protocol
