// The MAT saver: node paths as nested structs, the file head and naming,
// the counters, and what a failed save leaves behind.

#include "mat_node_support.hpp"
#include "mat_test_support.hpp"

#include "../FileSizeLimit.hpp"
#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "oxInterface/oxCore/mat/mat_node_map.hpp"
#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace orvex::mat {
namespace {

using namespace test;
namespace fs = boost::filesystem;
using orvex::testing::fileText;

// A missing folder gives an empty list, where the iterator would throw. Directory order is
// unspecified, so the names are sorted to compare with a fixed list.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The 128 bytes before the first element: text filled with blanks to 124, then four bytes. The
// text is spelled out here, not taken from the saver, so that a change there fails the byte
// comparisons.
std::string head() {
  std::string text = "MATLAB 5.0 MAT-file, Created by oxHTTP";
  text.resize(124, ' ');
  // The length is given because the literal begins with a zero byte; without it the string would
  // end up empty.
  return text + std::string("\x00\x01IM", 4);
}

std::shared_ptr<OxNode> doubleNode(double value) {
  CoreDouble d(1, value);
  return nodeOf<CoreDouble>({{d}});
}

TEST(MatNodeMap, PathsBecomeFieldsAndIndices) {
  using B = Branch;
  // The number in each pair tells which column of the enclosing struct holds the field. An index
  // in the path therefore belongs to the name after it: demods/1/sample gives sample the 1, not
  // demods.
  EXPECT_EQ(pathToBranch("/dev1/demods/0/sample", true, true),
            (B{{"dev1", 0}, {"demods", 0}, {"sample", 0}}));
  EXPECT_EQ(pathToBranch("/dev1/demods/1/sample", true, true),
            (B{{"dev1", 0}, {"demods", 0}, {"sample", 1}}));
  // A last index has no name after it, so the field value is added to carry it.
  EXPECT_EQ(pathToBranch("/dev1/sigouts/0/enables/3", true, true),
            (B{{"dev1", 0}, {"sigouts", 0}, {"enables", 0}, {"value", 3}}));
  EXPECT_EQ(pathToBranch("/dev1/stats/avg.mean", true, true),
            (B{{"dev1", 0}, {"stats", 0}, {"avg_mean", 0}}));
  EXPECT_EQ(pathToBranch("/a//b/", true, true), (B{{"a", 0}, {"b", 0}}));
  // The largest index that is accepted; 65536 below is the first one refused.
  EXPECT_EQ(pathToBranch("/a/65535", true, true), (B{{"a", 0}, {"value", 65535}}));
  EXPECT_EQ(pathToBranch("/a/1.5", false, false), (B{{"a", 0}, {"1.5", 0}}));
  // An index beyond the cap, also one beyond 64 bits, is refused by name.
  for (const std::string path : {"/a/65536", "/dev1/x/4000000000/y", "/a/99999999999999999999999/b"}) {
    EXPECT_THAT(orvex::testing::thrownBy<OXException>([&] { pathToBranch(path, true, true); }),
                orvex::testing::Threw<OXException>(
                    ::testing::AllOf(::testing::HasSubstr(path), ::testing::HasSubstr("65535"))))
        << path;
  }
}

TEST(MatNodeMap, TreeOfStructs) {
  CoreNodeTree map;
  map.insert("/dev1/demods/0/sample", doubleNode(1));
  map.insert("/dev1/demods/1/sample", doubleNode(2));
  map.insert("/dev1/sigouts/0/enables/3", doubleNode(3));
  map.insert("/dev1/stats/avg.mean", doubleNode(4));
  // Inserted out of order, and expected back as ch1, ch2, ch10: numbers in names sort by value,
  // where plain text order would put ch10 before ch2.
  map.insert("/dev1/ch10", doubleNode(10));
  map.insert("/dev1/ch2", doubleNode(2));
  map.insert("/dev1/ch1", doubleNode(1));
  // This path and the next both end in the field b_c once the dot is replaced, so they compete for
  // one leaf.
  map.insert("/dev1/a/b.c", doubleNode(5));
  map.insert("/dev1/a/b_c", doubleNode(6));
  map.insert("/dev1/p/x", doubleNode(7));
  map.insert("/dev1/p/x/y", doubleNode(8));
  map.insert("/dev1/trq", nodeOf<TrqScopeVectorData>({{TrqScopeVectorData{}}}));
  map.insert("/dev1/nodata", nodeOf<CoreDouble>({}));
  const MATElement root = nodeMapToStruct(map);
  EXPECT_EQ(fieldsOf(root), std::vector<std::string>{"dev1"});
  const MATElement dev = field(root, "dev1");
  EXPECT_EQ(fieldsOf(dev), (std::vector<std::string>{"a", "ch1", "ch2", "ch10", "demods", "nodata", "p",
                                                     "sigouts", "stats", "trq"}));
  EXPECT_EQ(dimsOf(field(dev, "demods")), "1x2");
  EXPECT_EQ(valuesOf<double>(field(field(field(dev, "demods"), "sample", 1), "value")),
            std::vector<double>{2});
  // Index 3 makes four columns; those no path names, such as 2, are filled with the empty element.
  const MATElement enables = field(field(dev, "sigouts"), "enables");
  EXPECT_EQ(dimsOf(enables), "1x4");
  EXPECT_TRUE(isEmptyElement(field(enables, "value", 2)));
  EXPECT_EQ(valuesOf<double>(field(field(enables, "value", 3), "value")), std::vector<double>{3});
  EXPECT_EQ(fieldsOf(field(dev, "stats")), std::vector<std::string>{"avg_mean"});
  // The later path of the map's order wins the shared leaf.
  EXPECT_EQ(valuesOf<double>(field(field(field(dev, "a"), "b_c"), "value")), std::vector<double>{6});
  // A value with children below it is not written.
  EXPECT_EQ(fieldsOf(field(field(dev, "p"), "x")), std::vector<std::string>{"y"});
  // Nodes without a conversion or without data are written as the empty element.
  EXPECT_TRUE(isEmptyElement(field(dev, "trq")));
  EXPECT_TRUE(isEmptyElement(field(dev, "nodata")));

  CoreNodeTree numbered;
  numbered.insert("/5/dev", doubleNode(1));
  EXPECT_EQ(dimsOf(nodeMapToStruct(numbered)), "1x6");
  EXPECT_TRUE(isEmptyElement(nodeMapToStruct(CoreNodeTree())));
}

TEST(MatSave, EmptyMapAndNodeWithoutChunksAreByteExact) {
  testing::TempDir dir;
  MATInterface saver(dir.str(), "x", 0, 0);
  EXPECT_EQ(saver.save(CoreNodeTree()), 1u);
  const std::string emptyElement = fromHex(
      "0e 00 00 00 30 00 00 00 06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00"
      "05 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
      "02 00 00 00 00 00 00 00");
  const std::string first = fileText(dir.str() + "/x_000/x_00000.mat");
  // 128 bytes of head and 56 of element.
  EXPECT_EQ(first.size(), 184u);
  EXPECT_EQ(toHex(first), toHex(head() + emptyElement));
  EXPECT_EQ(saver.bytesWritten(), 184u);

  CoreNodeTree map;
  map.insert("/x", nodeOf<CoreDouble>({}));
  // The same saver goes on to file number 1, so the first file stays as it was.
  saver.save(map);
  const std::string x = fromHex(
      "0e 00 00 00 38 00 00 00 06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00"
      "05 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00"
      "78 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00");
  EXPECT_EQ(toHex(fileText(dir.str() + "/x_000/x_00001.mat")), toHex(head() + x));
  // The count runs over both saves and includes the heads: 184 + 192 = 376.
  EXPECT_EQ(saver.bytesWritten(), 184u + 192u);
  EXPECT_EQ(folderEntries(dir.str() + "/x_000"), (std::vector<std::string>{"x_00000.mat", "x_00001.mat"}));
}

TEST(MatSave, FoldersFilesAndCounters) {
  testing::TempDir dir;
  // The numbers are wider than the padding of three and five digits and must appear in full. The
  // slash at the end of the folder must not disturb the path.
  MATInterface saver(dir.str() + "/", "x", 1234, 123456);
  saver.save(CoreNodeTree());
  EXPECT_TRUE(fs::exists(dir.str() + "/x_1234/x_123456.mat"));
  EXPECT_EQ(saver.fileNumber(), 123457u);

  // Setting the index already in use resets nothing; a different one, as below, restarts the file
  // number and the folder's bytes at 0.
  saver.setIndex(1234);
  EXPECT_EQ(saver.fileNumber(), 123457u);
  EXPECT_EQ(saver.bytesInDirectory(), 184u);
  saver.setIndex(2);
  EXPECT_EQ(saver.fileNumber(), 0u);
  EXPECT_EQ(saver.bytesInDirectory(), 0u);
  // The total outlives the change of index until the next save, which starts it anew: it is 184
  // again below, not 368.
  EXPECT_EQ(saver.bytesWritten(), 184u);
  saver.save(CoreNodeTree());
  EXPECT_TRUE(fs::exists(dir.str() + "/x_002/x_00000.mat"));
  EXPECT_EQ(saver.bytesWritten(), 184u);

  MATInterface escaped(dir.str(), "a&b", 0, 0);
  escaped.save(CoreNodeTree());
  EXPECT_TRUE(fs::exists(dir.str() + "/a&amp;b_000/a&amp;b_00000.mat"));
  MATInterface unnamed(dir.str(), "", 0, 0);
  unnamed.save(CoreNodeTree());
  EXPECT_TRUE(fs::exists(dir.str() + "/_000/_00000.mat"));
}

// A failed save throws, keeps the file of an earlier save of that name and
// every counter, and leaves nothing else in the folder.
class MatSaveFailure : public ::testing::Test {
 protected:
  // Leaves a good file at the target and a fresh saver whose counters are 0. With the first saver
  // the next save would go to run_00001.mat, and the old file would survive without proving
  // anything.
  void SetUp() override {
    good.insert("/dev1/value", doubleNode(1));
    saver.save(good);
    oldFile = fileText(target);
    // Fatal, so that no test body runs with an old file that was not read in full.
    ASSERT_EQ(oldFile.size(), saver.bytesWritten());
    // The next save aims at the same file.
    saver = MATInterface(dir.str(), "run", 0, 0);
  }

  void expectUnchanged() {
    EXPECT_EQ(fileText(target), oldFile);
    EXPECT_EQ(saver.fileNumber(), 0u);
    EXPECT_EQ(saver.bytesWritten(), 0u);
    EXPECT_EQ(saver.bytesInDirectory(), 0u);
    // A single entry also shows that no partial file was left beside the target.
    EXPECT_EQ(folderEntries(dir.str() + "/run_000"), std::vector<std::string>{"run_00000.mat"});
  }

  // Must stay the first member: the initialisers of saver and target use it, and members are
  // initialised in the order of their declaration.
  testing::TempDir dir;
  MATInterface saver{dir.str(), "run", 0, 0};
  CoreNodeTree good;
  std::string target = dir.str() + "/run_000/run_00000.mat";
  std::string oldFile;
};

TEST_F(MatSaveFailure, ConversionThatThrows) {
  CoreScopeWave wave;
  // A sample format that the conversion of scope records refuses, next to a node that converts
  // well.
  wave.sampleFormat = 3;
  CoreNodeTree map = good;
  map.insert("/dev1/scope", nodeOf<CoreScopeWave>({{wave}}));
  EXPECT_THROW(saver.save(map), OXException);
  expectUnchanged();
}

TEST_F(MatSaveFailure, IndexAboveTheCap) {
  CoreNodeTree map = good;
  map.insert("/dev1/x/4000000000/y", doubleNode(2));
  EXPECT_THROW(saver.save(map), OXException);
  expectUnchanged();
}

TEST_F(MatSaveFailure, FileThatCannotBeWritten) {
  // Writes beyond a size limit fail, for root as well: a file written at
  // its flush, and one of many buffers, whose failed write comes while the
  // file is still being made.
  for (const std::size_t records : {std::size_t{10000}, std::size_t{400000}}) {
    const std::string path = target;
    const std::string before = oldFile;
    // The size limit holds for a whole process, so it is set in a child and can't hinder later
    // tests. The child reports by exit code, one number for each failed check.
    const auto result = testing::runInChild([this, &path, &before, records] {
      CoreNodeTree map;
      // 0.5 can't be stored as an integer, so the values alone take 8 bytes each, 80000 in the
      // smaller case, far beyond the limit of 4096.
      map.insert("/dev1/big", nodeOf<CoreDouble>({std::vector<CoreDouble>(records, CoreDouble(1, 0.5))}));
      limitFileSize(4096);
      const orvex::testing::Thrown thrown = orvex::testing::thrownBy<OXException>([&] { saver.save(map); });
      if (!thrown) return 1;
      // The message must begin with this text. The name in it shows that the data goes to a .part
      // file, not straight to the target.
      if (thrown.what.find("Could not write MAT file " + path + ".part") != 0) return 2;
      if (fileText(path) != before) return 3;
      if (saver.fileNumber() != 0 || saver.bytesWritten() != 0) return 4;
      if (folderEntries(dir.str() + "/run_000").size() != 1) return 5;
      return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << records << " records: " << result.output;
  }
}

TEST_F(MatSaveFailure, FolderThatCannotBeMade) {
  std::ofstream(dir.str() + "/blocked").put('x');
  MATInterface blocked(dir.str() + "/blocked", "run", 0, 0);
  // Any exception will do here, since the failure comes from making the folder, before there is a
  // file to write.
  EXPECT_ANY_THROW(blocked.save(good));
  EXPECT_EQ(blocked.fileNumber(), 0u);
  EXPECT_EQ(blocked.bytesWritten(), 0u);
  // A folder where the file should go.
  fs::create_directories(dir.str() + "/other_000/other_00000.mat");
  MATInterface occupied(dir.str(), "other", 0, 0);
  EXPECT_THROW(occupied.save(good), OXException);
  EXPECT_EQ(occupied.fileNumber(), 0u);
  // The folder in the file's place is still there, and nothing has been left next to it.
  EXPECT_EQ(folderEntries(dir.str() + "/other_000"), std::vector<std::string>{"other_00000.mat"});
}

}  // namespace
}  // namespace orvex::mat
