#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace orvex::awg {

namespace {

const char* const unsupported = "Unsupported binary file format\n";

[[noreturn]] void refuse() { OX_THROW(ElfException(unsupported)); }

bool within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

bool ElfReader::isElfFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  char magic[SELFMAG];
  file.read(magic, SELFMAG);
  return file.gcount() == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

ElfReader::ElfReader(const std::string& path) {
  if (!isElfFile(path)) OX_THROW(ElfException("'" + path + "' is not a valid ELF file"));
  file_.open(path, std::ios::binary);
  file_.seekg(0, std::ios::end);
  const std::streamoff end = file_.tellg();
  if (!file_ || end < 0) refuse();
  fileSize_ = static_cast<uint64_t>(end);
  file_.seekg(0);

  Elf32_Ehdr header{};
  if (fileSize_ < sizeof(header) || !file_.read(reinterpret_cast<char*>(&header), sizeof(header)) ||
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

  std::vector<Elf32_Shdr> table(header.e_shnum);
  for (std::size_t i = 0; i < table.size(); ++i) {
    file_.seekg(static_cast<std::streamoff>(header.e_shoff + i * header.e_shentsize));
    if (!file_.read(reinterpret_cast<char*>(&table[i]), sizeof(Elf32_Shdr))) refuse();
    if (table[i].sh_type != SHT_NOBITS && !within(table[i].sh_offset, table[i].sh_size, fileSize_)) {
      refuse();
    }
  }
  const Elf32_Shdr& namesHeader = table[header.e_shstrndx];
  if (namesHeader.sh_type == SHT_NOBITS) refuse();
  std::string names(namesHeader.sh_size, '\0');
  file_.seekg(namesHeader.sh_offset);
  if (!file_.read(names.data(), static_cast<std::streamsize>(names.size()))) refuse();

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
  file_.clear();
  file_.seekg(sections_[index].offset);
  if (!file_.read(static_cast<char*>(out), static_cast<std::streamsize>(count))) refuse();
}

}  // namespace orvex::awg
