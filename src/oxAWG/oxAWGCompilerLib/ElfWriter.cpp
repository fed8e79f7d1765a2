#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace orvex::awg {

namespace {

uint64_t alignUp(uint64_t value, uint32_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// The smallest offset >= `from` that is congruent to `address` modulo the
// alignment, which is what a loader needs of a PT_LOAD segment.
uint64_t congruentOffset(uint64_t from, uint32_t address, uint32_t alignment) {
  if (alignment <= 1) return from;
  const uint64_t want = address % alignment;
  const uint64_t have = from % alignment;
  return from + (want + alignment - have) % alignment;
}

}  // namespace

ElfWriter::ElfWriter(uint16_t type) : type_(type) {}

std::size_t ElfWriter::addSection(Section section) {
  sections_.push_back(std::move(section));
  return sections_.size() - 1;
}

void ElfWriter::writeProgram(const std::vector<uint32_t>& words) {
  Section text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 64, {}, 0};
  text.data.resize(words.size() * 4);
  std::memcpy(text.data.data(), words.data(), text.data.size());
  text.size = static_cast<uint32_t>(text.data.size());
  const std::size_t index = addSection(std::move(text));
  segments_.push_back(Segment{PT_LOAD, PF_R | PF_X, static_cast<uint32_t>(entry_), 64, {index}});
}

void ElfWriter::writeSection(const uint8_t* data, uint32_t size, const std::string& name) {
  Section section{name, SHT_PROGBITS, 0, 4, {}, size};
  if (size != 0) section.data.assign(data, data + size);
  addSection(std::move(section));
}

std::unique_ptr<RawWave> ElfWriter::writeWaveform(const WaveformPtr& waveform, SampleFormat format,
                                                  bool mapped, uint32_t gap) {
  auto raw = makeRawWave(waveform->signal, format);
  const uint64_t n = raw->size();
  Segment segment{PT_LOAD, PF_R, waveform->address - gap, waveform->alignment, {}};
  const bool noFileBytes = mapped && waveform->signal.placeholder;
  if (!noFileBytes && gap != 0) {
    Section fill{".dd_" + waveform->name, SHT_PROGBITS, SHF_ALLOC, waveform->alignment, {}, gap};
    fill.data.assign(gap, 0);
    segment.sections.push_back(addSection(std::move(fill)));
  }
  Section wave{".wf_" + waveform->name,
               noFileBytes ? uint32_t{SHT_NOBITS} : uint32_t{SHT_PROGBITS},
               SHF_ALLOC,
               waveform->alignment,
               {},
               static_cast<uint32_t>(n)};
  wave.address = waveform->address;
  wave.fixedAddress = true;
  if (!noFileBytes) {
    wave.shared = raw->sharedData();
    if (!wave.shared) wave.data.assign(raw->data(), raw->data() + n);
  }
  segment.sections.push_back(addSection(std::move(wave)));
  segments_.push_back(std::move(segment));
  return raw;
}

bool ElfWriter::save(std::ostream& stream) const {
  const bool laidOut =
      emit([](uint64_t) {},
           [&stream](const void* data, uint64_t size) {
             stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
           });
  if (!laidOut) return false;
  stream.flush();
  return static_cast<bool>(stream);
}

std::vector<uint8_t> ElfWriter::image(std::size_t multiple) const {
  std::vector<uint8_t> bytes;
  // Sized once, to the file and its padding: a buffer that grew as the
  // bytes came would take up to twice the image while it moves them.
  const auto reserve = [&bytes, multiple](uint64_t size) {
    bytes.reserve(static_cast<std::size_t>((size + multiple - 1) / multiple * multiple));
  };
  const auto append = [&bytes](const void* data, uint64_t size) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + size);
  };
  if (!emit(reserve, append)) return {};
  bytes.resize(bytes.capacity(), 0);
  return bytes;
}

bool ElfWriter::emit(const std::function<void(uint64_t)>& reserve,
                     const std::function<void(const void*, uint64_t)>& write) const {
  // Section 0 is the null section, 1 the name table, then ours.
  const std::size_t count = sections_.size() + 2;
  std::string names(1, '\0');
  std::vector<uint32_t> nameOffsets;
  auto addName = [&names](const std::string& name) {
    const auto offset = static_cast<uint32_t>(names.size());
    names += name;
    names += '\0';
    return offset;
  };
  const uint32_t shstrtabName = addName(".shstrtab");
  for (const auto& section : sections_) nameOffsets.push_back(addName(section.name));

  std::vector<uint64_t> offsets(sections_.size(), 0);
  std::vector<uint32_t> addresses(sections_.size(), 0);
  std::vector<uint64_t> segmentOffsets(segments_.size(), 0);
  std::vector<uint32_t> segmentFileSizes(segments_.size(), 0);
  std::vector<uint32_t> segmentMemSizes(segments_.size(), 0);
  std::vector<bool> placed(sections_.size(), false);

  uint64_t cursor = sizeof(Elf32_Ehdr) + segments_.size() * sizeof(Elf32_Phdr);
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    const Segment& segment = segments_[s];
    cursor = congruentOffset(cursor, segment.address, segment.alignment);
    segmentOffsets[s] = cursor;
    uint64_t address = segment.address;
    uint64_t fileEnd = 0;
    for (const std::size_t i : segment.sections) {
      const Section& section = sections_[i];
      address = section.fixedAddress ? std::max<uint64_t>(address, section.address)
                                     : alignUp(address, section.alignment);
      addresses[i] = static_cast<uint32_t>(address);
      offsets[i] = segmentOffsets[s] + (address - segment.address);
      address += section.size;
      if (section.type != SHT_NOBITS) fileEnd = address - segment.address;
      placed[i] = true;
    }
    segmentFileSizes[s] = static_cast<uint32_t>(fileEnd);
    segmentMemSizes[s] = static_cast<uint32_t>(address - segment.address);
    cursor = segmentOffsets[s] + fileEnd;
  }
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (placed[i]) continue;
    cursor = alignUp(cursor, sections_[i].alignment);
    offsets[i] = cursor;
    cursor += sections_[i].type == SHT_NOBITS ? 0 : sections_[i].size;
  }
  const uint64_t namesOffset = cursor;
  cursor += names.size();
  const uint64_t headerTableOffset = alignUp(cursor, 4);
  const uint64_t fileSize = headerTableOffset + count * sizeof(Elf32_Shdr);
  if (fileSize > UINT32_MAX) return false;
  reserve(fileSize);

  // Streamed in file order, so that the section bytes are not copied again.
  uint64_t position = 0;
  auto writeBytes = [&write, &position](const void* data, uint64_t size) {
    write(data, size);
    position += size;
  };
  auto padTo = [&](uint64_t offset) {
    static const char zeros[256] = {};
    while (position < offset) writeBytes(zeros, std::min<uint64_t>(sizeof(zeros), offset - position));
  };

  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_ident[EI_OSABI] = ELFOSABI_NONE;
  header.e_type = type_;
  header.e_machine = EM_NONE;
  header.e_version = EV_CURRENT;
  header.e_entry = static_cast<Elf32_Addr>(entry_);
  header.e_phoff = segments_.empty() ? 0 : sizeof(Elf32_Ehdr);
  header.e_shoff = static_cast<Elf32_Off>(headerTableOffset);
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = static_cast<Elf32_Half>(segments_.size());
  header.e_shentsize = sizeof(Elf32_Shdr);
  header.e_shnum = static_cast<Elf32_Half>(count);
  header.e_shstrndx = 1;
  writeBytes(&header, sizeof(header));

  for (std::size_t s = 0; s < segments_.size(); ++s) {
    Elf32_Phdr program{};
    program.p_type = segments_[s].type;
    program.p_offset = static_cast<Elf32_Off>(segmentOffsets[s]);
    program.p_vaddr = segments_[s].address;
    program.p_paddr = segments_[s].address;
    program.p_filesz = segmentFileSizes[s];
    program.p_memsz = segmentMemSizes[s];
    program.p_flags = segments_[s].flags;
    program.p_align = segments_[s].alignment;
    writeBytes(&program, sizeof(program));
  }

  // Segment sections come first in the file, then the others, each group in
  // the order added: offsets only grow along that order.
  std::vector<std::size_t> fileOrder;
  for (const Segment& segment : segments_) {
    fileOrder.insert(fileOrder.end(), segment.sections.begin(), segment.sections.end());
  }
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (!placed[i]) fileOrder.push_back(i);
  }
  for (const std::size_t i : fileOrder) {
    const Section& section = sections_[i];
    const uint8_t* bytes = section.shared ? section.shared.get() : section.data.data();
    const std::size_t count = section.shared ? section.size : section.data.size();
    if (count == 0) continue;
    padTo(offsets[i]);
    writeBytes(bytes, count);
  }
  padTo(namesOffset);
  writeBytes(names.data(), names.size());
  padTo(headerTableOffset);

  Elf32_Shdr null{};
  writeBytes(&null, sizeof(null));
  Elf32_Shdr table{};
  table.sh_name = shstrtabName;
  table.sh_type = SHT_STRTAB;
  table.sh_offset = static_cast<Elf32_Off>(namesOffset);
  table.sh_size = static_cast<Elf32_Word>(names.size());
  table.sh_addralign = 1;
  writeBytes(&table, sizeof(table));
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    Elf32_Shdr entry{};
    entry.sh_name = nameOffsets[i];
    entry.sh_type = section.type;
    entry.sh_flags = section.flags;
    entry.sh_addr = addresses[i];
    entry.sh_offset = static_cast<Elf32_Off>(offsets[i]);
    entry.sh_size = section.size;
    entry.sh_addralign = section.alignment;
    writeBytes(&entry, sizeof(entry));
  }
  return true;
}

bool ElfWriter::save(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  return save(file);
}

}  // namespace orvex::awg
