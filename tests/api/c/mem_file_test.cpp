/*
 * Writes small text memory images into a temporary directory and checks what ReadMEMFile makes of
 * them: the bytes placed in the buffer, the reported end and the result code of each failure.
 */
#include "oxAPI.h"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string writeFile(const orvex::testing::TempDir& dir, const std::string& text,
                      const std::string& name = "image.mem") {
  const std::string path = (dir.path() / name).string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

TEST(ReadMEMFile, ReadsWordsAndReportsTheEnd) {
  const orvex::testing::TempDir dir;
  const std::string path = writeFile(dir, "// header\n@2\nAB CD\n");
  std::vector<uint8_t> buffer(8, 0x55);
  int32_t count = -1;
  ASSERT_EQ(ReadMEMFile(path.c_str(), buffer.data(), 8, &count), OX_SUCCESS);
  // "@2" moves the position to offset 2, so AB and CD land at 2 and 3, and the 0x55 fill around
  // them becomes zero. The count is the end offset 4, not the 2 bytes read.
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 0, 0xAB, 0xCD, 0, 0, 0, 0}));
  EXPECT_EQ(count, 4);
}

TEST(ReadMEMFile, Failures) {
  const orvex::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    uint32_t size;
    OXResult_enum code;
  };
  const Case cases[] = {
      {"missing file", (dir.path() / "missing.mem").string(), 8, OX_ERROR_FILE},
      {"syntax error", writeFile(dir, "AB\nzz\n", "syntax.mem"), 8, OX_ERROR_COMMAND},
      {"beyond the buffer", writeFile(dir, "@8\nAB\n", "beyond.mem"), 8, OX_ERROR_GENERAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(8, 0x55);
    EXPECT_EQ(ReadMEMFile(c.path.c_str(), buffer.data(), c.size, nullptr), c.code);
    if (c.code == OX_ERROR_FILE) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));
    }
  }
  uint8_t byte = 0;
  EXPECT_EQ(ReadMEMFile(nullptr, &byte, 1, nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ReadMEMFile("x.mem", nullptr, 1, nullptr), OX_ERROR_INVALID_ARGUMENT);
}

}  // namespace
