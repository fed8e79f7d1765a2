// Folder numbering, name cleaning, format dispatch and the failures of the
// save thread's file-writing state, against real writers and folders.

#include "modules/common/save_interface.hpp"

#include "oxAPI.h"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "support/captured_log.hpp"
#include "support/file_contents.hpp"
#include "support/file_permissions.hpp"
#include "support/saved_file_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;

std::shared_ptr<oxData<CoreDouble>> doubles(size_t chunks, uint64_t firstTimestamp = 1) {
  auto node = std::make_shared<oxData<CoreDouble>>(true);
  for (size_t c = 0; c < chunks; ++c) {
    node->growBy(1);
    for (uint64_t i = 0; i < 3; ++i) {
      const uint64_t ts = firstTimestamp + 10 * c + i;
      node->chunks().back()->data.emplace_back(ts, 0.5 * static_cast<double>(ts));
    }
  }
  return node;
}

CoreNodeTree treeOf(size_t chunks) {
  CoreNodeTree tree;
  tree.insert("/dev8/demods/0/r", doubles(chunks));
  tree.insert("/dev8/oscs/0/freq", doubles(chunks, 100));
  return tree;
}

SaveSettings settingsOf(uint32_t format, SaveKind kind = SaveKind::Full) {
  SaveSettings settings;
  settings.fileFormat = format;
  settings.kind = static_cast<uint32_t>(kind);
  return settings;
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) names.insert(it->path().filename().string());
  return names;
}

class SaveInterfaceTest : public ::testing::Test {
 protected:
  // The first line that `program` (Python) prints about the saved `file`.
  std::string python(const std::string& program, const fs::path& file) {
    std::istringstream out(orvex::testing::readSavedWith(file.string(), program));
    std::string line;
    std::getline(out >> std::ws, line);
    return line;
  }
  void save(SaveInterface& saver, const std::string& name, const SaveSettings& settings, size_t chunks = 1) {
    CoreNodeTree tree = treeOf(chunks);
    saver.save(tree, dir.str(), name, settings, "DAQ", DeviceType());
  }
  orvex::testing::TempDir dir{"modsave"};
};

TEST_F(SaveInterfaceTest, OrdinarySavesOpenNumberedFolders) {
  SaveInterface saver("");
  save(saver, "daq", settingsOf(saveFormatMat));
  save(saver, "daq", settingsOf(saveFormatCsv));
  EXPECT_TRUE(fs::is_directory(dir.path() / "daq_000"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "daq_001"));
  EXPECT_EQ(saver.fileIndex(), 1u);

  // An empty tree creates the directory but uses no number.
  CoreNodeTree empty;
  saver.save(empty, dir.str() + "/deeper/still", "daq", settingsOf(saveFormatMat), "DAQ", DeviceType());
  EXPECT_TRUE(fs::is_directory(dir.path() / "deeper/still"));
  EXPECT_TRUE(entries(dir.path() / "deeper/still").count("daq_000") == 0);
}

TEST_F(SaveInterfaceTest, NextIndexReadsExistingFolders) {
  struct Case {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string base;
    uint64_t expected;
  };
  const Case cases[] = {
      {{}, {}, "daq", 0},
      {{"daq_000", "daq_007"}, {"daq_009"}, "daq", 8},
      {{"mydaq_004"}, {}, "daq", 5},
      // Matches without a trailing number are not ours and break nothing.
      {{"daq_1a", "daq_002"}, {}, "daq", 3},
      {{"daq_1a"}, {}, "daq", 0},
      {{"daq_x7", "daq"}, {}, "daq", 0},
      // Names are matched as text, not as patterns.
      {{"a(b+_003", "ab_009", "aab_004"}, {}, "a(b+", 4},
      {{"x.y_002", "xzy_008"}, {}, "x.y", 3},
      {{"s_99999999999999999999999"}, {}, "s", 0},
  };
  for (const Case& c : cases) {
    orvex::testing::TempDir root("nextidx");
    for (const auto& f : c.folders) fs::create_directories(root.path() / f);
    for (const auto& f : c.files) std::ofstream(root.path() / f) << "x";
    SaveInterface saver("");
    CoreNodeTree empty;
    saver.save(empty, root.str(), c.base, SaveSettings(), "", DeviceType());
    EXPECT_EQ(saver.nextIndex(c.base), c.expected) << c.base << " with " << c.folders.size() << " folders";
  }
}

// The folder of a save is made exclusively: a number whose name is taken,
// by a file that the numbering passes over or by a folder another save made
// first, goes to the next number, and nothing already there is written to.
TEST_F(SaveInterfaceTest, AFolderNameTakenAlreadyGoesToTheNextNumber) {
  std::ofstream(dir.path() / "daq_000") << "a file of the user's";
  SaveInterface saver("");
  save(saver, "daq", settingsOf(saveFormatHdf5));
  EXPECT_EQ(saver.fileIndex(), 1u);
  EXPECT_EQ(orvex::testing::fileText(dir.path() / "daq_000"), "a file of the user's");
  EXPECT_EQ(entries(dir.path() / "daq_001"), (std::set<std::string>{"daq_00000.h5"}));
}

// A folder that can be written but not listed: a number chosen without its
// listing could be that of an earlier save, so the save fails, says why, and
// makes and touches nothing.
TEST_F(SaveInterfaceTest, AFolderThatCannotBeListedFailsTheSaveAndTouchesNothing) {
  const orvex::testing::PermissionsBind bind;
  SaveInterface saver("");
  save(saver, "daq", settingsOf(saveFormatHdf5));
  const fs::path earlier = dir.path() / "daq_000" / "daq_00000.h5";
  const std::string bytes = orvex::testing::fileText(earlier);
  fs::permissions(dir.path(), fs::owner_write | fs::owner_exe);
  const auto thrown =
      orvex::testing::thrownBy<OXException>([&] { save(saver, "daq", settingsOf(saveFormatHdf5)); });
  fs::permissions(dir.path(), fs::owner_all);
  EXPECT_THAT(thrown, orvex::testing::Threw<OXException>(
                          OX_ERROR_FILE, "Nothing was saved to " + dir.str() +
                                             ": the folder cannot be listed, so the save cannot be numbered "
                                             "past the saves in it (Permission denied)."));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"daq_000"}));
  EXPECT_EQ(orvex::testing::fileText(earlier), bytes);
}

TEST_F(SaveInterfaceTest, NamesAreCleanedAndStayInsideTheDirectory) {
  SaveInterface saver("sub");
  const std::pair<std::string, std::string> cases[] = {
      {"../a<b&c", "a&lt;b&amp;c_000"},
      {"a&amp;b", "a&amp;b_000"},
      {"..\\x/y(1)+[z]*", "xy(1)+[z]*_000"},
  };
  for (const auto& [given, folder] : cases) {
    save(saver, given, settingsOf(saveFormatMat));
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub" / folder)) << given;
  }
  // A second save of a name with pattern characters finds its own folder.
  save(saver, "..\\x/y(1)+[z]*", settingsOf(saveFormatMat));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub" / "xy(1)+[z]*_001"));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"sub"}));
}

// One MAT file per chunk generation of an automatic series, numbered on.
TEST_F(SaveInterfaceTest, AutosavesSplitMatFilesPerChunk) {
  SaveInterface saver("");
  save(saver, "daq", settingsOf(saveFormatMat, SaveKind::AutosaveFull), 3);
  EXPECT_EQ(saver.fileCounter(), 3u);
  save(saver, "daq", settingsOf(saveFormatMat, SaveKind::AutosaveIncremental), 1);
  save(saver, "daq", settingsOf(saveFormatMat, SaveKind::AutosaveIncremental), 1);
  EXPECT_EQ(saver.fileCounter(), 5u);
  const auto files = entries(dir.path() / "daq_autosave_000");
  EXPECT_EQ(files.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "daq_autosave_%05d.mat", i);
    EXPECT_EQ(files.count(name), 1u) << name;
  }
  // A new series opens a new folder; an ordinary save numbers on its own.
  save(saver, "daq", settingsOf(saveFormatMat, SaveKind::AutosaveFull), 1);
  EXPECT_TRUE(fs::is_directory(dir.path() / "daq_autosave_001"));
  save(saver, "daq", settingsOf(saveFormatMat));
  EXPECT_TRUE(fs::is_directory(dir.path() / "daq_000"));
}

TEST_F(SaveInterfaceTest, FormatFailuresAreLoggedAndPassedOn) {
  orvex::testing::CapturedLog log;
  SaveInterface saver("");
  EXPECT_THROW(save(saver, "daq", settingsOf(5)), OXAPIException);
  EXPECT_TRUE(log.contains("Error: "));
  EXPECT_TRUE(log.contains("Invalid file format: 5."));
  EXPECT_FALSE(fs::exists(dir.path() / "daq_000"));
}

// Formats that take only some kinds of data fail a save of none of them
// instead of passing with nothing written; the log has it.
TEST_F(SaveInterfaceTest, AFormatThatWritesNothingFailsTheSave) {
  orvex::testing::TempDir home("modsavehome");  // where the ZView writer keeps its template
  orvex::testing::ScopedEnv homeEnv("HOME", home.str().c_str());
  const std::pair<uint32_t, std::string> cases[] = {
      {saveFormatZView, "ZView files take sweeper waves and impedance samples only"},
      {saveFormatSxm, "SXM files take grids of demodulator, impedance, scope and value data only"},
  };
  for (const auto& c : cases) {
    const uint32_t format = c.first;
    const std::string& reason = c.second;
    orvex::testing::CapturedLog log;
    SaveInterface saver("");
    const std::string expected =
        "Nothing was saved to " + dir.str() + ": " + reason + ", and the results hold none.";
    EXPECT_THAT(orvex::testing::thrownBy<OXException>([&] { save(saver, "plain", settingsOf(format)); }),
                orvex::testing::Threw<OXException>(expected))
        << "format " << format;
    EXPECT_TRUE(log.contains(expected)) << format;
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(SaveInterfaceTest, UnwritableDirectoryPassesOnAndIsRetried) {
  std::ofstream(dir.path() / "plainfile") << "x";
  SaveInterface saver("");
  CoreNodeTree tree = treeOf(1);
  EXPECT_THROW(
      saver.save(tree, dir.str() + "/plainfile/below", "daq", settingsOf(saveFormatMat), "", DeviceType()),
      OXException);
  save(saver, "daq", settingsOf(saveFormatMat));
  EXPECT_TRUE(fs::is_directory(dir.path() / "daq_000"));
}

// The CSV files of a save read back by Python's own csv module.
TEST_F(SaveInterfaceTest, CsvReadsBackWithPython) {
  SaveInterface saver("");
  save(saver, "daq", settingsOf(saveFormatCsv));
  fs::path file;
  for (fs::recursive_directory_iterator it(dir.path() / "daq_000"), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.find("demods_0_r") != std::string::npos && name.find("header") == std::string::npos)
      file = it->path();
  }
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(python("vals = [float(r[-1]) for r in rows if r and r[0][:1].isdigit()]\n"
                   "print(' '.join('%g' % v for v in vals))\n",
                   file),
            "0.5 1 1.5");
}

// An HDF5 save read back by h5py.
TEST_F(SaveInterfaceTest, Hdf5ReadsBackWithPython) {
  SaveInterface saver("");
  save(saver, "daq", settingsOf(saveFormatHdf5));
  fs::path file;
  for (fs::recursive_directory_iterator it(dir.path() / "daq_000"), end; it != end; ++it) {
    if (it->path().extension() == ".h5") file = it->path();
  }
  ASSERT_FALSE(file.empty());
  const std::string line = python(
      "found = []\n"
      "f.visititems(lambda n, o: found.append(n) if isinstance(o, h5py.Dataset) and 'demods/0/r' in n and "
      "n.endswith('value') else None)\n"
      "print(' '.join('%g' % v for v in f[found[0]][()].ravel()) if found else 'none')\n",
      file);
  EXPECT_NE(line.find("0.5 1 1.5"), std::string::npos) << line;
}

TEST(ExceedsRatioLimitTest, Table) {
  struct Case {
    double x, y;
    bool expected;
  };
  for (const Case& c :
       {Case{1e-7, 0.0, true}, Case{1e-7, -5.0, true}, Case{1.0, 999.9, false}, Case{1.0, 1000.0, true},
        Case{1.0, -5000.0, false}, Case{1.0, 1e30, true}, Case{2.0, 1999.0, false}}) {
    EXPECT_EQ(exceedsRatioLimit(c.x, c.y), c.expected) << c.x << " " << c.y;
  }
}

}  // namespace
}  // namespace orvex
