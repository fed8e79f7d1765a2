/*
 * Tests the parts from which text save files are put together: number formatting, placeholder
 * replacement, row rendering, local calendar time and unique save names. Expected texts come from
 * a second, simpler way where there is one: snprintf for numbers, and one replaceAll after another
 * for RowPattern. The row tests therefore rely on replaceAll and the append functions, which have
 * their own tests before them.
 */
#include "oxInterface/oxCore/textsave/file_records.hpp"
#include "oxInterface/oxCore/textsave/local_calendar.hpp"
#include "oxInterface/oxCore/textsave/template_text.hpp"

#include "support/scoped_env.hpp"
#include "support/thread_cpu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace orvex::textsave {
namespace {

std::string printfText(const char* format, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

TEST(TemplateText, scientificMatchesPrintf) {
  // The list covers both zeros, exponents of two and three digits, the smallest and largest
  // double, and signed infinities and NaNs. 9.9999995 and 0.99999995 lie at the rounding edge for
  // six digits, where a carry would run through all the nines and raise the exponent.
  const double values[] = {0.0,
                           -0.0,
                           1000.0,
                           0.1,
                           -3.5,
                           0.0015,
                           1e-300,
                           5e-324,
                           1e300,
                           1.7976931348623157e308,
                           123456789.123456789,
                           9.9999995,
                           0.99999995,
                           -1e100,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    EXPECT_EQ(scientific(v, 6), printfText("%e", v)) << v;
    EXPECT_EQ(scientific(v, 12), printfText("%0.12e", v)) << v;
    EXPECT_EQ(scientific(v, 6, true), printfText("%E", v)) << v;
    EXPECT_EQ(scientific(v, 1, true), printfText("%1.1E", v)) << v;
  }
  std::string out;
  appendDecimal(out, UINT64_MAX);
  EXPECT_EQ(out, "18446744073709551615");
  EXPECT_EQ(twoDigits(3) + twoDigits(12), "0312");
}

TEST(TemplateText, replaceAllScansTheTextOnce) {
  std::string text = "${a}-${a}${a}";
  // The replacement contains the placeholder itself. A search that went back over inserted text
  // would find it again and never end.
  replaceAll(text, "${a}", "${a}x");
  EXPECT_EQ(text, "${a}x-${a}x${a}x");
  replaceAll(text, "${zz}", "q");
  EXPECT_EQ(text, "${a}x-${a}x${a}x");
}

// Rows written in one pass carry the bytes of one replacement after the
// other, also where a replacement completes a later placeholder.
TEST(TemplateText, rowsEqualReplacementsInOrder) {
  // The order counts, as replacements run from first to last, and values[p] belongs to names[p].
  const std::vector<std::string> names = {"${flags}", "${param0}", "${x}", "${counter}"};
  const RowValue values[] = {RowValue::of(uint64_t{0}), RowValue::of(2.5), RowValue::of(-1.0, 12),
                             RowValue::of(uint64_t{18446744073709551615u})};
  const std::string templates[] = {
      "${x}\t${param0}\t${flags}\t${counter}\t${unknown}\r\n",
      "${param${flags}}|${x}${x}\n",  // flags gives "0", completing ${param0}
      "${${x}}$${flags}{}\n",
      "no placeholder\n",
      "",
  };
  for (const std::string& text : templates) {
    std::string expected = text;
    // Builds the expected row the slow way, with one full replacement per name.
    for (std::size_t p = 0; p < names.size(); ++p) {
      std::string value;
      if (values[p].kind == RowValue::Kind::integer) {
        appendDecimal(value, values[p].integer);
      } else {
        appendScientific(value, values[p].real, values[p].precision);
      }
      replaceAll(expected, names[p], value);
    }
    std::string row;
    RowPattern(text, names).render(row, values);
    EXPECT_EQ(row, expected) << text;
  }
  EXPECT_TRUE(RowPattern(templates[0], names).onePass());
  // Putting in ${flags} turns "${param${flags}}" into "${param0}", which comes later in the list
  // and so is replaced too, by 2.5. A single pass over the original text cannot see that
  // placeholder.
  EXPECT_FALSE(RowPattern(templates[1], names).onePass());
  std::string row;
  RowPattern(templates[1], names).render(row, values);
  EXPECT_EQ(row, "2.500000e+00|-1.000000000000e+00-1.000000000000e+00\n");
}

// A user's template may hold a row of any length: taking it apart costs its
// length once, not once per placeholder in it. Each search from every piece
// to the end of a row of 100000 placeholders took minutes; the bound is far
// above what any load makes of the linear cost.
TEST(TemplateText, longRowsAreTakenApartInOnePass) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "${counter};";
  // ${flags} stands only at the very end, so a search for it from each piece would run through the
  // rest of the row every time.
  text += "${flags}\n";
  const std::vector<std::string> names = {"${flags}", "${param0}", "${x}", "${counter}"};
  const RowValue values[] = {RowValue::of(uint64_t{7}), RowValue::of(2.5), RowValue::of(-1.0),
                             RowValue::of(uint64_t{3})};
  // Counts the processor time of this thread, so waiting on a busy machine does not add to it.
  // Both taking apart and rendering fall within the bound.
  const double start = ::orvex::testing::thisThreadCpuSeconds();
  const RowPattern pattern(text, names);
  std::string row;
  pattern.render(row, values);
  EXPECT_LT(::orvex::testing::thisThreadCpuSeconds() - start, 2.0);
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "3;";
  EXPECT_EQ(row, expected + "7\n");
}

TEST(LocalCalendar, readsWholeSecondsInTheLocalZone) {
  testing::ScopedEnv zone("TZ", "UTC");
  // The C library takes over a changed TZ with this call; without it an earlier zone could stay in
  // force.
  tzset();
  const LocalCalendar c = localCalendar(1709647629);  // 2024-03-05 14:07:09 UTC
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 5);
  EXPECT_EQ(c.hours, 14);
  EXPECT_EQ(c.minutes, 7);
  EXPECT_EQ(c.seconds, 9);
  EXPECT_STREQ(monthAbbreviation(3), "Mar");
  EXPECT_STREQ(monthAbbreviation(12), "Dec");
  // Read as a signed count this would be -1, the last second of 1969, so it must be refused and
  // not turned into a date.
  EXPECT_THROW(localCalendar(UINT64_MAX), std::runtime_error);
}

TEST(SaveNames, pathsOfOneFileNameGetSuffixes) {
  SaveNames names;
  // The first path of a file name is returned unchanged, later ones as the file name with _2, _3
  // and so on. "/dev1/a_b/0_2" has a file name of its own, but the second row already took
  // dev1_a_b_0_2, so it gets a further _2.
  const char* paths[][2] = {{"/dev1/a.b/0", "/dev1/a.b/0"},
                            {"/dev1/a_b/0", "dev1_a_b_0_2"},
                            {"/dev1/a_b.0", "dev1_a_b_0_3"},
                            {"/dev1/a_b/0_2", "dev1_a_b_0_2_2"},
                            {"/dev1/other", "/dev1/other"}};
  for (const auto& [path, expected] : paths) {
    const std::string name = names.propose(path);
    EXPECT_EQ(name, expected) << path;
    // Each name is taken before the next path is proposed, as the later rows count on the earlier
    // names being in use.
    names.take(name);
  }
}

}  // namespace
}  // namespace orvex::textsave
