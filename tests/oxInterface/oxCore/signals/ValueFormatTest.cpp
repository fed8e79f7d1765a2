/*
 * Checks number formatting with SI prefixes and the building of file and folder names. The table
 * test reads a golden file, cuts each line with splitTabs and lets the first field choose the
 * function: "si" lines go to formatSiPrefix, the others to formatLogValue. The remaining tests
 * hold edge cases as literals.
 */
#include "oxInterface/oxCore/signals/ValueFormat.hpp"

#include "../GoldenFiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvex {
namespace {

// Keeps empty fields: "a\t\tb" gives "a", "" and "b". An empty line still gives one empty field,
// so f[0] exists for each line.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// strtod reads hexadecimal floats without rounding (0x1.8p+1 is 3), which allows the exact
// comparison of factors. Text that is no number gives 0.
double hexValue(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(ValueFormat, matchesPrintfGoldenTable) {
  std::ifstream in(golden::goldenPath("value_format.txt"));
  ASSERT_TRUE(in) << golden::goldenPath("value_format.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    const auto f = splitTabs(line);
    if (f[0] == "si") {
      ASSERT_EQ(f.size(), 5u) << line;
      const SiPrefix got = formatSiPrefix(hexValue(f[2]), f[1]);
      EXPECT_EQ(got.prefix, f[3]) << line;
      EXPECT_EQ(got.factor, hexValue(f[4])) << line;
    } else {
      ASSERT_EQ(f.size(), 7u) << line;
      const FormattedValue got = formatLogValue(f[1] == "1", f[2], std::stoi(f[3]), hexValue(f[4]));
      EXPECT_EQ(got.number, f[5]) << line;
      EXPECT_EQ(got.prefix, f[6]) << line;
    }
    ++cases;
  }
  // An empty table would otherwise pass without a single comparison.
  EXPECT_GT(cases, 0);
}

TEST(ValueFormat, exactNegativePowersOfTenLandOneRowLower) {
  // 0.001 times 1e6 is shown as 1000 micro, while 0.0011 already takes "m".
  EXPECT_EQ(formatSiPrefix(0.001, "V").prefix, "&#956;");
  EXPECT_EQ(formatSiPrefix(0.001, "V").factor, 1e6);
  EXPECT_EQ(formatSiPrefix(0.0011, "V").prefix, "m");
  EXPECT_EQ(formatSiPrefix(5e20, "V").prefix, "P");
  EXPECT_EQ(formatSiPrefix(2e3, "V&#179;").prefix, "e3");
}

TEST(ValueFormat, namesOfFoldersAndFiles) {
  EXPECT_EQ(sanitizeFileName("/dev1/demods/0/sample"), "dev1_demods_0_sample");
  EXPECT_EQ(sanitizeFileName("//a.b//"), "a_b");
  EXPECT_EQ(sanitizeFileName("///"), "");

  struct Case {
    std::string name;
    uint64_t index;
    std::string folder;
  };
  const Case cases[] = {
      {"run", 7, "run_007"},
      {"run", 1234, "run_1234"},
      {"a&#956;<b>&c", 0, "a\xce\xbc&lt;b&gt;&amp;c_000"},
      {"x", UINT64_MAX, "x_18446744073709551615"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(appendIndexSuffix(name, c.index), c.folder) << c.name;
  }
  // The second call reuses this string, so the first must leave it unchanged.
  std::string name = "f&amp;g";
  EXPECT_EQ(makeNumberedFileName(name, 3, "csv"), "f&amp;g_00003.csv");
  EXPECT_EQ(name, "f&amp;g");
  EXPECT_EQ(makeNumberedFileName(name, 123456, "h5"), "f&amp;g_123456.h5");
}

}  // namespace
}  // namespace orvex
