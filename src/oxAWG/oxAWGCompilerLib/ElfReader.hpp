#pragma once
// Opens a 32-bit little-endian ELF image as the ElfWriter writes it and
// gives its sections by name. Only the headers are read when the image is
// opened; a section's bytes are read when the section is asked for, so one
// small section of a large image costs neither its memory nor its read time.
// Every header, table and section range is checked against the file size.
// Everything is read through one descriptor, which a caller may hand in, so
// that what the reader checks is what the caller reads next (a path could
// name another file by then).

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class ElfException : public std::exception {
 public:
  explicit ElfException(const std::string& text)
      : text_(text.empty() ? std::string("ELF Exception") : "ELF Exception: " + text) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t alignment = 0;
  // The section's bytes (none for SHT_NOBITS); read when first asked for.
  std::vector<uint8_t> data;
  bool loaded = false;
};

// An image file opened for reading, closed with this object. Opening waits
// for nothing: a FIFO nobody writes, a device or a folder is refused at once
// with the ElfException of a file that is no ELF image ("'<path>' is not a
// valid ELF file"), as is a path that cannot be opened. The descriptor's
// reads block as usual: only regular files get that far.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path);
  ~ElfFile();
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  int descriptor() const noexcept { return fd_; }

 private:
  const int fd_;
};

class ElfReader {
 public:
  // Throws ElfException for a file that is not an ELF file or not a 32-bit
  // little-endian one, or whose headers or sections lie outside the file;
  // the path is opened as ElfFile opens it.
  explicit ElfReader(const std::string& path);
  // The same through `file`, which stays the caller's and open as long as
  // the reader is used; `path` names it in the messages.
  ElfReader(const ElfFile& file, const std::string& path);

  // False also for anything but a regular file, without waiting on it.
  static bool isElfFile(const std::string& path);

  // The first section of the name, with its bytes; throws ElfException
  // when there is none.
  const ElfSection& getSection(const std::string& name);
  // The section at an index of the section table, with its bytes.
  const ElfSection& section(std::size_t index);
  // Index of the first section of the name; throws ElfException when there
  // is none.
  std::size_t indexOf(const std::string& name) const;
  // Bytes the section holds in the file (0 for SHT_NOBITS).
  std::size_t fileBytes(std::size_t index) const;
  // Reads the first `count` bytes of the section straight into `out`,
  // keeping no copy of its own: for large sections that are read once.
  void readSectionInto(std::size_t index, void* out, std::size_t count);

  std::size_t sectionCount() const { return sections_.size(); }
  // Index of the last ".text" section, or -1.
  long textSection() const { return textSection_; }
  // Indices of the sections whose name begins with ".wf", in table order.
  const std::vector<std::size_t>& waveSections() const { return waveSections_; }

 private:
  void readHeaders(const std::string& path);

  // Set when the reader opened the file itself.
  std::unique_ptr<ElfFile> ownFile_;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  std::vector<ElfSection> sections_;
  long textSection_ = -1;
  std::vector<std::size_t> waveSections_;
};

}  // namespace orvex::awg
