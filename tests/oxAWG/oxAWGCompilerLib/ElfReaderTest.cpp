/*
 * Checks that ElfReader finds what ElfWriter saved and refuses anything else with a predictable
 * message. The fixture writes a small image into a temporary folder; tests read it back, or damage
 * a copy of its bytes and open that. Two kinds of refusal are kept apart: a file without the ELF
 * magic is reported with its path, while one that has the magic but a bad structure gets a fixed
 * text. The last test builds its images by hand, because it needs name tables laid out in a way of
 * its own.
 */
#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"

#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace orvex::awg {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using Bytes = std::vector<uint8_t>;

class ElfReaderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }

  // A compiled-program-like image: two waveforms, program, metadata.
  std::string writeImage() {
    // "b" is written before "a", so a reader that sorted wave sections by name would fail the
    // order check in the first test.
    ElfWriter writer(2);
    for (const char* name : {"b", "a"}) {
      auto w = std::make_shared<Waveform>(name, Waveform::generated, device);
      w->alignment = 64;
      w->address = name[0] == 'b' ? 0 : 64;
      w->signal = Signal({0.5, 0.25}, uint16_t{1});
      writer.writeWaveform(w, 1, true, 0);
    }
    writer.writeProgram({7, 8});
    const uint8_t version[16] = {1, 0, 0, 0, 'o', 'l', 'v', 'a', 3, 0, 0, 0, 0, 0, 0, 0};
    writer.writeSection(version, 16, ".version_bin");
    const uint8_t first[] = {1}, second[] = {2, 2};
    // The two sections of one name differ in size and content, so the test can tell which of them
    // a lookup returned.
    writer.writeSection(first, 1, ".twice");
    writer.writeSection(second, 2, ".twice");
    // This name begins with ".wf" but has no underscore; the reader is still expected to list it
    // among the wave sections.
    writer.writeSection(first, 1, ".wfx");
    const std::string file = path("image.elf");
    // EXPECT rather than ASSERT, because a fatal assertion returns void and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(writer.save(file));
    return file;
  }

  Bytes read(const std::string& file) { return ::orvex::testing::fileBytes(file); }
  std::string write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }
  // Opening and lookup both run inside the lambda, so a throw from either is caught and its
  // message returned.
  std::string failure(const std::string& file) {
    return thrownBy<ElfException>([&] { ElfReader(file).getSection(".version_bin"); }).what;
  }

  DeviceConstants device = getDeviceConstants(eTRQSG);
  testing::TempDir dir;
};

TEST_F(ElfReaderTest, SectionsByNameAndTheProgramAndWaveIndices) {
  ElfReader reader(writeImage());
  const ElfSection& version = reader.getSection(".version_bin");
  EXPECT_EQ(version.size, 16u);
  EXPECT_EQ(version.data, Bytes({1, 0, 0, 0, 'o', 'l', 'v', 'a', 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reader.getSection(".twice").data, Bytes{1});  // the lower index wins
  // The index is signed, with -1 for an image without a program. The check must stop the test
  // here, since -1 cast to size_t would become a huge index on the next line.
  ASSERT_GE(reader.textSection(), 0);
  EXPECT_EQ(reader.section(static_cast<std::size_t>(reader.textSection())).data,
            Bytes({7, 0, 0, 0, 8, 0, 0, 0}));
  ASSERT_EQ(reader.waveSections().size(), 3u);
  EXPECT_EQ(reader.section(reader.waveSections()[0]).name, ".wf_b");
  EXPECT_EQ(reader.section(reader.waveSections()[1]).name, ".wf_a");
  EXPECT_EQ(reader.section(reader.waveSections()[2]).name, ".wfx");
  EXPECT_THAT(thrownBy<ElfException>([&] { reader.getSection(".missing"); }),
              Threw<ElfException>("ELF Exception: section '.missing' not found"));
  EXPECT_STREQ(ElfException("").what(), "ELF Exception");
}

TEST_F(ElfReaderTest, RecordWithoutProgramHasNoTextOrWaves) {
  ElfWriter writer(3);
  const uint8_t mark = '3';
  writer.writeSection(&mark, 1, ".format");
  ASSERT_TRUE(writer.save(path("record.wave")));
  ElfReader reader(path("record.wave"));
  // With no program the index is -1 and the wave list is empty; neither is an error, and named
  // sections can still be read.
  EXPECT_EQ(reader.textSection(), -1);
  EXPECT_TRUE(reader.waveSections().empty());
  EXPECT_EQ(reader.getSection(".format").data, Bytes{'3'});
  EXPECT_THAT(thrownBy<ElfException>([&] { reader.getSection(".version_bin"); }),
              Threw<ElfException>("ELF Exception: section '.version_bin' not found"));
}

TEST_F(ElfReaderTest, NotElfFilesNameTheirPath) {
  const std::string missing = path("missing.elf");
  // Asking about a file that can't be opened gives false, while constructing a reader on the same
  // path throws.
  EXPECT_FALSE(ElfReader::isElfFile(missing));
  EXPECT_EQ(failure(missing), "ELF Exception: '" + missing + "' is not a valid ELF file");
  // Three bytes are one short of the magic, so a reader that compared four without checking the
  // length would look past the data.
  const std::string shortFile = write("short", {0x7F, 'E', 'L'});
  EXPECT_EQ(failure(shortFile), "ELF Exception: '" + shortFile + "' is not a valid ELF file");
  const std::string text = write("text", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(failure(text), "ELF Exception: '" + text + "' is not a valid ELF file");
  // The four magic bytes are enough for isElfFile; it says nothing about whether the rest of the
  // file can be read as an image.
  EXPECT_TRUE(ElfReader::isElfFile(write("magic", {0x7F, 'E', 'L', 'F'})));
}

// A FIFO is no image file, whatever its writer put in it: it is refused
// without a read, which would wait for the rest of it for ever (and its
// open for a writer, where there is none).
TEST_F(ElfReaderTest, AFifoIsNoImageWhateverItHolds) {
  const std::string fifo = path("fifo.elf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read and write: an open that never waits, and a writer that stays.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // These four bytes pass as ELF in a regular file, as the "magic" file above shows, so the false
  // below must come from the kind of file and not from its contents.
  ASSERT_EQ(::write(writer, ELFMAG, SELFMAG), SELFMAG);
  EXPECT_FALSE(ElfReader::isElfFile(fifo));
  // Once more, so that a reader that took the first finds bytes, not a wait.
  ASSERT_EQ(::write(writer, ELFMAG, SELFMAG), SELFMAG);
  EXPECT_EQ(failure(fifo), "ELF Exception: '" + fifo + "' is not a valid ELF file");
  ::close(writer);
}

TEST_F(ElfReaderTest, ForeignTruncatedAndCorruptImagesAreRefused) {
  const Bytes good = read(writeImage());
  Elf32_Ehdr header;
  std::memcpy(&header, good.data(), sizeof(header));
  const std::string refused = "ELF Exception: Unsupported binary file format\n";

  // Returns a fresh copy of the good image with one field overwritten, so the cases don't affect
  // one another. The memcpy is unchecked: offset + size must stay inside the image.
  auto patched = [&](std::size_t offset, const void* value, std::size_t size) {
    Bytes bytes = good;
    std::memcpy(bytes.data() + offset, value, size);
    return bytes;
  };
  const uint8_t class64 = ELFCLASS64, bigEndian = ELFDATA2MSB;
  // Close to the top of 32 bits, so that a bounds check done in 32-bit arithmetic would wrap:
  // 0xFFFFFFF0 + 40 gives 24, which looks like a valid end.
  const uint32_t huge = 0xFFFFFFF0u;
  const uint16_t tooMany = header.e_shnum + 1;
  // Valid section indices run from 0 to e_shnum - 1, so the count itself is the first index out of
  // range.
  const uint16_t badIndex = header.e_shnum;
  // Skips the null section 0 and the name table at index 1, to reach the header of the first
  // section the fixture wrote.
  const std::size_t firstSection = header.e_shoff + 2 * sizeof(Elf32_Shdr);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"64-bit", patched(EI_CLASS, &class64, 1)},
      {"big-endian", patched(EI_DATA, &bigEndian, 1)},
      {"header cut short", Bytes(good.begin(), good.begin() + 40)},
      {"section table cut short", Bytes(good.begin(), good.end() - 10)},
      {"section table beyond the file", patched(offsetof(Elf32_Ehdr, e_shoff), &huge, 4)},
      {"more sections than the table holds", patched(offsetof(Elf32_Ehdr, e_shnum), &tooMany, 2)},
      {"name table index out of range", patched(offsetof(Elf32_Ehdr, e_shstrndx), &badIndex, 2)},
      {"program headers beyond the file", patched(offsetof(Elf32_Ehdr, e_phoff), &huge, 4)},
      {"section data beyond the file", patched(firstSection + offsetof(Elf32_Shdr, sh_offset), &huge, 4)},
      {"section size beyond the file", patched(firstSection + offsetof(Elf32_Shdr, sh_size), &huge, 4)},
      {"section name beyond the name table", patched(firstSection + offsetof(Elf32_Shdr, sh_name), &huge, 4)},
  };
  // The same file name serves all cases; opening an ofstream truncates, so no bytes of a longer
  // earlier case remain. The magic is intact in each, which is why the message holds no path.
  for (const auto& c : cases) {
    EXPECT_EQ(failure(write("corrupt", c.bytes)), refused) << c.what;
  }
}

// An image of `count` empty sections, each named at `nameAt` of the name
// table `names` (section 1).
Bytes imageNamedFrom(const std::string& names, uint32_t nameAt, uint16_t count) {
  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  // The table follows the names without padding. With the 52-byte header and 11 bytes of names it
  // starts at offset 63, so the reader must cope with unaligned section headers.
  header.e_shoff = static_cast<Elf32_Off>(sizeof header + names.size());
  header.e_shentsize = sizeof(Elf32_Shdr);
  header.e_shnum = count;
  header.e_shstrndx = 1;
  std::vector<Elf32_Shdr> table(count);
  table[1].sh_type = SHT_STRTAB;
  table[1].sh_offset = sizeof header;
  table[1].sh_size = static_cast<Elf32_Word>(names.size());
  // Sections 0 and 1 keep name offset 0 from zero initialisation; they therefore take the name at
  // the start of the table.
  for (std::size_t i = 2; i < table.size(); ++i) table[i].sh_name = nameAt;
  // Laid out in place: GCC 12 at -O3 took the growth of a vector that
  // starts as the header's bytes for a read past the header.
  Bytes bytes(sizeof header + names.size() + table.size() * sizeof(Elf32_Shdr));
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, names.data(), names.size());
  std::memcpy(bytes.data() + sizeof header + names.size(), table.data(), table.size() * sizeof(Elf32_Shdr));
  return bytes;
}

// Names may share the table's bytes, as linkers share suffixes; but
// thousands of entries that name one long run of the table cost no more
// than the file: they are refused, not each searched and copied.
TEST_F(ElfReaderTest, SectionNamesTogetherHoldNoMoreThanTheFile) {
  // The length is passed explicitly so that the NUL stays in the string. Offset 5 falls on the
  // second dot of ".rela.text", so sections 2 and 3 are both called ".text".
  ElfReader shared(write("shared.elf", imageNamedFrom(std::string(".rela.text\0", 11), 5, 4)));
  ASSERT_EQ(shared.sectionCount(), 4u);
  EXPECT_EQ(shared.section(3).name, ".text");
  EXPECT_EQ(shared.getSection(".text").size, 0u);

  // 4000 sections of a 60000-character name would take about 240 MB once copied, from an image of
  // about 220 KB: 52 + 60001 + 4000 * 40 = 220053 bytes.
  const std::string run = std::string(60000, 'x') + '\0';
  const Bytes image = imageNamedFrom(run, 0, 4000);
  // Guards the premise of the test: the names together must be far larger than the image, or a
  // refusal would prove nothing.
  ASSERT_LT(image.size(), 4000u * run.size() / 10);
  EXPECT_EQ(failure(write("run.elf", image)), "ELF Exception: Unsupported binary file format\n");
}

}  // namespace
}  // namespace orvex::awg
