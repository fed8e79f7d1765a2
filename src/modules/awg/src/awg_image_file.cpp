#include "modules/awg/src/awg_image_file.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvex::awgmodule {

ImageFile::ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) OX_THROW(OXAPIException("Cannot open ELF file '" + path + "'."));
}

ImageFile::~ImageFile() {
  if (mapped_ != nullptr) ::munmap(const_cast<uint8_t*>(mapped_), loaded_);
  ::close(fd_);
}

uint64_t ImageFile::size() const {
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

namespace {

// Below this a copy costs less than the mapping, and a file cut short in
// place cannot end the process.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

}  // namespace

void ImageFile::load(std::size_t size) {
  if (size == 0) return;
  if (size > this->size()) OX_THROW(OXException("Failed to read ELF file."));
  if (size >= kMappedFrom) {
    void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
    if (pages != MAP_FAILED) {
      mapped_ = static_cast<const uint8_t*>(pages);
      loaded_ = size;
      return;
    }
  }
  copy_.reset(new uint8_t[size]);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, copy_.get() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) OX_THROW(OXException("Failed to read ELF file."));
    got += static_cast<std::size_t>(n);
  }
  loaded_ = size;
}

const uint8_t* ImageFile::data() const noexcept {
  static const uint8_t kNoBytes = 0;
  if (mapped_ != nullptr) return mapped_;
  return copy_ ? copy_.get() : &kNoBytes;
}

}  // namespace orvex::awgmodule
