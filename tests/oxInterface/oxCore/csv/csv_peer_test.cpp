// Every file of a save read back by Python's csv module, for each locale and
// separator: the columns stay in place and every value reads as the stream
// of that locale formats it, texts with separators, quotes and line ends
// included.

#include "csv_test_support.hpp"

#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace orvex::csv {
namespace {

using test::nodeOf;
using test::NodeSource;
using test::NodeStamps;
using test::pythonRows;

// Formats one value the way the test expects to find it in the file. The default precision of 6 is
// what a fresh stream uses, so just the frequency column has to pass another. The locale sets the
// decimal mark and digit grouping, for integers such as timestamps too.
template <class T>
std::string streamed(const std::locale& locale, T value, int precision = 6) {
  std::ostringstream out;
  out.imbue(locale);
  out.precision(precision);
  out << value;
  return out.str();
}

// The fixed values cover both notations at six digits: y stays in fixed form as -0.000123457,
// while auxIn0 and auxIn1 switch to 1e-07 and 2.5e+10. The frequency has 13 significant digits,
// which six would cut and 14 keep.
CoreDemodSample demod(uint64_t timestamp, double x) {
  CoreDemodSample s;
  s.timestamp = timestamp;
  s.x = x;
  s.y = -0.000123456789;
  s.frequency = 1234567.890123;
  s.phase = -3.14159265;
  s.dio = 1234567;
  s.trigger = 3;
  s.auxIn0 = 1e-7;
  s.auxIn1 = 2.5e10;
  return s;
}

TEST(CsvPeer, PythonReadsEveryFileUnderEveryLocaleAndSeparator) {
  const std::vector<std::string> texts = {"a;b",       "c,d",         "say \"hi\"", "two\nlines",
                                          "tab\there", "semi; space", "plain"};
  const std::vector<CoreDemodSample> samples = {demod(123456789012, 1.25), demod(123456789013, -0.1234567),
                                                demod(123456789014, 1e300)};
  for (const std::string& localeName : std::vector<std::string>{"C", "", "de_DE.UTF-8"}) {
    // A locale the machine lacks fails the test without ending it, so the remaining locales are
    // still checked. The empty name picks the locale of the environment.
    std::locale locale;
    try {
      locale = localeName.empty() ? std::locale("") : std::locale(localeName);
    } catch (const std::runtime_error&) {
      ADD_FAILURE() << "locale " << localeName << " is missing";
      continue;
    }
    for (const std::string& separator : std::vector<std::string>{";", ",", "\t", "; "}) {
      SCOPED_TRACE("locale '" + localeName + "' separator '" + separator + "'");
      // Each combination gets its own directory, because a saver that does not truncate would
      // append to the files of the previous one.
      orvex::testing::TempDir dir("csvpeer");
      CSVInterface saver(dir.str(), "dev8", 0, 0, separator, false);
      CoreNodeTree tree;
      auto demods = nodeOf<CoreDemodSample>({{samples[0], samples[1]}, {samples[2]}}, NodeSource::module);
      // The name holds two of the separators, quotes and a line end at once, so the header file
      // too depends on correct quoting.
      demods->chunks()[0]->header->name = "h;,\"x\"\n";
      demods->chunks()[0]->header->gridColDelta = 1234.5;
      demods->chunks()[1]->header.reset();
      tree.insert("/dev8/demods/0/sample", demods);
      std::vector<CoreString> strings;
      for (const std::string& t : texts) strings.push_back(CoreString{7, t});
      tree.insert("/dev8/s", nodeOf<CoreString>({strings}));
      tree.insert("/dev8/v",
                  nodeOf<CoreVectorData>({{CoreVectorData(std::vector<std::complex<double>>{{1.5, -2}})}}));
      saver.save(tree, localeName);
      const std::string folder = dir.str() + "/dev8_000/";

      const auto rows = pythonRows(folder + "dev8_demods_0_sample_00000.csv", separator);
      // One column row and three samples; the first two samples sit in chunk 0 and the third in
      // chunk 1.
      ASSERT_EQ(rows.size(), 4u);
      EXPECT_EQ(rows[0], (std::vector<std::string>{"chunk", "timestamp", "x", "y", "freq", "phase", "dio",
                                                   "trigger", "auxin0", "auxin1"}));
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const CoreDemodSample& s = samples[i];
        const std::vector<std::string> expected = {
            streamed(locale, i < 2 ? 0 : 1), streamed(locale, s.timestamp),     streamed(locale, s.x),
            streamed(locale, s.y),           streamed(locale, s.frequency, 14), streamed(locale, s.phase),
            streamed(locale, s.dio),         streamed(locale, s.trigger),       streamed(locale, s.auxIn0),
            streamed(locale, s.auxIn1)};
        EXPECT_EQ(rows[i + 1], expected);
        // strtod stops at a decimal comma, so values are parsed back just where the locale writes
        // a point. x is compared as a ratio because it reaches 1e300, and rounding to six digits
        // shifts a value by at most 5e-6 of itself.
        if (std::use_facet<std::numpunct<char>>(locale).decimal_point() == '.') {
          EXPECT_NEAR(std::strtod(rows[i + 1][2].c_str(), nullptr) / s.x, 1.0, 5e-6);  // six digits
          EXPECT_NEAR(std::strtod(rows[i + 1][4].c_str(), nullptr), s.frequency, 1e-6);
        }
      }

      const auto header = pythonRows(folder + "dev8_demods_0_sample_header_00000.csv", separator);
      ASSERT_EQ(header.size(), 3u);
      for (const auto& row : header) EXPECT_EQ(row.size(), 36u);
      EXPECT_EQ(header[1][16], "h;,\"x\"\n");
      EXPECT_EQ(header[1][29], streamed(locale, 1234.5));
      // The chunk without a header still fills its first 10 columns, which leaves 26 of the 36
      // empty.
      EXPECT_EQ(std::count(header[2].begin(), header[2].end(), std::string()), 26);

      const auto stringRows = pythonRows(folder + "dev8_s_00000.csv", separator);
      ASSERT_EQ(stringRows.size(), texts.size() + 1);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(stringRows[i + 1], (std::vector<std::string>{"0", "7", texts[i]}));
      }

      const auto vectorRows = pythonRows(folder + "dev8_v_00000.csv", separator);
      ASSERT_EQ(vectorRows.size(), 2u);
      // The complex value has to come back as one field although it contains a comma, and a second
      // one where the locale writes 1.5 as 1,5.
      EXPECT_EQ(vectorRows[1],
                (std::vector<std::string>{"0", "0", "1",
                                          "(" + streamed(locale, 1.5) + "," + streamed(locale, -2.0) + ")"}));
    }
  }
}

}  // namespace
}  // namespace orvex::csv
