// "structure.xml" read back by xmllint and Python's xml.etree: the header
// first, one entry per node with its files and counters, the column keys.

#include "csv_test_support.hpp"

#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace orvex::csv {
namespace {

namespace fs = boost::filesystem;
using test::nodeOf;
using test::NodeSource;
using test::NodeStamps;
using orvex::testing::fileText;
using orvex::testing::kPython;
using orvex::testing::readWith;
using test::splitOn;

// Checks the file with xmllint, then returns what the Python script prints, one element per line.
// In the tests below the first two elements are the header and its column names, so entry i of the
// file is element i + 2.
std::vector<std::string> structureLines(const std::string& path) {
  readWith({"xmllint", "--noout", path});
  std::vector<std::string> out =
      splitOn(readWith({kPython, OX_TEST_DATA_DIR "/csv/check_structure.py", path}), '\n');
  // splitOn keeps the empty part after a final newline: "a\nb\n" gives "a", "b" and "". Without
  // this step the size checks below would be one too high.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Numbers the keys from 1 to count - 1 and takes the last one from the caller, since it may carry
// a suffix. columnKeys(3, "col3-n") gives "col1,col2,col3-n".
std::string columnKeys(int count, const std::string& last) {
  std::string keys;
  for (int i = 1; i < count; ++i) keys += "col" + std::to_string(i) + ",";
  return keys + last;
}

// Each test gets a fresh temporary directory. The folder name follows from the device name "dev8"
// and the number 0 that the tests pass to the saver; a test with other arguments would have to
// look in another folder.
class CsvStructure : public ::testing::Test {
 protected:
  std::string folder() const { return dir.str() + "/dev8_000"; }
  std::string structurePath() const { return folder() + "/structure.xml"; }
  orvex::testing::TempDir dir{"csvstructure"};
};

// An entry's fields, split at the bars, are: folder, node path, type, data files, header file,
// number of files, number of chunks, rows per chunk, column keys and the name of the time column.
TEST_F(CsvStructure, OneEntryPerNodeWithItsFilesCountsAndColumns) {
  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  // The low first limit forces a split over several files. The entries below show two rows to a
  // file: five doubles fill three files and three demod samples fill two. That agrees with a limit
  // of three lines when the line of column names is counted.
  saver.setLimits(3, 1 << 20);
  CoreNodeTree tree;
  std::vector<CoreDouble> five;
  for (uint64_t i = 0; i < 5; ++i) five.emplace_back(i, 1.0);
  // Of the nodes here, the one built with NodeSource::module is the one whose entry also names a
  // header file. It has three data files, yet the entry names just the header with the last
  // number, 00002.
  tree.insert("/dev8/a/double", nodeOf<CoreDouble>({five}, NodeSource::module));
  // The middle chunk is empty and leaves no trace in the counters: the entry expects two chunks
  // with the row counts "2 1", not three with "2 0 1".
  tree.insert("/dev8/b/demod",
              nodeOf<CoreDemodSample>({{CoreDemodSample{}, CoreDemodSample{}}, {}, {CoreDemodSample{}}}));
  tree.insert("/dev8/c/trigger", nodeOf<CoreTriggerSample>({{CoreTriggerSample{}}}));
  tree.insert("/dev8/d/scope", nodeOf<CoreScopeWave>({{CoreScopeWave{}}}));
  // The same record type as the node before, but without timestamps. Its entry drops from 41
  // column keys to 8 and names "ts" instead of "timestamp", so the layout depends on the node and
  // not just on the type.
  tree.insert("/dev8/e/oldscope", nodeOf<CoreScopeWave>({{CoreScopeWave{}}}, NodeStamps::untimestamped));
  tree.insert("/dev8/f/bytes", nodeOf<std::string>({{std::string("v")}}));
  tree.insert("/dev8/g/empty", nodeOf<CoreDemodSample>({{}}));
  // This node gets no entry. Eight nodes go into the tree, but the file has seven entries after
  // its two header lines, which makes the nine lines asserted below.
  tree.insert("/dev8/h/pwa", nodeOf<CorePwaWave>({{CorePwaWave{}}}));
  saver.save(tree, "C");
  saver.writeStructureFile();

  const auto out = structureLines(structurePath());
  ASSERT_EQ(out.size(), 9u) << fileText(structurePath());
  EXPECT_EQ(out[0], "header,dev8_000");
  EXPECT_EQ(out[1], "version,date,sessionID,author,description");
  EXPECT_EQ(out[2],
            "dev8_000|/dev8/a/double|oxData CoreDouble|dev8_a_double_00000.csv dev8_a_double_00001.csv "
            "dev8_a_double_00002.csv|dev8_a_double_header_00002.csv|3|1|5|col1,col2,col3|ts");
  EXPECT_EQ(out[3],
            "dev8_000|/dev8/b/demod|demod sample|dev8_b_demod_00000.csv dev8_b_demod_00001.csv||2|2|2 1|" +
                columnKeys(10, "col10") + "|ts");
  EXPECT_EQ(out[4], "dev8_000|/dev8/c/trigger|trigger sample|dev8_c_trigger_00000.csv||1|1|1|" +
                        columnKeys(8, "col8") + "|ts");
  EXPECT_EQ(out[5], "dev8_000|/dev8/d/scope|oxScopeWave|dev8_d_scope_00000.csv||1|1|1|" +
                        columnKeys(41, "col41-n") + "|timestamp");
  EXPECT_EQ(out[6], "dev8_000|/dev8/e/oldscope|oxScopeWave|dev8_e_oldscope_00000.csv||1|1|1|" +
                        columnKeys(8, "col8-n") + "|ts");
  // A plain string has no time of its own: two columns remain, and the last field holds a dash in
  // place of a column name.
  EXPECT_EQ(out[7], "dev8_000|/dev8/f/bytes|oxData string|dev8_f_bytes_00000.csv||1|1|1|col1,col2|-");
  // A node without a row writes no file, and its entry names none.
  EXPECT_EQ(out[8], "dev8_000|/dev8/g/empty|demod sample|||0|0||" + columnKeys(10, "col10") + "|ts");
  // Starts at 2 to skip the header lines. Fields 3 and 4 hold the names of the data files and the
  // header file, so the size check has to come before they are indexed.
  for (std::size_t i = 2; i < out.size(); ++i) {
    const std::vector<std::string> fields = splitOn(out[i], '|');
    ASSERT_GE(fields.size(), 5u) << out[i];
    for (const std::size_t at : {std::size_t{3}, std::size_t{4}}) {
      for (const std::string& name : splitOn(fields[at], ' ')) {
        // An empty name would turn the path into the folder itself, which exists, and the check
        // would pass without proving anything.
        if (name.empty()) continue;
        EXPECT_TRUE(fs::exists(folder() + "/" + name)) << name << " is named, not written";
      }
    }
  }
  const std::string xml = fileText(structurePath());
  // rfind with position 0 can match only at the very start, so this demands that the declaration
  // is the first thing in the file.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << xml.substr(0, 60);
  EXPECT_NE(xml.find("<version>1</version>"), std::string::npos);
}

// Chunks without samples of a node of doubles, integers, complex values or
// texts that was never given a value, such as a module's frames cut where
// its stream held nothing: the type's blank record is no value of the node,
// so no row stands in for them, no file is written and the entry names
// none. A frame with samples before them writes its rows alone.
TEST_F(CsvStructure, ChunksWithoutSamplesOfANodeNeverGivenAValueWriteNoRow) {
  // One node with its expected outcome. The entry text leaves out the leading folder and path,
  // which the loop adds, and the last field, which the loop cuts off.
  struct Case {
    const char* path;
    OxNodePtr node;
    std::string entry;
    std::vector<std::string> rows;  // of the data file; none: no file
  };
  const std::vector<Case> cases = {
      {"/dev8/a/double",
       nodeOf<CoreDouble>({{}, {}}, NodeSource::module),
       "oxData CoreDouble|||0|0||col1,col2,col3",
       {}},
      {"/dev8/b/integer", nodeOf<CoreInteger>({{}}), "oxData CoreInteger|||0|0||col1,col2,col3", {}},
      {"/dev8/c/complex", nodeOf<CoreComplex>({{}}), "oxData CoreComplex|||0|0||col1,col2,col3,col4", {}},
      {"/dev8/d/text", nodeOf<CoreString>({{}}), "oxData CoreString|||0|0||col1,col2,col3", {}},
      {"/dev8/e/bytes", nodeOf<std::string>({{}}), "oxData string|||0|0||col1,col2", {}},
      {"/dev8/f/frames",
       nodeOf<CoreDouble>({{CoreDouble(7, 0.5), CoreDouble(8, 1.5)}, {}}, NodeSource::module),
       "oxData CoreDouble|dev8_f_frames_00000.csv|dev8_f_frames_header_00000.csv|1|1|2|col1,col2,col3",
       {"chunk;timestamp;value", "0;7;0.5", "0;8;1.5"}},
  };
  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  CoreNodeTree tree;
  for (const Case& c : cases) tree.insert(c.path, c.node);
  saver.save(tree, "C");
  saver.writeStructureFile();

  const auto out = structureLines(structurePath());
  ASSERT_EQ(out.size(), cases.size() + 2) << fileText(structurePath());
  std::set<std::string> written;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    // Derives the file stem from the path by dropping the leading slash and turning the others
    // into underscores: "/dev8/a/double" becomes "dev8_a_double".
    std::string stem = std::string(c.path).substr(1);
    std::replace(stem.begin(), stem.end(), '/', '_');
    const std::string data = folder() + "/" + stem + "_00000.csv";
    EXPECT_EQ(fs::exists(data), !c.rows.empty());
    if (!c.rows.empty()) {
      EXPECT_EQ(test::lines(data), c.rows);
      written.insert(stem + "_00000.csv");
      written.insert(stem + "_header_00000.csv");
    }
    // Relies on the entries coming in the order of the cases. The paths are sorted as well as
    // inserted in that order; a new case should keep to it.
    const std::string line = out[i + 2];
    EXPECT_EQ(line.substr(0, line.rfind('|')), "dev8_000|" + std::string(c.path) + "|" + c.entry);
  }
  written.insert("structure.xml");
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder())) present.insert(entry.path().filename().string());
  // Comparing whole sets also catches a file nobody expected, such as a header file written for a
  // node without rows.
  EXPECT_EQ(present, written);
}

// Saving the same tree twice stores a, b, a, b. The second a replaces the first and the second b
// is added, which leaves b, a, b and, with the two header lines, five lines.
TEST_F(CsvStructure, RepeatedVisitsReplaceEntriesButScopeWavesAddThem) {
  CSVInterface engine(dir.str(), "dev8", 0, 0, ";", false);
  CoreNodeTree tree;
  tree.insert("/dev8/a", nodeOf<CoreDouble>({{CoreDouble(1, 1)}}));
  tree.insert("/dev8/b", nodeOf<CoreScopeWave>({{CoreScopeWave{}}}));
  engine.save(tree, "C");
  engine.save(tree, "C");
  engine.writeStructureFile();
  auto out = structureLines(structurePath());
  ASSERT_EQ(out.size(), 5u);
  // An entry stored again moves to the end of its group.
  EXPECT_NE(out[2].find("|/dev8/b|"), std::string::npos);
  EXPECT_NE(out[3].find("|/dev8/a|"), std::string::npos);
  // One file, two chunks, one row in each: the entry that replaced the first one carries the
  // counts of both saves.
  EXPECT_NE(out[3].find("|1|2|1 1|"), std::string::npos) << out[3];
  EXPECT_NE(out[4].find("|/dev8/b|"), std::string::npos);

  // The counters were rewound: a write without a save holds the header only,
  // and replaces the file.
  engine.writeStructureFile();
  out = structureLines(structurePath());
  // With no entry there is no folder to name, so the first line is the bare word "header" and not
  // "header,dev8_000".
  EXPECT_EQ(out, (std::vector<std::string>{"header", "version,date,sessionID,author,description"}));
  engine.save(tree, "C");
  engine.writeStructureFile();
  out = structureLines(structurePath());
  ASSERT_EQ(out.size(), 4u);
  // The chunk count starts again at 1. Had the counters survived the earlier write, this third
  // save would show three chunks.
  EXPECT_NE(out[2].find("|1|1|1|"), std::string::npos) << out[2];
  // No file whose name begins with ".structure" may remain beside the result. The result itself
  // passes, as its name has no leading dot.
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_NE(entry.path().filename().string().rfind(".structure", 0), 0u) << entry.path() << " left behind";
  }
}

// An empty tree must neither throw nor create the folder. With an entry to write, a missing folder
// is made again.
TEST_F(CsvStructure, MissingFolderIsCreatedForEntriesAndLoggedForAnEmptyTree) {
  CSVInterface empty(dir.str(), "dev8", 0, 0, ";", false);
  empty.save(CoreNodeTree(), "C");
  empty.writeStructureFile();
  EXPECT_FALSE(fs::exists(folder()));

  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  CoreNodeTree tree;
  tree.insert("/dev8/a", nodeOf<CoreDouble>({{CoreDouble(1, 1)}}));
  saver.save(tree, "C");
  // Removes the folder between save and write. The entry must still come out, so it cannot depend
  // on the data file being on disk.
  fs::remove_all(folder());
  saver.writeStructureFile();
  const auto out = structureLines(structurePath());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[2].find("|/dev8/a|"), std::string::npos);
}

TEST_F(CsvStructure, FailedWriteKeepsEntriesAndCountersForTheNextCall) {
  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  CoreNodeTree tree;
  tree.insert("/dev8/a", nodeOf<CoreDouble>({{CoreDouble(1, 1)}, {CoreDouble(2, 2)}}));
  saver.save(tree, "C");
  fs::remove_all(folder());
  // Puts a regular file where the folder belongs, so the folder cannot be created and the write
  // has to throw. The temporary stream is closed at the end of the statement, before the call.
  std::ofstream(folder()) << "in the way";
  EXPECT_ANY_THROW(saver.writeStructureFile());
  fs::remove(folder());
  saver.writeStructureFile();
  const auto out = structureLines(structurePath());
  ASSERT_EQ(out.size(), 3u);
  // Both chunks are still counted after the failed call. Entries and counters may be cleared only
  // once the file has been written.
  EXPECT_NE(out[2].find("|1|2|1 1|"), std::string::npos) << out[2];
}

TEST_F(CsvStructure, ExistingFileIsReplacedWhole) {
  fs::create_directories(folder());
  // The old content is far longer than a file holding just the header, so writing over it without
  // truncation would leave a tail of x behind.
  std::ofstream(structurePath()) << std::string(10000, 'x');
  CSVInterface saver(dir.str(), "dev8", 0, 0, ";", false);
  // An empty tree does write a file here because the folder already exists; where the folder is
  // missing, the same save leaves nothing on disk.
  saver.save(CoreNodeTree(), "C");
  saver.writeStructureFile();
  EXPECT_EQ(structureLines(structurePath()).size(), 2u);
  EXPECT_EQ(fileText(structurePath()).find("xxx"), std::string::npos);
}

}  // namespace
}  // namespace orvex::csv
