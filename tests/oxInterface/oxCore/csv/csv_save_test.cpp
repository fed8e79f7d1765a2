// The saver's procedure: folders and numbering, last values, chunk-header
// files, rotation, and the failures that must not pass silently.

#include "csv_test_support.hpp"

#include "../FileSizeLimit.hpp"

#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace orvex::csv {
namespace {

namespace fs = boost::filesystem;
using test::emptyChunksWithLastValue;
using test::lines;
using test::nodeOf;
using test::NodeSource;
using test::NodeStamps;
using orvex::testing::fileText;
using test::splitOn;

class CsvSave : public ::testing::Test {
 protected:
  std::string folder() const { return dir.str() + "/dev8_000"; }
  // Builds the name with a five-digit file number, so stem dev8_x and number 2 give
  // dev8_x_00002.csv in the folder of directory index 0.
  std::string dataFile(const std::string& stem, int number) const {
    char name[32];
    std::snprintf(name, sizeof name, "_%05d.csv", number);
    return folder() + "/" + stem + name;
  }
  // The suffix goes before the number, so a header file shares the number of the data file it
  // belongs to.
  std::string headerFile(const std::string& stem, int number) const {
    return dataFile(stem + "_header", number);
  }
  static CoreNodeTree treeOf(const std::string& path, const OxNodePtr& node) {
    CoreNodeTree tree;
    tree.insert(path, node);
    return tree;
  }
  // Each value is half its timestamp, which makes row lengths predictable: odd timestamps give
  // rows such as 0,1,0.5 with 8 bytes including the line end, even ones such as 0,2,1 with 6. The
  // byte-limit test relies on these lengths while timestamps have one digit.
  static std::vector<CoreDouble> doubles(uint64_t first, uint64_t count) {
    std::vector<CoreDouble> out;
    for (uint64_t i = 0; i < count; ++i) out.emplace_back(first + i, 0.5 * static_cast<double>(first + i));
    return out;
  }

  orvex::testing::TempDir dir{"csvsave"};
};

TEST_F(CsvSave, EmptyMapCreatesNothingButTheHeader) {
  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  // No node means no chunk to count, so the result is 0 and not even the folder is made; the
  // header of the structure tree is filled all the same.
  EXPECT_EQ(saver.save(CoreNodeTree(), "C"), 0u);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(saver.structureTree().get<std::string>("root.header.author"), "Vantorix AG");
  EXPECT_EQ(saver.structureTree().get<std::string>("root.header.sessionID"), "sessionID");
  EXPECT_EQ(saver.totalBytes(), 0u);
}

TEST_F(CsvSave, NamesFoldersAndFilesAndReturnsTheLargestChunkCount) {
  CSVInterface saver(dir.str() + "/measurements", "dev8", 0, 0, ",", false);
  CoreNodeTree tree;
  // The two empty chunks count as well, so this node's three chunks decide the returned 3 over the
  // single chunk of the other.
  tree.insert("/dev8/demods/0/sample", nodeOf<CoreDemodSample>({{CoreDemodSample{}}, {}, {}}));
  // The dot in the node name becomes an underscore like the slashes do, giving dev8_oscs_0_freq_x.
  tree.insert("/dev8/oscs/0/freq.x", nodeOf<CoreDouble>({{CoreDouble(1, 2)}}));
  EXPECT_EQ(saver.save(tree, "C"), 3u);
  EXPECT_TRUE(fs::exists(dir.str() + "/measurements/dev8_000/dev8_demods_0_sample_00000.csv"));
  EXPECT_TRUE(fs::exists(dir.str() + "/measurements/dev8_000/dev8_oscs_0_freq_x_00000.csv"));
  EXPECT_FALSE(fs::exists(dir.str() + "/measurements/dev8_000/dev8_demods_0_sample_header_00000.csv"));
  // The total covers all files of the save, here the sizes of both data files.
  EXPECT_EQ(saver.totalBytes(),
            fs::file_size(dir.str() + "/measurements/dev8_000/dev8_demods_0_sample_00000.csv") +
                fs::file_size(dir.str() + "/measurements/dev8_000/dev8_oscs_0_freq_x_00000.csv"));

  // The index is the three-digit folder suffix, so later saves go to dev8_012. It survives the
  // change of directory further down.
  saver.setDirectoryIndex(12);
  saver.save(tree, "C");
  EXPECT_TRUE(fs::exists(dir.str() + "/measurements/dev8_012/dev8_demods_0_sample_00000.csv"));
  // The save engine moves its files to a new directory.
  saver.setDirectory(dir.str() + "/elsewhere");
  saver.save(tree, "C");
  EXPECT_TRUE(fs::exists(dir.str() + "/elsewhere/dev8_012/dev8_oscs_0_freq_x_00000.csv"));
}

TEST_F(CsvSave, EmptyChunksWriteTheLastValueOncePerDataFile) {
  CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
  // Three empty chunks return 3 but write a single row, under chunk number 0.
  EXPECT_EQ(saver.save(treeOf("/dev8/x", emptyChunksWithLastValue(CoreDouble(5, 2.5), 3)), "C"), 3u);
  EXPECT_EQ(lines(dataFile("dev8_x", 0)), (std::vector<std::string>{"chunk,timestamp,value", "0,5,2.5"}));
  // The file already holds a row, so the newer last value 6, 3.5 is not added and the count stays
  // at two lines.
  saver.save(treeOf("/dev8/x", emptyChunksWithLastValue(CoreDouble(6, 3.5), 1)), "C");
  EXPECT_EQ(lines(dataFile("dev8_x", 0)).size(), 2u);

  // A type that is not a last-value type only gets its folder.
  CSVInterface other(dir.str(), "dev9", 0, 0, ",", false);
  other.save(treeOf("/dev9/demod", nodeOf<CoreDemodSample>({{}, {}})), "C");
  EXPECT_TRUE(fs::is_directory(dir.str() + "/dev9_000"));
  EXPECT_TRUE(fs::is_empty(dir.str() + "/dev9_000"));
}

// The chunk count lives in the saver: after chunks 0 and 1 the next save of the same saver writes
// chunk 2. The fourth constructor argument sets where counting starts, so 40 makes the first row
// read 40,1,1.
TEST_F(CsvSave, ChunkNumbersContinueAcrossSavesAndStartAtTheFirstChunkNumber) {
  CSVInterface engine(dir.str(), "dev8", 0, 0, ",", false);
  engine.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(1, 1)}, {CoreDouble(2, 2)}})), "C");
  engine.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(3, 3)}})), "C");
  EXPECT_EQ(lines(dataFile("dev8_x", 0)),
            (std::vector<std::string>{"chunk,timestamp,value", "0,1,1", "1,2,2", "2,3,3"}));

  CSVInterface series(dir.str(), "dev8", 0, 40, ",", true);
  series.save(treeOf("/dev8/y", nodeOf<CoreDouble>({{CoreDouble(1, 1)}})), "C");
  EXPECT_EQ(lines(dataFile("dev8_y", 0)), (std::vector<std::string>{"chunk,timestamp,value", "40,1,1"}));
}

TEST_F(CsvSave, ModuleNodesGetOneHeaderRowPerChunk) {
  auto node =
      nodeOf<CoreDouble>({{CoreDouble(1, 1), CoreDouble(2, 2)}, {CoreDouble(3, 3)}}, NodeSource::module);
  // A reference into the node, so the edits below change the chunk that is saved.
  auto& first = *node->chunks()[0];
  first.timing.lastTimestamp = 2;
  first.timing.fillHoles = true;
  first.timing.minDelta = 7;
  first.timing.dataLoss = true;
  first.timing.trigger = 9;
  ChunkHeader& h = *first.header;
  h.systemTime = 1700000000;
  h.createdTimestamp = 11;
  h.changedTimestamp = 12;
  // Written in decimal, so 0x39 appears as 57.
  h.flags = 0x39;
  h.moduleFlags = 2;
  h.chunkSizeBytes = 64;
  // The entities are decoded on writing, &amp; to & and &#x3bc; to the two UTF-8 bytes CE BC. The
  // semicolon that remains after b is the separator of this file, so the field is quoted.
  h.name = "a&amp;b;c &#x3bc;";
  h.status = 1;
  h.groupIndex = 2;
  h.color = 3;
  h.activeRow = 4;
  h.triggerNumber = 5;
  h.gridCols = 6;
  h.gridRows = 7;
  h.gridReserved = 8;
  // Mode, operation and direction are written as words: 4 as exact, 2 as stdev and 1 as reverse.
  h.gridMode = 4;
  h.gridOperation = 2;
  h.gridDirection = 1;
  h.gridRepetitions = 9;
  h.gridColDelta = 0.5;
  h.gridColOffset = -1;
  h.gridRowDelta = 1e-7;
  h.gridRowOffset = 2;
  h.gridBandwidth = 3;
  h.gridCenter = 4;
  h.gridNenbw = 1.5;
  // Chunk number, size and timing do not come from the header, so the second chunk still gets a
  // row with those ten values.
  node->chunks()[1]->header.reset();

  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  saver.save(treeOf("/dev8/x", node), "C");
  const auto rows = lines(headerFile("dev8_x", 0));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(
      rows[0],
      "chunk_number;chunk_size;last_timestamp;fill_holes;min_delta;data_loss;block_loss;rate_change;"
      "invalid_delta;trigger;system_time;created_timestamp;changed_timestamp;flags;module_flags;"
      "chunk_size_bytes;history_name;history_status;history_group_ndex;history_color;history_active_row;"
      "sw-trigger_number;grid_columns;grid_rows;grid_reserved;grid_mode;grid_operation;grid_direction;"
      "grid_repetitions;grid_col_delta;grid_col_offset;grid_row_delta;grid_row_offset;grid_bandwidth;"
      "grid_center;grid_nenbw");
  EXPECT_EQ(
      rows[1],
      "0;2;2;1;7;1;0;0;0;9;1700000000;11;12;57;2;64;\"a&b;c \xCE\xBC\";1;2;3;4;5;6;7;8;exact;stdev;reverse;9;"
      "0.5;-1;1e-07;2;3;4;1.5");
  // Ten values followed by 26 separators make 36 fields, the same width as the column row, so the
  // columns stay aligned.
  EXPECT_EQ(rows[2], "1;1;0;0;0;0;0;0;0;0" + std::string(26, ';'));
  EXPECT_EQ(splitOn(rows[2], ';').size(), 36u);

  // A streamed node gets no header file.
  CSVInterface streamed(dir.str(), "dev8", 0, 0, ";", false);
  streamed.save(treeOf("/dev8/s", nodeOf<CoreDouble>({{CoreDouble(1, 1)}})), "C");
  EXPECT_FALSE(fs::exists(headerFile("dev8_s", 0)));
}

TEST_F(CsvSave, RotatesOnLinesAndBytesWithTheHeaderFileFollowing) {
  CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
  // The column row counts as a line, so a limit of 3 leaves room for two data rows. Five records
  // then fill files 0 and 1 and leave one for file 2. The byte limit is far too high to matter
  // here.
  saver.setLimits(3, 1 << 20);
  CoreNodeTree tree;
  tree.insert("/dev8/x", nodeOf<CoreDouble>({doubles(1, 5)}, NodeSource::module));
  std::vector<CoreString> texts;
  for (int i = 0; i < 3; ++i) texts.push_back(CoreString{static_cast<uint64_t>(i), "t"});
  tree.insert("/dev8/s", nodeOf<CoreString>({texts}));
  saver.save(tree, "C");
  EXPECT_EQ(lines(dataFile("dev8_x", 0)),
            (std::vector<std::string>{"chunk,timestamp,value", "0,1,0.5", "0,2,1"}));
  EXPECT_EQ(lines(dataFile("dev8_x", 1)),
            (std::vector<std::string>{"chunk,timestamp,value", "0,3,1.5", "0,4,2"}));
  EXPECT_EQ(lines(dataFile("dev8_x", 2)), (std::vector<std::string>{"chunk,timestamp,value", "0,5,2.5"}));
  // The chunk's header row goes to the number the chunk ended in.
  EXPECT_FALSE(fs::exists(headerFile("dev8_x", 0)));
  // The single chunk spans three data files but has one header row, next to its last part; the
  // second line is the column row.
  EXPECT_EQ(lines(headerFile("dev8_x", 2)).size(), 2u);
  // A text file's column row counts as two lines.
  for (int number = 0; number < 3; ++number) {
    // With two lines already counted for the columns, the limit of 3 leaves one text per file.
    EXPECT_EQ(lines(dataFile("dev8_s", number)).size(), 2u) << number;
  }

  // Bytes: a file of exactly the limit takes one more row, a byte more does not.
  for (const auto& [limit, firstFileRows] : {std::pair<uint64_t, std::size_t>{34, 3}, {33, 2}}) {
    // A directory for each limit, since the second saver would otherwise append to the first one's
    // file.
    orvex::testing::TempDir bytesDir("csvbytes");
    CSVInterface bytes(bytesDir.str(), "dev8", 0, 0, ",", false);
    bytes.setLimits(1000, limit);
    bytes.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(1, 1), CoreDouble(1, 1), CoreDouble(1, 1),
                                                      CoreDouble(1, 1)}})),
               "C");
    // The columns take 22 bytes and each row 6, so two rows make 34. That is not above a limit of
    // 34 and a third row goes in; it is above 33, so there the third row opens the next file.
    EXPECT_EQ(lines(bytesDir.str() + "/dev8_000/dev8_x_00000.csv").size(), 1 + firstFileRows) << limit;
    // Both limits end in two files, so the total is four rows plus the column row twice.
    EXPECT_EQ(bytes.totalBytes(), 22u + 4 * 6 + 22);
  }
}

// The second saver finds three lines in file 0, the columns and two rows. It repeats no column
// row, adds one row to reach the limit of 4 and puts its last row in file 1. Its chunk is numbered
// 0 again because the count does not carry over to a new saver.
TEST_F(CsvSave, AppendingToAnEarlierSaversFilesKeepsOneColumnRowAndItsCounts) {
  const auto saveOnce = [&](uint64_t first) {
    CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
    saver.setLimits(4, 1 << 20);
    saver.save(treeOf("/dev8/x", nodeOf<CoreDouble>({doubles(first, 2)}, NodeSource::module)), "C");
  };
  saveOnce(1);
  saveOnce(3);
  EXPECT_EQ(lines(dataFile("dev8_x", 0)),
            (std::vector<std::string>{"chunk,timestamp,value", "0,1,0.5", "0,2,1", "0,3,1.5"}));
  EXPECT_EQ(lines(dataFile("dev8_x", 1)), (std::vector<std::string>{"chunk,timestamp,value", "0,4,2"}));
  const auto headerRows = lines(headerFile("dev8_x", 0));
  // The first saver's chunk ended in file 0 and the second's in file 1, so each header file holds
  // the columns and one row.
  ASSERT_EQ(headerRows.size(), 2u);
  // Finding the text at position 0 with rfind tests that the row starts with it.
  EXPECT_EQ(headerRows[0].rfind("chunk_number,", 0), 0u);
  EXPECT_EQ(lines(headerFile("dev8_x", 1)).size(), 2u);
}

TEST_F(CsvSave, TheByteCountThatSplitsFilesIsTheFilesSize) {
  const auto save = [&](uint64_t first, bool truncate) {
    CSVInterface saver(dir.str(), "dev8", 0, 0, ",", truncate);
    saver.setLimits(1000, 40);
    saver.save(treeOf("/dev8/x", nodeOf<CoreDouble>({doubles(first, 2)})), "C");
    return saver.totalBytes();
  };
  // 22 bytes of columns, then rows of 8 and 6 bytes.
  EXPECT_EQ(save(1, false), 36u);
  // Appending counts on from the earlier file's 36 bytes: one more row fills
  // it past the limit and the last row starts the next file.
  EXPECT_EQ(save(3, false), 72u);
  EXPECT_EQ(lines(dataFile("dev8_x", 0)),
            (std::vector<std::string>{"chunk,timestamp,value", "0,1,0.5", "0,2,1", "0,3,1.5"}));
  EXPECT_EQ(lines(dataFile("dev8_x", 1)), (std::vector<std::string>{"chunk,timestamp,value", "0,4,2"}));
  EXPECT_EQ(fs::file_size(dataFile("dev8_x", 0)) + fs::file_size(dataFile("dev8_x", 1)), 72u);
  // A truncating saver counts from the empty file, not from the old one.
  const uint64_t replaced = save(5, true);
  EXPECT_EQ(replaced, 36u);
  EXPECT_EQ(fs::file_size(dataFile("dev8_x", 0)), replaced);
}

TEST_F(CsvSave, FailuresToOpenOrWriteAreRaisedNamingTheFile) {
  // A file where the folder should be.
  {
    std::ofstream(folder()) << "x";
    CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
    EXPECT_ANY_THROW(saver.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(1, 1)}})), "C"));
    // The file has to go, or the directories created below could not take its place.
    fs::remove(folder());
  }
  // A data file that cannot be opened.
  fs::create_directories(dataFile("dev8_x", 0));
  {
    CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
    EXPECT_THAT(testing::thrownBy<OXException>(
                    [&] { saver.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(1, 1)}})), "C"); }),
                testing::Threw<OXException>(::testing::HasSubstr("dev8_x_00000.csv")));
  }
  // A header file that cannot be opened; the data file keeps what it held.
  std::ofstream(dataFile("dev8_y", 0)) << "chunk,timestamp,value\n0,1,1\n";
  fs::create_directories(headerFile("dev8_y", 0));
  {
    CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
    EXPECT_THAT(testing::thrownBy<OXException>([&] {
                  saver.save(treeOf("/dev8/y", nodeOf<CoreDouble>({{CoreDouble(2, 2)}}, NodeSource::module)),
                             "C");
                }),
                testing::Threw<OXException>(::testing::HasSubstr("dev8_y_header_00000.csv")));
    // The data row is written before the header file is opened, so the failed save still leaves
    // 0,2,2 behind the earlier row.
    EXPECT_EQ(lines(dataFile("dev8_y", 0)),
              (std::vector<std::string>{"chunk,timestamp,value", "0,1,1", "0,2,2"}));
  }
  // A data file on a full device.
  if (fs::exists("/dev/full")) {
    // Writes to this device fail for lack of space although opening it works. Ten short rows may
    // sit in the stream's buffer until it is flushed, so the failure must be noticed there too.
    fs::create_symlink("/dev/full", dataFile("dev8_z", 0));
    CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
    EXPECT_THAT(testing::thrownBy<OXException>(
                    [&] { saver.save(treeOf("/dev8/z", nodeOf<CoreDouble>({doubles(1, 10)})), "C"); }),
                testing::Threw<OXException>(::testing::HasSubstr("dev8_z_00000.csv")));
  }
}

// A disk that takes no byte: the save fails naming the file, and the data
// and header files it created are gone again; a file that was there before,
// empty as it may be, stays.
TEST_F(CsvSave, AFullDiskLeavesNoEmptyFileTheSaveCreated) {
  fs::create_directories(folder());
  // Creates the empty file that must survive, to tell it from the empty files the save makes
  // itself.
  std::ofstream(dataFile("dev8_had", 0)).close();
  // The limit is set in a child process so that it does not reach the tests that run after this
  // one in the parent.
  const auto result = orvex::testing::runInChild([this] {
    limitFileSize(0);
    CoreNodeTree tree;
    tree.insert("/dev8/new", nodeOf<CoreDouble>({doubles(1, 10)}, NodeSource::module));
    tree.insert("/dev8/had", nodeOf<CoreDouble>({doubles(1, 10)}));
    for (const auto& entry : tree) {
      // A saver for each node, so both failures are seen separately and the first cannot keep the
      // second node from being tried.
      CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
      const auto failure =
          orvex::testing::thrownBy<OXException>([&] { saver.save(treeOf(entry.first, entry.second), "C"); });
      // A save that reports success ends the child with 1, which the parent sees as a failed exit
      // code.
      if (!failure) return 1;
      // The message reaches the parent through the child's output, where the file name is looked
      // up.
      std::printf("%s\n", failure.what.c_str());
    }
    return 0;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Could not write save file " + folder() + "/dev8_new_"), std::string::npos)
      << result.output;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder())) left.push_back(entry.path().filename().string());
  // Neither the data file nor the header file of dev8_new may remain; the comparison covers the
  // whole folder.
  EXPECT_EQ(left, std::vector<std::string>{"dev8_had_00000.csv"});
}

TEST_F(CsvSave, ReadOnlyFolderFailsTheSave) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directories(folder());
  // Without the write bit the folder can be listed and entered, but no file can be created in it.
  fs::permissions(folder(), fs::owner_read | fs::owner_exe);
  CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
  EXPECT_THROW(saver.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(1, 1)}})), "C"), OXException);
  // The write permission is given back so that the temporary directory can be removed afterwards.
  fs::permissions(folder(), fs::owner_all);
}

TEST_F(CsvSave, UnknownLocaleFailsBeforeTheNodeIsVisited) {
  CSVInterface saver(dir.str(), "dev8", 0, 0, ",", false);
  // std::locale throws std::runtime_error for a name it does not know, and the error passes
  // through save unchanged. The missing folder shows that nothing was created before it.
  EXPECT_THROW(saver.save(treeOf("/dev8/x", nodeOf<CoreDouble>({{CoreDouble(1, 1)}})), "xx_NOT.A-LOCALE"),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace orvex::csv
