#include "utils/text/utf_convert.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

TEST(UtfConvert, WideToUtf8DropsInvalidCodePoints) {
  const std::wstring text = {L'A', 0xE9, 0x20AC, 0x1F600, 0xD800, 0xDFFF, 0x110000, static_cast<wchar_t>(-1),
                             L'B'};
  EXPECT_EQ(wideToUtf8(text),
            "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
            "B");
  EXPECT_EQ(wideToUtf8(L"x\0y"), "x");  // a C text ends at its first zero unit
  EXPECT_EQ(wideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(UtfConvert, Utf8ToWideDropsInvalidSequences) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {L'A', 0xE9, 0x20AC, 0x1F600}},
      {"A\xC0\x80"
       "B",
       L"AB"},  // invalid lead byte, stray continuation
      {"A\xE0\x80\x80"
       "B",
       L"AB"},  // overlong
      {"A\xED\xA0\x80"
       "B",
       L"AB"},  // surrogate
      {"A\xF4\x90\x80\x80"
       "B",
       L"AB"},                // beyond U+10FFFF
      {"AB\xE2\x82", L"AB"},  // truncated at the end
      {"", L""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8ToWide(in), out) << in;
  }
}

}  // namespace
}  // namespace orvex
