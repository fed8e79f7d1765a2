#pragma once
// The saver's bytes on their way to the file. They gather in one buffer,
// which the saving thread writes out whenever it is full and then fills
// again: the buffer stays in that core's cache, and the kernel's copy into
// the page cache reads it from there. (A thread of the sink's own writing
// full buffers while a second one filled cost more than it saved: each
// buffer then changed cores twice, and the writer's wake-up came late on a
// busy machine.)
//
// Buffers go out at multiples of their size from the start of the file, so
// that values filled in place land at offsets of their width.

#include "oxInterface/oxCore/mat/mat_emitter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvex::mat {

// Every failure throws OXIOException naming the file, from the call whose
// piece filled the buffer or from flush().
class MATFileSink {
 public:
  MATFileSink(int fd, std::string path);
  // Bytes not flushed are dropped with the file they were meant for. The
  // descriptor stays open.
  ~MATFileSink() = default;
  MATFileSink(const MATFileSink&) = delete;
  MATFileSink& operator=(const MATFileSink&) = delete;

  // Pieces that leave room in the buffer, as nearly every element's tags
  // and small values, are copied in line: a file of many short records is
  // mostly such pieces.
  void write(const void* data, std::size_t bytes) {
    if (bytes < buffer_.size() - used_) {
      std::memcpy(buffer_.data() + used_, data, bytes);
      used_ += bytes;
      written_ += bytes;
      return;
    }
    writeSpilling(static_cast<const char*>(data), bytes);
  }
  void zeros(std::size_t bytes) {
    if (bytes < buffer_.size() - used_) {
      std::memset(buffer_.data() + used_, 0, bytes);
      used_ += bytes;
      written_ += bytes;
      return;
    }
    zerosSpilling(bytes);
  }
  // Where `bytes` may be written in place, or nullptr when the buffer has
  // not that much room left; commit() then takes what was written there.
  // An element's head is made in the buffer itself: gathered elsewhere, its
  // copy cost as much as making it.
  char* room(std::size_t bytes) noexcept {
    return bytes < buffer_.size() - used_ ? buffer_.data() + used_ : nullptr;
  }
  void commit(std::size_t bytes) noexcept {
    used_ += bytes;
    written_ += bytes;
  }
  // Values that `fill` writes into the buffer, run by run, `width` bytes each.
  void values(const ValueSource& source, std::size_t width);
  // Returns once every byte handed over is written to the descriptor.
  void flush();
  // Bytes handed over so far.
  std::uint64_t written() const noexcept { return written_; }

 private:
  // The roads of pieces that fill the buffer.
  void writeSpilling(const char* data, std::size_t bytes);
  void zerosSpilling(std::size_t bytes);
  // Writes the full buffer out, to be filled again.
  void passOn();
  void writeOut(const char* data, std::size_t bytes) const;

  int fd_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace orvex::mat
