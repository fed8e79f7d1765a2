/*
 * Saves small node trees through ZViewInterface and compares the files it writes, either byte for
 * byte or as a Python reader sees them. Each test fills a CoreNodeTree with impedance samples or
 * sweeper waves and saves it into a temporary data folder. The text comes from a template file
 * found through HOME, which the fixture points at a temporary folder, so a test either lets the
 * saver create the template or plants its own before saving. The last constructor argument chooses
 * between replacing old files (true) and appending to them (false).
 */
#include "oxInterface/oxCore/textsave/zview_writer.hpp"

#include "../FileSizeLimit.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "textsave_test_support.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace orvex::textsave::test {
namespace {

using orvex::testing::ScopedEnv;
using orvex::testing::TempDir;

// Drive and bias are fixed, so each row read back through the built-in template carries 0.1 and
// 0.0 in its second and third columns; the tests vary only the stamp, the frequency and the
// impedance.
CoreImpedanceSample impedance(uint64_t timestamp, double frequency, double realZ, double imagZ) {
  CoreImpedanceSample s;
  s.timestamp = timestamp;
  s.frequency = frequency;
  s.realZ = realZ;
  s.imagZ = imagZ;
  s.drive = 0.1;
  s.bias = 0;
  return s;
}

// Gives every signal as many entries as there are frequencies. An empty list therefore makes a
// wave of zero points, which the sweeper test uses to get a block without rows.
CoreSweeperWave sweep(std::vector<double> frequency, uint64_t firstTimestamp) {
  CoreSweeperWave wave(0, frequency.size(), 0, 0, 0);
  const std::size_t n = frequency.size();
  // Both maps are emptied first, so the wave holds just the signals set below, and a test can
  // erase one of them to make it truly absent.
  wave.doubleSignals.clear();
  wave.uint64Signals.clear();
  wave.doubleSignals["frequency"] = frequency;
  wave.doubleSignals["drive"].assign(n, 0.1);
  wave.doubleSignals["bias"].assign(n, 0.0);
  wave.doubleSignals["realz"].assign(n, 50.0);
  wave.doubleSignals["imagz"].assign(n, -3.5);
  for (const char* name : {"phase", "absz", "phasez", "param0", "param1"})
    wave.doubleSignals[name].assign(n, 0.0);
  wave.uint64Signals["flags"].assign(n, 0);
  // Points lie 1000 ticks apart: from 7000 they are 7000, 8000 and 9000, which at a timebase of
  // 1e-3 s shows as 0, 1 and 2 s after the first point.
  for (std::size_t i = 0; i < n; ++i)
    wave.uint64Signals["nexttimestamp"].push_back(firstTimestamp + 1000 * i);
  return wave;
}

// The built-in template as its table gives it: labels padded so that every
// value begins at the 31st character, CR LF line ends.
std::string builtInTemplateFromTable() {
  const std::pair<const char*, const char*> labelled[] = {
      {"  Saved Data, ZView:", "3"},
      {"  Experiment Type:", "Sweep Frequency, Control Voltage"},
      {"  Date:", "${month}-${day}-${year}"},
      {"  Time:", "${hours}:${minutes}:${seconds}"},
      {"  Open Circuit Potential (V):", "0"},
      {"  Begin User Comments:", "0"},
      {"  End User Comments:", "0"},
      {"  Begin Information:", "Cell Information"},
      {"    Surface Area:", "1"},
      {"    Density:", "0"},
      {"    Weight:", "0"},
      {"    Polarity:", "0"},
      {"    PolarityI:", "0"},
      {"    Corrosion Unit Type:", "0"},
      {"    Reference Type:", "0"},
      {"    Reference Potential:", "0"},
      {"    User-Defined Potential:", "0"},
      {"    Stern-Geary:", "26"},
      {"  End Information:", "Cell Information"},
      {"  Null Configuration:", "0,2,0,1,0.001,1000000"},
      {"  Data Points:", "${numpoints}"},
  };
  std::string text = "ZPLOT2 ASCII\r\n";
  for (const auto& [label, value] : labelled) {
    std::string line = label;
    // resize would cut a label longer than 30 characters as readily as it pads a short one. The
    // longest here, the open circuit potential with its indent, has 29, so at least one blank
    // stays before the value.
    line.resize(30, ' ');
    text += line + value + "\r\n";
  }
  text += "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n";
  text += "End Comments\r\n";
  // The last template line is the pattern of a row and is repeated for each sample or sweep point;
  // the lines above it form the header of a block.
  text += "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n";
  return text;
}

// A temporary home (for the template) and data folder, local time in UTC.
class ZView : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, so TZ already says UTC here; tzset makes
  // the C library take it up, and the expected dates then hold on a machine in any zone.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }

  fs::path templateFile() const { return zviewTemplatePath(); }
  // The savers here get the name "run" and the number 0, which together give the folder run_000.
  fs::path dataFolder() const { return data.path() / "run_000"; }
  // The reader prints a "block" line with date, time and point count for each header and a "row"
  // line for each data line. The closing f6 or f12 tells how many decimals the frequency was
  // written with, which the parsed number alone would not show.
  std::string read(const std::string& file) {
    return orvex::testing::readWith(
        {orvex::testing::kPython, "-c", kZViewReader, (dataFolder() / file).string()});
  }

  // Members are initialised in the order of their declaration, and homeEnv takes its value from
  // home, so home has to stand before it.
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.str().c_str()};
  ScopedEnv zone{"TZ", "UTC"};
  TempDir data;
};

TEST_F(ZView, createsTheBuiltInTemplateOnceAndWritesImpedanceRows) {
  testing::CapturedLog log;
  ChunkHeader header;
  header.systemTime = 1709647629;  // 5 March 2024, 14:07:09
  auto node = nodeOf<CoreImpedanceSample>(
      {{header, {impedance(5000, 1000, 50, -3.5), impedance(5000 + 210000000, 2000, 40, 1)}}});
  // The samples are 210000000 ticks apart, which this timebase turns into exactly 1.0 s. Times
  // count from the first sample, so its stamp of 5000 gives 0.0.
  node->setTimebase(1.0 / 210e6);
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample", node);
  ZViewInterface saver(data.str(), "run", 0, true);
  EXPECT_EQ(saver.save(tree), 1u);

  const std::string created = fileText(templateFile());
  EXPECT_EQ(created, builtInTemplateFromTable());
  EXPECT_EQ(created.size(), 1000u);
  // Eight tabs separate the nine column titles and eight more the nine fields of the row pattern.
  EXPECT_EQ(std::count(created.begin(), created.end(), '\t'), 16);
  EXPECT_TRUE(log.contains("Creating default save template in " + templateFile().string()));
  // Nothing but the finished template may remain in its folder, such as a temporary file from
  // writing it.
  EXPECT_EQ(filesBelow(templateFile().parent_path()), std::vector<std::string>{"savefile_template.txt"});

  // The header of impedance data gives 0 as its point count although two rows follow; only sweeper
  // blocks state their length.
  EXPECT_EQ(read("dev1_imps_0_sample_00000.txt"),
            "block 03-05-2024 14:07:09 0\n"
            "row 1000.0 0.1 0.0 0.0 50.0 -3.5 f6\n"
            "row 2000.0 0.1 0.0 1.0 40.0 1.0 f6\n");
  // The reader turns the fields into numbers, so the raw bytes are checked as well: six decimals,
  // tabs between fields and CR LF at both ends of the row.
  const std::string bytes = fileText(dataFolder() / "dev1_imps_0_sample_00000.txt");
  EXPECT_NE(
      bytes.find("\r\n1.000000e+03\t1.000000e-01\t0.000000e+00\t0.000000e+00\t5.000000e+01\t-3.500000e+00\t"
                 "0.0000E+00\t0\t0\r\n"),
      std::string::npos);
  EXPECT_EQ(saver.totalBytes(), bytes.size());

  // Present now: read, never rewritten, nothing logged.
  log.clear();
  ZViewInterface again(data.str(), "run", 0, true);
  again.save(tree);
  EXPECT_EQ(fileText(templateFile()), created);
  EXPECT_FALSE(log.contains("Creating default save template"));
}

TEST_F(ZView, sweeperBlocksCarryTwelveDigitFrequenciesAndTheirOwnTime) {
  // The second wave has no points and must still write its header, with a count of 0 and no row.
  // The default chunk header shows as the first second of 1970.
  auto node = nodeOf<CoreSweeperWave>({{ChunkHeader{}, {sweep({1000, 2000, 3000}, 7000), sweep({}, 0)}}});
  node->setTimebase(1e-3);
  CoreNodeTree tree;
  tree.insert("/dev1/sweep/wave", node);
  ZViewInterface(data.str(), "run", 0, true).save(tree);
  EXPECT_EQ(read("dev1_sweep_wave_00000.txt"),
            "block 01-01-1970 00:00:00 3\n"
            "row 1000.0 0.1 0.0 0.0 50.0 -3.5 f12\n"
            "row 2000.0 0.1 0.0 1.0 50.0 -3.5 f12\n"
            "row 3000.0 0.1 0.0 2.0 50.0 -3.5 f12\n"
            "block 01-01-1970 00:00:00 0\n");
  EXPECT_NE(fileText(dataFolder() / "dev1_sweep_wave_00000.txt").find("\r\n1.000000000000e+03\t"),
            std::string::npos);
}

// A sweep of demodulator samples carries no impedance: each of its waves
// still writes its block, a row per point, with NaN where the wave lacks the
// signal (and the lack logged); beside an impedance sweep in one chunk, each
// wave keeps its own block.
TEST_F(ZView, sweepsWithoutImpedanceWriteTheirBlocksWithNaN) {
  writeBytes(templateFile(), "block ${numpoints}\n${frequency} ${realz} ${imagz} ${drive}\n");
  CoreSweeperWave demodulator = sweep({1000, 2000}, 0);
  for (const char* name : {"realz", "imagz", "drive"}) demodulator.doubleSignals.erase(name);
  demodulator.doubleSignals["x"].assign(2, 0.5);
  CoreNodeTree tree;
  // The impedance wave stands between two waves without impedance, so a missing signal that
  // spoiled the wave after it, or values carried over from the wave before, would show in the
  // file.
  tree.insert("/dev1/demods/0/sample",
              nodeOf<CoreSweeperWave>({{ChunkHeader{}, {demodulator, sweep({3000}, 0), demodulator}}}));
  testing::CapturedLog log;
  ZViewInterface saver(data.str(), "run", 0, true);
  saver.save(tree);
  EXPECT_TRUE(saver.wroteData());
  const std::string demodulatorBlock =
      "block 2\n1.000000000000e+03 nan nan nan\n2.000000000000e+03 nan nan nan\n";
  EXPECT_EQ(fileText(dataFolder() / "dev1_demods_0_sample_00000.txt"),
            demodulatorBlock + "block 1\n3.000000000000e+03 5.000000e+01 -3.500000e+00 1.000000e-01\n" +
                demodulatorBlock);
  EXPECT_TRUE(log.contains("Signal 'realz' not found."));
}

TEST_F(ZView, impedanceFilesContinueInTheNextOnePastTheLimit) {
  std::vector<CoreImpedanceSample> samples;
  // Stamps 100 to 104 at a timebase of 1 s give the times 0 to 4, and the frequency, 1000 to 5000,
  // tells which sample landed in which file.
  for (uint64_t i = 0; i < 5; ++i) samples.push_back(impedance(100 + i, 1000.0 * (i + 1), 1, 2));
  auto node = nodeOf<CoreImpedanceSample>({{ChunkHeader{}, samples}});
  node->setTimebase(1.0);
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample", node);
  ZViewInterface saver(data.str(), "run", 0, false);
  // The header alone passes this limit: one row per file after the first.
  saver.setMaxBytes(900);
  saver.save(tree);
  // A header of the built-in template with one row comes to 972 bytes, past the limit of 900, so
  // each of the five samples ends up in a file of its own, numbered 00000 to 00004.
  EXPECT_EQ(filesBelow(dataFolder()).size(), 5u);
  EXPECT_EQ(read("dev1_imps_0_sample_00000.txt"),
            "block 01-01-1970 00:00:00 0\nrow 1000.0 0.1 0.0 0.0 1.0 2.0 f6\n");
  // The time keeps growing across files; each file starts with a header.
  EXPECT_EQ(read("dev1_imps_0_sample_00004.txt"),
            "block 01-01-1970 00:00:00 0\nrow 5000.0 0.1 0.0 4.0 1.0 2.0 f6\n");
  // The total has to cover all the files of the split, headers included, not just the one written
  // last.
  uint64_t sum = 0;
  for (const std::string& f : filesBelow(dataFolder())) sum += fs::file_size(dataFolder() / f);
  EXPECT_EQ(saver.totalBytes(), sum);
}

TEST_F(ZView, userTemplatesOfOneLineAndWithoutFinalLineFeed) {
  auto node =
      nodeOf<CoreImpedanceSample>({{ChunkHeader{}, {impedance(1, 10, 1, 2), impedance(2, 20, 3, 4)}}});
  node->setTimebase(1.0);
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample", node);
  // A template of one line is all row pattern: no header is written, and each row gets a line feed
  // though the template has none. In the nested name the inner flags, 0 here, is put in first,
  // which leaves ${param0}. In the second case phasez is the angle in radians: atan2(2, 1) =
  // 1.107149 and atan2(4, 3) = 0.927295.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"${counter} ${flags} ${timestamp} ${param${flags}}", "0 0 1 nan\n1 0 2 nan\n"},
      {"H ${numpoints} ${month_str} ${grid_direction} ${fft_nenbw}\n${frequency};${phasez}\n",
       "H 0 Jan forward 0.000000e+00\n1.000000e+01;1.107149e+00\n2.000000e+01;9.272952e-01\n"},
  };
  for (const auto& c : cases) {
    writeBytes(templateFile(), c.text);
    // Overwriting matters here: both cases write the same file name, and appended rows would mix
    // the second result with the first.
    ZViewInterface(data.str(), "run", 0, true).save(tree);
    EXPECT_EQ(fileText(dataFolder() / "dev1_imps_0_sample_00000.txt"), c.expected) << c.text;
  }
}

TEST_F(ZView, overwriteReplacesAndAppendAddsRows) {
  auto node = nodeOf<CoreImpedanceSample>({{ChunkHeader{}, {impedance(1, 10, 1, 2)}}});
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample", node);
  writeBytes(templateFile(), "${frequency}\n");
  const fs::path file = dataFolder() / "dev1_imps_0_sample_00000.txt";
  // Two separate savers append to the same file 00000, so the second must find the existing file
  // and go on in it rather than start a new number.
  ZViewInterface(data.str(), "run", 0, false).save(tree);
  ZViewInterface(data.str(), "run", 0, false).save(tree);
  EXPECT_EQ(fileText(file), "1.000000e+01\n1.000000e+01\n");
  ZViewInterface(data.str(), "run", 0, true).save(tree);
  EXPECT_EQ(fileText(file), "1.000000e+01\n");
  EXPECT_EQ(filesBelow(dataFolder()), std::vector<std::string>{"dev1_imps_0_sample_00000.txt"});
}

TEST_F(ZView, onlySweeperAndImpedanceNodesWriteButAllCount) {
  ZViewInterface saver(data.str(), "run", 0, true);
  EXPECT_EQ(saver.save(CoreNodeTree{}), 0u);
  CoreNodeTree tree;
  // This node has a chunk with a sample in it, and still no file may appear for it, as its type is
  // neither impedance nor sweeper.
  tree.insert("/dev1/demods/0/sample",
              nodeOf<CoreDemodSample>(
                  {{ChunkHeader{}, {CoreDemodSample{}}}, {ChunkHeader{}, {}}, {ChunkHeader{}, {}}}));
  tree.insert("/dev1/imps/0/sample", nodeOf<CoreImpedanceSample>({{ChunkHeader{}, {}}}));
  // The tree holds four chunks, three in the demodulator node and one in the impedance node; the
  // result is the count of the longer node, not the sum.
  EXPECT_EQ(saver.save(tree), 3u);
  // The impedance node's empty chunk makes the folder but no file.
  EXPECT_TRUE(fs::is_directory(dataFolder()));
  EXPECT_TRUE(filesBelow(data.path()).empty());
}

// Slashes and dots both turn into underscores, so the two paths lead to the same name. The second
// node gets "_2" before the file number, and the frequencies 10 and 20 show that neither took the
// other's rows.
TEST_F(ZView, pathsDifferingByDotAndUnderscoreKeepTheirFiles) {
  writeBytes(templateFile(), "${frequency}\n");
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0.1/sample",
              nodeOf<CoreImpedanceSample>({{ChunkHeader{}, {impedance(1, 10, 1, 2)}}}));
  tree.insert("/dev1/imps/0_1/sample",
              nodeOf<CoreImpedanceSample>({{ChunkHeader{}, {impedance(1, 20, 1, 2)}}}));
  ZViewInterface(data.str(), "run", 0, true).save(tree);
  EXPECT_EQ(fileText(dataFolder() / "dev1_imps_0_1_sample_00000.txt"), "1.000000e+01\n");
  EXPECT_EQ(fileText(dataFolder() / "dev1_imps_0_1_sample_2_00000.txt"), "2.000000e+01\n");
}

TEST_F(ZView, failuresNameTheFileAndLeaveOldFilesWhole) {
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample",
              nodeOf<CoreImpedanceSample>({{ChunkHeader{}, {impedance(1, 10, 1, 2)}}}));
  const fs::path file = dataFolder() / "dev1_imps_0_sample_00000.txt";
  // A template that exists but cannot be read: no data file without text.
  fs::create_directories(templateFile());
  // A directory standing at the template's path exists but cannot be read as a file, so the saver
  // can neither create the template nor load it.
  EXPECT_THAT(
      orvex::testing::thrownBy<OXException>([&] { ZViewInterface(data.str(), "run", 0, true).save(tree); }),
      orvex::testing::Threw<OXException>(::testing::HasSubstr(templateFile().string())));
  EXPECT_TRUE(filesBelow(data.path()).empty());
  fs::remove(templateFile());

  // A data file that cannot be opened for appending.
  fs::create_directories(file);
  // The same trick with a directory at the data file's path; with the template path free again,
  // the error must now name the data file.
  EXPECT_THAT(
      orvex::testing::thrownBy<OXException>([&] { ZViewInterface(data.str(), "run", 0, false).save(tree); }),
      orvex::testing::Threw<OXException>(::testing::HasSubstr(file.string())));
  fs::remove(file);

  // Writes that fail (the size limit holds for root too): reported, and
  // the old file stays as it was.
  writeBytes(templateFile(), std::string(200, 'h') + "\n${frequency}\n");
  // Template and old file are written before the child starts, since the limit of 100 bytes set
  // there would stop the template's 200-character line too.
  writeBytes(file, "old");
  // The limit is set in a child process so that it does not hold for the tests that run after this
  // one. Exit code 1 means that nothing was thrown, 2 that the message lacks the file's name.
  const auto result = orvex::testing::runInChild([&] {
    limitFileSize(100);
    const orvex::testing::Thrown thrown =
        orvex::testing::thrownBy<OXException>([&] { ZViewInterface(data.str(), "run", 0, true).save(tree); });
    if (!thrown) return 1;
    return thrown.what.find(file.string()) == std::string::npos ? 2 : 0;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The overwrite failed partway, so the new text must not have gone into the old file directly,
  // and the next check shows that no partial file is left beside it.
  EXPECT_EQ(fileText(file), "old");
  EXPECT_EQ(filesBelow(dataFolder()), std::vector<std::string>{"dev1_imps_0_sample_00000.txt"});
}

}  // namespace
}  // namespace orvex::textsave::test
