/*
 * Checks path normalisation and refusal, comma-separated path lists, the natural ordering of names
 * and the mapping of device statuses to result codes. The path table is run under several global
 * locales, one of which lower-cases 'I' differently, so a normalisation that depends on the global
 * locale fails. Comparisons are reduced to their sign and tested in both directions before the
 * same function is used to sort shuffled names.
 */
#include "api/common/node_path.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace orvex {
namespace {

// Maps 'I' to the dotless i of the single-byte Turkish code page, as a
// Turkish locale's tolower does; the other letters map as usual.
class TurkishCtype : public std::ctype<char> {
 protected:
  char do_tolower(char c) const override { return c == 'I' ? '\xFD' : std::ctype<char>::do_tolower(c); }
  // The facet has separate entry points for one character and for a range. Both are replaced, so
  // lower-casing a whole buffer meets the same mapping.
  const char* do_tolower(char* begin, const char* end) const override {
    for (; begin != end; ++begin) *begin = do_tolower(*begin);
    return end;
  }
};

// Restores the global locale when the test ends.
class GlobalLocale {
 public:
  // std::locale::global returns the locale it replaces, which is kept for the destructor.
  explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

std::vector<std::locale> globalLocalesToTry() {
  // These two need nothing installed, so the Turkish mapping is tried on machines without Turkish
  // locales too. The locale takes over the new facet and deletes it.
  std::vector<std::locale> locales{std::locale::classic(),
                                   std::locale(std::locale::classic(), new TurkishCtype)};
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "tr_TR", "C.UTF-8"}) {
    try {
      // The constructor throws when the system does not know the name, and that locale is then
      // skipped.
      locales.emplace_back(name);
    } catch (const std::runtime_error&) {
      // Not generated on this machine.
    }
  }
  return locales;
}

// An empty normalised text can mark a refusal because no accepted path is empty: even "" becomes
// "/".
struct PathCase {
  std::string input;
  std::string normalised;  // empty when the path is refused
  std::string error;
};

const std::vector<PathCase>& pathCases() {
  // Messages quote the path after lower-casing and after the leading "/" was added, so "/DEV 1" is
  // reported as '/dev 1'. The first offence from the left is named: '-' for "/a-//" but '//' for
  // "/a//-". Neighbouring disallowed bytes are reported together, as for the two bytes of the
  // accented letter. A lone "*" gets no "/", while "**" does.
  static const std::vector<PathCase> cases = {
      {"/DEV1234/Demods/0/Sample", "/dev1234/demods/0/sample", ""},
      {"/DEV1/SIGINS/0/ENABLE", "/dev1/sigins/0/enable", ""},
      {"/dev1234/demods/0/sample", "/dev1234/demods/0/sample", ""},
      {"dev1234/demods/0/sample/", "/dev1234/demods/0/sample", ""},
      {"/dev2000/sigouts/1/enables/*", "/dev2000/sigouts/1/enables/*", ""},
      {"/dev1234/sample.x", "/dev1234/sample.x", ""},
      {"/ox/about/revision.a.b", "/ox/about/revision.a.b", ""},
      {"/a_b/c_d", "/a_b/c_d", ""},
      {"", "/", ""},
      {"/", "/", ""},
      {"*", "*", ""},
      {"**", "/**", ""},
      {"*/", "/*", ""},
      {"a/", "/a", ""},
      {".", "/.", ""},
      {"/dev1234//demods", "", "Path: '/dev1234//demods' is an illegal node path. '//' is disallowed."},
      {"//", "", "Path: '//' is an illegal node path. '//' is disallowed."},
      {"/dev1234/demods-0", "", "Path: '/dev1234/demods-0' is an illegal node path. '-' is disallowed."},
      {"/DEV 1", "", "Path: '/dev 1' is an illegal node path. ' ' is disallowed."},
      {"/a-//", "", "Path: '/a-//' is an illegal node path. '-' is disallowed."},
      {"/a//-", "", "Path: '/a//-' is an illegal node path. '//' is disallowed."},
      {"/a,/b", "", "Path: '/a,/b' is an illegal node path. ',' is disallowed."},
      {"/dev1/\xC3\x89tat", "",
       "Path: '/dev1/\xC3\x89tat' is an illegal node path. '\xC3\x89' is disallowed."},
      {"/dev1234/a.b/c", "",
       "Path: '/dev1234/a.b/c' is an illegal node path: Dots are only allowed in leaf nodes"},
      {".a/b", "", "Path: '/.a/b' is an illegal node path: Dots are only allowed in leaf nodes"},
      {"a.b/", "/a.b", ""},  // the trailing "/" goes before the dots are checked
  };
  return cases;
}

TEST(NodePath, NormalisesAndValidatesUnderAnyGlobalLocale) {
  for (const std::locale& locale : globalLocalesToTry()) {
    // Lives for one round of the loop, so the old locale is back before the next one is set.
    GlobalLocale scoped(locale);
    SCOPED_TRACE("global locale " + locale.name());
    for (const PathCase& c : pathCases()) {
      std::string path;
      const testing::Thrown refusal =
          testing::thrownBy<OXIllegalPathException>([&] { path = NodePath(c.input).str(); });
      if (c.normalised.empty()) {
        EXPECT_THAT(refusal, testing::Threw<OXIllegalPathException>(0x8000, c.error))
            << c.input << " became " << path;
      } else {
        // An unexpected refusal is folded into the compared text, so the failure output shows its
        // message instead of an empty path.
        EXPECT_EQ(refusal ? "refused: " + refusal.what : path, c.normalised) << c.input;
      }
    }
  }
}

TEST(NodePath, TheTurkishFixtureReallyMapsCapitalIElsewhere) {
  // Guards the test above: its locale must be one that breaks a
  // locale-dependent lower-casing.
  const std::locale turkish(std::locale::classic(), new TurkishCtype);
  // The overload with a locale argument asks that locale's facet, whatever the global locale is.
  EXPECT_EQ(std::tolower('I', turkish), '\xFD');
}

TEST(NodePath, ConstructsFromCStringsAndOrdersByText) {
  EXPECT_EQ(NodePath(static_cast<const char*>("/A/B")).str(), "/a/b");
  // A null pointer is treated like an empty text.
  EXPECT_EQ(NodePath(static_cast<const char*>(nullptr)).str(), "/");

  std::map<NodePath, int> byPath;
  for (const char* p : {"/b", "/a/b", "/a", "/a0", "/"}) {
    byPath.emplace(NodePath(p), 0);
  }
  std::vector<std::string> order;
  for (const auto& entry : byPath) order.push_back(entry.first.str());
  // Paths order by their bytes, not naturally: '/' (0x2F) comes before '0' (0x30), which puts
  // "/a/b" ahead of "/a0".
  EXPECT_EQ(order, (std::vector<std::string>{"/", "/a", "/a/b", "/a0", "/b"}));
}

std::vector<std::string> texts(const NodePaths& paths) {
  std::vector<std::string> out;
  for (const NodePath& p : paths) out.push_back(p.str());
  return out;
}

TEST(NodePaths, SplitsAtEveryCommaKeepingEmptyPieces) {
  struct Case {
    std::string input;
    std::vector<std::string> paths;
    std::string text;
  };
  // Pieces are normalised one by one after the split, so the empty piece in "/a,,/b" becomes "/"
  // and the joined text is "/a,/,/b". An empty input still gives one path.
  const Case cases[] = {
      {"/a,/b", {"/a", "/b"}, "/a,/b"},
      {"/a,,/b", {"/a", "/", "/b"}, "/a,/,/b"},
      {"", {"/"}, "/"},
      {",", {"/", "/"}, "/,/"},
      {"/DEV1/A/,dev2/b", {"/dev1/a", "/dev2/b"}, "/dev1/a,/dev2/b"},
      {"*,/dev1/*", {"*", "/dev1/*"}, "*,/dev1/*"},
  };
  for (const auto& c : cases) {
    const NodePaths paths(c.input);
    EXPECT_EQ(texts(paths), c.paths) << c.input;
    EXPECT_EQ(paths.str(), c.text) << c.input;
    // The second call must give the same text as the first.
    EXPECT_EQ(paths.str(), c.text) << "cached: " << c.input;
  }

  const NodePaths single(NodePath("/DEV1/x.y"));
  EXPECT_EQ(texts(single), std::vector<std::string>{"/dev1/x.y"});
  EXPECT_EQ(single.str(), "/dev1/x.y");
  EXPECT_EQ(NodePaths(static_cast<const char*>("/a,/b")).str(), "/a,/b");

  // The list is refused at its first bad piece, so the '-' in "/c-d" goes unreported.
  EXPECT_THAT(
      testing::thrownBy<OXIllegalPathException>([] { NodePaths("/a, /b,/c-d"); }),
      testing::Threw<OXIllegalPathException>("Path: ' /b' is an illegal node path. ' ' is disallowed."))
      << "a piece with a space is refused";
}

// Reduces a result to -1, 0 or 1, because the tests rely on the sign and not on the size.
int sign(int32_t v) { return (v > 0) - (v < 0); }

TEST(NaturalCompare, Table) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  };
  // The large numbers catch a difference squeezed into 32 bits: 1 - 4294967297 would become 0 and
  // look equal, and 1 - 4294967296 would become +1 and turn the order round.
  const Case cases[] = {
      {"dev2", "dev10", -1},
      {"", "", 0},
      {"a", "", 1},
      {"", "a", -1},
      {"a1", "ab", -1},  // a digit sorts before any other character
      {"a01", "a1", 0},  // leading zeros do not count
      {"a", "a1", -1},
      {"dev1", "dev4294967297", -1},  // differ by exactly 2^32
      {"dev1", "dev4294967296", -1},  // differ by 2^32 - 1
      {"dev4294967296", "dev4294967295", 1},
      {"x18446744073709551616", "x18446744073709551615", 1},  // beyond 64 bits
      {"x0000000000000000000000001", "x1", 0},
      {"abc", std::string("abc\0zzz", 7), 0},  // texts end at their first NUL
      {"\xC3\xA9", "e", -1},                   // bytes compare as signed values
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(naturalCompare(c.a, c.b)), c.sign) << "'" << c.a << "' vs '" << c.b << "'";
    // Swapping the arguments must flip the sign, and equal texts must stay equal.
    EXPECT_EQ(sign(naturalCompare(c.b, c.a)), -c.sign) << "'" << c.b << "' vs '" << c.a << "'";
  }
}

TEST(NaturalCompare, IsAStrictWeakOrderThatSortsShuffledNames) {
  // No two names compare equal, so there is just one sorted order and the result can be matched
  // element by element.
  const std::vector<std::string> sorted = {
      "",
      "0",
      "1",
      "9",
      "10",
      "4294967295",
      "4294967296",
      "4294967297",
      "8589934593",
      "18446744073709551615",
      "18446744073709551616",
      "a",
      "a1",
      "a1b",
      "a2",
      "a10",
      "ab",
      "dev",
      "dev1",
      "dev2",
      "dev10",
      "dev1000",
      "dev4294967296",
      "dev4294967297",
      "dev8589934593",
      "dev99999999999999999999",
      "dev99999999999999999999/x",
      "devx",
  };
  // std::sort requires a strict weak order, otherwise its behaviour is undefined. The loops below
  // therefore check irreflexivity, asymmetry and transitivity before anything is sorted.
  const auto less = [](const std::string& a, const std::string& b) { return naturalCompare(a, b) < 0; };
  for (const auto& x : sorted) {
    EXPECT_FALSE(less(x, x)) << x;
    for (const auto& y : sorted) {
      if (less(x, y)) {
        EXPECT_FALSE(less(y, x)) << x << " / " << y;
      }
      for (const auto& z : sorted) {
        if (less(x, y) && less(y, z)) {
          EXPECT_TRUE(less(x, z)) << x << " < " << y << " < " << z;
        }
      }
    }
  }
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::sort(shuffled.begin(), shuffled.end(), less);
    ASSERT_EQ(shuffled, sorted) << "round " << round;
  }
}

TEST(DeviceStatusToResult, MapsDeviceStatusesToTheirCodes) {
  // Low statuses are added to 0x9000, so 0x15 gives 0x9015. 0x16 and 0xFFFD both give the general
  // code 0x800F, and the two highest values have codes of their own.
  const std::pair<uint16_t, OXResult_enum> cases[] = {
      {0, 0x9000},      {0x07, 0x9007},   {0x15, 0x9015},   {0x16, 0x800F},
      {0xFFFD, 0x800F}, {0xFFFE, 0x9102}, {0xFFFF, 0x9101},
  };
  for (const auto& [status, code] : cases) {
    EXPECT_EQ(deviceStatusToResult(status), code) << status;
  }
}

}  // namespace
}  // namespace orvex
