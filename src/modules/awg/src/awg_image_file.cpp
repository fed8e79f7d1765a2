#include "modules/awg/src/awg_image_file.hpp"

#include "modules/awg/src/awg_callbacks.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::awgmodule {

namespace {

// The mapping grows in whole large pages, so that the kernel can back it
// with them.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// A reading thread is worth its start from parts of this size on; parts
// are whole large pages, so that no two threads populate the same one.
constexpr std::size_t kPartBytes = std::size_t{8} << 20;
// A read from the page cache is held up by the kernel's work per page more
// than by the memory: a written image of 64 MiB on tmpfs took 21 to 27 ms
// on one thread here, 6.2 to 6.9 on four, 3.7 to 4.5 on eight and 3.4 to
// 6.1 on twelve. Half the processors at most, so that the rest of the
// program keeps cores.
constexpr std::size_t kMostReaders = 8;

std::size_t mostReaders() noexcept {
  const std::size_t processors = std::thread::hardware_concurrency();
  // Unknown: the four that any machine of today has.
  if (processors == 0) return 4;
  return std::max<std::size_t>(1, std::min(kMostReaders, processors / 2));
}
// Below this the checksum takes less time than a thread's start.
constexpr std::size_t kChecksumAsideFrom = std::size_t{1} << 20;

// Bytes [begin, end) of the file into the same bytes of `into`; false when
// the file ends before `end` or a read fails.
bool readRange(int fd, uint8_t* into, std::size_t begin, std::size_t end) noexcept {
  std::size_t at = begin;
  while (at < end) {
    const ssize_t n = ::pread(fd, into + at, end - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void failRead() { OX_THROW(OXException("Failed to read ELF file.")); }

bool sameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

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
    handedBack_ = true;
    // No advice for large pages: where the kernel makes them only on
    // request, a first fault of such a region waits for it to gather free
    // memory into them (147 ms for 64 MiB here, against 30 ms for small
    // pages), and every later upload reuses these pages either way.
  }
  // Pages kept since the last load are all there: asking for them walks
  // every one of them all the same (1.3 to 1.8 ms for 64 MiB here).
  populating_ = handedBack_;
  handedBack_ = false;
  return bytes_;
}

void ImageBuffer::populate(std::size_t offset, std::size_t length) noexcept {
  // The pages the kernel took back since the last upload. Advice only:
  // without the populate request (older kernels) the read faults them in.
  if (populating_ && bytes_ != nullptr && length != 0)
    ::madvise(bytes_ + offset, length, MADV_POPULATE_WRITE);
}

void ImageBuffer::release() noexcept {
  if (bytes_ == nullptr) return;
  ::madvise(bytes_, length_, MADV_FREE);
  handedBack_ = true;
}

ImageFile::ImageFile(const std::string& path) : file_(path) {
  struct stat status {};
  if (::fstat(file_.descriptor(), &status) != 0) failRead();
  size_ = static_cast<uint64_t>(status.st_size);
  modified_ = status.st_mtim;
  changed_ = status.st_ctim;
  links_ = static_cast<uint64_t>(status.st_nlink);
  // A write already under way moved the times before they were taken here
  // and may go on changing bytes while they are read. File systems that
  // hold the file's lock for the whole of a write and take it for a seek
  // for data (ext4 and tmpfs among them) make this seek wait for such a
  // write to end; elsewhere a write under way at the open passes unseen.
  (void)::lseek(file_.descriptor(), 0, SEEK_DATA);
}

void ImageFile::load(std::size_t size, ImageBuffer& into, const std::function<void()>& midRead) {
  bytes_ = nullptr;
  uint8_t* const bytes = size == 0 ? nullptr : into.prepare(size);
  const int fd = file_.descriptor();
  const std::size_t wanted = std::max<std::size_t>(1, std::min(mostReaders(), size / kPartBytes));
  const std::size_t part = std::max<std::size_t>(
      kLargePage, ((size + wanted - 1) / wanted + kLargePage - 1) / kLargePage * kLargePage);
  // Rounded up to whole large pages, fewer parts may cover the image than
  // were wanted; none may begin beyond its end.
  const std::size_t parts = std::max<std::size_t>(1, (size + part - 1) / part);
  std::atomic<bool> failed{false};
  const auto readPart = [&](std::size_t begin) noexcept {
    const std::size_t end = std::min(size, begin + part);
    into.populate(begin, end - begin);
    if (!readRange(fd, bytes, begin, end)) failed.store(true, std::memory_order_relaxed);
  };
  // The first part is the calling thread's; every thread is joined before
  // the outcome is told, so no read goes on into a buffer given back.
  std::vector<std::thread> readers;
  readers.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      readers.emplace_back(readPart, k * part);
    } catch (const std::system_error&) {
      readPart(k * part);
    }
  }
  if (size != 0) readPart(0);
  if (midRead) midRead();
  for (std::thread& reader : readers) reader.join();
  if (failed.load(std::memory_order_relaxed)) failRead();
  // A write anywhere in the file moves its modification and change times
  // (a change of its length its size too), and the kernel does so before
  // it changes a byte: times that stayed mean that no byte read has
  // changed since the open. The change time shows a write whose writer set
  // the modification time back afterwards; it moves as well when a link to
  // the file comes or goes, as when a compile renames a new image over this
  // one, which leaves these bytes as they were: then only the modification
  // time and the size tell. Times are compared, not bytes, so a write in
  // the same tick of the file system's clock as the change before it passes
  // unseen where the file system keeps coarse times.
  struct stat status {};
  if (::fstat(fd, &status) != 0) failRead();
  const bool sameLinks = static_cast<uint64_t>(status.st_nlink) == links_;
  if (static_cast<uint64_t>(status.st_size) != size_ || !sameTime(status.st_mtim, modified_) ||
      (sameLinks && !sameTime(status.st_ctim, changed_))) {
    failRead();
  }
  if (size != 0) bytes_ = bytes;
}

const uint8_t* ImageFile::data() const noexcept {
  static const uint8_t kNoBytes = 0;
  return bytes_ != nullptr ? bytes_ : &kNoBytes;
}

ImageChecksum::ImageChecksum(const uint8_t* bytes, std::size_t size) {
  if (size >= kChecksumAsideFrom) {
    try {
      thread_ = std::thread([this, bytes, size] { value_ = crc16(0xFFFF, bytes, size); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: taken here instead.
    }
  }
  value_ = crc16(0xFFFF, bytes, size);
}

ImageChecksum::~ImageChecksum() {
  if (thread_.joinable()) thread_.join();
}

uint16_t ImageChecksum::value() {
  if (thread_.joinable()) thread_.join();
  return value_;
}

}  // namespace orvex::awgmodule
