#pragma once
// An image file and the bytes an upload sends of it. The bytes are read
// with ordinary reads straight into the buffer that the checksum and the
// vector write use: the read is the module's one copy of them, and the
// buffer is never zero-filled first. They are the process's own once read:
// another program that cuts the file short or rewrites it in place while it
// is sent changes nothing of them (a mapping of the file would end the
// process instead), and a file that became shorter than it was measured
// fails the read.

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
  // Reads the first `size` bytes, once; fewer bytes (a file that has become
  // shorter than that, or a failed read) fail with OXException "Failed to
  // read ELF file.".
  void load(std::size_t size);
  // The loaded bytes; never null, also for an empty image.
  const uint8_t* data() const noexcept;

 private:
  const int fd_;
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace orvex::awgmodule
