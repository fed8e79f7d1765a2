#include "api/c/text_results.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvex {
namespace {

TEST(CopyStringResult, ReportsTheNeededLengthAndCopiesOnlyWhatFits) {
  struct Case {
    uint32_t bufferSize;
    OXResult_enum code;
  };
  const std::string text = "hello";
  for (const Case& c :
       {Case{6, OX_SUCCESS}, Case{100, OX_SUCCESS}, Case{5, OX_ERROR_LENGTH}, Case{0, OX_ERROR_LENGTH}}) {
    SCOPED_TRACE(c.bufferSize);
    std::vector<char> buffer(100, 'x');
    uint32_t needed = 0;
    EXPECT_EQ(copyStringResult(OX_SUCCESS, text, buffer.data(), c.bufferSize, &needed), c.code);
    EXPECT_EQ(needed, 6u);
    if (c.code == OX_SUCCESS) {
      EXPECT_STREQ(buffer.data(), "hello");
    } else {
      EXPECT_EQ(buffer[0], 'x');
    }
  }
}

TEST(CopyStringResult, AFailedCallWritesNothingAtAll) {
  char buffer[8] = "xxxxxxx";
  uint32_t needed = 77;
  EXPECT_EQ(copyStringResult(OX_WARNING_NOTFOUND, "abc", buffer, 8, &needed), OX_WARNING_NOTFOUND);
  EXPECT_EQ(needed, 77u);
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_EQ(copyStringResult(OX_SUCCESS, "abc", nullptr, 8, &needed), OX_ERROR_INVALID_ARGUMENT);
}

TEST(CopyWideStringResult, CountsWideCharacters) {
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  uint32_t needed = 0;
  EXPECT_EQ(copyWideStringResult(OX_SUCCESS, L"\U0001F600ab", buffer, 3, &needed), OX_ERROR_LENGTH);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(buffer[0], L'x');
  EXPECT_EQ(copyWideStringResult(OX_SUCCESS, L"\U0001F600ab", buffer, 4, &needed), OX_SUCCESS);
  EXPECT_EQ(std::wstring(buffer), L"\U0001F600ab");
}

TEST(CopyStringToBuffer, NeedsRoomForTheTerminatorAndPadsWithZeros) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(copyStringToBuffer(OX_SUCCESS, "", buffer, 0), OX_ERROR_LENGTH);
  EXPECT_EQ(copyStringToBuffer(OX_SUCCESS, "abcd", buffer, 4), OX_ERROR_LENGTH);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(copyStringToBuffer(OX_SUCCESS, "abcd", buffer, 8), OX_SUCCESS);
  EXPECT_EQ(std::string(buffer, 8), std::string("abcd\0\0\0\0", 8));
  EXPECT_EQ(copyStringToBuffer(OX_ERROR_TIMEOUT, "abcd", buffer, 8), OX_ERROR_TIMEOUT);
}

TEST(CopyBytesResult, ReportsTheLengthEvenWhenTheBytesDoNotFit) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  uint8_t buffer[3] = {9, 9, 9};
  uint32_t length = 0;
  EXPECT_EQ(copyBytesResult(OX_SUCCESS, bytes, buffer, 2, &length), OX_ERROR_LENGTH);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(copyBytesResult(OX_SUCCESS, bytes, buffer, 3, &length), OX_SUCCESS);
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
