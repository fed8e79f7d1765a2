#include "modules/awg/src/awg_image_file.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvex::awgmodule {

namespace {

// The mapping grows in whole large pages, so that the kernel can back it
// with them.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Small enough to stay in the cache of the core that reads it, large enough
// that the calls cost nothing beside the copy.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

}  // namespace

ImageBuffer::~ImageBuffer() {
  if (bytes_ != nullptr) ::munmap(bytes_, length_);
}

uint8_t* ImageBuffer::prepare(std::size_t size) {
  if (size > length_) {
    const std::size_t length = (size + kLargePage - 1) / kLargePage * kLargePage;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    if (bytes_ != nullptr) ::munmap(bytes_, length_);
    bytes_ = static_cast<uint8_t*>(mapped);
    length_ = length;
    // Advice only: without large pages or the populate request (older
    // kernels) the pages come one fault at a time, as from new[].
    ::madvise(bytes_, length_, MADV_HUGEPAGE);
  }
  // The pages the kernel took back since the last upload, all in one call
  // rather than one fault each.
  ::madvise(bytes_, size, MADV_POPULATE_WRITE);
  return bytes_;
}

void ImageBuffer::release() noexcept {
  if (bytes_ != nullptr) ::madvise(bytes_, length_, MADV_FREE);
}

ImageFile::ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) OX_THROW(OXAPIException("Cannot open ELF file '" + path + "'."));
}

ImageFile::~ImageFile() { ::close(fd_); }

uint64_t ImageFile::size() const {
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void ImageFile::load(std::size_t size, ImageBuffer& into,
                     const std::function<void(const uint8_t*, std::size_t)>& piece) {
  bytes_ = nullptr;
  if (size == 0) return;
  uint8_t* const bytes = into.prepare(size);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t want = std::min(kPieceBytes, size - got);
    std::size_t done = 0;
    while (done < want) {
      const ssize_t n = ::pread(fd_, bytes + got + done, want - done, static_cast<off_t>(got + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) OX_THROW(OXException("Failed to read ELF file."));
      done += static_cast<std::size_t>(n);
    }
    if (piece) piece(bytes + got, want);
    got += want;
  }
  bytes_ = bytes;
}

const uint8_t* ImageFile::data() const noexcept {
  static const uint8_t kNoBytes = 0;
  return bytes_ != nullptr ? bytes_ : &kNoBytes;
}

}  // namespace orvex::awgmodule
