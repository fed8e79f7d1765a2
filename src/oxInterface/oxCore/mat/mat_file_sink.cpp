#include "oxInterface/oxCore/mat/mat_file_sink.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace orvex::mat {

namespace {

// A multiple of 8, so that the buffers are written out at multiples of 8
// from the start of the file: every value then lands at an offset of its
// width.
constexpr std::size_t kBufferBytes = std::size_t{256} << 10;

}  // namespace

MATFileSink::MATFileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)), buffer_(kBufferBytes) {}

void MATFileSink::writeOut(const char* data, std::size_t bytes) const {
  while (bytes != 0) {
    const ssize_t done = ::write(fd_, data, bytes);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      const int code = done < 0 ? errno : ENOSPC;
      OX_THROW(OXIOException("Could not write MAT file " + path_ + ": " + std::strerror(code) + "."));
    }
    data += done;
    bytes -= static_cast<std::size_t>(done);
  }
}

void MATFileSink::passOn() {
  writeOut(buffer_.data(), used_);
  used_ = 0;
}

void MATFileSink::writeSpilling(const char* from, std::size_t bytes) {
  written_ += bytes;
  while (bytes != 0) {
    if (used_ == 0 && bytes >= buffer_.size()) {
      // Whole buffers' worth go out directly, keeping the buffers at
      // multiples of their size from the start of the file.
      const std::size_t direct = bytes - bytes % buffer_.size();
      writeOut(from, direct);
      from += direct;
      bytes -= direct;
      continue;
    }
    const std::size_t step = std::min(bytes, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, from, step);
    used_ += step;
    from += step;
    bytes -= step;
    if (used_ == buffer_.size()) passOn();
  }
}

void MATFileSink::zerosSpilling(std::size_t bytes) {
  written_ += bytes;
  while (bytes != 0) {
    const std::size_t step = std::min(bytes, buffer_.size() - used_);
    std::memset(buffer_.data() + used_, 0, step);
    used_ += step;
    bytes -= step;
    if (used_ == buffer_.size()) passOn();
  }
}

void MATFileSink::values(const ValueSource& source, std::size_t width) {
  if (const void* data = source.contiguous()) {
    write(data, static_cast<std::size_t>(source.count() * width));
    return;
  }
  std::uint64_t done = 0;
  while (done < source.count()) {
    // Values start at offsets of their width and the buffer's room is a
    // multiple of it: they are filled in place.
    const std::uint64_t room = (buffer_.size() - used_) / width;
    const std::uint64_t n = std::min<std::uint64_t>(room, source.count() - done);
    if (n == 0) OX_THROW(OXException("MAT values of " + std::to_string(width) + " bytes at an odd offset."));
    source.fill(done, n, buffer_.data() + used_);
    used_ += static_cast<std::size_t>(n * width);
    written_ += n * width;
    done += n;
    if (used_ == buffer_.size()) passOn();
  }
}

void MATFileSink::flush() {
  if (used_ == 0) return;
  writeOut(buffer_.data(), used_);
  used_ = 0;
}

}  // namespace orvex::mat
