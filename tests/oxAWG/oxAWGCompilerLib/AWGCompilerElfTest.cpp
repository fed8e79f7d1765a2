/*
 * Compiles small sequencer programs into ELF images and checks those images with outside tools:
 * readelf for headers, sections and segments, and objcopy with a Python script for the bytes
 * inside sections. The path runs from waveform files and source text through the compiler to an
 * image on disk, then back as text that is compared with fixed values or with what the compiler
 * itself reports. Waveform files are loaded before compiling, and addresses are read after it. A
 * first group of tests calls the functions that make single sections directly, without an image.
 */
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "utils/numeric/version.hpp"

#include "AWGConfigFixture.hpp"
#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using ::orvex::testing::kPython;
using ::orvex::testing::readWith;

// Cuts each named section out of the image with objcopy and decodes it in
// python: one line per section, "<name> <value>", where text sections are
// JSON strings (inflated first when compressed), JSON sections are parsed
// and dumped again, and binary sections are lists of little-endian words.
const char* const kSectionReader = R"(import json, os, struct, subprocess, sys, tempfile, zlib
image, compressed = sys.argv[1], sys.argv[2] == '1'
work = tempfile.mkdtemp()
for name in sys.argv[3:]:
    out = os.path.join(work, 'section.bin')
    if os.path.exists(out): os.remove(out)
    subprocess.run(['objcopy', '-I', 'elf32-little', '-O', 'binary', '--only-section=' + name,
                    '--set-section-flags', name + '=alloc', image, out], check=True)
    data = open(out, 'rb').read() if os.path.exists(out) else b''
    if name in ('.c', '.asm'):
        print(name, json.dumps((zlib.decompress(data) if compressed else data).decode()))
    elif name in ('.timing', '.waveforms', '.arguments', '.version_json'):
        print(name, json.dumps(json.loads(data) if data else None))
    elif name == '.filename':
        print(name, json.dumps(data.decode()))
    elif name == '.required_sample_rate':
        print(name, struct.unpack('<f', data)[0] if data else '')
    else:
        print(name, list(struct.unpack('<%dI' % (len(data) // 4), data)))
)";

// Section name to the reader's decoded value.
std::map<std::string, std::string> readSections(const std::string& image, bool compressed,
                                                const std::vector<std::string>& names) {
  // The script is written beside the image, under the image's name plus .py, and stays there, so
  // the directory holds one more file afterwards.
  const std::string script = image + ".py";
  // The unnamed stream closes at the end of this statement, so the script is on disk in full
  // before Python starts.
  std::ofstream(script) << kSectionReader;
  std::vector<std::string> argv{kPython, script, image, compressed ? "1" : "0"};
  argv.insert(argv.end(), names.begin(), names.end());
  std::istringstream output(readWith(argv));
  std::map<std::string, std::string> sections;
  std::string line;
  while (std::getline(output, line)) {
    // Section names hold no blank but values may, so the cut is at the first one: ".nodes [5392,
    // 1]" gives .nodes and [5392, 1]. An empty value still has its blank, since print puts one
    // after the name, so a line without any is foreign output and counts as a failure.
    const auto blank = line.find(' ');
    if (blank == std::string::npos) {
      ADD_FAILURE() << line;
      continue;
    }
    sections[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return sections;
}

// The section names in header-table order, as readelf lists them.
std::vector<std::string> sectionNames(const std::string& image) {
  const std::string listing = readWith({"readelf", "-S", "-W", image});
  std::vector<std::string> names;
  // Matches a bracketed index, a name and a type that begins with a capital. The null entry 0 has
  // no name, so NULL would be taken for it, and the digits that follow keep that row from
  // matching.
  const std::regex row("\\[\\s*\\d+\\]\\s+(\\S+)\\s+[A-Z]");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), row); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

TEST(ElfImageContentTest, LineTableCountsWordsAndListingLines) {
  std::vector<AsmEntry> entries;
  entries.emplace_back(0, Assembler(op::labelRecord).withLabel("start"), 0);
  entries.emplace_back(1, Assembler(op::noInstruction), 4);
  entries.emplace_back(2, Assembler(op::addi).withA(1).withB(0).withValue(3), 5);
  entries.emplace_back(3, Assembler(op::labelRecord).withLabel("loop"), 0);
  entries.emplace_back(4, Assembler(op::nop), 7);
  entries.emplace_back(5, Assembler(op::wwvf), 0);
  EXPECT_THAT(AWGCompilerImpl::makeLineTable(entries), ElementsAre(0, 0, 2, 5,  //
                                                                   1, 1, 4, 7,  //
                                                                   2, 2, 5, 0));
  EXPECT_TRUE(AWGCompilerImpl::makeLineTable({}).empty());
}

TEST(ElfImageContentTest, ArgumentsAreCompactPropertyTreeJson) {
  // No source path means no source key, and an empty list of waves is written as an empty string,
  // the way a property tree writes a node without children. Slashes are escaped too.
  EXPECT_EQ(AWGCompilerImpl::makeArgumentsJson("out/prog.elf", "", {}),
            "{\"destination\":\"out\\/prog.elf\",\"waves\":\"\"}\n");
  EXPECT_EQ(AWGCompilerImpl::makeArgumentsJson("a.elf", "src/p.seqc", {"/w", "x \"q\""}),
            "{\"destination\":\"a.elf\",\"source\":\"src\\/p.seqc\",\"waves\":[\"\\/w\",\"x \\\"q\\\"\"]}\n");
}

TEST(ElfImageContentTest, VersionStampsNameTheGenerationAndBitstream) {
  const std::string compiler = std::to_string(packByteVersion(ownVersion()));
  struct Case {
    uint32_t type;
    std::string target;
    uint32_t letters;
  };
  // The letters as a little-endian word: the first one in the lowest byte.
  const std::vector<Case> cases = {
      {eVRXLI, "vestra", 0x74736576}, {eVRXQA, "vestra", 0x74736576}, {ePXAWG, "belmar", 0x6d6c6562},
      {eTRQQA, "olvane", 0x61766c6f}, {eTRQSG, "olvane", 0x61766c6f}, {eTRQQC_SG, "olvane", 0x61766c6f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const DeviceConstants constants = getDeviceConstants(c.type);
    const std::string bitstream = std::to_string(constants.bitstreamVersion);
    EXPECT_EQ(AWGCompilerImpl::makeVersionJson(constants, 0, {}),
              "{\"compiler\":\"" + compiler + "\",\"target\":\"" + c.target + "\",\"bitstream\":\"" +
                  bitstream + "\"}\n");
    const auto words = AWGCompilerImpl::makeVersionWords(constants);
    // Just the first four letters fit: v, e, s, t are 0x76, 0x65, 0x73, 0x74, which read as a
    // little-endian word give 0x74736576. The last word is 0 for all these types.
    EXPECT_THAT(words, ElementsAre(packByteVersion(ownVersion()), c.letters, constants.bitstreamVersion, 0u));
  }
  const DeviceConstants sg = getDeviceConstants(eTRQSG);
  EXPECT_EQ(AWGCompilerImpl::makeVersionWords(sg)[2], 69072u);
  // The options are given as RT, ME and written as ME, RT. The values 1 and 2 add a trigger key; 0
  // and 3 leave it out.
  EXPECT_THAT(AWGCompilerImpl::makeVersionJson(sg, 1, {"RT", "ME"}),
              HasSubstr("\"external_triggering\":\"dio\",\"required_options\":[\"ME\",\"RT\"]}\n"));
  EXPECT_THAT(AWGCompilerImpl::makeVersionJson(sg, 2, {}), HasSubstr("\"external_triggering\":\"ksync\"}\n"));
  EXPECT_THAT(AWGCompilerImpl::makeVersionJson(sg, 3, {}), Not(HasSubstr("external_triggering")));
}

TEST(ElfImageContentTest, CompressedSectionsAreOneZlibStreamAtLevelNine) {
  orvex::testing::TempDir dir("oxcompress");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "playWave(w" + std::to_string(i % 97) + ");\n";
  // Empty input has to give a complete stream as well, one that inflates to nothing.
  for (const std::string& input : {std::string(), text}) {
    const std::string packed = AWGCompilerImpl::compressSection(input, "x.elf");
    ASSERT_GE(packed.size(), 2u);
    // The zlib header of the highest compression level.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0xDA);
    const std::string file = (dir.path() / "packed.z").string();
    std::ofstream(file, std::ios::binary) << packed;
    // Both rounds use the same file names; without this, a failed inflation would be judged by the
    // output of the round before.
    fs::remove(file + ".out");
    // The inflated bytes go through a file and not through the printed text, so they are compared
    // exactly as they are.
    readWith({kPython, "-c",
              "import sys, zlib; d = zlib.decompress(open(sys.argv[1], 'rb').read()); "
              "open(sys.argv[1] + '.out', 'wb').write(d)",
              file});
    EXPECT_EQ(::orvex::testing::fileText(file + ".out"), input);
  }
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path.string(), std::ios::binary) << bytes;
}

// A binary waveform file of `count` samples of 0.5 with no markers.
std::string halfScaleWave(std::size_t count) {
  std::string bytes;
  // The length 2 is given because the first byte is zero and would end the literal at once. The
  // bytes 00 40 make the little-endian 0x4000, half of 0x8000; 1500 samples thus take 3000 bytes.
  for (std::size_t i = 0; i < count; ++i) bytes += std::string("\x00\x40", 2);
  return bytes;
}

std::string jsonString(const std::string& text) {
  // Escapes enough for the paths and texts of these tests.
  std::string out = "\"";
  for (const char c : text) {
    // A quote or backslash gets its backslash here and is itself appended at the end of the loop;
    // newline and tab are replaced as a whole and skip that step. Slashes stay bare, as in the
    // text that Python's json.dumps prints.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

// A section's row of `readelf -S -W` as name, type, address, size in
// decimal, flags and alignment.
std::string sectionLine(const std::string& listing, const std::string& name) {
  // The dot of the name is escaped, or it would match any character. The skipped columns are
  // offset, entry size, link and info. The flags column must not be blank, or the later groups
  // would shift, so this suits sections that have a flag, such as the waveforms with A.
  const std::regex row("\\]\\s+" + std::regex_replace(name, std::regex("\\."), "\\.") +
                       "\\s+(\\S+)\\s+(\\S+)\\s+\\S+\\s+(\\S+)\\s+\\S+\\s+(\\S+)\\s+\\S+\\s+\\S+\\s+(\\S+)");
  std::smatch match;
  // An absent section gives an empty string, which the tests use to show that no gap section was
  // written.
  if (!std::regex_search(listing, match, row)) return "";
  return name + " " + match[1].str() + " " + match[2].str() + " " +
         std::to_string(std::stoul(match[3].str(), nullptr, 16)) + " " + match[4].str() + " " +
         match[5].str();
}

class ElfImageTest : public ::testing::Test {
 protected:
  orvex::testing::TempDir dir{"oximage"};
};

// The sections read from images of both layouts. .required_sample_rate is not among them, because
// an image has it just when the program reads the rate and the configuration gives one.
const std::vector<std::string> kMetadataSections = {
    ".filename", ".c",         ".asm",       ".linenr",       ".nodes",      ".channels",
    ".timing",   ".waveforms", ".arguments", ".version_json", ".version_bin"};

TEST_F(ElfImageTest, AbsoluteLayoutWritesOnlyUsedWaveformsAtTheirAddresses) {
  const fs::path waves = dir.path() / "waves";
  // Too long to share one allocation page: the second starts on the next
  // page, where the allocator leaves less than its alignment free, so no
  // gap section is due.
  writeFile(waves / "first.bin", halfScaleWave(1500));
  writeFile(waves / "second.bin", halfScaleWave(1500));
  // Loaded but never played, so it must show up neither as a section nor in .waveforms.
  writeFile(waves / "spare.bin", halfScaleWave(64));
  const fs::path source = dir.path() / "prog.seqc";
  // Reading DEVICE_SAMPLE_RATE brings in .required_sample_rate, and setInt gives .nodes its entry.
  const std::string program =
      "var rate = DEVICE_SAMPLE_RATE;\nplayWave(\"first\");\nplayWave(\"second\");\nwaitWave();\n"
      "setInt(\"demods/0/oscselect\", 1);\n";
  writeFile(source, program);

  AWGCompilerConfig config = testing::configFor(eVRXLI);
  config.sampleRate = 1.2e9;
  config.timingAnalysis = true;
  AWGCompilerImpl compiler(config);
  compiler.loadWaveformFiles({waves.string()});
  compiler.compileFile(source.string());
  const fs::path image = dir.path() / "out" / "prog.elf";
  fs::create_directories(image.parent_path());
  compiler.writeElfFile(image.string());

  const std::string header = readWith({"readelf", "-h", image.string()});
  EXPECT_TRUE(std::regex_search(header, std::regex("Class:\\s+ELF32")));
  EXPECT_TRUE(std::regex_search(header, std::regex("Data:\\s+2's complement, little endian")));
  EXPECT_TRUE(std::regex_search(header, std::regex("Type:\\s+EXEC")));
  const auto first = compiler.wavetable()->getWaveform("first");
  const auto second = compiler.wavetable()->getWaveform("second");
  ASSERT_TRUE(first && second);
  ASSERT_LT(first->address, second->address);
  std::vector<std::string> expected = {".shstrtab",
                                       ".wf_first",
                                       ".wf_second",
                                       ".text",
                                       ".filename",
                                       ".c",
                                       ".asm",
                                       ".linenr",
                                       ".nodes",
                                       ".channels",
                                       ".required_sample_rate",
                                       ".timing",
                                       ".waveforms",
                                       ".arguments",
                                       ".version_json",
                                       ".version_bin"};
  // Compares the whole order: name table, waveforms by address, program, then metadata. An extra
  // gap section would fail it as well.
  EXPECT_EQ(sectionNames(image.string()), expected);
  const std::string listing = readWith({"readelf", "-S", "-W", image.string()});
  // 1500 samples extended to the granularity of 8: 1504 words.
  EXPECT_EQ(sectionLine(listing, ".wf_second"),
            ".wf_second PROGBITS " + hex(second->address) + " 3008 A 4096");

  // The program segment, readable and executable, at the first address
  // after the waveforms.
  const std::string entry = "0x" + hex(compiler.wavetable()->nextAddress());
  const std::string segments = readWith({"readelf", "-l", "-W", image.string()});
  EXPECT_TRUE(std::regex_search(segments, std::regex("Entry point " + entry)));
  // The columns after LOAD are the file offset, the virtual and the physical address, both equal
  // to the entry point, the two sizes, the flags and the alignment of 64.
  EXPECT_TRUE(std::regex_search(segments, std::regex(std::string("LOAD\\s+\\S+\\s+") + entry + "\\s+" +
                                                     entry + "\\s+\\S+\\s+\\S+\\s+R E\\s+0x40")))
      << segments;

  std::vector<std::string> read = kMetadataSections;
  read.push_back(".required_sample_rate");
  const auto sections = readSections(image.string(), false, read);
  // Only the last part of the path is kept here, while .arguments holds it in full.
  EXPECT_EQ(sections.at(".filename"), "\"prog.elf\"");
  EXPECT_EQ(sections.at(".c"), jsonString(program));
  EXPECT_EQ(sections.at(".asm"), jsonString(compiler.listing()));
  // The reader parses the JSON and dumps it again, which adds blanks after colons and commas and
  // drops the escapes before slashes.
  EXPECT_EQ(sections.at(".arguments"), "{\"destination\": " + jsonString(image.string()) +
                                           ", \"source\": " + jsonString(source.string()) + ", \"waves\": [" +
                                           jsonString(waves.string()) + "]}");
  EXPECT_EQ(sections.at(".version_json"), "{\"compiler\": \"" +
                                              std::to_string(packByteVersion(ownVersion())) +
                                              "\", \"target\": \"vestra\", \"bitstream\": \"38322\"}");
  // 1953719670 is 0x74736576, the letters vest.
  EXPECT_EQ(sections.at(".version_bin"),
            "[" + std::to_string(packByteVersion(ownVersion())) + ", 1953719670, 38322, 0]");
  // Stored as a 32-bit float, which holds this rate exactly: 1.2e9 is 9375000 * 128, and 9375000
  // fits in 24 bits.
  EXPECT_EQ(sections.at(".required_sample_rate"), "1200000000.0");
  // The register of the node written, and its access kind.
  EXPECT_EQ(sections.at(".nodes"), "[5392, 1]");
  const auto channels = compiler.compiler().getChannels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(sections.at(".channels"),
            "[" + std::to_string(channels[0].mask) + ", " + std::to_string(channels[0].flag) + "]");
  EXPECT_THAT(sections.at(".timing"), HasSubstr("{"));
  EXPECT_THAT(sections.at(".waveforms"), HasSubstr("second"));
  EXPECT_THAT(sections.at(".waveforms"), Not(HasSubstr("spare")));

  // One record per program word, numbered from 0, listing lines from 1.
  const std::string table = sections.at(".linenr");
  std::vector<uint32_t> lineWords;
  const std::regex number("\\d+");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), number); it != std::sregex_iterator();
       ++it) {
    lineWords.push_back(static_cast<uint32_t>(std::stoul(it->str())));
  }
  ASSERT_EQ(lineWords.size() % 4, 0u);
  EXPECT_EQ(lineWords, AWGCompilerImpl::makeLineTable(compiler.compiler().asmList()));
  EXPECT_EQ(lineWords.size() / 4, compiler.machineCode().size());
}

TEST_F(ElfImageTest, MappedLayoutCompressesSourceAndListing) {
  const fs::path waves = dir.path() / "waves";
  writeFile(waves / "spare.bin", halfScaleWave(64));
  AWGCompilerConfig config = testing::configFor(ePXAWG);
  config.compressSections = true;
  AWGCompilerImpl compiler(config);
  ::testing::internal::CaptureStderr();
  // A directory that does not exist does not stop the loading, and it is still listed in
  // .arguments below. Standard error is captured around the call to keep the test output quiet.
  compiler.loadWaveformFiles({waves.string(), (dir.path() / "missing").string()});
  ::testing::internal::GetCapturedStderr();
  const std::string program =
      "wave w = ones(64);\nwave u = sine(128, 1, 0, 2);\nwhile (true) {\n  playWave(1, w);\n  playWave(1, "
      "u);\n}\n";
  compiler.compileString(program);
  std::ostringstream out;
  // The name passed along with a stream only labels the image: it is stored as the destination,
  // and the test itself writes the file that the tools read.
  compiler.writeElf(out, "mapped.elf");
  const fs::path image = dir.path() / "mapped.elf";
  writeFile(image, out.str());

  const std::vector<std::string> names = sectionNames(image.string());
  std::vector<std::string> waveSections;
  for (const auto& name : names) {
    // rfind from position 0 tests for a prefix. Gap sections are collected too, so that one would
    // break the comparison below.
    if (name.rfind(".wf_", 0) == 0 || name.rfind(".dd_", 0) == 0) waveSections.push_back(name);
  }
  // Every used waveform, without gap sections, in wave index order.
  std::vector<std::string> expected;
  compiler.wavetable()->forEachWaveform([&](const WaveformPtr& w) { expected.push_back(".wf_" + w->name); },
                                        WaveformOrder::IndexOrder);
  EXPECT_EQ(expected.size(), 2u);
  EXPECT_EQ(waveSections, expected);
  const std::string segments = readWith({"readelf", "-l", "-W", image.string()});
  EXPECT_TRUE(std::regex_search(
      segments, std::regex("LOAD\\s+\\S+\\s+0x80\\S+\\s+0x80\\S+\\s+\\S+\\s+\\S+\\s+R E\\s+0x40")))
      << segments;

  const auto sections = readSections(image.string(), true, kMetadataSections);
  EXPECT_EQ(sections.at(".c"), jsonString(program));
  EXPECT_EQ(sections.at(".asm"), jsonString(compiler.listing()));
  EXPECT_EQ(sections.at(".arguments"), "{\"destination\": \"mapped.elf\", \"waves\": [" +
                                           jsonString(waves.string()) + ", " +
                                           jsonString((dir.path() / "missing").string()) + "]}");
  EXPECT_THAT(sections.at(".version_json"), HasSubstr("\"target\": \"belmar\", \"bitstream\": \"68841\""));
  // null is what the reader prints for a section without bytes; this test does not turn timing
  // analysis on.
  EXPECT_EQ(sections.at(".timing"), "null");
  EXPECT_THAT(names, Not(::testing::Contains(".required_sample_rate")));
}

TEST_F(ElfImageTest, EveryDeviceTypeGivesAnExecutableWithItsVersionStamp) {
  const std::string packed = std::to_string(packByteVersion(ownVersion()));
  struct Case {
    uint32_t type;
    std::string letters;
  };
  // The first four letters of the target again, now in decimal: 1835820386 is 0x6d6c6562, belm,
  // and 1635150959 is 0x61766c6f, olva.
  const std::vector<Case> cases = {{eVRXLI, "1953719670"}, {eVRXQA, "1953719670"}, {ePXAWG, "1835820386"},
                                   {eTRQQA, "1635150959"}, {eTRQSG, "1635150959"}, {eTRQQC_SG, "1635150959"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const AWGCompilerConfig config = testing::configFor(c.type);
    AWGCompiler compiler(config);
    // The rate of a PXAWG is not defined without one given.
    compiler.compileString(c.type == ePXAWG ? "wait(10);\n" : "var n = DEVICE_SAMPLE_RATE;\nwait(10);\n");
    const fs::path image = dir.path() / ("type" + std::to_string(c.type) + ".elf");
    compiler.writeElfFile(image.string());
    EXPECT_TRUE(std::regex_search(readWith({"readelf", "-h", image.string()}), std::regex("Type:\\s+EXEC")));
    const auto sections = readSections(image.string(), false, {".version_bin"});
    const std::string bitstream = std::to_string(getDeviceConstants(c.type).bitstreamVersion);
    EXPECT_EQ(sections.at(".version_bin"), "[" + packed + ", " + c.letters + ", " + bitstream + ", 0]");
    // The program reads the rate, but none was given.
    EXPECT_THAT(sectionNames(image.string()), Not(::testing::Contains(".required_sample_rate")));
  }
}

// A new image replaces the file whole: whoever has the old image open (an
// upload reading it) goes on reading the old bytes, not a file cut short
// and rewritten under it.
TEST_F(ElfImageTest, ANewImageReplacesTheFileAndLeavesTheOldOneToItsReaders) {
  const fs::path image = dir.path() / "prog.elf";
  const AWGCompilerConfig config = testing::configFor(eVRXLI);
  AWGCompiler compiler(config);
  compiler.compileString("wait(10);\n");
  compiler.writeElfFile(image.string());
  const std::string before = orvex::testing::fileText(image);
  // Opened before the second write and read after it, so it holds on to the old file.
  std::ifstream reader(image.string(), std::ios::binary);
  compiler.compileString("wait(10);\nwait(20);\nwait(30);\n");
  compiler.writeElfFile(image.string());
  const std::string after = orvex::testing::fileText(image);
  // Unless the two programs give different images, the comparison of the old bytes would prove
  // nothing.
  EXPECT_NE(after, before);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string read((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, before);
  // readSections() would leave its script in this directory, so it cannot be used in this test as
  // it stands.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "prog.elf") << "no temporary file stays";
}

TEST_F(ElfImageTest, SpaceBeforeAnAbsoluteWaveformIsFilledDownToItsAlignment) {
  const fs::path waves = dir.path() / "waves";
  // 40 samples: 80 bytes in an allocation of 128.
  writeFile(waves / "first.bin", halfScaleWave(40));
  writeFile(waves / "second.bin", halfScaleWave(64));
  const AWGCompilerConfig config = testing::configFor(eVRXQA);
  AWGCompilerImpl compiler(config);
  compiler.loadWaveformFiles({waves.string()});
  compiler.compileString("playWave(\"first\");\nplayWave(\"second\");\n");
  const auto first = compiler.wavetable()->getWaveform("first");
  const auto second = compiler.wavetable()->getWaveform("second");
  ASSERT_TRUE(first && second);
  // Small waveforms share a page, each at the next multiple of 64.
  ASSERT_EQ(second->alignment, 64u);
  // 80 bytes round up to 128, which leaves 48 unused, less than the alignment of 64, so the first
  // image needs no filler.
  ASSERT_EQ(second->address, first->address + 128);
  std::ostringstream packed;
  compiler.writeElf(packed, "packed.elf");
  writeFile(dir.path() / "packed.elf", packed.str());
  EXPECT_EQ(
      sectionLine(readWith({"readelf", "-S", "-W", (dir.path() / "packed.elf").string()}), ".dd_second"), "");

  // One alignment step further on, the 112 bytes behind the first
  // waveform's 80 are filled down to a multiple of 64.
  second->address += 64;
  // The waveform is shared with the table, so the image written below sees the new address without
  // another compilation.
  const fs::path image = dir.path() / "gap.elf";
  compiler.writeElfFile(image.string());
  const std::string listing = readWith({"readelf", "-S", "-W", image.string()});
  // second now starts 192 bytes after first. Going down from there in steps of 64, one step fits
  // above the end of first at 80: the filler takes 128 to 192 and leaves 80 to 128 uncovered.
  EXPECT_EQ(sectionLine(listing, ".dd_second"),
            ".dd_second PROGBITS " + hex(second->address - 64) + " 64 A 64");
  EXPECT_EQ(sectionLine(listing, ".wf_second"), ".wf_second PROGBITS " + hex(second->address) + " 128 A 64");
  // No waveform precedes the first one, so it gets no filler.
  EXPECT_EQ(sectionLine(listing, ".dd_first"), "");
}

}  // namespace
}  // namespace orvex::awg
