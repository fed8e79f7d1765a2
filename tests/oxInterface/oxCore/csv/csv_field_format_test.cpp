// Numbers and texts of CSV fields: the to_chars road gives the stream's bytes,
// named locales format as their streams do, and quoting catches exactly the
// fields that would split a row.

#include "oxInterface/oxCore/csv/csv_field_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace orvex::csv {
namespace {

// The reference for real numbers: a stream in its default notation, neither fixed nor scientific,
// where precision means significant digits.
std::string streamed(const std::locale& locale, double value, int precision) {
  std::ostringstream out;
  out.imbue(locale);
  out.precision(precision);
  out << value;
  return out.str();
}

template <class T>
std::string streamedInteger(const std::locale& locale, T value) {
  std::ostringstream out;
  out.imbue(locale);
  out << value;
  return out.str();
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(CsvFieldFormat, FastRoadGivesTheStreamsBytes) {
  CsvFieldFormat format;
  // Without this the loops below could pass on the slower route and say nothing about the fast
  // one.
  ASSERT_TRUE(format.fastNumbers());
  // The values sit where notations change or digits run out. At six digits 999999.5 rounds up to
  // 1e+06, while 14 digits keep it as it is; 5e-324 is the smallest positive double, and -0.0 must
  // keep its sign.
  const double values[] = {kNan,
                           -kNan,
                           kInf,
                           -kInf,
                           1e-7,
                           0.1234567,
                           18446744073709551615.0,
                           -0.0,
                           0.0,
                           1.5,
                           1234567.890123,
                           1e300,
                           -1e-300,
                           5e-324,
                           123456.5,
                           1e6,
                           999999.5,
                           0.3333333333333333,
                           1.0 / 3.0,
                           2.5e-5,
                           100,
                           -123.456e10};
  for (int precision : {6, 14, 16}) {
    for (double v : values) {
      std::string out;
      format.real(out, v, precision);
      EXPECT_EQ(out, streamed(std::locale::classic(), v, precision)) << v << " at " << precision;
    }
  }
  for (uint64_t v : {uint64_t{0}, uint64_t{7}, uint64_t{1234567}, std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    format.unsignedNumber(out, v);
    EXPECT_EQ(out, streamedInteger(std::locale::classic(), v));
  }
  // The smallest int64_t has no positive counterpart, so code that negates before printing would
  // overflow on it.
  for (int64_t v : {int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    std::string out;
    format.signedNumber(out, v);
    EXPECT_EQ(out, streamedInteger(std::locale::classic(), v));
  }
  // Floats pass as doubles, as the stream widens them.
  std::string out;
  // 0.1f widens to about 0.100000001490116. The default precision of six digits hides the tail and
  // gives 0.1.
  format.real(out, static_cast<double>(0.1f));
  EXPECT_EQ(out, streamed(std::locale::classic(), static_cast<double>(0.1f), 6));
  EXPECT_EQ(out, "0.1");
}

TEST(CsvFieldFormat, NamedLocaleFormatsAsItsStream) {
  std::locale german;
  try {
    // Constructing a locale that the system lacks throws, and the test is then skipped instead of
    // failing.
    german = std::locale("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  CsvFieldFormat format;
  // With a semicolon the decimal commas need no quotes, so the fields can be compared directly
  // with the stream's text.
  format.setSeparator(";");
  format.setLocale(german);
  EXPECT_FALSE(format.fastNumbers());
  for (int precision : {6, 14, 16}) {
    for (double v : {1.5, 1234567.890123, -1234567.5, 123456.0, 12.0, -12.0, 100.0, 1e6, 999999.5, 1e300,
                     -2.5e10, kNan, -kNan, kInf, -kInf, 1e-7, -0.0, 0.1234567, 18446744073709551615.0}) {
      std::string out;
      format.real(out, v, precision);
      EXPECT_EQ(out, streamed(german, v, precision)) << v << " at " << precision;
    }
  }
  // 999 and 1000 lie on either side of the first thousands separator.
  for (uint64_t v : {uint64_t{0}, uint64_t{999}, uint64_t{1000}, uint64_t{123456789012},
                     std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    format.unsignedNumber(out, v);
    EXPECT_EQ(out, streamedInteger(german, v));
  }
  // The sign must not count as a digit when grouping: -123456 becomes -123.456.
  for (int64_t v : {int64_t{-1}, int64_t{-1000}, int64_t{-123456}, std::numeric_limits<int64_t>::min()}) {
    std::string out;
    format.signedNumber(out, v);
    EXPECT_EQ(out, streamedInteger(german, v));
  }
  std::string out;
  format.unsignedNumber(out, 1234567);
  EXPECT_EQ(out, "1.234.567");
  // The format methods append to the string, so it has to be emptied between checks.
  out.clear();
  format.real(out, 1.5);
  EXPECT_EQ(out, "1,5");
  // Under the comma separator the decimal comma would split the field.
  format.setSeparator(",");
  out.clear();
  format.real(out, 1.5);
  EXPECT_EQ(out, "\"1,5\"");
  out.clear();
  // The comma between the two parts is fixed and does not follow locale or separator. The pair is
  // quoted once as a single field, so 1,5 and -2 share one set of quotes.
  format.complex(out, 1.5, -2);
  EXPECT_EQ(out, "\"(1,5,-2)\"");
}

TEST(CsvFieldFormat, QuotesOnlyFieldsThatWouldSplitTheRow) {
  struct Case {
    std::string separator;
    std::string text;
    std::string written;
  };
  // Quotes inside a text are doubled. With the separator "; " a semicolon alone already causes
  // quoting, while a space does so only at the start or end of the text. With ";;" the text "a;"
  // is quoted because its last character would run into the separator. An empty separator leaves
  // plain text as it is.
  const Case cases[] = {
      {";", "plain", "plain"},
      {";", "a;b", "\"a;b\""},
      {";", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {";", "two\nlines", "\"two\nlines\""},
      {";", "cr\rhere", "\"cr\rhere\""},
      {";", "a,b", "a,b"},
      {",", "a,b", "\"a,b\""},
      {"\t", "a\tb", "\"a\tb\""},
      {"\t", "a b", "a b"},
      {"; ", "a;b", "\"a;b\""},
      {"; ", "a; b", "\"a; b\""},
      {"; ", "a b", "a b"},
      {"; ", " lead", "\" lead\""},
      {"; ", "trail ", "\"trail \""},
      {";;", "a;", "\"a;\""},
      {"", "anything", "anything"},
  };
  for (const Case& c : cases) {
    CsvFieldFormat format;
    format.setSeparator(c.separator);
    // Starting from "x" shows that text() appends, and that the quotes enclose only the new field.
    std::string out = "x";
    format.text(out, c.text);
    EXPECT_EQ(out, "x" + c.written) << "separator '" << c.separator << "' text '" << c.text << "'";
  }
  CsvFieldFormat format;
  format.setSeparator(",");
  std::string out;
  format.complex(out, 1.5, -2);
  EXPECT_EQ(out, "\"(1.5,-2)\"");
  format.setSeparator(";");
  out.clear();
  format.complex(out, 1.5, -2);
  EXPECT_EQ(out, "(1.5,-2)");
  // A separator made of number characters quotes the numbers it meets.
  format.setSeparator(".");
  out.clear();
  format.real(out, 1.5);
  EXPECT_EQ(out, "\"1.5\"");
  out.clear();
  // The written digits decide, not the type: 15 contains no dot and stays unquoted.
  format.unsignedNumber(out, 15);
  EXPECT_EQ(out, "15");
}

}  // namespace
}  // namespace orvex::csv
