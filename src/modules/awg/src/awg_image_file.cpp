#include "modules/awg/src/awg_image_file.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace orvex::awgmodule {

ImageFile::ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) OX_THROW(OXAPIException("Cannot open ELF file '" + path + "'."));
}

ImageFile::~ImageFile() { ::close(fd_); }

uint64_t ImageFile::size() const {
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void ImageFile::load(std::size_t size) {
  if (size == 0) return;
  // new[] without "()": the read fills every byte, none is zeroed first.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, bytes.get() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) OX_THROW(OXException("Failed to read ELF file."));
    got += static_cast<std::size_t>(n);
  }
  bytes_ = std::move(bytes);
}

const uint8_t* ImageFile::data() const noexcept {
  static const uint8_t kNoBytes = 0;
  return bytes_ ? bytes_.get() : &kNoBytes;
}

}  // namespace orvex::awgmodule
