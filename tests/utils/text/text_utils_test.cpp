#include "utils/text/scope_guard.hpp"
#include "utils/text/text_utils.hpp"

#include <gtest/gtest.h>
#include <boost/regex.hpp>

#include <stdexcept>
#include <string>

namespace orvex {
namespace {

TEST(UnitHtmlToText, ReplacesTheUnitReferencesInTableOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"&#956;V", "uV"},
      {"V&#178;/Hz", "V^2/Hz"},
      {"m&#179;", "m^3"},
      {"&#8486;", "Ohm"},
      {"1&#8201;&#215;&#8201;&#8722;3 &#43; &#60;x&#62;", "1 x -3 + <x>"},
      // "&#38;" is decoded after "&#60;": the reference it completes survives.
      {"&#38;#60;", "&#60;"},
      // One decoded after "&#38;" is completed first and then decoded.
      {"&#38;#8486;", "Ohm"},
      {"&#8364; &amp;", "&#8364; &amp;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(unitHtmlToText(in), out) << in;
  }
}

TEST(TruncateUtf8, NeverEndsInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string e = "\xC3\xA9";              // two bytes
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  const Case cases[] = {
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 2, "ab"},
      {"a" + e, 2, "a"},  // byte n-1 starts a two-byte character
      {"a" + e, 3, "a" + e},
      {e, 1, ""},
      {"a" + euro + "b", 2, "a"},
      {"a" + euro + "b", 3, "a"},
      {"a" + euro + "b", 4, "a" + euro},
      {smile + "x", 3, ""},
      {smile + "x", 4, smile},
      // Broken input is cut at the limit rather than guessed at.
      {"\x80\x80\x80", 2, "\x80\x80"},
      {"a\x80\x80", 2, "a\x80"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    truncateUtf8(text, c.limit);
    EXPECT_EQ(text, c.expected) << c.text << " limit " << c.limit;
  }
}

TEST(PrintableUtf8, KeepsWellFormedCharactersAndEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII / path", "plain ASCII / path"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\nb\rc\td", "a\nb\\rc\td"},
      {std::string("nul\0bel\x07"
                   "del\x7F",
                   12),
       "nul\\x00bel\\x07del\\x7F"},
      // C1 controls are well-formed characters but controls all the same.
      {"\xC2\x85", "\\u0085"},
      // A lone lead byte, at the end and before ASCII.
      {"/dev/\xC3", "/dev/\\xC3"},
      {"\xC3x", "\\xC3x"},
      // A stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF.
      {"\xA9", "\\xA9"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      // A sequence cut short keeps the well-formed character after it.
      {"\xE2\x82\xC3\xA9", "\\xE2\\x82\xC3\xA9"},
  };
  for (const auto& [in, expected] : cases) {
    EXPECT_EQ(printableUtf8(in), expected) << in;
  }
}

TEST(StripParentReferences, LeavesNoFolderPartAndNoParentName) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/../b", "ab"},
      {"..\\x", "x"},
      {"a\\b", "ab"},
      {"../../etc/passwd", "etcpasswd"},
      {"..\\..\\windows\\x.ini", "windowsx.ini"},
      {"sweep_001.csv", "sweep_001.csv"},
      {"my..file...", "my..file..."},
      {"...", "..."},
      // Names that are, or come down to, the folder itself or its parent.
      {".", ""},
      {"..", ""},
      {"./", ""},
      {"../..", ""},
      {"..././", ""},
      {"/..\\", ""},
      {"...\\", ""},
      {"", ""},
      // A NUL byte would cut the name short where the system reads it.
      {std::string("a\0b", 3), "ab"},
      {std::string(".\0.", 3), ""},
      {std::string("..\0/x", 5), "x"},
      {std::string("\0", 1), ""},
  };
  for (const auto& [in, out] : cases) {
    std::string name = in;
    stripParentReferences(name);
    EXPECT_EQ(name, out) << in;
  }
}

TEST(TextUtils, SmallConversions) {
  EXPECT_EQ(cStringToString(nullptr), "");
  EXPECT_EQ(cStringToString("abc"), "abc");
  EXPECT_EQ(trimCopy(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(trimCopy(" \t "), "");
  EXPECT_EQ(toLowerCopy("DEV1234/Demods", std::locale::classic()), "dev1234/demods");
}

TEST(TextUtils, RegexFullMatchNeedsTheWholeText) {
  const boost::regex dev("dev[0-9]+");
  const boost::regex devIcase("dev[0-9]+", boost::regex::icase);
  EXPECT_TRUE(regexFullMatch("dev1234", dev));
  EXPECT_FALSE(regexFullMatch("/dev1234", dev));
  EXPECT_FALSE(regexFullMatch("dev1234/", dev));
  EXPECT_FALSE(regexFullMatch("DEV1234", dev));
  EXPECT_TRUE(regexFullMatch("DEV1234", devIcase));
  EXPECT_FALSE(regexFullMatch("", dev));
}

TEST(TextUtils, TryLexicalCastUInt64TakesWholeDecimalTextsOnly) {
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"+7", true, 7},
      {"-0", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"-1", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"12a", false, 0},
      {" 12", false, 0},
      {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 123;
    EXPECT_EQ(tryLexicalCastUInt64(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 123u) << c.text << ": untouched on failure";
  }
}

TEST(ScopeGuard, RunsOnEveryExitAndNeverThrows) {
  int runs = 0;
  {
    ScopeGuard guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);

  try {
    ScopeGuard guard([&] { ++runs; });
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);

  EXPECT_NO_THROW({ ScopeGuard guard([] { throw std::runtime_error("swallowed"); }); });
  EXPECT_NO_THROW({ ScopeGuard guard(nullptr); });
}

}  // namespace
}  // namespace orvex
