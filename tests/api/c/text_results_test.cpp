#include "api/c/text_results.hpp"

#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvex {
namespace {

// A copy that does not fit fails as the call does: 0x8010, the buffer
// untouched, and a text that says what did not fit into how much.
TEST(CopyStringOut, ReportsTheNeededLengthAndCopiesOnlyWhatFits) {
  const std::string text = "hello";
  for (const uint32_t size : {6u, 100u, 5u, 0u}) {
    SCOPED_TRACE(size);
    std::vector<char> buffer(100, 'x');
    uint32_t needed = 0;
    const testing::Thrown thrown = testing::thrownBy<ApiLengthException>(
        [&] { copyStringOut(text, buffer.data(), size, &needed, "it"); });
    EXPECT_EQ(needed, 6u);
    if (size >= 6) {
      EXPECT_FALSE(thrown);
      EXPECT_STREQ(buffer.data(), "hello");
    } else {
      EXPECT_THAT(thrown, testing::Threw<ApiLengthException>(
                              OX_ERROR_LENGTH, ::testing::EndsWith("The buffer of " + std::to_string(size) +
                                                                   " characters is too small for it, which "
                                                                   "needs 6 with its terminator.")));
      EXPECT_EQ(buffer[0], 'x');
    }
  }
}

TEST(CopyWideStringOut, CountsWideCharacters) {
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  uint32_t needed = 0;
  EXPECT_THAT(testing::thrownBy<ApiLengthException>(
                  [&] { copyWideStringOut(L"\U0001F600ab", buffer, 3, &needed, "it"); }),
              testing::Threw<ApiLengthException>(OX_ERROR_LENGTH, ::testing::HasSubstr("needs 4")));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(buffer[0], L'x');
  copyWideStringOut(L"\U0001F600ab", buffer, 4, &needed, "it");
  EXPECT_EQ(std::wstring(buffer), L"\U0001F600ab");
}

TEST(CopyTextToBuffer, NeedsRoomForTheTerminatorAndPadsWithZeros) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_THAT(testing::thrownBy<ApiLengthException>([&] { copyTextToBuffer("", buffer, 0, "it"); }),
              testing::Threw<ApiLengthException>(OX_ERROR_LENGTH, ::testing::HasSubstr("of 0 bytes")));
  EXPECT_THAT(testing::thrownBy<ApiLengthException>([&] { copyTextToBuffer("abcd", buffer, 4, "it"); }),
              testing::Threw<ApiLengthException>(OX_ERROR_LENGTH, ::testing::HasSubstr("needs 5")));
  EXPECT_EQ(buffer[0], 'x');
  copyTextToBuffer("abcd", buffer, 8, "it");
  EXPECT_EQ(std::string(buffer, 8), std::string("abcd\0\0\0\0", 8));
}

TEST(CopyBytesOut, ReportsTheLengthEvenWhenTheBytesDoNotFit) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  uint8_t buffer[3] = {9, 9, 9};
  uint32_t length = 0;
  EXPECT_THAT(testing::thrownBy<ApiLengthException>([&] { copyBytesOut(bytes, buffer, 2, &length, "it"); }),
              testing::Threw<ApiLengthException>(OX_ERROR_LENGTH, ::testing::EndsWith("which needs 3.")));
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[0], 9);
  copyBytesOut(bytes, buffer, 3, &length, "it");
  EXPECT_EQ(buffer[2], 3);
}

TEST(CallerTexts, AreBoundedTo64KiB) {
  EXPECT_EQ(boundedLength(std::string(70000, 'a').c_str()), 65536u);
  EXPECT_EQ(boundedLength("0123456789\0abc"), 10u);
  EXPECT_EQ(boundedText(std::string(70000, 'a').c_str()).size(), 65536u);

  // 65535 ASCII bytes and a two-byte character do not fit in 65536 bytes:
  // the character is dropped whole.
  std::wstring wide(65535, L'a');
  wide += L'\u00e9';
  EXPECT_EQ(boundedWideText(wide.c_str()), std::string(65535, 'a'));
}

TEST(CallerTexts, WideTextDropsSurrogatesAndValuesBeyondUnicode) {
  const wchar_t units[] = {0x48, 0xD800, 0x1F600, 0x110000, 0x49, 0};
  EXPECT_EQ(boundedWideText(units), "H\xF0\x9F\x98\x80I");
}

}  // namespace
}  // namespace orvex
