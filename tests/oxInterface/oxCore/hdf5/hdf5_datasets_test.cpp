// The dataset layer: open-or-create, extendible and fixed datasets, read back
// by h5py.

#include "hdf5_test_support.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_file.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_file_creator.hpp"
#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <numeric>

namespace orvex::hdf5::test {
namespace {

namespace fs = boost::filesystem;
using orvex::testing::Threw;
using orvex::testing::thrownBy;
using ::testing::HasSubstr;

class DatasetsTest : public ::testing::Test {
 protected:
  DatasetsTest() : creator_(dir_.str(), "dev8", 0, "dev8", 0, false, "test", DeviceType()) {
    fs::create_directories(creator_.folderPath());
  }

  // Runs `work` as one save of the current file, under the library lock.
  template <class Work>
  void withFile(Work work) {
    LibraryLock lock;
    creator_.useCurrentFile();
    work(creator_);
    creator_.endSave();
  }

  orvex::testing::TempDir dir_{"ox_hdf5"};
  HDF5FileCreator creator_;
};

std::vector<double> ramp(std::size_t n, double first = 0) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST_F(DatasetsTest, ExtendibleDatasetsTakeTheirChunkSizeFromTheFirstSave) {
  struct Case {
    std::size_t n;
    int64_t chunk;
  };
  const std::vector<Case> cases = {{0, 100}, {50, 100}, {5000, 5000}, {250000, 100000}};
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    for (const auto& k : cases) c.writeMap<double>("/000/n" + std::to_string(k.n), {{"v", ramp(k.n)}}, 1);
  });
  const auto file = describe(creator_.filePath());
  for (const auto& k : cases) {
    const auto& d = dataset(file, "/000/n" + std::to_string(k.n) + "/v");
    EXPECT_EQ(d.at("shape").as_array().at(0).as_int64(), static_cast<int64_t>(k.n)) << k.n;
    EXPECT_EQ(d.at("maxshape").as_array().at(0).as_int64(), -1) << k.n;
    EXPECT_EQ(d.at("chunks").as_array().at(0).as_int64(), k.chunk) << k.n;
    EXPECT_TRUE(d.at("compression").is_null());
  }
}

TEST_F(DatasetsTest, StreamedDatasetsGrowBySaveInSaveOrder) {
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    c.writeMap<double>("/000/dev8/x", {{"value", ramp(50)}}, 1);
  });
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    c.writeMap<double>("/000/dev8/x", {{"value", ramp(30, 1000)}}, 1);
    c.writeMap<double>("/000/dev8/x", {{"value", {}}}, 1);
  });
  const auto file = describe(creator_.filePath());
  const auto values = numbers(file, "/000/dev8/x/value");
  ASSERT_EQ(values.size(), 80u);
  EXPECT_EQ(values[49], 49);
  EXPECT_EQ(values[50], 1000);
  EXPECT_EQ(values[79], 1029);
  EXPECT_EQ(dataset(file, "/000/dev8/x/value").at("chunks").as_array().at(0).as_int64(), 100);
}

// A module node's grid shape is used only when it holds every value.
TEST_F(DatasetsTest, FixedDatasetsKeepEveryValue) {
  withFile([&](HDF5FileCreator& c) {
    c.writeMap<double>("/000/g", {{"ten", ramp(10)}, {"eight", ramp(8)}, {"one", {7}}}, 4);
  });
  const auto file = describe(creator_.filePath());
  const auto& ten = dataset(file, "/000/g/ten");
  EXPECT_EQ(boost::json::serialize(ten.at("shape")), "[10]");
  EXPECT_EQ(numbers(file, "/000/g/ten"), ramp(10));
  EXPECT_TRUE(ten.at("chunks").is_null());
  EXPECT_EQ(boost::json::serialize(dataset(file, "/000/g/eight").at("shape")), "[4,2]");
  EXPECT_EQ(numbers(file, "/000/g/eight"), ramp(8));
  EXPECT_EQ(boost::json::serialize(dataset(file, "/000/g/one").at("shape")), "[1]");
}

TEST_F(DatasetsTest, OneRowDatasetsAreOverwrittenOnlyInTheirOwnShape) {
  withFile([&](HDF5FileCreator& c) {
    c.writeMap<double>("/000/g", {{"v", ramp(10)}}, 1);
    c.writeMap<double>("/000/g", {{"v", ramp(10, 100)}}, 1);
    EXPECT_THROW(c.writeMap<double>("/000/g", {{"v", ramp(12)}}, 1), HDF5Exception);
    // A group where a dataset is asked for, by its whole path and by its
    // name in a group the file holds open.
    EXPECT_THROW(c.writeFixedDataset<double>("/000/g", ramp(3), 1), HDF5Exception);
    EXPECT_THAT(thrownBy<HDF5Exception>([&] {
                  c.writeMap<double>("/000", {{"g", ramp(3)}}, 1);
                }),
                Threw<HDF5Exception>(HasSubstr("HDF5 path /000/g is not a dataset.")));
    // Two-dimensional datasets are created new, never overwritten.
    c.writeMap<double>("/000/h", {{"v", ramp(8)}}, 4);
    EXPECT_THROW(c.writeMap<double>("/000/h", {{"v", ramp(8)}}, 4), HDF5Exception);
  });
  const auto file = describe(creator_.filePath());
  EXPECT_EQ(numbers(file, "/000/g/v"), ramp(10, 100));
}

TEST_F(DatasetsTest, ElementTypesAndStrings) {
  withFile([&](HDF5FileCreator& c) {
    c.writeMap<float>("/000/t", {{"f", {1.5f}}}, 1);
    c.writeMap<uint8_t>("/000/t", {{"u8", {255}}}, 1);
    c.writeMap<uint16_t>("/000/t", {{"u16", {65535}}}, 1);
    c.writeMap<uint32_t>("/000/t", {{"u32", {4294967295u}}}, 1);
    c.writeMap<uint64_t>("/000/t", {{"u64", {18446744073709551615ull}}}, 1);
    c.writeMap<int32_t>("/000/t", {{"i32", {-7}}}, 1);
    c.writeMap<int64_t>("/000/t", {{"i64", {-5}}}, 1);
    c.writeMap<std::string>("/000/t", {{"s", {"\xc3\xa4rger", ""}}}, 1);
    c.writeMap<double>("/000/empty", {}, 1);
  });
  const auto file = describe(creator_.filePath());
  const std::vector<std::pair<std::string, std::string>> types = {
      {"f", "float32"},  {"u8", "uint8"},  {"u16", "uint16"}, {"u32", "uint32"},
      {"u64", "uint64"}, {"i32", "int32"}, {"i64", "int64"}};
  for (const auto& [name, type] : types) {
    EXPECT_EQ(dataset(file, "/000/t/" + name).at("dtype").as_string(), type) << name;
  }
  EXPECT_EQ(boost::json::serialize(dataset(file, "/000/t/u64").at("values")), "[18446744073709551615]");
  EXPECT_EQ(boost::json::serialize(dataset(file, "/000/t/i64").at("values")), "[-5]");
  const auto& s = dataset(file, "/000/t/s");
  EXPECT_EQ(boost::json::serialize(s.at("string")), R"({"encoding":"utf-8","variable":true})");
  EXPECT_EQ(boost::json::serialize(s.at("values")), "[\"\xc3\xa4rger\",\"\"]");
  EXPECT_TRUE(file.at("groups").as_object().contains("/000/empty"));
}

// A dataset of another element type than the data (a foreign or damaged file)
// is refused and left as it was, never converted value by value.
TEST_F(DatasetsTest, DataOfAnotherElementTypeIsRefusedAndTheDatasetKept) {
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    c.writeMap<float>("/000/s", {{"v", {1.5f, 2.5f}}}, 1);
    c.writeMap<std::string>("/000/s", {{"t", {"a"}}}, 1);
    c.setStreamingNode(false);
    c.writeMap<float>("/000/g", {{"v", {3.5f}}}, 1);
  });
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    EXPECT_THROW(c.writeMap<double>("/000/s", {{"v", {9.0}}}, 1), HDF5Exception);
    EXPECT_THROW(c.writeMap<uint32_t>("/000/s", {{"t", {7u}}}, 1), HDF5Exception);
    c.writeMap<float>("/000/s", {{"v", {4.5f}}}, 1);
    c.writeMap<std::string>("/000/s", {{"t", {"b"}}}, 1);
    c.setStreamingNode(false);
    EXPECT_THROW(c.writeMap<int32_t>("/000/g", {{"v", {9}}}, 1), HDF5Exception);
  });
  const auto file = describe(creator_.filePath());
  EXPECT_EQ(numbers(file, "/000/s/v"), (std::vector<double>{1.5, 2.5, 4.5}));
  EXPECT_EQ(boost::json::serialize(dataset(file, "/000/s/t").at("values")), R"(["a","b"])");
  EXPECT_EQ(numbers(file, "/000/g/v"), (std::vector<double>{3.5}));
}

// A streamed group whose dataset names are taken by something that cannot
// take an append (a group, a dangling link, a dataset of two dimensions)
// refuses each such write and leaves it as it was; the group's other
// datasets keep growing in the same file session, before and after.
TEST_F(DatasetsTest, StreamedAppendsToWhatIsNoOneDimensionalDatasetAreRefused) {
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    c.writeMap<double>("/000/s", {{"v", {1.0}}}, 1);
    c.file().createGroups("/000/s/group");
    c.file().createContiguous<double>("/000/s/square", {2, 2}, {1, 2, 3, 4});
    ASSERT_GE(H5Lcreate_soft("/000/nowhere", c.file().handle().getId(), "/000/s/dangling", H5P_DEFAULT,
                             H5P_DEFAULT),
              0);
  });
  withFile([&](HDF5FileCreator& c) {
    c.setStreamingNode(true);
    c.writeMap<double>("/000/s", {{"v", {2.0}}}, 1);
    for (const char* taken : {"group", "dangling", "square"}) {
      SCOPED_TRACE(taken);
      EXPECT_THROW(c.writeMap<double>("/000/s", {{taken, {9.0}}}, 1), HDF5Exception);
    }
    c.writeMap<double>("/000/s", {{"v", {3.0}}}, 1);
  });
  const auto file = describe(creator_.filePath());
  EXPECT_EQ(numbers(file, "/000/s/v"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(boost::json::serialize(dataset(file, "/000/s/square").at("shape")), "[2,2]");
  EXPECT_EQ(numbers(file, "/000/s/square"), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(file.at("groups").as_object().contains("/000/s/group"));
}

// A file this process did not write is never opened: the library reads no
// byte of it, and the save goes on beside it.
TEST_F(DatasetsTest, AFileThisProcessDidNotWriteIsNeitherOpenedNorTouched) {
  const std::string path = creator_.filePath();
  std::ofstream(path) << "not an HDF5 file";
  LibraryLock lock;
  EXPECT_THAT(
      thrownBy<HDF5Exception>([&] { File::openWritten(path); }),
      Threw<HDF5Exception>("HDF5 file " + path +
                           " is not opened: this process did not write it, or it has changed since."));
  creator_.useCurrentFile();
  creator_.writeMap<double>("/000/g", {{"v", ramp(3)}}, 1);
  creator_.endSave();
  EXPECT_EQ(orvex::testing::fileText(path), "not an HDF5 file");
  EXPECT_EQ(numbers(describe(creator_.filePath()), "/000/g/v"), ramp(3));
  EXPECT_EQ(creator_.fileNumber(), 1u);
}

// A file written anew in the place of one this process wrote, of the same
// size and given the old modification time back (on ext4 a file deleted and
// written again may also get the freed inode), is another file: only its
// status change time tells, and it is not reopened.
TEST_F(DatasetsTest, AFileRewrittenWithItsOldSizeAndModificationTimeIsNotReopened) {
  withFile([&](HDF5FileCreator& c) { c.writeMap<double>("/000/g", {{"v", ramp(3)}}, 1); });
  const std::string path = creator_.filePath();
  {
    LibraryLock lock;
    ASSERT_TRUE(writtenAndUnchanged(path));
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string bytes = orvex::testing::fileText(path);
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
  // The system stamps the status change with a coarse clock: set the old
  // time back until the stamp shows a tick of its own.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_TRUE(orvex::testing::waitFor([&] {
    struct stat now {};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && ::stat(path.c_str(), &now) == 0 &&
           (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
  }));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  LibraryLock lock;
  EXPECT_FALSE(writtenAndUnchanged(path));
  EXPECT_THAT(
      thrownBy<HDF5Exception>([&] { File::openWritten(path); }),
      Threw<HDF5Exception>("HDF5 file " + path +
                           " is not opened: this process did not write it, or it has changed since."));
}

}  // namespace
}  // namespace orvex::hdf5::test
