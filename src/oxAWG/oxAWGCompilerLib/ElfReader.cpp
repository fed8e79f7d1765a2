#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvex::awg {

namespace {

const char* const unsupported = "Unsupported binary file format\n";

[[noreturn]] void refuse() { OX_THROW(ElfException(unsupported)); }

[[noreturn]] void refuseAsNoImage(const std::string& path) {
  OX_THROW(ElfException("'" + path + "' is not a valid ELF file"));
}

bool within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// -1 when the path cannot be opened for reading or is no regular file. The
// open of a FIFO would wait for a writer, and a FIFO's or a device's reads
// for their data, possibly for ever; a regular file's reads wait for the
// disk alone, so it gets its blocking reads back (some file systems answer
// a non-blocking read with EAGAIN).
int openRegularFile(const std::string& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  const int flags = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bytes [offset, offset + count) of the file into `out`; false when the
// file ends before them or a read fails.
bool readFully(int fd, uint64_t offset, void* out, std::size_t count) noexcept {
  auto* into = static_cast<char*>(out);
  while (count > 0) {
    const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool hasElfMagic(int fd) noexcept {
  char magic[SELFMAG];
  return readFully(fd, 0, magic, SELFMAG) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

}  // namespace

ElfFile::ElfFile(const std::string& path) : fd_(openRegularFile(path)) {
  if (fd_ < 0) refuseAsNoImage(path);
}

ElfFile::~ElfFile() { ::close(fd_); }

bool ElfReader::isElfFile(const std::string& path) {
  const int fd = openRegularFile(path);
  if (fd < 0) return false;
  const bool elf = hasElfMagic(fd);
  ::close(fd);
  return elf;
}

ElfReader::ElfReader(const std::string& path) : ownFile_(std::make_unique<ElfFile>(path)) {
  fd_ = ownFile_->descriptor();
  readHeaders(path);
}

ElfReader::ElfReader(const ElfFile& file, const std::string& path) : fd_(file.descriptor()) {
  readHeaders(path);
}

void ElfReader::readHeaders(const std::string& path) {
  if (!hasElfMagic(fd_)) refuseAsNoImage(path);
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || status.st_size < 0) refuse();
  fileSize_ = static_cast<uint64_t>(status.st_size);

  Elf32_Ehdr header{};
  if (fileSize_ < sizeof(header) || !readFully(fd_, 0, &header, sizeof(header)) ||
      header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    refuse();
  }
  if (header.e_phnum != 0 &&
      (header.e_phentsize < sizeof(Elf32_Phdr) ||
       !within(header.e_phoff, uint64_t{header.e_phnum} * header.e_phentsize, fileSize_))) {
    refuse();
  }
  if (header.e_shnum == 0) return;
  if (header.e_shentsize < sizeof(Elf32_Shdr) ||
      !within(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize, fileSize_) ||
      header.e_shstrndx >= header.e_shnum) {
    refuse();
  }

  // The table of entries of the usual size in one read, of wider ones (the
  // rest of each entry unused) entry by entry.
  std::vector<Elf32_Shdr> table(header.e_shnum);
  if (header.e_shentsize == sizeof(Elf32_Shdr)) {
    if (!readFully(fd_, header.e_shoff, table.data(), table.size() * sizeof(Elf32_Shdr))) refuse();
  } else {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (!readFully(fd_, header.e_shoff + i * header.e_shentsize, &table[i], sizeof(Elf32_Shdr))) refuse();
    }
  }
  for (const Elf32_Shdr& entry : table) {
    if (entry.sh_type != SHT_NOBITS && !within(entry.sh_offset, entry.sh_size, fileSize_)) refuse();
  }
  const Elf32_Shdr& namesHeader = table[header.e_shstrndx];
  if (namesHeader.sh_type == SHT_NOBITS) refuse();
  std::string names(namesHeader.sh_size, '\0');
  if (!readFully(fd_, namesHeader.sh_offset, names.data(), names.size())) refuse();

  // Names may share the table's bytes (linkers share suffixes), but all of
  // them together may hold no more bytes than the file: thousands of entries
  // naming one long run without an end would otherwise cost the file's size
  // squared, in searches and in copies.
  std::size_t nameBytesLeft = fileSize_;
  sections_.resize(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Elf32_Shdr& entry = table[i];
    ElfSection& section = sections_[i];
    if (i != 0 || entry.sh_name != 0) {
      if (entry.sh_name >= names.size()) refuse();
      const char* const name = names.data() + entry.sh_name;
      const auto* const terminator = static_cast<const char*>(
          std::memchr(name, 0, std::min<std::size_t>(names.size() - entry.sh_name, nameBytesLeft + 1)));
      if (terminator == nullptr) refuse();
      section.name.assign(name, terminator);
      nameBytesLeft -= section.name.size();
    }
    section.type = entry.sh_type;
    section.flags = entry.sh_flags;
    section.address = entry.sh_addr;
    section.offset = entry.sh_offset;
    section.size = entry.sh_size;
    section.alignment = entry.sh_addralign;
    if (section.name == ".text") textSection_ = static_cast<long>(i);
    if (section.name.compare(0, 3, ".wf") == 0) waveSections_.push_back(i);
  }
}

const ElfSection& ElfReader::section(std::size_t index) {
  ElfSection& found = sections_.at(index);
  if (!found.loaded) {
    found.data.resize(fileBytes(index));
    try {
      readSectionInto(index, found.data.data(), found.data.size());
    } catch (...) {
      found.data.clear();
      throw;
    }
    found.loaded = true;
  }
  return found;
}

std::size_t ElfReader::indexOf(const std::string& name) const {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].name == name) return i;
  }
  OX_THROW(ElfException("section '" + name + "' not found"));
}

const ElfSection& ElfReader::getSection(const std::string& name) { return section(indexOf(name)); }

std::size_t ElfReader::fileBytes(std::size_t index) const {
  const ElfSection& found = sections_.at(index);
  return found.type == SHT_NOBITS ? 0 : found.size;
}

void ElfReader::readSectionInto(std::size_t index, void* out, std::size_t count) {
  if (count > fileBytes(index))
    OX_THROW(ElfException("read past the end of section " + sections_[index].name));
  if (count == 0) return;
  if (!readFully(fd_, sections_[index].offset, out, count)) refuse();
}

}  // namespace orvex::awg
