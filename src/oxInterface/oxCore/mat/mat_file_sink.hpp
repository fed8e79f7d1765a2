#pragma once
// The saver's bytes on their way to the file. They gather in a buffer; a
// full buffer is written out by a thread of the sink's own while the next
// one fills, so that the kernel's copy of a large file into the page cache
// overlaps the encoding of the rest instead of adding to it. A file that
// fits into one buffer is written by the caller alone and starts no thread.
//
// Buffers go out at multiples of their size from the start of the file, so
// that values filled in place land at offsets of their width.

#include "oxInterface/oxCore/mat/mat_emitter.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::mat {

// Every failure throws OXIOException naming the file; a failed write of a
// buffer in flight is thrown by the next call that hands over a buffer, or
// by flush().
class MATFileSink {
 public:
  MATFileSink(int fd, std::string path);
  // Waits for the buffer in flight; a failure nobody asked for is dropped
  // with the file it was meant for. The descriptor stays open.
  ~MATFileSink();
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
  // Hands the full buffer to the writing thread and fills the spare one.
  void passOn();
  // Returns once no buffer is in flight; throws the failure of the last one.
  void awaitWriter();
  // The writing thread: one buffer at a time until the sink ends.
  void writeBehind();
  void writeOut(const char* data, std::size_t bytes) const;

  int fd_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;

  // The buffer in flight; the writing thread alone reads it while pending_
  // is not 0.
  std::vector<char> inFlight_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
  bool ending_ = false;
  std::exception_ptr failure_;
  // Where no thread can be started, the caller writes every buffer itself.
  bool alone_ = false;
  std::thread writer_;
};

}  // namespace orvex::mat
