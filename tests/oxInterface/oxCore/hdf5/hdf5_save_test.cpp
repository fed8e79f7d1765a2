// The saver: folders, files, passes, the group tree, chunk headers and
// attributes, read back by h5py, h5dump and h5ls.

#include "../FileSizeLimit.hpp"
#include "hdf5_test_support.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace orvex::hdf5::test {
namespace {

namespace fs = boost::filesystem;
using json = boost::json::object;

// GoogleTest builds a new fixture for each test, so a test starts with its own dir_ and sees no
// file of another test. Tests that loop over cases make a further TempDir per case for the same
// reason: file numbers depend on what the folder already holds.
class SaveTest : public ::testing::Test {
 protected:
  // Each call makes a new interface onto the same folder. Two calls in one test therefore share
  // what is on disk but no state of the object, while a test that needs both saves to come from
  // one object has to keep the returned one.
  HDF5Interface saver(uint64_t firstGroup = 0, bool automatic = false, uint32_t separate = 0,
                      const std::string& module = "daq") {
    return HDF5Interface(dir_.str(), "dev8", 0, module, DeviceType(), firstGroup, automatic, separate);
  }
  // Builds the name only and does not look whether the file exists. The number is padded to five
  // digits, so 7 gives "/dev8_000/dev8_00007.h5". The buffer has room for the widest number: 15
  // characters before it, up to 20 digits, ".h5" and the final null make 39 of 64.
  std::string file(uint64_t number) const {
    char name[64];
    std::snprintf(name, sizeof name, "/dev8_000/dev8_%05llu.h5", static_cast<unsigned long long>(number));
    return dir_.str() + name;
  }
  // The names are sorted because a directory iterator gives them in no fixed order. With numbers
  // padded to five digits, the order of the text is also the order of the numbers, so tests can
  // compare with a plain list.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // A directory iterator throws on a missing folder. With this return, a folder that was not
    // created counts as one without files.
    if (!fs::exists(dir_.path() / "dev8_000")) return out;
    for (const auto& e : fs::directory_iterator(dir_.path() / "dev8_000"))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  orvex::testing::TempDir dir_{"ox_hdf5"};
};

// Keeps the names that start with the prefix and cuts it off: with "/000/dev8/d/",
// "/000/dev8/d/value" becomes "value". An empty prefix gives the full names. Names further down
// are kept too, with their slashes, so a dataset in a nested group would show up and fail an exact
// comparison. The prefix needs its closing slash, or what is left would begin with one.
std::vector<std::string> children(const json& file, const std::string& kind, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : names(file, kind)) {
    if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n.substr(prefix.size()));
  }
  return out;
}

TEST_F(SaveTest, ModuleNodeChunkLayout) {
  auto node = makeNode<CoreDemodSample>(true);
  node->setTimebase(1.0 / 60e6);
  // The 5 is the time of creation, which comes back below as "createdtimestamp". The samples count
  // their time stamps from 100 and their x from 0, so the last of 1000 has x 999.
  addChunk(*node, 5, demodSamples(100, 1000));
  // The header belongs to the chunk just added, which is the last one. The values set here differ
  // from one another, so that two fields swapped in the written record would be noticed.
  ChunkHeader& h = *node->chunks().back()->header;
  h.systemTime = 1700000000;
  h.changedTimestamp = 6;
  h.flags = 0x39;
  h.name = "history 1";
  h.gridCols = 1000;
  h.gridMode = 4;
  h.gridNenbw = 1.5;
  h.triggerNumber = 77;
  node->chunks().back()->timing.dataLoss = true;
  node->chunks().back()->timing.minDelta = 9;
  CoreNodeTree tree;
  tree.insert("/dev8/demods/0/sample", node);
  EXPECT_EQ(saver().save(tree), 1u);

  const json f = describe(file(0));
  // Each step of the node's path becomes a group of its own below the pass group "000", and the
  // whole list is compared, so an extra group fails as much as a missing one.
  EXPECT_EQ(children(f, "groups", ""),
            (std::vector<std::string>{"/", "/000", "/000/dev8", "/000/dev8/demods", "/000/dev8/demods/0",
                                      "/000/dev8/demods/0/sample"}));
  const std::string g = "/000/dev8/demods/0/sample/";
  EXPECT_EQ(children(f, "datasets", g),
            (std::vector<std::string>{"auxin0", "auxin1", "chunkheader", "dio", "frequency", "phase",
                                      "timestamp", "trigger", "x", "y"}));
  for (const char* name : {"auxin0", "auxin1", "frequency", "phase", "x", "y"}) {
    EXPECT_EQ(dataset(f, g + name).at("dtype").as_string(), "float64") << name;
    EXPECT_EQ(boost::json::serialize(dataset(f, g + name).at("shape")), "[1000]") << name;
  }
  for (const char* name : {"dio", "timestamp", "trigger"}) {
    EXPECT_EQ(dataset(f, g + name).at("dtype").as_string(), "uint64") << name;
  }
  EXPECT_EQ(numbers(f, g + "x")[999], 999);
  EXPECT_EQ(numbers(f, g + "timestamp")[0], 100);
  // The value is the largest of 32 bits, stored in a dataset of 64. A conversion through a signed
  // type would turn it into another number. value_to takes the JSON number whether the parser kept
  // it as signed or unsigned, where as_int64 insists on one kind.
  EXPECT_EQ(boost::json::value_to<uint64_t>(dataset(f, g + "dio").at("values").as_array()[0]), 4294967295u);

  const auto& header = dataset(f, g + "chunkheader");
  // The size of the record follows from its last field: "triggernumber" starts at 192 and takes 8
  // bytes, which makes 200.
  EXPECT_EQ(header.at("itemsize").as_int64(), 200);
  EXPECT_EQ(boost::json::serialize(header.at("shape")), "[1]");
  // The offsets are part of the file format, gaps included: "dataloss" takes one byte at 64, yet
  // "flags" starts at 68. A change to the order or type of a field in the saver moves the offsets
  // after it and fails here.
  const std::vector<std::pair<std::string, int64_t>> offsets = {
      {"activerow", 0},         {"bandwidth", 8},       {"center", 24},
      {"changedtimestamp", 32}, {"chunksizebytes", 40}, {"color", 48},
      {"createdtimestamp", 56}, {"dataloss", 64},       {"flags", 68},
      {"gridcoldelta", 72},     {"gridcoloffset", 80},  {"gridcols", 88},
      {"griddirection", 92},    {"gridmode", 96},       {"gridoperation", 100},
      {"gridrepetitions", 104}, {"gridrowdelta", 112},  {"gridrowoffset", 120},
      {"gridrows", 128},        {"groupindex", 132},    {"mindelta", 136},
      {"moduleflags", 144},     {"name", 152},          {"nenbw", 160},
      {"ratechange", 168},      {"status", 172},        {"systemtime", 176},
      {"trigger", 184},         {"triggernumber", 192}};
  const auto& fields = header.at("fields").as_object();
  // Equal counts, together with the search for each name below, prove that the record has exactly
  // these fields. The loop alone would miss an added one.
  EXPECT_EQ(fields.size(), offsets.size());
  for (const auto& [name, offset] : offsets) {
    // A missing field ends the test here with its name, since at() on the next line would throw
    // without saying which field was meant.
    ASSERT_TRUE(fields.contains(name)) << name;
    EXPECT_EQ(fields.at(name).at("offset").as_int64(), offset) << name;
  }
  // The name in the chunk header is marked ASCII, whereas the text attributes of the groups are
  // marked UTF-8. Both have variable length. A reader sees the difference, so the two string types
  // cannot be merged into one.
  EXPECT_EQ(boost::json::serialize(fields.at("name").at("string")),
            R"({"encoding":"ascii","variable":true})");
  EXPECT_EQ(fields.at("dataloss").at("dtype").as_string(), "uint8");
  EXPECT_EQ(fields.at("systemtime").at("dtype").as_string(), "uint64");
  const auto& record = header.at("values").as_array()[0].as_object();
  EXPECT_EQ(record.at("name").as_string(), "history 1");
  EXPECT_EQ(record.at("createdtimestamp").as_int64(), 5);
  EXPECT_EQ(record.at("changedtimestamp").as_int64(), 6);
  EXPECT_EQ(record.at("systemtime").as_int64(), 1700000000);
  EXPECT_EQ(record.at("flags").as_int64(), 0x39);
  EXPECT_EQ(record.at("gridcols").as_int64(), 1000);
  EXPECT_EQ(record.at("gridmode").as_int64(), 4);
  EXPECT_EQ(record.at("nenbw").as_double(), 1.5);
  EXPECT_EQ(record.at("triggernumber").as_int64(), 77);
  EXPECT_EQ(record.at("dataloss").as_int64(), 1);
  EXPECT_EQ(record.at("mindelta").as_int64(), 9);

  const auto& groupAttrs = f.at("groups").at("/000/dev8/demods/0/sample").at("attrs").as_object();
  EXPECT_EQ(groupAttrs.at("nodetype").at("value").as_string(), "CoreDemodSample");
  EXPECT_EQ(boost::json::serialize(groupAttrs.at("nodetype").at("string")),
            R"({"encoding":"utf-8","variable":true})");
  EXPECT_DOUBLE_EQ(groupAttrs.at("timebase").at("value").as_double(), 1.0 / 60e6);
  // The attribute is a single value and not an array with one element, which h5py would hand out
  // as an array.
  EXPECT_TRUE(groupAttrs.at("timebase").at("scalar").as_bool());

  const auto& root = f.at("groups").at("/").at("attrs").as_object();
  std::vector<std::string> rootNames;
  for (const auto& a : root) {
    rootNames.emplace_back(a.key());
    EXPECT_EQ(boost::json::serialize(a.value().at("string")), R"({"encoding":"utf-8","variable":true})")
        << a.key();
    EXPECT_TRUE(a.value().at("scalar").as_bool()) << a.key();
  }
  // Sorting makes the check independent of the order in which the attributes are listed. Capitals
  // come before small letters in this order, which is why "author" stands after the names with a
  // capital.
  std::sort(rootNames.begin(), rootNames.end());
  EXPECT_EQ(rootNames, (std::vector<std::string>{"Kelvane HDF5 Version", "Kelvane Release", "Kelvane Version",
                                                 "author", "devicetype", "file creation date", "module"}));
  EXPECT_EQ(root.at("Kelvane HDF5 Version").at("value").as_string(), "1.0");
  EXPECT_EQ(root.at("Kelvane Release").at("value").as_string(), "23.02");
  EXPECT_EQ(root.at("Kelvane Version").at("value").as_string(), "23.02.41338");
  EXPECT_EQ(root.at("author").at("value").as_string(), "file created by Kelvane, Vantorix");
  EXPECT_EQ(root.at("module").at("value").as_string(), "daq");
  EXPECT_EQ(root.at("devicetype").at("value").as_string(), DeviceType().toString());
  const std::string date(root.at("file creation date").at("value").as_string());
  // The date has the form that asctime gives, with English names. A day below ten is padded with a
  // space and not with a zero, as in "Tue Nov  7 09:05:00 2023", hence the blank in "[ 123]".
  EXPECT_TRUE(std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123][0-9] "
                                                "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
      << date;

  // The tools of the library itself read the same.
  const std::string listing = orvex::testing::readWith({"h5ls", "-r", file(0)});
  // The closing brace right after 1000 matters: h5ls lists a dataset that can grow as {1000/Inf},
  // so this also shows that the dataset of a module node has a fixed size.
  EXPECT_NE(listing.find("/000/dev8/demods/0/sample/x Dataset {1000}"), std::string::npos) << listing;
  const std::string header5 = orvex::testing::readWith(
      {"h5dump", "-H", "-p", "-d", "/000/dev8/demods/0/sample/chunkheader", file(0)});
  EXPECT_NE(header5.find("STRSIZE H5T_VARIABLE"), std::string::npos) << header5;
  EXPECT_NE(header5.find("CSET H5T_CSET_ASCII"), std::string::npos) << header5;
  // The option -p makes h5dump print the storage layout, and -H leaves out the data. The header
  // record lies in one piece, unlike the datasets of streamed nodes, which need storage chunks to
  // grow.
  EXPECT_NE(header5.find("CONTIGUOUS"), std::string::npos) << header5;
}

TEST_F(SaveTest, PassesFollowTheCreatedTimestamps) {
  struct Case {
    uint64_t firstGroup;
    std::vector<std::string> groupsOfA, groupsOfB;
  };
  // The times 10, 20 and 30 make three passes. Node a has chunks at 10 and 20 and so takes the
  // first two groups, b has 20 and 30 and takes the last two, and they meet in the middle one. The
  // second case starts at 1000: a number above 999 gets a fourth digit and is not cut to three.
  const std::vector<Case> cases = {{0, {"000", "001"}, {"001", "002"}},
                                   {1000, {"1000", "1001"}, {"1001", "1002"}}};
  for (const auto& k : cases) {
    orvex::testing::TempDir dir("ox_hdf5");
    auto a = makeNode<CoreDouble>(true);
    auto b = makeNode<CoreDouble>(true);
    addChunk(*a, 10, doubles(1, 2));
    addChunk(*a, 20, doubles(3, 2));
    addChunk(*b, 20, doubles(5, 2));
    addChunk(*b, 30, doubles(7, 2));
    CoreNodeTree tree;
    tree.insert("/dev8/a", a);
    tree.insert("/dev8/b", b);
    HDF5Interface s(dir.str(), "dev8", 0, "m", DeviceType(), k.firstGroup, false, 0);
    // The result counts passes and not chunks: four chunks are written, but the two created at 20
    // share a pass.
    EXPECT_EQ(s.save(tree), 3u);
    const json f = describe(dir.str() + "/dev8_000/dev8_00000.h5");
    for (std::size_t i = 0; i < 2; ++i) {
      // The first time stamp tells which chunk landed in the group: 1 and 3 for the chunks of a, 5
      // and 7 for those of b.
      EXPECT_EQ(numbers(f, "/" + k.groupsOfA[i] + "/dev8/a/timestamp")[0], 1 + 2 * i) << k.firstGroup;
      EXPECT_EQ(numbers(f, "/" + k.groupsOfB[i] + "/dev8/b/timestamp")[0], 5 + 2 * i) << k.firstGroup;
    }
    EXPECT_FALSE(hasDataset(f, "/" + k.groupsOfB[1] + "/dev8/a/value"));
  }
}

// Chunks of one node created at one time (or carrying no time, 0) keep a
// group each, in the node's order; the n-th of them shares its group with
// the n-th of another node's chunks of that time, and later times follow.
TEST_F(SaveTest, ChunksOfOneNodeThatShareATimeKeepAGroupEach) {
  auto a = makeNode<CoreDouble>(true);
  auto b = makeNode<CoreDouble>(true);
  for (uint64_t i = 0; i < 3; ++i) addChunk(*a, 0, doubles(10 * i, 2));
  addChunk(*b, 0, doubles(100, 1));
  // The chunk of time 5 stands between two of time 0. The later one of time 0 (300) goes ahead of
  // it into group 001, next to the second chunk of a, and time 5 waits until the three groups that
  // a needs for time 0 are used up. That gives 3 + 1 = 4 passes, with 200 in group 003.
  addChunk(*b, 5, doubles(200, 1));
  addChunk(*b, 0, doubles(300, 1));
  CoreNodeTree tree;
  tree.insert("/dev8/a", a);
  tree.insert("/dev8/b", b);
  EXPECT_EQ(saver().save(tree), 4u);
  const json f = describe(file(0));
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(numbers(f, "/00" + std::to_string(i) + "/dev8/a/timestamp"),
              (std::vector<double>{10.0 * i, 10.0 * i + 1}))
        << i;
  }
  EXPECT_EQ(numbers(f, "/000/dev8/b/timestamp"), std::vector<double>{100});
  EXPECT_EQ(numbers(f, "/001/dev8/b/timestamp"), std::vector<double>{300});
  EXPECT_FALSE(hasDataset(f, "/002/dev8/b/timestamp"));
  EXPECT_EQ(numbers(f, "/003/dev8/b/timestamp"), std::vector<double>{200});
  EXPECT_FALSE(hasDataset(f, "/003/dev8/a/timestamp"));
}
// A module node without chunks, even the lowest path, hides no other data.
TEST_F(SaveTest, OnlyASaveWithoutAnyChunkWritesNothing) {
  CoreNodeTree empty;
  EXPECT_EQ(saver().save(empty), 0u);
  // The folder is there after a save even when there was nothing to put into it; only the file is
  // left out.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dev8_000"));
  EXPECT_TRUE(files().empty());

  CoreNodeTree tree;
  tree.insert("/dev8/a", makeNode<CoreDouble>(true));
  EXPECT_EQ(saver().save(tree), 0u);
  EXPECT_TRUE(files().empty());

  auto b = makeNode<CoreDouble>(true);
  addChunk(*b, 10, doubles(1, 3));
  // The node without chunks stays in the tree and sorts before this one. The save must still find
  // the chunk of b, and it gives a neither a pass nor a group.
  tree.insert("/dev8/b", b);
  EXPECT_EQ(saver().save(tree), 1u);
  const json f = describe(file(0));
  EXPECT_EQ(numbers(f, "/000/dev8/b/value").size(), 3u);
  EXPECT_FALSE(f.at("groups").as_object().contains("/000/dev8/a"));
}

TEST_F(SaveTest, StreamedNodesAppendAcrossSaves) {
  // One interface makes both saves, as in a running stream. The node is made with false, so its
  // data is appended to group 000 instead of being spread over a group per chunk.
  HDF5Interface s = saver();
  auto node = makeNode<CoreDemodSample>(false);
  addChunk(*node, 0, demodSamples(1, 50));
  CoreNodeTree tree;
  tree.insert("/dev8/demods/0/sample", node);
  EXPECT_EQ(s.save(tree), 1u);
  // The chunk now holds the new samples alone, so the second save adds 30 records to the 50
  // already in the file. The time stamps go on from 50 to 51 at that seam, and the datasets end
  // with 80.
  node->chunks().back()->data = demodSamples(51, 30);
  EXPECT_EQ(s.save(tree), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{"dev8_00000.h5"});
  const json f = describe(file(0));
  const std::string g = "/000/dev8/demods/0/sample/";
  for (const char* name : {"x", "timestamp", "dio"}) {
    const auto& d = dataset(f, g + name);
    EXPECT_EQ(boost::json::serialize(d.at("shape")), "[80]") << name;
    // The -1 stands for a dimension without a limit, which HDF5 permits only with chunked storage.
    // The "chunks" below are these storage chunks of 100 records and have nothing to do with the
    // chunks of a node.
    EXPECT_EQ(boost::json::serialize(d.at("maxshape")), "[-1]") << name;
    EXPECT_EQ(boost::json::serialize(d.at("chunks")), "[100]") << name;
  }
  const auto stamps = numbers(f, g + "timestamp");
  EXPECT_EQ(stamps[49], 50);
  EXPECT_EQ(stamps[50], 51);
  EXPECT_EQ(stamps[79], 80);
  EXPECT_FALSE(hasDataset(f, g + "chunkheader"));
  EXPECT_EQ(f.at("groups").at("/000/dev8/demods/0/sample").at("attrs").at("nodetype").at("value").as_string(),
            "CoreDemodSample");
}

TEST_F(SaveTest, FileNumbersOfSeparateFilesAndTheSizeLimit) {
  struct Case {
    const char* what;
    bool automatic;
    uint32_t separate;
    std::size_t passes;
    bool existingFile;
    uint64_t maxFileSize;  // 0: the default
    std::vector<std::string> expected;
  };
  // With separate files the number starts at the first group, 7, and otherwise at 0. An existing
  // file moves a separate save on to 8, and three automatic passes take 7, 8 and 9. "earlier data"
  // has 12 bytes and so lies above a limit of 1, which moves a common file from 0 to 1. When both
  // reasons apply, the number moves twice, from 7 to 9, and no file 8 appears.
  const std::vector<Case> cases = {
      {"separate files, existing file", false, 1, 1, true, 0, {"dev8_00007.h5", "dev8_00008.h5"}},
      {"automatic, separate files, three passes",
       true,
       1,
       3,
       false,
       0,
       {"dev8_00007.h5", "dev8_00008.h5", "dev8_00009.h5"}},
      {"file above the limit", false, 0, 1, true, 1, {"dev8_00000.h5", "dev8_00001.h5"}},
      {"separate files and a file above the limit", false, 1, 1, true, 1, {"dev8_00007.h5", "dev8_00009.h5"}},
  };
  for (const auto& k : cases) {
    orvex::testing::TempDir dir("ox_hdf5");
    const uint64_t first = 7;
    const std::string folder = dir.str() + "/dev8_000";
    if (k.existingFile) {
      fs::create_directories(folder);
      std::ofstream(folder + (k.separate ? "/dev8_00007.h5" : "/dev8_00000.h5")) << "earlier data";
    }
    auto node = makeNode<CoreDouble>(true);
    for (std::size_t p = 0; p < k.passes; ++p) addChunk(*node, 10 + p, doubles(p, 1));
    CoreNodeTree tree;
    tree.insert("/dev8/a", node);
    HDF5Interface s(dir.str(), "dev8", 0, "m", DeviceType(), first, k.automatic, k.separate);
    // The limit is set only when a case asks for one, so that the other cases run with the
    // interface's own default.
    if (k.maxFileSize != 0) s.setMaxFileSize(k.maxFileSize);
    EXPECT_EQ(s.save(tree), k.passes) << k.what;
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, k.expected) << k.what;
    // Only the last file is read. The first one may be the plain text written above, which h5py
    // could not open.
    const json f = describe(folder + "/" + k.expected.back());
    // Separate files must hold the data in group 000, for there both alternatives name the same
    // dataset. A common file may hold it in group 007 or 000.
    EXPECT_TRUE(hasDataset(f, (k.separate ? "/000" : "/007") + std::string("/dev8/a/value")) ||
                hasDataset(f, "/000/dev8/a/value"))
        << k.what;
  }
}

TEST_F(SaveTest, AFileOfExactlyTheLimitIsStillUsed) {
  auto node = makeNode<CoreDouble>(false);
  addChunk(*node, 0, doubles(1, 10));
  CoreNodeTree tree;
  tree.insert("/dev8/a", node);
  HDF5Interface s = saver();
  s.save(tree);
  // The limit equals the present size, so this tells "above the limit" from "at the limit": the
  // second save still appends, and 10 + 10 records are read back. One byte less below, and the
  // same file counts as too large, so the third save puts its 10 records into file 1.
  s.setMaxFileSize(fs::file_size(file(0)));
  s.save(tree);
  EXPECT_EQ(files(), std::vector<std::string>{"dev8_00000.h5"});
  EXPECT_EQ(numbers(describe(file(0)), "/000/dev8/a/value").size(), 20u);
  s.setMaxFileSize(fs::file_size(file(0)) - 1);
  s.save(tree);
  EXPECT_EQ(files(), (std::vector<std::string>{"dev8_00000.h5", "dev8_00001.h5"}));
  EXPECT_EQ(numbers(describe(file(1)), "/000/dev8/a/value").size(), 10u);
}

// Headers and attributes are written once: a group written again keeps them.
TEST_F(SaveTest, RepeatedWritesKeepTheFirstHeadersAndAttributes) {
  auto node = makeNode<CoreDouble>(true);
  addChunk(*node, 10, doubles(1, 4));
  node->chunks().back()->header->name = "first";
  node->setTimebase(0.5);
  CoreNodeTree tree;
  tree.insert("/dev8/a", node);
  // The two saves use different interfaces but the same folder and first group, so the second one
  // meets the group that the first one wrote. The new data has the same four samples in number,
  // and it replaces the old: the time stamps start at 100 afterwards.
  saver(0, false, 0, "first module").save(tree);
  node->chunks().back()->header->name = "second";
  node->chunks().back()->data = doubles(100, 4);
  node->setTimebase(0.25);
  saver(0, false, 0, "second module").save(tree);
  const json f = describe(file(0));
  EXPECT_EQ(numbers(f, "/000/dev8/a/timestamp")[0], 100);
  EXPECT_EQ(dataset(f, "/000/dev8/a/chunkheader").at("values").as_array()[0].at("name").as_string(), "first");
  EXPECT_EQ(f.at("groups").at("/000/dev8/a").at("attrs").at("timebase").at("value").as_double(), 0.5);
  EXPECT_EQ(f.at("groups").at("/").at("attrs").at("module").at("value").as_string(), "first module");
}

TEST_F(SaveTest, TypesWithoutTypeTextAndEmptyChunks) {
  auto integers = makeNode<CoreInteger>(true);
  CoreInteger i;
  i.timestamp = 3;
  i.value = -5;
  addChunk(*integers, 10, std::vector<CoreInteger>{i});
  auto doublesNode = makeNode<CoreDouble>(true);
  addChunk(*doublesNode, 10, doubles(1, 2));
  // The empty chunk is created later than the other two, which share time 10, so it gets a pass of
  // its own, 001, and the save returns 2.
  addChunk(*doublesNode, 20, {});
  CoreNodeTree tree;
  tree.insert("/dev8/d", doublesNode);
  tree.insert("/dev8/i", integers);
  EXPECT_EQ(saver().save(tree), 2u);
  const json f = describe(file(0));
  EXPECT_EQ(dataset(f, "/000/dev8/i/value").at("dtype").as_string(), "int64");
  EXPECT_EQ(numbers(f, "/000/dev8/i/value")[0], -5);
  // A module node's group may thus carry no attribute at all: this type has no text for
  // "nodetype", and no timebase was set on the node.
  EXPECT_TRUE(f.at("groups").at("/000/dev8/i").at("attrs").as_object().empty());
  // The empty chunk: the node's last value, one row per field, nothing else.
  EXPECT_EQ(children(f, "datasets", "/001/dev8/d/"), (std::vector<std::string>{"timestamp", "value"}));
  EXPECT_EQ(numbers(f, "/001/dev8/d/timestamp").size(), 1u);
  EXPECT_TRUE(f.at("groups").at("/001/dev8/d").at("attrs").as_object().empty());
}

// An empty chunk of a streamed node writes the time stamps once, so that
// every dataset of the group grows by one record.
TEST_F(SaveTest, EmptyChunksOfStreamedNodesGrowEveryDatasetAlike) {
  auto scope = makeNode<CoreScopeWave>(false);
  addChunk(*scope, 0, {});
  auto impedance = makeNode<CoreImpedanceSample>(false);
  addChunk(*impedance, 0, {});
  CoreNodeTree tree;
  tree.insert("/dev8/imps/0/sample", impedance);
  tree.insert("/dev8/scopes/0/wave", scope);
  HDF5Interface s = saver();
  EXPECT_EQ(s.save(tree), 1u);
  const json f = describe(file(0));
  const auto imps = children(f, "datasets", "/000/dev8/imps/0/sample/");
  EXPECT_EQ(imps.size(), 11u);
  for (const auto& name : imps) EXPECT_EQ(numbers(f, "/000/dev8/imps/0/sample/" + name).size(), 1u) << name;
  const auto waves = children(f, "datasets", "/000/dev8/scopes/0/wave/");
  EXPECT_EQ(waves.size(), 25u);
  for (const auto& name : waves) {
    // The wave itself is empty because there are no samples. Fields whose name starts with
    // "channel" hold four values in their one record, and the others hold one. The search with
    // rfind from position 0 tests for the start of the name only.
    const std::size_t count = name == "wave" ? 0 : name.rfind("channel", 0) == 0 ? 4 : 1;
    EXPECT_EQ(numbers(f, "/000/dev8/scopes/0/wave/" + name).size(), count) << name;
  }
  EXPECT_TRUE(f.at("groups").at("/000/dev8/scopes/0/wave").at("attrs").as_object().empty());
  EXPECT_FALSE(hasDataset(f, "/000/dev8/scopes/0/wave/chunkheader"));
  // The file's attributes come with a chunk that holds samples: none here.
  EXPECT_TRUE(f.at("groups").at("/").at("attrs").as_object().empty());
}

// Run by the test below in a process of its own, in the folder it gives:
// saves onto disks that take no byte more, each as a save that failed
// leaves it. The process then ends as a program does, so that the library
// shuts down with whatever the failures left open.
TEST(FullDisk, DISABLED_SavesThatFail) {
  const auto save = [](const char* folder) {
    auto node = makeNode<CoreDemodSample>(false);
    addChunk(*node, 0, demodSamples(100, 1000));
    CoreNodeTree tree;
    tree.insert("/dev8/demods/0/sample", node);
    // The interface is a temporary that is gone before the line is printed. The folder is a
    // relative path, so it depends on the process's current folder and appears in the message just
    // as given here, which is what the test below looks for.
    const auto failure = orvex::testing::thrownBy<OXException>(
        [&] { HDF5Interface(folder, "dev8", 0, "daq", DeviceType(), 0, false, 0).save(tree); });
    std::printf("%s: %s\n", folder, failure ? failure.what.c_str() : "saved");
  };
  save("had");  // a file of the user's, which the next save appends to
  // The order counts, as each limit stays in force for the saves after it. The first save of "had"
  // needs none. Then the limit is the size of that file, so that it can be opened but cannot grow.
  // With 0 not even the first byte of "none" can be written, and with 5000 the save of "part"
  // begins and fails on the way.
  limitFileSize(fs::file_size("had/dev8_000/dev8_00000.h5"));
  save("had");
  limitFileSize(0);
  save("none");
  limitFileSize(5000);
  save("part");
}

// A full disk fails the save and leaves no file, whole or in part, that the
// save created, and never harms one the user had; nothing stays open that
// would keep the library from shutting down ("infinite loop closing
// library").
TEST(FullDisk, AFailedSaveLeavesNoEmptyFileAndNothingOpen) {
  orvex::testing::TempDir dir("ox_hdf5");
  // GoogleTest skips tests whose name starts with DISABLED_ in a normal run, so the limits on the
  // file size never reach the process of the other tests.
  const auto run = orvex::testing::runOwnTestIn(dir.str(), "FullDisk.DISABLED_SavesThatFail");
  // The exit code also covers what happens after the last line of that test: a crash while the
  // library shuts down would show here and nowhere else.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* folder : {"had", "none", "part"}) {
    // "File too large" is the system's text for a write beyond the limit. The message must carry
    // this cause along with the path, not just say that the save failed.
    const std::string failure = std::string(folder) + ": Cannot write HDF5 file " + folder +
                                "/dev8_000/dev8_00000.h5: File too large\n";
    EXPECT_NE(run.output.find(failure), std::string::npos) << run.output;
  }
  EXPECT_EQ(run.output.find("infinite loop"), std::string::npos) << run.output;
  EXPECT_GT(fs::file_size(dir.path() / "had/dev8_000/dev8_00000.h5"), 0u);
  // The earlier file of "had" still holds what its first save wrote; the
  // saves that failed left nothing, not even a part of a file.
  EXPECT_EQ(
      numbers(describe((dir.path() / "had/dev8_000/dev8_00000.h5").string()), "/000/dev8/demods/0/sample/x")
          .size(),
      1000u);
  // is_empty throws for a missing path, so the folder itself has to exist: a failed save removes
  // its file but leaves the folder.
  EXPECT_TRUE(fs::is_empty(dir.path() / "none/dev8_000"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "part/dev8_000"));
}

// Run by the test below in a process of its own: saves beside files of
// their names that this process did not write (damaged HDF5 files on which
// the HDF5 library crashes or hangs, a file of another program, one of
// another process's saves) or that changed since it wrote them. The process
// then ends as a program does, so that the library shuts down.
TEST(FilesOfOthers, DISABLED_SavesBesideThem) {
  const auto save = [](const std::string& folder) {
    auto node = makeNode<CoreDemodSample>(false);
    addChunk(*node, 0, demodSamples(1, 10));
    CoreNodeTree tree;
    tree.insert("/dev8/demods/0/sample", node);
    const auto failure = orvex::testing::thrownBy<OXException>(
        [&] { HDF5Interface(folder, "dev8", 0, "daq", DeviceType(), 0, false, 0).save(tree); });
    std::printf("%s: %s\n", folder.c_str(), failure ? failure.what.c_str() : "saved");
  };
  // The saves add files inside these folders and no entry beside them, so the loop does not run
  // into its own results. "grown" and "touched" are made after it, and each folder is therefore
  // handled once.
  for (const auto& entry : fs::directory_iterator(".")) {
    if (fs::is_directory(entry.path() / "dev8_000")) save(entry.path().filename().string());
  }
  // A file this process wrote and changed since: in its size, or only in
  // its time of modification.
  for (const char* changed : {"grown", "touched"}) {
    save(changed);
    const std::string file = std::string(changed) + "/dev8_000/dev8_00000.h5";
    if (std::string(changed) == "grown") {
      // One byte more changes the size. The other branch keeps the size and sets the time back by
      // ten seconds, a step large enough to show on file systems that store times coarsely.
      std::ofstream(file, std::ios::app) << "x";
    } else {
      fs::last_write_time(file, fs::last_write_time(file) - 10);
    }
    // The size is printed after the change and before the second save. The test below compares it
    // with the size at the end and so learns whether that save touched the file.
    std::printf("%s size %ju\n", changed, static_cast<uintmax_t>(fs::file_size(file)));
    save(changed);
  }
}

// No file that a save finds under its name reaches the HDF5 library unless
// this process wrote it and it is unchanged: such a file stays as it is,
// the save writes the next file number beside it and says so in the log,
// and the process neither crashes nor hangs, prints nothing of the library's
// and shuts the library down cleanly.
TEST(FilesOfOthers, ASaveBesideThemLeavesThemUnreadAndWritesTheNextNumber) {
  orvex::testing::TempDir dir("ox_hdf5");
  // Maps the name of a folder to the bytes of the file that will lie in it. The bytes are kept so
  // that the file can be compared in full after the run.
  std::map<std::string, std::string> others;
  const fs::path probe = fs::path(OX_TEST_SOURCE_DIR) / "fuzz/dependency-probe/hdf5";
  for (const auto& entry : fs::directory_iterator(probe)) {
    others[entry.path().filename().string()] = orvex::testing::fileText(entry.path());
  }
  others["text"] = "not an HDF5 file";
  // A whole file that another process's save wrote.
  const auto other = orvex::testing::runInChild([&dir] {
    auto node = makeNode<CoreDouble>(true);
    addChunk(*node, 1, doubles(1, 3));
    CoreNodeTree tree;
    tree.insert("/dev8/a", node);
    return HDF5Interface(dir.str() + "/another", "dev8", 0, "m", DeviceType(), 0, false, 0).save(tree) == 1
               ? 0
               : 1;
  });
  ASSERT_EQ(other.exitCode, 0) << other.output;
  others["another"] = orvex::testing::fileText(dir.path() / "another/dev8_000/dev8_00000.h5");
  for (const auto& [name, bytes] : others) {
    fs::create_directories(dir.path() / name / "dev8_000");
    // For "another" this writes the same bytes over the file they were read from. Binary mode
    // keeps the contents exact, which the comparison after the run relies on.
    std::ofstream(dir.path() / name / "dev8_000/dev8_00000.h5", std::ios::binary) << bytes;
  }
  const auto run = orvex::testing::runOwnTestIn(dir.str(), "FilesOfOthers.DISABLED_SavesBesideThem");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("infinite loop"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("HDF5-DIAG"), std::string::npos) << run.output;
  for (const auto& [name, bytes] : others) {
    SCOPED_TRACE(name);
    EXPECT_NE(run.output.find(name + ": saved\n"), std::string::npos) << run.output;
    EXPECT_EQ(orvex::testing::fileText(dir.path() / name / "dev8_000/dev8_00000.h5"), bytes);
    // The new file must hold the ten samples of this save alone, with x counting from 0 to 9, so
    // nothing was carried over from the file beside it.
    EXPECT_EQ(numbers(describe((dir.path() / name / "dev8_000/dev8_00001.h5").string()),
                      "/000/dev8/demods/0/sample/x"),
              (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  for (const char* changed : {"grown", "touched"}) {
    SCOPED_TRACE(changed);
    const fs::path folder = dir.path() / changed / "dev8_000";
    EXPECT_EQ(run.output.find(std::string(changed) + ": Cannot"), std::string::npos) << run.output;
    // Ten records and not twenty: the second save began a new file and did not append to the
    // changed one.
    EXPECT_EQ(numbers(describe((folder / "dev8_00001.h5").string()), "/000/dev8/demods/0/sample/x").size(),
              10u);
  }
  // "grown size " has 11 characters, so the text begins at the digits, and stoull stops at the
  // line's end.
  EXPECT_EQ(fs::file_size(dir.path() / "grown/dev8_000/dev8_00000.h5"),
            std::stoull(run.output.substr(run.output.find("grown size ") + 11)));
}

// The library keeps its automatic printing of errors per thread: a failure
// of the library on a thread that had not used it before is reported in the
// exception, with the library's own account, and not printed.
TEST(LibraryErrors, AreNotPrintedOnAnyThread) {
  orvex::testing::TempDir dir("ox_hdf5");
  // A child process gives the library a fresh start, whatever other tests did with it before, and
  // catches what the library prints by itself.
  const auto run = orvex::testing::runInChild([&dir] {
    // A grid of two rows is written new: a second save of it into the same
    // file is refused by the library.
    const auto save = [&dir] {
      auto node = makeNode<CoreDouble>(true);
      addChunk(*node, 1, doubles(1, 4), 2);
      CoreNodeTree tree;
      tree.insert("/dev8/a", node);
      HDF5Interface(dir.str(), "dev8", 0, "m", DeviceType(), 0, true, 0).save(tree);
    };
    save();
    orvex::testing::Thrown second;
    // The thread is joined at once, so the two saves never overlap, and the result is read only
    // after the thread has written it. It is the new thread that matters, not saving in parallel.
    std::thread([&] { second = orvex::testing::thrownBy<HDF5Exception>(save); }).join();
    std::printf("second: %s\n", second ? second.what.c_str() : "saved");
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("HDF5-DIAG"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("second: Cannot write HDF5 dataset /000/dev8/a/value: "), std::string::npos)
      << run.output;
  // This part comes from the library's own error stack. The dataset exists already from the first
  // save, so creating it again is refused.
  EXPECT_NE(run.output.find("[unable to create dataset (H5Dcreate2)"), std::string::npos) << run.output;
}

TEST_F(SaveTest, StreamingFolderSize) {
  orvex::testing::CapturedLog log;
  // Nothing has been saved here yet, so there is no folder to measure. That gives 0 and a line in
  // the log, not an exception.
  EXPECT_EQ(saver().streamingFolderSize(), 0u);
  EXPECT_TRUE(log.contains("Getting streaming folder size failed."));
  fs::create_directories(dir_.path() / "dev8_000" / "a" / "b");
  std::ofstream(file(0)) << "12345";
  std::ofstream((dir_.path() / "dev8_000" / "a" / "b" / "c").string()) << "123";
  // The sum goes down through subfolders and takes files of other names too: 5 bytes in the .h5
  // file and 3 in a/b/c make 8.
  EXPECT_EQ(saver().streamingFolderSize(), 8u);
}

TEST_F(SaveTest, TwoThreadsSaveIntoTwoFoldersAtOnce) {
  // Each thread has its own interface, node, tree and folder, so the HDF5 library is what the two
  // have in common. The count goes out through a pointer, and the checks stay in the main thread.
  auto work = [](const std::string& directory, uint64_t* result) {
    HDF5Interface s(directory, "dev8", 0, "m", DeviceType(), 0, false, 0);
    auto node = makeNode<CoreDemodSample>(true);
    // Twenty times of creation, 0 to 19, make twenty passes per save, and three saves add up to
    // 60.
    for (uint64_t c = 0; c < 20; ++c) addChunk(*node, c, demodSamples(c * 100, 100));
    CoreNodeTree tree;
    tree.insert("/dev8/demods/0/sample", node);
    *result = 0;
    for (int i = 0; i < 3; ++i) *result += s.save(tree);
  };
  orvex::testing::TempDir other("ox_hdf5");
  uint64_t a = 0, b = 0;
  std::thread first(work, dir_.str(), &a);
  std::thread second(work, other.str(), &b);
  // Both threads must have ended before a and b are read, as nothing else orders these reads after
  // the writes.
  first.join();
  second.join();
  EXPECT_EQ(a, 60u);
  EXPECT_EQ(b, 60u);
  for (const auto& d : {dir_.str(), other.str()}) {
    const json f = describe(d + "/dev8_000/dev8_00000.h5");
    // The last chunk starts its time stamps at 19 * 100 and holds 100 of them, so the last one is
    // 1900 + 99 = 1999.
    EXPECT_EQ(numbers(f, "/019/dev8/demods/0/sample/timestamp")[99], 1999) << d;
  }
}

}  // namespace
}  // namespace orvex::hdf5::test
