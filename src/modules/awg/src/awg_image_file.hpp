#pragma once
// An image file and the bytes an upload sends of it. The file is opened
// once, without waiting on it, and everything the upload learns of the
// image comes through that one descriptor: the ELF reader's checks, the
// size and the bytes sent, so that another file renamed over the path
// meanwhile changes none of them. The bytes are read with ordinary reads
// straight into the buffer that the checksum and the vector write use: the
// read is the module's one copy of them, and the buffer is never
// zero-filled first. They are the process's own once read: another program
// that cuts the file short or rewrites it in place after the read changes
// nothing of them (a mapping of the file would end the process instead). A
// file that another program writes while it is read fails the read instead:
// its size or its times have changed by the end of the read, and the bytes
// may be a mixture of two images. The whole image is read before any of it
// is sent, so a failed read sends nothing; a large one is read by several
// threads at once, each into its own part of the buffer (one thread's copy
// from the page cache runs at a fraction of what the memory can take), and
// its checksum is taken on a thread of its own while the bytes go out.

#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace orvex::awgmodule {

// The memory an upload reads an image into, kept by the module from one
// upload to the next. A fresh buffer of tens of megabytes costs more than
// the read itself: a page fault and the kernel's zeroing for every page.
// This one is mapped once, in large pages where the kernel has them, and
// grows only for a larger image; its owner hands its pages back to the
// kernel lazily (it takes them only when memory is short), so a later
// upload usually finds them still in place.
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
  // threads of a read each ask for their own part. Nothing to ask where
  // that prepare found every page written since the mapping was made or
  // last released.
  void populate(std::size_t offset, std::size_t length) noexcept;
  // Says that the bytes are no longer needed: the kernel may take the pages
  // back, and a later prepare gets them anew.
  void release() noexcept;

 private:
  uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
  // Whether pages of the mapping may be missing: none were written since
  // it was made or since the last release.
  bool handedBack_ = true;
  // What the last prepare found of it; read by the reading threads.
  bool populating_ = true;
};

class ImageFile {
 public:
  // Opens the file as the ELF reader does (awg::ElfFile): a path that
  // cannot be opened or that names anything but a regular file (a FIFO
  // nobody writes, a device, a folder) fails at once with the reader's
  // awg::ElfException. Takes the file's size and its modification and
  // change times, against which the load compares the file's own.
  explicit ImageFile(const std::string& path);
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // The open file, for the ELF reader that checks the image.
  const awg::ElfFile& elf() const noexcept { return file_; }
  // Its size when it was opened.
  uint64_t size() const noexcept { return size_; }
  // Reads the first `size` bytes into `into`, once, and returns when all of
  // them are there; fewer bytes (a file that has become shorter than that,
  // or a failed read) fail with OXException "Failed to read ELF file.", and
  // so does a file whose size, modification time or change time is no
  // longer what it was at the open once everything is read (a change time
  // moved by a link that came or went alone is no write). Images of some
  // megabytes and more are read in parts by up to eight threads, half the
  // processors at most; where no thread can be had, the calling thread
  // reads that part. `midRead`, when given, runs on the calling thread once
  // its own part is read, while the others may still be read: a test
  // changes the file there.
  void load(std::size_t size, ImageBuffer& into, const std::function<void()>& midRead = {});
  // The loaded bytes, in the buffer of the last load; never null, also for
  // an empty image.
  const uint8_t* data() const noexcept;

 private:
  const awg::ElfFile file_;
  uint64_t size_ = 0;
  std::timespec modified_{};
  std::timespec changed_{};
  uint64_t links_ = 0;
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
