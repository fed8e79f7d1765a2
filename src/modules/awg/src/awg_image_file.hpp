#pragma once
// An image file and the bytes an upload sends of it. The bytes of an image
// of 1 MiB or more are the file mapped read-only: its pages come straight
// from the page cache, so no buffer is zero-filled, copied into and unmapped
// again for every upload, and the checksum and the transfer read the same
// bytes. The compile step replaces an image by renaming a new file over it,
// so an image this library writes never changes under a mapping of the old
// one; a program that cuts such a file short in place while it is sent ends
// the process with SIGBUS, as it would any reader of a mapped file. Smaller
// images, and files that cannot be mapped, are read into memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvex::awgmodule {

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
  // Takes the first `size` bytes, once; a file that has become shorter than
  // that fails with OXException "Failed to read ELF file.".
  void load(std::size_t size);
  // The loaded bytes; never null, also for an empty image.
  const uint8_t* data() const noexcept;

 private:
  const int fd_;
  std::size_t loaded_ = 0;
  const uint8_t* mapped_ = nullptr;
  std::unique_ptr<uint8_t[]> copy_;
};

}  // namespace orvex::awgmodule
