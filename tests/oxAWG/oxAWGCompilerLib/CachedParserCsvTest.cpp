/*
 * Feeds small CSV texts through CachedParser::parseCsv and compares the decoded waveform, or the
 * exact error text, with hand-worked values. Most tests go through the fixture, which writes the
 * text to one fixed file in a temporary folder, attaches that file to a new waveform and parses
 * it. The results are read from the waveform's signal (samples interleaved by channel, markers,
 * length) and from what the parser noted on the file object. The last test takes the route through
 * Wavetable instead, where the same failures arrive as another exception type.
 */
#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"
#include "oxAWG/oxAWGCompilerLib/CsvException.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "oxAWG/oxAWGCompilerLib/WavetableException.hpp"

#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace orvex::awg {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using Bytes = std::vector<uint8_t>;
using Doubles = std::vector<double>;

// The parser gets a cache limit of 0, so nothing is kept between parses and every call decodes the
// text just written.
class CsvParseTest : public ::testing::Test {
 protected:
  // Binary mode keeps "\r\n" in a test text as it stands on every platform. The temporary stream
  // closes at the end of its statement, so the text is on disk before the path is returned.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Each call overwrites the same w.csv, so a test can parse many texts in turn; a waveform
  // returned earlier keeps its own signal.
  WaveformPtr parse(const std::string& text, uint32_t deviceType = 2) {
    auto waveform = std::make_shared<Waveform>("w", Waveform::textFile, device);
    waveform->file = std::make_shared<Waveform::File>(file("w.csv", text));
    parser.parseCsv(waveform, deviceType);
    return waveform;
  }
  std::string failure(const std::string& text, uint32_t deviceType = 2) {
    return thrownBy<CsvException>([&] { parse(text, deviceType); }).what;
  }
  // Must name the same file as parse() does, since the expected messages contain this path.
  std::string path() const { return (dir.path() / "w.csv").string(); }

  DeviceConstants device = getDeviceConstants(ePXAWG);
  testing::TempDir dir;
  CachedParser parser{0, ""};
};

// More columns than lines means one channel per line: 2 lines of 3 values give 2 channels of
// length 3, stored interleaved as 0.1, 0.4, 0.2 and so on. Otherwise each column is a channel, and
// a square such as 3 by 3 also goes by columns.
TEST_F(CsvParseTest, PlainLayoutsByLinesAndColumns) {
  const struct {
    const char* text;
    uint16_t channels;
    uint64_t length;
    Doubles samples;
  } cases[] = {
      {"0.5\n-0.5\n\n  \n0.25", 1, 3, {0.5, -0.5, 0.25}},                    // one value per line
      {"0.5, 0.25;0.125\t-1.0", 1, 4, {0.5, 0.25, 0.125, -1.0}},             // one line of values
      {"0.1 0.2 0.3\n0.4 0.5 0.6\n", 2, 3, {0.1, 0.4, 0.2, 0.5, 0.3, 0.6}},  // one channel per line
      {"0.1,0.2,0.3\n0.4,0.5,0.6\n0.7,0.8,0.9\n", 3, 3, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
      {"% remark\r\n0.5 0.25 % two values\r\n%0.1 0.1\r\n1.5 2e0\r\n", 2, 2, {0.5, 0.25, 1.5, 2.0}},
  };
  for (const auto& c : cases) {
    const auto w = parse(c.text);
    EXPECT_EQ(w->signal.channels, c.channels) << c.text;
    EXPECT_EQ(w->signal.length, c.length) << c.text;
    EXPECT_EQ(w->signal.samples, c.samples) << c.text;
    // Decimal files carry no markers, yet the list still holds one zero byte per sample.
    EXPECT_EQ(w->signal.markers, Bytes(c.samples.size(), 0)) << c.text;
    EXPECT_FALSE(w->signal.placeholder);
  }
}

TEST_F(CsvParseTest, RawWordsDecodePerDeviceGeneration) {
  // For device type 2 the low two bits are the markers and the 16 bits above them a signed sample:
  // 4 is sample 1 with marker 0, 3 is sample 0 with marker 3, and 0x3FFFF is sample -1 with marker
  // 3.
  auto w = parse("4\n3\n0x3FFFF\n", 2);
  EXPECT_EQ(w->signal.samples, (Doubles{1 / 32767.0, 0.0, -1 / 32767.0}));
  EXPECT_EQ(w->signal.markers, (Bytes{0, 3, 3}));
  EXPECT_EQ(w->signal.channelMarkers, Bytes{3});
  EXPECT_EQ(w->file->rawIntegers, 1);

  // For type 1 the word has 16 bits and the two marker bits are cleared in place, without a shift:
  // 0x7FFE gives 32764 and marker 2. channelMarkers is the OR over a channel, here 0|2 and 1|0.
  w = parse("0xFFFC 0x0001\n0x7FFE 0x0\n", 1);
  EXPECT_EQ(w->signal.samples, (Doubles{-4 / 32767.0, 0.0, 32764 / 32767.0, 0.0}));
  EXPECT_EQ(w->signal.markers, (Bytes{0, 1, 2, 0}));
  EXPECT_EQ(w->signal.channelMarkers, (Bytes{2, 1}));

  // One decimal line makes the whole file decimal.
  w = parse("4\n3\n1.0\n", 2);
  // As decimals the values are taken unscaled, so 4 stays 4.0 instead of becoming 1/32767.
  EXPECT_EQ(w->signal.samples, (Doubles{4.0, 3.0, 1.0}));
  EXPECT_EQ(w->file->rawIntegers, 0);
}

TEST_F(CsvParseTest, FailuresNameThePathAndLine) {
  const std::string p = path();
  // The limits are tested at their edges: 0x10000 is the first word too wide for type 1, 0x40000
  // the first for type 2. An integer too long for 64 bits counts as out of range, not as a
  // malformed number.
  const struct {
    const char* text;
    uint32_t deviceType;
    std::string message;
  } cases[] = {
      // A value names its data line, counted among the data lines only
      // (comment and blank lines do not count): from 0 in plain files.
      {"0x10000\n", 1, "value in CSV file '" + p + "' (line 0) out of range"},
      {"0x3FFFF\n0x40000\n", 2, "value in CSV file '" + p + "' (line 1) out of range"},
      {"1\n-1\n", 2, "value in CSV file '" + p + "' (line 1) out of range"},
      {"1\nx\n", 2, "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"},
      {"1.0\nx\n", 2, "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"},
      {"1e400\n", 2, "value in CSV file '" + p + "' (line 0) out of range"},
      {"99999999999999999999\n", 2, "value in CSV file '" + p + "' (line 0) out of range"},
      {"% words\n4\n\n0x40000\n", 2, "value in CSV file '" + p + "' (line 1) out of range"},
      // One channel per line and one per column alike.
      {"% two channels\n\n0.1 0.2 0.3\n0.4 x 0.6\n", 2,
       "wrong value in CSV file '" + p + "' (line 1), only numerical values are allowed"},
      {"0.1 0.2\n% remark\n0.3 0.4\nx 0.6\n", 2,
       "wrong value in CSV file '" + p + "' (line 2), only numerical values are allowed"},
      {"0.1 0.2\n0.3 0.4\n0.5\n", 2, "CSV file '" + p + "' has an inconsistent number of channels"},
      {"0.1 0.2\n0.3 0.4\n0.5 0.6 0.7\n", 2, "CSV file '" + p + "' has an inconsistent number of channels"},
      {"0.1 0.2 0.3\n0.4 0.5\n", 2, "CSV file '" + p + "' has an inconsistent number of channels"},
      // Time series: the time field of a trace, read while the lines are
      // sorted, names the line of the file from 1; the values, and the
      // time fields read after them, name the data line from 1.
      {"% Time (s), a\n\n0, 1\nt, 2\n", 2,
       "wrong value in CSV file '" + p + "' (line 4), only numerical values are allowed"},
      {"% Time (s), a\n0, 1\n1, v\n", 2,
       "wrong value in CSV file '" + p + "' (line 2), only numerical values are allowed"},
      {"% Time (s), a\n% note\n0, 1\n\n1, 1e999\n", 2, "value in CSV file '" + p + "' (line 2) out of range"},
      // A time read only in the second pass: the line came before the header.
      {"% x\n0.5\nt, 1\n% Time (s), a\n0, 1\n", 2,
       "wrong value in CSV file '" + p + "' (line 2), only numerical values are allowed"},
      {"% Time (s), a, b\n0, 1, 2\n\n1, 3, v\n", 2,
       "wrong value in CSV file '" + p + "' (line 2), only numerical values are allowed"},
      {"% Time (s), a, b\n% c\n0, 1, 2\n1, 3, 1e999\n", 2,
       "value in CSV file '" + p + "' (line 2) out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text, c.deviceType), c.message) << c.text;
}

TEST_F(CsvParseTest, TimeSeriesLayouts) {
  // Several value columns give kind 2: the time column is dropped and each remaining column
  // becomes a channel.
  auto w = parse("% Time (s), a, b\n0, 0.1, 0.2\n1, 0.3, 0.4\n2, 0.5, 0.6\n");
  EXPECT_EQ(w->file->kind, 2);
  EXPECT_EQ(w->signal.channels, 2);
  EXPECT_EQ(w->signal.samples, (Doubles{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));

  // With a single value column (kind 1) a time that falls back, here from 1 to -1, starts a new
  // trace. The two traces of 3 lines become two interleaved channels of length 3.
  w = parse("% Time (s), a\n-1, 0.1\n0, 0.2\n1, 0.3\n-1, 0.4\n0, 0.5\n1, 0.6\n");
  EXPECT_EQ(w->file->kind, 1);
  EXPECT_EQ(w->signal.channels, 2);
  EXPECT_EQ(w->signal.length, 3u);
  EXPECT_EQ(w->signal.samples, (Doubles{0.1, 0.4, 0.2, 0.5, 0.3, 0.6}));

  w = parse("% Time (s), a\n0, 0.1\n1, 0.2\n2, 0.3\n");
  EXPECT_EQ(w->signal.channels, 1);
  EXPECT_EQ(w->signal.samples, (Doubles{0.1, 0.2, 0.3}));

  // Lines that do not fit the lists are dropped, never written past them.
  w = parse("% Time (s), a, b\n0, 0.1, 0.2, 0.9, 0.9\n1, 0.3\n");
  // Two lines of two channels make four places: both 0.9 values are surplus, and the missing last
  // value stays 0.
  EXPECT_EQ(w->signal.samples, (Doubles{0.1, 0.2, 0.3, 0.0}));
  w = parse("% Time (s), a, b, c\n0, 0.1, 0.2, 0.3\n");  // channels lowered to the one line
  EXPECT_EQ(w->signal.channels, 1);
  EXPECT_EQ(w->signal.samples, Doubles{0.1});
  // The longer trace sets the length, so the second channel is padded with zeros after 0.4.
  w = parse("% Time (s), a\n0, 0.1\n1, 0.2\n2, 0.3\n-1, 0.4\n");  // traces of 3 and 1 lines
  EXPECT_EQ(w->signal.channels, 2);
  EXPECT_EQ(w->signal.samples, (Doubles{0.1, 0.4, 0.2, 0.0}));
}

// No data lines and an unreadable path both end in length 0 without an exception; only a waveform
// that has no file object at all raises one, and it names the waveform.
TEST_F(CsvParseTest, EmptyAndMissingFilesGiveEmptyWaveforms) {
  for (const char* text : {"", "% only a remark\n\n"}) {
    const auto w = parse(text);
    EXPECT_EQ(w->signal.channels, 0);
    EXPECT_EQ(w->signal.length, 0u);
  }
  auto missing = std::make_shared<Waveform>("m", Waveform::textFile, device);
  missing->file = std::make_shared<Waveform::File>((dir.path() / "missing.csv").string());
  parser.parseCsv(missing, 2);
  EXPECT_EQ(missing->signal.length, 0u);

  auto noFile = std::make_shared<Waveform>("nofile", Waveform::textFile, device);
  EXPECT_THAT(thrownBy<CsvException>([&] { parser.parseCsv(noFile, 2); }),
              Threw<CsvException>("no waveform with the name 'nofile' found"));
}

TEST_F(CsvParseTest, WavetableLoadsTextFilesAndPassesFailuresOn) {
  Wavetable table{device, 0x80000000u, 0, ""};
  const auto good = table.addTextFileWaveform("good", file("good.csv", "0.5\n0.25\n"), Waveform::textFile);
  table.loadWaveformData(good);
  EXPECT_EQ(good->signal.samples, (Doubles{0.5, 0.25}));
  // Adding the waveform raises nothing for the bad text; the error appears when its data is
  // loaded, with the CsvException's message carried over unchanged.
  const auto bad = table.addTextFileWaveform("bad", file("bad.csv", "0.5\nnope\n"), Waveform::textFile);
  EXPECT_THAT(thrownBy<WavetableException>([&] { table.loadWaveformData(bad); }),
              Threw<WavetableException>("wrong value in CSV file '" + bad->file->path +
                                        "' (line 1), only numerical values are allowed"));
}

}  // namespace
}  // namespace orvex::awg
