#include "support/file_contents.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace orvex::testing {
namespace {

TEST(FileContents, EveryByteUnchangedAndMissingFilesRefused) {
  const TempDir dir;
  const std::string bytes("a\r\nb\0\xff", 6);
  std::ofstream(dir.str() + "/f", std::ios::binary) << bytes;
  EXPECT_EQ(fileText(dir.path() / "f"), bytes);
  EXPECT_EQ(fileBytes(dir.str() + "/f"), (std::vector<uint8_t>{'a', '\r', '\n', 'b', 0, 0xff}));
  std::ofstream(dir.str() + "/empty");
  EXPECT_EQ(fileText(dir.path() / "empty"), "");

  try {
    fileText(dir.path() / "missing");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + (dir.path() / "missing").string());
  }
}

}  // namespace
}  // namespace orvex::testing
