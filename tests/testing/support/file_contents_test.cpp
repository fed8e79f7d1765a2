/*
 * Checks that fileText and fileBytes return a file's bytes unchanged, and that a missing file
 * throws.
 */
#include "support/file_contents.hpp"

#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace orvex::testing {
namespace {

TEST(FileContents, EveryByteUnchangedAndMissingFilesRefused) {
  const TempDir dir;
  // The explicit length keeps the embedded NUL: without the 6, the string would end after b, at
  // four bytes.
  const std::string bytes("a\r\nb\0\xff", 6);
  // The temporary stream closes at the semicolon, before the reads.
  std::ofstream(dir.str() + "/f", std::ios::binary) << bytes;
  EXPECT_EQ(fileText(dir.path() / "f"), bytes);
  EXPECT_EQ(fileBytes(dir.str() + "/f"), (std::vector<uint8_t>{'a', '\r', '\n', 'b', 0, 0xff}));
  std::ofstream(dir.str() + "/empty");
  EXPECT_EQ(fileText(dir.path() / "empty"), "");

  EXPECT_THAT(thrownBy<std::runtime_error>([&] { fileText(dir.path() / "missing"); }),
              Threw<std::runtime_error>("cannot read " + (dir.path() / "missing").string()));
}

}  // namespace
}  // namespace orvex::testing
