/*
 * Saves small node trees as SXM files and reads them back with a Python script that shares no code
 * with the writer. Most tests build chunks with gridHeader and nodeOf, put them in a CoreNodeTree,
 * call SxmInterface::save and pick lines from the script's output with field, values or numbers.
 * The template and failure tests use detail::SxmFile directly, because they need its templates,
 * channel index or file number. The files land in a temporary folder that belongs to the single
 * test.
 */
#include "oxInterface/oxCore/textsave/sxm_writer.hpp"

#include "../FileSizeLimit.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "textsave_test_support.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace orvex::textsave::test {
namespace {

using orvex::testing::TempDir;

std::vector<CoreDouble> doubles(std::initializer_list<double> values) {
  std::vector<CoreDouble> out;
  for (double v : values) out.emplace_back(v);
  return out;
}

// The lines of the reader's output that start with `key` and a blank, without
// the key.
std::vector<std::string> field(const std::string& output, const std::string& key) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 tests only the start of the line. The blank keeps a key from matching
    // a longer one, and a "values" line with nothing behind the blank still counts, as an empty
    // string.
    if (line.rfind(key + " ", 0) == 0) out.push_back(line.substr(key.size() + 1));
  }
  return out;
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  // Words are split at white space, so an empty text gives an empty list. std::stod throws on a
  // word that is no number, which fails the test.
  for (std::string word; in >> word;) out.push_back(word == "nan" ? NAN : std::stod(word));
  return out;
}

class Sxm : public ::testing::Test {
 protected:
  // Follows from the folder name "grid" and the index 0 that the tests pass to SxmInterface. A
  // test that saves under another name or index would not find its files here.
  fs::path folder() const { return data.path() / "grid_000"; }
  std::string read(const std::string& file) {
    return orvex::testing::readWith({orvex::testing::kPython, "-c", kSxmReader, (folder() / file).string()});
  }
  std::string values(const std::string& file) {
    const auto v = field(read(file), "values");
    // "?" marks output without a values line. An empty result means that the line was there and
    // the file held no samples.
    return v.empty() ? std::string("?") : v[0];
  }

  TempDir data;
};

TEST_F(Sxm, builtInTemplateIsCutIntoHeaderAndRow) {
  // The header's 59 lines as the template's table gives them.
  const char* const headerLines[] = {
      ":NANONIS_VERSION:",
      "2",
      ":SCANIT_TYPE:",
      "FLOAT  MSBFIRST",
      ":REC_DATE:",
      "${day}.${month}.${year}",
      ":REC_TIME:",
      "${hours}:${minutes}:${seconds}",
      ":REC_TEMP:",
      "0.0",
      ":ACQ_TIME:",
      "0.0",
      ":SCAN_PIXELS:",
      "${grid_columns}\t${grid_rows}",
      ":SCAN_FILE:",
      "${filename}",
      ":SCAN_TIME:",
      "1.0E-3\t1.0E-3",
      ":SCAN_RANGE:",
      "1.0E-6\t1.0E-6",
      ":SCAN_OFFSET:",
      "0.0E+0\t0.0E+0",
      ":SCAN_ANGLE:",
      "0.0E+0",
      ":SCAN_DIR:",
      "up",
      ":BIAS:",
      "0.0E+0",
      ":Z-CONTROLLER:",
      "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const",
      "${zname}\t${zenabled}\t${P}\t${I}\t${TC}",
      ":COMMENT:",
      ":Grid>Mode:",
      "${grid_mode}",
      ":Grid>Operation:",
      "${grid_operation}",
      ":Grid>Columns:",
      "${grid_columns}",
      ":Grid>Rows:",
      "${grid_rows}",
      ":Grid>Scan direction:",
      "${grid_scan_direction}",
      ":Grid>Repetitions:",
      "${grid_repetitions}",
      ":Grid>Delta:",
      "${grid_delta}",
      ":Grid>Delay:",
      "${grid_delay}",
      ":FFT>bandwidth:",
      "${fft_bandwidth}",
      ":FFT>Center:",
      "${fft_center}",
      ":FFT>Nenbw:",
      "${fft_nenbw}",
      "",
      ":DATA_INFO:",
      "Channel\tName\tUnit\tDirection\tCalibration\tOffset",
      "${data_info}",
      ":SCANIT_END:",
  };
  std::string header;
  for (const char* line : headerLines) header += std::string(line) + "\n";
  const std::string row = "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n";
  // The fixed sizes catch an edit made alike to the table above and to the built-in template,
  // which the comparison of the two would let through.
  EXPECT_EQ(header.size(), 879u);
  EXPECT_EQ(row.size(), 54u);
  // In the template the row text stands behind the :SCANIT_END: line, so the cut falls right after
  // that line. Header and row joined must give back every byte.
  EXPECT_EQ(kSxmDefaultTemplate, header + row);
  detail::SxmFile file("/dev1/demods/3/sample", "/dev1/demods/3/sample", data.str(), "grid");
  EXPECT_EQ(file.headerTemplate(), header);
  EXPECT_EQ(file.rowTemplate(), row);
  EXPECT_EQ(file.channelIndex(), 3u);
  // The channel is the number in the third path segment, provided another segment follows:
  // "/dev1/demods/5" ends there and gives 0. Doubled slashes make no empty segments, digits inside
  // "dev1234" are not used, and a segment that is no number gives 0.
  const struct {
    const char* path;
    uint64_t channel;
  } channels[] = {{"/dev1234/demods/0/sample", 0},
                  {"//dev1//demods//7//sample", 7},
                  {"/dev1/scopes/a/wave", 0},
                  {"/dev1/demods/5", 0},
                  {"/a/b/12/c/d", 12}};
  for (const auto& c : channels) {
    EXPECT_EQ(detail::SxmFile(c.path, c.path, data.str(), "grid").channelIndex(), c.channel) << c.path;
  }
  // The number has 20 digits and exceeds the largest 64-bit value, 18446744073709551615. The
  // constructor already throws, so no file object with a wrong channel comes into being.
  EXPECT_THROW(detail::SxmFile("x", "/a/b/99999999999999999999/c", data.str(), "grid"), std::out_of_range);
}

// Each expected list is the forward image followed by the backward image. For directions 0 and 1
// the backward image is the forward one with each row reversed: 1 2 3 and 4 5 6 become 3 2 1 and 6
// 5 4. Direction 2 deals the rows out in turn, row 0 forward and row 1 backward, without reversing
// them, so a grid of two rows is reported as one.
TEST_F(Sxm, gridsOfDoublesInBothDirections) {
  const struct {
    ChunkHeader header;
    std::vector<CoreDouble> samples;
    const char* rows;
    const char* values;
  } cases[] = {
      {gridHeader(2, 3, 0), doubles({1, 2, 3, 4, 5, 6}), "2",
       "1.0 2.0 3.0 4.0 5.0 6.0 3.0 2.0 1.0 6.0 5.0 4.0"},
      {gridHeader(2, 3, 1), doubles({1, 2, 3, 4, 5, 6}), "2",
       "1.0 2.0 3.0 4.0 5.0 6.0 3.0 2.0 1.0 6.0 5.0 4.0"},
      {gridHeader(2, 3, 2), doubles({1, 2, 3, 4, 5, 6}), "1", "1.0 2.0 3.0 4.0 5.0 6.0"},
      // Odd rows: the header halves them, the forward image gets one more.
      {gridHeader(3, 2, 2), doubles({1, 2, 3, 4, 5, 6}), "1", "1.0 2.0 5.0 6.0 3.0 4.0"},
      // A short chunk mirrors only its complete rows.
      {gridHeader(2, 3, 0), doubles({1, 2, 3, 4}), "2", "1.0 2.0 3.0 4.0 3.0 2.0 1.0 4.0"},
      // More samples than the grid: all written, the grid's rows mirrored.
      {gridHeader(1, 2, 0), doubles({1, 2, 3}), "1", "1.0 2.0 3.0 2.0 1.0 3.0"},
  };
  for (const auto& c : cases) {
    CoreNodeTree tree;
    tree.insert("/dev1/demods/0/sample/x.avg", nodeOf<CoreDouble>({{c.header, c.samples}}));
    // The last argument is the first file number and shows up as 00004 in the name read below. The
    // dot in "x.avg" becomes an underscore there.
    EXPECT_EQ(SxmInterface(data.str(), "grid", 0, 4).save(tree), 1u);
    const std::string output = read("dev1_demods_0_sample_x_avg_00004.sxm");
    EXPECT_EQ(field(output, "values"), std::vector<std::string>{c.values});
    EXPECT_EQ(field(output, "Grid>Rows"), std::vector<std::string>{c.rows});
    EXPECT_EQ(field(output, "Grid>Columns"), std::vector<std::string>{std::to_string(c.header.gridCols)});
    EXPECT_EQ(field(output, "SCAN_PIXELS"),
              std::vector<std::string>{std::to_string(c.header.gridCols) + "\t" + c.rows});
  }
}

TEST_F(Sxm, headerSectionsAndDemodulatorSignals) {
  ChunkHeader header = gridHeader(1, 2, 1);
  // The values differ from one another so that a mixed-up placeholder shows: gridColDelta must
  // come out under Grid>Delta and gridColOffset under Grid>Delay.
  header.gridMode = 4;
  header.gridOperation = 1;
  header.gridRepetitions = 3;
  header.gridColDelta = 0.0015;
  header.gridColOffset = -2;
  header.gridBandwidth = 100;
  CoreDemodSample a;
  a.x = 3;
  a.y = 4;
  a.frequency = 1e6;
  a.phase = 0.5;
  a.auxIn0 = 1;
  a.auxIn1 = 2;
  // Only x and y differ between the two samples, and with them r (5 and 1) and phi. These four
  // signals show whether the backward image is really mirrored; the others are equal in both
  // columns.
  CoreDemodSample b = a;
  b.x = -1;
  b.y = 0;
  CoreNodeTree tree;
  tree.insert("/dev1/demods/2/sample", nodeOf<CoreDemodSample>({{header, {a, b}}}));
  SxmInterface(data.str(), "grid", 0, 0).save(tree);
  const std::string output = read("dev1_demods_2_sample_00000.sxm");
  EXPECT_EQ(field(output, "NANONIS_VERSION"), std::vector<std::string>{"2"});
  EXPECT_EQ(field(output, "SCANIT_TYPE"), std::vector<std::string>{"FLOAT  MSBFIRST"});
  EXPECT_EQ(field(output, "SCAN_FILE"),
            std::vector<std::string>{(folder() / "dev1_demods_2_sample_00000.sxm").string()});
  // The reader joins the lines of a section with "|", so the column titles and the controller's
  // row arrive as one string.
  EXPECT_EQ(field(output, "Z-CONTROLLER"),
            std::vector<std::string>{
                "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const|-\t0\t0.0E+00\t0.0E+00\t0.0E+00"});
  EXPECT_EQ(field(output, "Grid>Mode"), std::vector<std::string>{"exact"});
  EXPECT_EQ(field(output, "Grid>Operation"), std::vector<std::string>{"average"});
  EXPECT_EQ(field(output, "Grid>Scan direction"), std::vector<std::string>{"reverse"});
  EXPECT_EQ(field(output, "Grid>Repetitions"), std::vector<std::string>{"3"});
  EXPECT_EQ(field(output, "Grid>Delta"), std::vector<std::string>{"1.500000E-03"});
  EXPECT_EQ(field(output, "Grid>Delay"), std::vector<std::string>{"-2.000000E+00"});
  EXPECT_EQ(field(output, "FFT>bandwidth"), std::vector<std::string>{"1.000000E+02"});
  // The leading 2 is the channel from "/demods/2/". The order of these rows is also the order of
  // the signals' images in the data, which the index arithmetic below relies on.
  EXPECT_EQ(field(output, "info"),
            (std::vector<std::string>{"2|auxin0|V|both|0.0E+0|0.0E+0", "2|auxin1|V|both|0.0E+0|0.0E+0",
                                      "2|freq|Hz|both|0.0E+0|0.0E+0", "2|phase|deg|both|0.0E+0|0.0E+0",
                                      "2|phi|deg|both|0.0E+0|0.0E+0", "2|r|-|both|0.0E+0|0.0E+0",
                                      "2|x|-|both|0.0E+0|0.0E+0", "2|y|-|both|0.0E+0|0.0E+0"}));
  // Per signal the forward image a b and the backward image b a; phi stays
  // in radians.
  const std::vector<double> v = numbers(field(output, "values").at(0));
  // Eight signals, two images each, one row of two columns: 8 * 2 * 2 = 32.
  ASSERT_EQ(v.size(), 32u);
  const double expected[8][2] = {{1, 1}, {2, 2},  {1e6, 1e6}, {0.5, 0.5}, {std::atan2(4.0, 3.0), M_PI},
                                 {5, 1}, {3, -1}, {4, 0}};
  // Signal k starts at 4 * k. For r, k = 5, the values 20 to 23 are 5 1 1 5. The file holds single
  // precision, hence the float comparison.
  for (int k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(v[4 * k], expected[k][0]) << k;
    EXPECT_FLOAT_EQ(v[4 * k + 1], expected[k][1]) << k;
    EXPECT_FLOAT_EQ(v[4 * k + 2], expected[k][1]) << k;
    EXPECT_FLOAT_EQ(v[4 * k + 3], expected[k][0]) << k;
  }
  // The header ends with the empty line after the rows.
  const std::string bytes = fileText(folder() / "dev1_demods_2_sample_00000.sxm");
  // Each info row brings its own line end, and the template line that held ${data_info} adds a
  // second one. The bytes 0x1A 0x04 must follow :SCANIT_END: directly, since the reader takes
  // everything after them as samples.
  EXPECT_NE(bytes.find("0.0E+0\n\n:SCANIT_END:\n\x1a\x04"), std::string::npos);
}

TEST_F(Sxm, impedanceScopeAndSkippedNodes) {
  CoreImpedanceSample z;
  z.frequency = 10;
  z.realZ = 3;
  z.imagZ = 4;
  CoreScopeWave floats;
  floats.samplesFloat.assign({1.5f, 2.5f, 3.5f, 4.5f});
  CoreScopeWave ints;
  ints.samplesInt16.assign({1, 2});
  CoreNodeTree tree;
  tree.insert("/dev1/imps/0/sample", nodeOf<CoreImpedanceSample>({{gridHeader(1, 1, 0), {z}}}));
  // Bidirectional: each wave starts on a forward row.
  tree.insert("/dev1/scopes/0/wave", nodeOf<CoreScopeWave>({{gridHeader(2, 2, 2), {floats, floats}}}));
  tree.insert("/dev1/scopes/1/wave", nodeOf<CoreScopeWave>({{gridHeader(1, 2, 0), {ints}}}));
  tree.insert("/dev1/complex", nodeOf<CoreComplex>({{gridHeader(1, 1, 0), {CoreComplex{}}}}));
  // No grid, no samples: no file, but the chunks count.
  tree.insert("/dev1/demods/0/sample", nodeOf<CoreDemodSample>({{gridHeader(0, 2, 0), {CoreDemodSample{}}},
                                                                {gridHeader(1, 0, 0), {}},
                                                                {gridHeader(1, 1, 0), {}},
                                                                {gridHeader(1, 2, 0), {CoreDemodSample{}}}}));
  // The result is the largest chunk count of a node, here the four chunks of the demodulator node,
  // not the number of files. Only its last chunk has both a grid and a sample. That chunk is still
  // saved as 00000, so skipped chunks use up no file number. The complex node gets no file at all.
  EXPECT_EQ(SxmInterface(data.str(), "grid", 0, 0).save(tree), 4u);
  EXPECT_EQ(filesBelow(folder()),
            (std::vector<std::string>{"dev1_demods_0_sample_00000.sxm", "dev1_imps_0_sample_00000.sxm",
                                      "dev1_scopes_0_wave_00000.sxm", "dev1_scopes_1_wave_00000.sxm"}));
  const std::string imps = read("dev1_imps_0_sample_00000.sxm");
  EXPECT_EQ(field(imps, "info").size(), 10u);
  EXPECT_EQ(field(imps, "info").at(3), "0|image|ohm|both|0.0E+0|0.0E+0");
  const std::vector<double> v = numbers(field(imps, "values").at(0));
  // Ten signals with a 1 by 1 grid take two values each, forward and backward, so signal k starts
  // at 2 * k: index 8 is signal 4 and index 10 is signal 5.
  ASSERT_EQ(v.size(), 20u);
  EXPECT_FLOAT_EQ(v[8], 5);                      // abs, forward
  EXPECT_FLOAT_EQ(v[10], std::atan2(4.0, 3.0));  // phi, forward
  // Each wave fills two rows of two columns: 1.5 2.5 goes to the forward image and 3.5 4.5 to the
  // backward one. The second wave starts over with a forward row, so each image holds its row
  // twice.
  EXPECT_EQ(values("dev1_scopes_0_wave_00000.sxm"), "1.5 2.5 1.5 2.5 3.5 4.5 3.5 4.5");
  // A wave with only samplesInt16 filled still gets its file and header, but no values.
  EXPECT_EQ(values("dev1_scopes_1_wave_00000.sxm"), "");
}

TEST_F(Sxm, nodesNumberFromTheFirstFileNumberAndKeepDottedPathsApart) {
  CoreNodeTree tree;
  tree.insert("/dev1/a.b",
              nodeOf<CoreDouble>({{gridHeader(1, 1, 0), doubles({1})}, {gridHeader(1, 1, 0), doubles({2})}}));
  tree.insert("/dev1/a_b", nodeOf<CoreDouble>({{gridHeader(1, 1, 0), doubles({3})}}));
  EXPECT_EQ(SxmInterface(data.str(), "grid", 0, 10).save(tree), 2u);
  // Both paths turn into dev1_a_b, so the second node gets the suffix _2 before the number.
  // Numbers go up per chunk, and each node starts again at 10.
  EXPECT_EQ(filesBelow(folder()),
            (std::vector<std::string>{"dev1_a_b_00010.sxm", "dev1_a_b_00011.sxm", "dev1_a_b_2_00010.sxm"}));
  EXPECT_EQ(values("dev1_a_b_00011.sxm"), "2.0 2.0");
  EXPECT_EQ(values("dev1_a_b_2_00010.sxm"), "3.0 3.0");
}

TEST_F(Sxm, failuresNameTheFileKeepTheNumberAndLeaveOldFilesWhole) {
  auto node = nodeOf<CoreDouble>({{gridHeader(1, 1, 0), doubles({1})}});
  const fs::path target = folder() / "dev1_x_00000.sxm";
  // A folder in the file's place: the file cannot take its place.
  fs::create_directories(target);
  {
    auto file = std::make_shared<detail::SxmFile>("/dev1/x", "/dev1/x", data.str(), "grid");
    EXPECT_THAT(orvex::testing::thrownBy<OXException>([&] { detail::WriteNodeToSxm(file).write(*node); }),
                orvex::testing::Threw<OXException>(::testing::HasSubstr(target.string())));
    // The number moves on only after a successful write, so another try would aim at the same file
    // name.
    EXPECT_EQ(file->fileNumber(), 0u);
  }
  EXPECT_TRUE(fs::is_directory(target));
  // filesBelow lists regular files only. The blocking folder is therefore not in the list, and the
  // empty result shows that no partial file was left behind.
  EXPECT_EQ(filesBelow(folder()), std::vector<std::string>{});
  fs::remove(target);

  // Writes that fail, for root too: the old file stays as it was.
  writeBytes(target, "old");
  // The size limit is set in a child process so that it does not reach the tests that follow. The
  // finished file would be larger than 500 bytes, so writing it fails partway. Permission bits
  // would not do here, as root passes them.
  const auto result = orvex::testing::runInChild([&] {
    limitFileSize(500);
    auto file = std::make_shared<detail::SxmFile>("/dev1/x", "/dev1/x", data.str(), "grid");
    const orvex::testing::Thrown thrown =
        orvex::testing::thrownBy<OXException>([&] { detail::WriteNodeToSxm(file).write(*node); });
    // A failed expectation in the child would not reach this process, so each check has its own
    // exit code: 1 for no exception, 2 for a message without the path, 3 for a number that moved
    // on.
    if (!thrown) return 1;
    if (thrown.what.find(target.string()) == std::string::npos) return 2;
    return file->fileNumber() == 0 ? 0 : 3;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The old content survives only if the new bytes do not go straight into the target. The list
  // below shows that nothing else stays beside it.
  EXPECT_EQ(fileText(target), "old");
  EXPECT_EQ(filesBelow(folder()), std::vector<std::string>{"dev1_x_00000.sxm"});
}

}  // namespace
}  // namespace orvex::textsave::test
