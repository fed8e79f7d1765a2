/*
 * Checks how samples are encoded into 16-bit words and how ElfWriter lays those words out in an
 * image. The encoding tests compare encodeSampleWord with worked values and with lround, then
 * require makeRawWave to give the same words for a whole signal. The image tests save a file and
 * have readelf and pyelftools read it, so a mistake shared by this project's own writer and reader
 * can't hide. They need both tools at run time. Many expected sizes and addresses follow from the
 * samples, so changing a waveform means working them out again.
 */
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "oxAWG/oxAWGCompilerLib/RawWave.hpp"

#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <string>

namespace orvex::awg {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using ::orvex::testing::kPython;
using ::orvex::testing::readWith;

// One line of `readelf -S -W`, with the index column dropped and spaces
// squeezed, for example ".text PROGBITS 80000400 000400 000008 00 AX 0 0 64".
std::string sectionLine(const std::string& listing, const std::string& name) {
  // Dots in the name are escaped so that they match literally. The bracket before the name and the
  // whitespace after it make the match cover the whole name: ".wf_a" does not find ".wf_ab".
  const std::regex line("\\]\\s+(" + std::regex_replace(name, std::regex("\\."), "\\.") + "\\s[^\\n]*)");
  std::smatch match;
  if (!std::regex_search(listing, match, line)) return "";
  return std::regex_replace(match[1].str(), std::regex("\\s+"), " ");
}

// readelf's listings span lines, which gtest's POSIX patterns do not match.
::testing::AssertionResult searches(const std::string& text, const std::string& pattern) {
  if (std::regex_search(text, std::regex(pattern))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no match for " << pattern << " in\n" << text;
}

// The image as pyelftools sees it: header, sections and segments, one per
// line, and whether every segment's file offset matches its address.
std::string pyelftools(const std::string& path) {
  // Prints one line per item so that the result can be compared as a single string. The null
  // section has no name, so its line begins with a space. The flag `ok` tells whether file offset
  // and address agree modulo the alignment, which a loader needs in order to map a segment.
  const std::string script =
      "import sys\n"
      "from elftools.elf.elffile import ELFFile\n"
      "f = ELFFile(open(sys.argv[1], 'rb'))\n"
      "h = f.header\n"
      "print(f.elfclass, f.little_endian, h.e_type, h.e_machine, h.e_ident.EI_OSABI, hex(h.e_entry), "
      "h.e_shstrndx)\n"
      "for s in f.iter_sections():\n"
      "  print(s.name, s['sh_type'], s['sh_flags'], hex(s['sh_addr']), s['sh_size'], s['sh_addralign'])\n"
      "for g in f.iter_segments():\n"
      "  names = [s.name for s in f.iter_sections() if s.name and g.section_in_segment(s)]\n"
      "  ok = g['p_offset'] % g['p_align'] == g['p_vaddr'] % g['p_align']\n"
      "  print(g['p_type'], hex(g['p_vaddr']), hex(g['p_paddr']), g['p_filesz'], g['p_memsz'], g['p_flags'], "
      "g['p_align'], ok, ' '.join(names))\n";
  const std::string scriptPath = path + ".py";
  // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
  // and closed before Python opens it.
  std::ofstream(scriptPath) << script;
  return readWith({kPython, scriptPath, path});
}

// Copies rather than casts, since the byte buffer need not be aligned for 16-bit access. The words
// come out in the byte order of the host.
std::vector<uint16_t> words(const RawWave& raw) {
  std::vector<uint16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// With `bits` marker bits, the sample is clipped to -1..1, scaled by 32767, 16383 or 8191 for 0, 1
// or 2 bits, rounded with halves away from zero, and shifted left by `bits`; the marker fills the
// low bits. For example -1.0 with two bits is -8191 * 4 = 0x8004, and marker 3 makes it 0x8007.
// NaN counts as sample 0 but keeps its marker, so {nan, 3} gives 3 with two bits and 0 with none.
TEST(RawWaveTest, SampleWordsScaleClipRoundAndKeepMarkers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    uint8_t marker;
    unsigned bits;
    uint16_t word;
  } cases[] = {
      {1.0, 0, 2, 32764},
      {1.0, 0, 1, 32766},
      {1.0, 0, 0, 32767},
      {1.5, 0, 2, 32764},
      {1.5, 0, 1, 32766},
      {1.5, 0, 0, 32767},
      {-1.0, 0, 2, 0x8004},
      {-3.0, 0, 1, static_cast<uint16_t>(-16383 * 2)},
      {-1.0, 0, 0, static_cast<uint16_t>(-32767)},
      {-1.0, 3, 2, 0x8007},  // marker bits joined below the sample
      {0.5 / 8191.0, 0, 2, 4},
      {-0.5 / 8191.0, 0, 2, static_cast<uint16_t>(-4)},
      {nan, 3, 2, 3},
      {nan, 1, 1, 1},
      {nan, 3, 0, 0},
      {0.0, 0xFF, 1, 1},  // only the low marker bit fits
  };
  for (const Case& c : cases) {
    // The marker is converted to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(encodeSampleWord(c.x, c.marker, c.bits), c.word)
        << c.x << " marker " << int(c.marker) << " bits " << c.bits;
  }
}

// The encoder rounds without library calls; it must agree with lround on
// halves, on the doubles next to them and on the clip limits.
TEST(RawWaveTest, RoundingAgreesWithLroundNearHalves) {
  for (const unsigned bits : {0u, 1u, 2u}) {
    const double scale = bits == 0 ? 32767.0 : bits == 1 ? 16383.0 : 8191.0;
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, std::nextafter(1.0, 2.0), std::nextafter(-1.0, -2.0)};
    // The values are in scaled units and divided by the scale below. The last one is the highest
    // half below full scale, 8190.5 with two marker bits.
    for (const double half : {0.5, 1.5, 2.5, 100.5, scale - 0.5}) {
      for (const double sign : {1.0, -1.0}) {
        const double y = sign * half;
        xs.push_back(y / scale);
        // The nearest doubles on either side of the half, one towards zero and one away from it;
        // 1e9 only gives the direction. Rounding in the division does no harm, as the expected
        // word is computed from the same x.
        xs.push_back(std::nextafter(y, 0.0) / scale);
        xs.push_back(std::nextafter(y, sign * 1e9) / scale);
      }
    }
    // The largest double below 0.5. Adding 0.5 and truncating would give 1 here, because the sum
    // itself rounds up to 1.0, while lround gives 0.
    xs.push_back(0.49999999999999994 / scale);
    for (const double x : xs) {
      const double clipped = std::min(1.0, std::max(-1.0, x));
      const auto expected =
          static_cast<uint16_t>(static_cast<uint32_t>(std::lround(clipped * scale)) << bits);
      EXPECT_EQ(encodeSampleWord(x, 0, bits), expected) << std::hexfloat << x << " bits " << bits;
    }
    // Whole waveforms take a faster road for most samples: word for word
    // the same, marker bytes included (an odd length leaves a tail).
    xs.push_back(std::numeric_limits<double>::quiet_NaN());
    xs.push_back(std::numeric_limits<double>::infinity());
    xs.push_back(-std::numeric_limits<double>::infinity());
    std::vector<uint8_t> markers;
    // The products wrap to a byte and so also set bits above the lowest two; these must not leak
    // into the sample.
    for (std::size_t i = 0; i < xs.size(); ++i) markers.push_back(static_cast<uint8_t>(i * 37));
    // The channel's marker value selects the layout in this format: 0 leaves no marker bits, 1
    // leaves one and 3 leaves two.
    const auto raw = makeRawWave(Signal(xs, markers,
                                        {static_cast<uint8_t>(bits == 0   ? 0
                                                              : bits == 1 ? 1
                                                                          : 3)}),
                                 1);
    const std::vector<uint16_t> encoded = words(*raw);
    ASSERT_EQ(encoded.size(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      EXPECT_EQ(encoded[i], encodeSampleWord(xs[i], markers[i], bits))
          << std::hexfloat << xs[i] << " bits " << bits;
    }
  }
}

TEST(RawWaveTest, KindFollowsFormatAndBelmarUsesTheChannelMarkerBits) {
  // The first word is 32767 in all three layouts (8191 * 4 + 3, 16383 * 2 + 1 and 32767), so the
  // second one tells them apart: 0x8005 with two marker bits, 0x8003 with one, 0x8001 with none.
  const Signal signal({1.0, -1.0}, {3, 1}, {0, 0});
  EXPECT_EQ(words(*makeRawWave(signal, 0)), (std::vector<uint16_t>{32767, 0x8005}));
  EXPECT_EQ(words(*makeRawWave(signal, 2)), (std::vector<uint16_t>{32767, 0x8005}));
  // No channel uses markers: 16-bit samples although the bytes are set.
  EXPECT_EQ(words(*makeRawWave(signal, 1)), (std::vector<uint16_t>{32767, 0x8001}));
  // One channel with a marker bit is enough to give the whole wave the one-bit layout, though the
  // other channel has none.
  const Signal oneBit({1.0, -1.0}, {3, 1}, {1, 0});
  EXPECT_EQ(words(*makeRawWave(oneBit, 1)), (std::vector<uint16_t>{32767, 0x8003}));
  // Value 2 needs the two-bit layout just as 3 does: the marker in the second position can't be
  // stored without keeping the first.
  for (uint8_t bits : {2, 3}) {
    const Signal twoBits({1.0, -1.0}, {3, 1}, {bits});
    EXPECT_EQ(words(*makeRawWave(twoBits, 1)), (std::vector<uint16_t>{32767, 0x8005}));
  }
}

TEST(RawWaveTest, PlaceholderIsZerosOfTwoBytesPerSample) {
  const Signal placeholder = Signal::makePlaceholder(100, {0, 0});
  for (SampleFormat format : {0u, 1u, 2u}) {
    const auto raw = makeRawWave(placeholder, format);
    // 100 samples * 2 channels * 2 bytes; the format makes no difference to the size.
    ASSERT_EQ(raw->size(), 400u);
    EXPECT_EQ(std::vector<uint8_t>(raw->data(), raw->data() + 400), std::vector<uint8_t>(400, 0));
  }
}

class ElfWriterTest : public ::testing::Test {
 protected:
  WaveformPtr waveform(const std::string& name, uint32_t address, Signal signal) {
    auto w = std::make_shared<Waveform>(name, Waveform::generated, device);
    w->address = address;
    w->alignment = 64;
    w->signal = std::move(signal);
    return w;
  }

  // The file name is fixed, so a second save in the same test would replace the first image.
  std::string save(const ElfWriter& writer) {
    const std::string path = (dir.path() / "image.elf").string();
    EXPECT_TRUE(writer.save(path));
    return path;
  }

  DeviceConstants device = getDeviceConstants(ePXAWG);
  testing::TempDir dir;
};

TEST_F(ElfWriterTest, MappedImageReadsAsLaidOut) {
  ElfWriter writer(2);
  // Three samples take 6 bytes, and the placeholder begins at the next multiple of 64. Its 400
  // bytes end at 0x800001D0, which rounds up to 0x80000200, the entry address set below. Addresses
  // are given by hand here, so they must be kept free of overlap.
  const auto first = waveform("a", 0x80000000u, Signal({1.0, -1.0, 0.0}, {0, 0, 0}, {0}));
  const auto holder = waveform("p", 0x80000040u, Signal::makePlaceholder(100, {0, 0}));
  writer.writeWaveform(first, 1, true, 0);
  // The returned data has its full 400 bytes, although the image stores none of them: the section
  // is NOBITS.
  EXPECT_EQ(writer.writeWaveform(holder, 1, true, 0)->size(), 400u);
  writer.setEntry(0x80000200u);
  // The program's section takes the entry address as its own, as the .text line below shows, so
  // the entry is set before the program is written.
  writer.writeProgram({0x11223344u, 0xAABBCCDDu});
  const uint8_t text[] = {'x', 'y', 'z'};
  writer.writeSection(text, 3, ".filename");
  // A null pointer is accepted together with size 0 and still produces a section, which counts
  // among the seven headers.
  writer.writeSection(nullptr, 0, ".timing");
  const std::string path = save(writer);

  const std::string listing = readWith({"readelf", "-W", "-h", "-S", "-l", path});
  EXPECT_THAT(listing, Not(HasSubstr("Warning"))) << listing;
  EXPECT_THAT(listing, Not(HasSubstr("Error"))) << listing;
  EXPECT_THAT(listing, HasSubstr("ELF32"));
  EXPECT_THAT(listing, HasSubstr("little endian"));
  EXPECT_THAT(listing, HasSubstr("EXEC (Executable file)"));
  EXPECT_THAT(listing, HasSubstr("Machine:                           None"));
  EXPECT_THAT(listing, HasSubstr("Entry point address:               0x80000200"));
  EXPECT_THAT(listing, HasSubstr("Section header string table index: 1"));
  EXPECT_THAT(listing, HasSubstr("Number of section headers:         7"));

  EXPECT_THAT(sectionLine(listing, ".shstrtab"), HasSubstr("STRTAB 00000000"));
  EXPECT_THAT(sectionLine(listing, ".wf_a"),
              ::testing::MatchesRegex(".wf_a PROGBITS 80000000 [0-9a-f]+ 000006 00 A 0 0 64"));
  EXPECT_THAT(sectionLine(listing, ".wf_p"),
              ::testing::MatchesRegex(".wf_p NOBITS 80000040 [0-9a-f]+ 000190 00 A 0 0 64"));
  EXPECT_THAT(sectionLine(listing, ".text"),
              ::testing::MatchesRegex(".text PROGBITS 80000200 [0-9a-f]+ 000008 00 AX 0 0 64"));
  EXPECT_THAT(sectionLine(listing, ".filename"),
              ::testing::MatchesRegex(".filename PROGBITS 00000000 [0-9a-f]+ 000003 00 0 0 4"));
  EXPECT_THAT(sectionLine(listing, ".timing"),
              ::testing::MatchesRegex(".timing PROGBITS 00000000 [0-9a-f]+ 000000 00 0 0 4"));
  // Section order in the header table.
  EXPECT_TRUE(
      searches(listing,
               "\\[ 1\\] .shstrtab[^\\n]*\\n[^\\n]*\\[ 2\\] .wf_a[^\\n]*\\n[^\\n]*\\[ 3\\] .wf_p[^\\n]*\\n"
               "[^\\n]*\\[ 4\\] .text[^\\n]*\\n[^\\n]*\\[ 5\\] .filename[^\\n]*\\n[^\\n]*\\[ 6\\] .timing"));

  // Segments: two waveforms then the program; the placeholder takes no file bytes.
  EXPECT_THAT(listing,
              ::testing::ContainsRegex("LOAD +0x[0-9a-f]+ 0x80000000 0x80000000 0x00006 0x00006 R +0x40"));
  EXPECT_THAT(listing,
              ::testing::ContainsRegex("LOAD +0x[0-9a-f]+ 0x80000040 0x80000040 0x00000 0x00190 R +0x40"));
  EXPECT_THAT(listing,
              ::testing::ContainsRegex("LOAD +0x[0-9a-f]+ 0x80000200 0x80000200 0x00008 0x00008 R E 0x40"));
  EXPECT_TRUE(searches(listing, "00 +\\.wf_a \\n +01 +\\.wf_p \\n +02 +\\.text \\n"));

  // The name table's 47 bytes are one leading NUL plus each name with its terminator: 1 + 10 + 6 +
  // 6 + 6 + 10 + 8. A renamed or added section changes this number. Section flags are 2 for
  // allocated and 6 for allocated and executable; segment flags are 4 for readable and 5 for
  // readable and executable.
  EXPECT_EQ(pyelftools(path),
            "32 True ET_EXEC EM_NONE ELFOSABI_SYSV 0x80000200 1\n"
            " SHT_NULL 0 0x0 0 0\n"
            ".shstrtab SHT_STRTAB 0 0x0 47 1\n"
            ".wf_a SHT_PROGBITS 2 0x80000000 6 64\n"
            ".wf_p SHT_NOBITS 2 0x80000040 400 64\n"
            ".text SHT_PROGBITS 6 0x80000200 8 64\n"
            ".filename SHT_PROGBITS 0 0x0 3 4\n"
            ".timing SHT_PROGBITS 0 0x0 0 4\n"
            "PT_LOAD 0x80000000 0x80000000 6 6 4 64 True .wf_a\n"
            "PT_LOAD 0x80000040 0x80000040 0 400 4 64 True .wf_p\n"
            "PT_LOAD 0x80000200 0x80000200 8 8 5 64 True .text\n");
  // The samples 1.0, -1.0 and 0.0 are 0x7FFF, 0x8001 and 0, stored with the low byte first.
  EXPECT_THAT(readWith({"readelf", "-x", ".wf_a", path}), HasSubstr("ff7f0180 0000"));
  EXPECT_THAT(readWith({"readelf", "-x", ".text", path}), HasSubstr("44332211 ddccbbaa"));
  EXPECT_THAT(readWith({"readelf", "-p", ".filename", path}), HasSubstr("xyz"));
}

TEST_F(ElfWriterTest, AbsoluteGapFillsTheSegmentBeforeTheWaveform) {
  ElfWriter writer(2);
  writer.writeWaveform(waveform("a", 0xD0000000u, Signal({0.5}, uint16_t{1})), 0, false, 0);
  // The last argument asks for 256 bytes of filler ahead of the waveform. They start at 0xD0000140
  // - 0x100 = 0xD0000040, just after the 64-byte slot of "a", and form a section of their own,
  // ".dd_b". The waveforms passed 0 get no such section.
  writer.writeWaveform(waveform("b", 0xD0000140u, Signal({-0.5, 0.25}, uint16_t{1})), 0, false, 256);
  // A placeholder outside the mapped layout is stored as zeros.
  writer.writeWaveform(waveform("c", 0xD0000200u, Signal::makePlaceholder(8, {0})), 0, false, 0);
  writer.setEntry(0xD0000400u);
  writer.writeProgram({1});
  const std::string path = save(writer);

  const std::string listing = readWith({"readelf", "-W", "-S", "-l", path});
  EXPECT_THAT(listing, Not(HasSubstr("Warning"))) << listing;
  EXPECT_THAT(sectionLine(listing, ".dd_b"),
              ::testing::MatchesRegex(".dd_b PROGBITS d0000040 [0-9a-f]+ 000100 00 A 0 0 64"));
  EXPECT_THAT(sectionLine(listing, ".wf_b"),
              ::testing::MatchesRegex(".wf_b PROGBITS d0000140 [0-9a-f]+ 000004 00 A 0 0 64"));
  EXPECT_THAT(sectionLine(listing, ".wf_c"),
              ::testing::MatchesRegex(".wf_c PROGBITS d0000200 [0-9a-f]+ 000010 00 A 0 0 64"));
  EXPECT_THAT(listing, Not(HasSubstr(".dd_a")));
  // Filler and waveform share one segment, so it starts at the filler's address and holds 256 + 4
  // = 260 bytes, or 0x104.
  EXPECT_THAT(listing,
              ::testing::ContainsRegex("LOAD +0x[0-9a-f]+ 0xd0000040 0xd0000040 0x00104 0x00104 R +0x40"));
  EXPECT_TRUE(searches(listing, "01 +\\.dd_b \\.wf_b \\n"));
  // The samples are 0xC000 and 0x2000, low byte first. Both halves of the sum round outwards: -0.5
  // * 8191 goes to -4096, and times 4 that is -16384.
  EXPECT_THAT(readWith({"readelf", "-x", ".wf_b", path}), HasSubstr("00c00020"));
  EXPECT_THAT(pyelftools(path), HasSubstr("PT_LOAD 0xd0000040 0xd0000040 260 260 4 64 True .dd_b .wf_b\n"));
}

TEST_F(ElfWriterTest, CacheRecordIsSharedObjectWithPlainSections) {
  // The constructor's argument shows up as the ELF file type: 2 gives the executable of the tests
  // above, 3 a shared object.
  ElfWriter writer(3);
  const uint8_t mark = '3';
  writer.writeSection(&mark, 1, ".format");
  writer.writeSection(&mark, 1, ".format");  // names may repeat
  const std::string path = save(writer);
  const std::string listing = readWith({"readelf", "-W", "-h", "-S", "-l", path});
  EXPECT_THAT(listing, Not(HasSubstr("Warning"))) << listing;
  EXPECT_THAT(listing, HasSubstr("DYN ("));
  // Plain sections are not loaded, so without waveforms or a program there are no segments. The
  // four headers are the null section, the name table and the two sections of the same name.
  EXPECT_THAT(listing, HasSubstr("There are no program headers in this file"));
  EXPECT_THAT(listing, HasSubstr("Number of section headers:         4"));
}

TEST_F(ElfWriterTest, SavingIntoAMissingFolderFails) {
  ElfWriter writer(2);
  // Failure to open the target is reported by the return value, not by an exception, and the
  // writer does not create the folder.
  EXPECT_FALSE(writer.save((dir.path() / "missing" / "image.elf").string()));
}

}  // namespace
}  // namespace orvex::awg
