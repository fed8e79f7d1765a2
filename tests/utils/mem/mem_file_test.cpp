/*
 * Checks `writeBuffer`, which reads hex words, `@` offset marks and comments from a text file into
 * a fixed-size buffer and reports a result code and a byte count. The tests put files in a
 * temporary folder, call the reader and compare the code or exception, the count and the buffer.
 * Many buffers start as 0x5A and many counts as -1, so a value left untouched can be told from one
 * set to zero.
 */
#include "utils/mem/mem_file.hpp"

#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace orvex::utils {
namespace {

class MemFile : public ::testing::Test {
 protected:
  // Calls share the default name, so each case replaces the file of the one before. Binary mode
  // keeps line ends as given, and the temporary stream closes at the end of its statement, so the
  // file is complete when the path is returned.
  std::string write(const std::string& content, const std::string& name = "data.mem") {
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  testing::TempDir dir_{"memfile"};
};

struct GrammarCase {
  const char* what;
  std::string content;
  OXResult_enum result;
  // One past the highest byte written, not the number of bytes in the file: `@4 AB` then `@0 CD`
  // gives 5.
  int32_t count;
  std::vector<uint8_t> bytes;  // the start of the 32-byte buffer; the rest must be zero
};

TEST_F(MemFile, Grammar) {
  // Marks are hexadecimal: `@10` moves to offset 16, and five bytes from there give a count of 21.
  // An odd word gets a leading zero digit, so `ABC` becomes 0A BC. The two cases with 4096 digits
  // end in a bad character, which is reported as 0x800E; the same lengths ended by white space
  // throw instead.
  const GrammarCase cases[] = {
      {"empty file", "", 0, 0, {}},
      {"example", "@10 // start\n0102 0A0B0C\n/* end */\n", 0, 21, {0, 0, 0,    0,    0,    0,    0,
                                                                    0, 0, 0,    0,    0,    0,    0,
                                                                    0, 0, 0x01, 0x02, 0x0A, 0x0B, 0x0C}},
      {"odd digit counts", "1234 ABC 7\n", 0, 5, {0x12, 0x34, 0x0A, 0xBC, 0x07}},
      {"last word without line feed", "AB CD", 0, 2, {0xAB, 0xCD}},
      {"last word before end of file after comment", "/* x */EF", 0, 1, {0xEF}},
      {"count is the largest end, not the last", "@4 AB\n@0 CD\n", 0, 5, {0xCD, 0, 0, 0, 0xAB}},
      {"lone @ means offset 0", "@\nAB\n", 0, 1, {0xAB}},
      {"mark at end of file moves nothing", "AB\n@3", 0, 1, {0xAB}},
      {"line comment right after a word", "AB//x\nCD\n", 0, 2, {0xAB, 0xCD}},
      {"block comment right after a word", "AB/*x*/CD\n", 0, 2, {0xAB, 0xCD}},
      {"mark ended by a comment", "@2// here\nAB\n", 0, 3, {0, 0, 0xAB}},
      {"/*/ is a whole comment", "/*/ AB\n", 0, 1, {0xAB}},
      {"a lone * or / inside a block comment", "/* a * b / c */ CD\n", 0, 1, {0xCD}},
      {"all four kinds of white space", "\tAB\r\n CD \n", 0, 2, {0xAB, 0xCD}},
      {"cases of hex digits", "ab Ab aB AB\n", 0, 4, {0xAB, 0xAB, 0xAB, 0xAB}},
      {"only the low 32 bits of a mark", "@100000000 11\n", 0, 1, {0x11}},
      {"single slash then text", "AB/x\n", 0x800E, 1, {0xAB}},
      {"bad character in a word", "A#\n", 0x800E, 0, {}},
      {"bad character in a mark", "@1G\n", 0x800E, 0, {}},
      {"bad character between words", "AB\n-\nCD\n", 0x800E, 1, {0xAB}},
      {"bytes before the error stay", "AB CD EF x", 0x800E, 3, {0xAB, 0xCD, 0xEF}},
      {"bad character right after 4096 digits", std::string(4096, '1') + "#\n", 0x800E, 0, {}},
      {"bad character right after a mark of 4096 digits",
       "@" + std::string(4096, '0') + "#\n",
       0x800E,
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.content);
    std::vector<uint8_t> buffer(32, 0x5A);
    int32_t count = -1;
    EXPECT_EQ(writeBuffer(path.c_str(), buffer.data(), 32, &count), c.result);
    EXPECT_EQ(count, c.count);
    std::vector<uint8_t> expected = c.bytes;
    expected.resize(32, 0);
    EXPECT_EQ(buffer, expected);
  }
}

struct OutOfRangeCase {
  const char* what;
  std::string content;
  uint32_t size;
  int32_t count;
  std::vector<uint8_t> bytes;
};

TEST_F(MemFile, OutOfRangeThrowsAndKeepsWhatWasWritten) {
  // The word and the mark of 4096 digits fail for their length, not for their target: 4096 digits
  // would make 2048 bytes in a buffer of 4096, and the mark's value is 0. In the first case 01 and
  // 02 are stored before 03 finds no room, so the count is 2.
  const OutOfRangeCase cases[] = {
      {"word past the end", "010203\n", 2, 2, {0x01, 0x02}},
      {"mark past the end", "AB @FFFFFFFF 00\n", 16, 1, {0xAB}},
      {"final word past the end", "0102 03", 2, 2, {0x01, 0x02}},
      {"word of 4096 digits", std::string(4096, '1') + "\n", 4096, 0, {}},
      {"mark of 4096 digits", "@" + std::string(4096, '0') + " 11\n", 16, 0, {}},
      {"empty buffer", "00", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.content);
    std::vector<uint8_t> buffer(c.size, 0x5A);
    int32_t count = -1;
    EXPECT_THAT(testing::thrownBy<OXOutOfRangeException>(
                    [&] { writeBuffer(path.c_str(), buffer.data(), c.size, &count); }),
                testing::Threw<OXOutOfRangeException>("OXOutOfRangeException"));
    EXPECT_EQ(count, c.count);
    std::vector<uint8_t> expected = c.bytes;
    expected.resize(c.size, 0);
    EXPECT_EQ(buffer, expected);
  }
}

TEST_F(MemFile, LongestWordsAndMarksAreAccepted) {
  // 4095 digits: an odd count, so the first digit alone makes the first byte.
  const std::string path = write("@" + std::string(4094, '0') + "1 " + std::string(4095, 'F') + "\n");
  std::vector<uint8_t> buffer(4096);
  int32_t count = 0;
  EXPECT_EQ(writeBuffer(path.c_str(), buffer.data(), 4096, &count), 0);
  // The word starts at offset 1 and its 4095 digits make one byte from the lone F and 2047 from
  // pairs, so the last byte is at index 2048.
  EXPECT_EQ(count, 1 + 2048);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0x0F);
  EXPECT_EQ(buffer[2], 0xFF);
  EXPECT_EQ(buffer[2048], 0xFF);
}

// The file is read in blocks of 4096 bytes; words and comments cut by a block
// end must carry over.
TEST_F(MemFile, WordsAndCommentsAcrossBlockBoundaries) {
  // The pad slides the text over the block end at 4096. With 4094 spaces the cut falls between AB
  // and CD; with 4090 it falls between the `/` and `*` that open the comment; with 4097 all of the
  // text is in the second block.
  for (std::size_t pad = 4090; pad <= 4097; ++pad) {
    SCOPED_TRACE(pad);
    const std::string path = write(std::string(pad, ' ') + "ABCD /* * */ @8 1\n");
    std::vector<uint8_t> buffer(16);
    int32_t count = 0;
    EXPECT_EQ(writeBuffer(path.c_str(), buffer.data(), 16, &count), 0);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[1], 0xCD);
    EXPECT_EQ(buffer[8], 0x01);
  }
}

TEST_F(MemFile, MissingFileZeroesTheBuffer) {
  const std::string path = (dir_.path() / "absent.mem").string();
  std::vector<uint8_t> buffer(8, 0x5A);
  int32_t count = -1;
  EXPECT_EQ(writeBuffer(path.c_str(), buffer.data(), 8, &count), 0x8011);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));

  buffer.assign(8, 0x5A);
  // A null count pointer is allowed, and the buffer is still zeroed.
  EXPECT_EQ(writeBuffer(path.c_str(), buffer.data(), 8, nullptr), 0x8011);
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));
}

TEST_F(MemFile, ReadingAFolderFailsInsteadOfLooping) {
  std::vector<uint8_t> buffer(8);
  int32_t count = -1;
  // Linux lets a folder be opened for reading but fails the read, so a loop that waits for end of
  // file would not finish.
  EXPECT_EQ(writeBuffer(dir_.str().c_str(), buffer.data(), 8, &count), 0x8011);
  EXPECT_EQ(count, 0);
}

// An independent writer: binutils writes the file, the reader must give back
// the bytes it was made from.
TEST_F(MemFile, ReadsWhatObjcopyWrites) {
  // The fixed seed gives the same bytes each run; 10000 of them need at least 20000 hex digits, so
  // the text spans several read blocks.
  std::mt19937 random(7);
  std::vector<uint8_t> data(10000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  const std::string binary = (dir_.path() / "image.bin").string();
  std::ofstream(binary, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));

  struct Variant {
    const char* what;
    const char* options;
    uint32_t offset;
    bool stripFinalNewline;
  };
  const Variant variants[] = {
      {"plain", "", 0, false},
      {"moved to 0x40", "--change-addresses 0x40", 0x40, false},
      {"without final line feed", "", 0, true},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    const std::string mem = (dir_.path() / "image.mem").string();
    std::vector<std::string> argv{"objcopy", "-I", "binary", "-O", "verilog"};
    std::istringstream options(v.options);
    for (std::string option; options >> option;) argv.push_back(option);
    argv.insert(argv.end(), {binary, mem});
    const testing::ReaderRun run = testing::runReader(argv);
    ASSERT_TRUE(run.ok()) << testing::describe(argv, run);
    // With the trailing line ends removed, end of file and not white space must finish the last
    // word.
    if (v.stripFinalNewline) {
      std::string text = testing::fileText(mem);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::ofstream(mem, std::ios::binary | std::ios::trunc) << text;
    }
    // For the moved variant this is 10000 + 64 = 10064 bytes, and the count must include the 64
    // skipped ones.
    std::vector<uint8_t> buffer(data.size() + v.offset);
    int32_t count = 0;
    EXPECT_EQ(writeBuffer(mem.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
    EXPECT_EQ(count, static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + v.offset, buffer.end()), data);
  }
}

}  // namespace
}  // namespace orvex::utils
