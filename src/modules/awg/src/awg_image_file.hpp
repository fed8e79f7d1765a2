#pragma once
// An image file and the bytes an upload sends of it. The bytes are read
// with ordinary reads straight into the buffer that the checksum and the
// vector write use: the read is the module's one copy of them, and the
// buffer is never zero-filled first. They are the process's own once read:
// another program that cuts the file short or rewrites it in place while it
// is sent changes nothing of them (a mapping of the file would end the
// process instead), and a file that became shorter than it was measured
// fails the read. The whole image is read before any of it is sent, so a
// failed read sends nothing; a large one is read by several threads at
// once, each into its own part of the buffer (one thread's copy from the
// page cache runs at a fraction of what the memory can take), and its
// checksum is taken on a thread of its own while the bytes go out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace orvex::awgmodule {

// The memory an upload reads an image into, kept by the module from one
// upload to the next. A fresh buffer of tens of megabytes costs more than
// the read itself: a page fault and the kernel's zeroing for every page.
// This one is mapped once, in large pages where the kernel has them, and
// grows only for a larger image; between uploads its pages are handed back
// to the kernel lazily (it takes them only when memory is short), so a
// later upload usually finds them still in place.
class ImageBuffer {
 public:
  ImageBuffer() = default;
  ~ImageBuffer();
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  // At least `size` writable bytes, of no defined content; throws
  // std::bad_alloc when they cannot be had.
  uint8_t* prepare(std::size_t size);
  // Asks the kernel for the pages of bytes [offset, offset + length) of the
  // last prepare at once, rather than one fault each during the read; the
  // threads of a read each ask for their own part.
  void populate(std::size_t offset, std::size_t length) noexcept;
  // Says that the bytes are no longer needed: the kernel may take the pages
  // back, and a later prepare gets them anew.
  void release() noexcept;

 private:
  uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
};

class ImageFile {
 public:
  // Throws OXAPIException "Cannot open ELF file '<path>'." when the file
  // cannot be opened for reading.
  explicit ImageFile(const std::string& path);
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Its size now, found by seeking to its end.
  uint64_t size() const;
  // Reads the first `size` bytes into `into`, once, and returns when all of
  // them are there; fewer bytes (a file that has become shorter than that,
  // or a failed read) fail with OXException "Failed to read ELF file.".
  // Images of some megabytes and more are read in parts by up to four
  // threads; where no thread can be had, the calling thread reads that part.
  void load(std::size_t size, ImageBuffer& into);
  // The loaded bytes, in the buffer of the last load; never null, also for
  // an empty image.
  const uint8_t* data() const noexcept;

 private:
  const int fd_;
  const uint8_t* bytes_ = nullptr;
};

// The checksum of bytes that stay in place until it is read, taken on a
// thread of its own for a large image (it then costs no time beside the
// transfer of the same bytes) and at once for a small one, or where no
// thread can be had. The same value as crc16(0xFFFF, bytes, size).
class ImageChecksum {
 public:
  ImageChecksum(const uint8_t* bytes, std::size_t size);
  // Waits for the checksum: the bytes are not read after it returns.
  ~ImageChecksum();
  ImageChecksum(const ImageChecksum&) = delete;
  ImageChecksum& operator=(const ImageChecksum&) = delete;

  uint16_t value();

 private:
  uint16_t value_ = 0xFFFF;
  std::thread thread_;
};

}  // namespace orvex::awgmodule
