/*
 * Checks how save files are named, counted, replaced and reported on failure, and how a save
 * template is split and stored. Most tests work on real files in a temporary folder: they open a
 * file, write through its stream, then close, discard or advance it and look at what is on disk.
 * Cases that need a write to fail run in a child process, because the file size limit holds for a
 * whole process, and they report through the exit code.
 */
#include "oxInterface/oxCore/save/SaveFileBase.hpp"
#include "oxInterface/oxCore/save/SaveTemplate.hpp"

#include "../FileSizeLimit.hpp"
#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>

namespace orvex {
namespace {

namespace fs = boost::filesystem;

using testing::fileText;

// Constructing touches no disk; open() creates the folder. Slashes in the node path become
// underscores and the leading one is dropped, the folder number has three digits and the file
// number five.
TEST(SaveFileBase, numbersFoldersAndFilesAndCountsBytes) {
  testing::TempDir dir;
  SaveFileBase file("/dev1/demods/0/sample", dir.str(), "run", "csv");
  EXPECT_FALSE(fs::exists(dir.path() / "run_000"));
  file.open(false);
  EXPECT_TRUE(file.folderCreated());
  file.open(false);  // already open: the same file stays
  file.stream() << std::string(100, 'a');
  // The byte count grows only when it is updated, and it runs on over several files: 100 and then
  // 50 give 150.
  file.updateFileSize();
  EXPECT_EQ(file.totalBytes(), 100u);
  file.nextFile();
  EXPECT_EQ(fileText(dir.path() / "run_000" / "dev1_demods_0_sample_00000.csv"), std::string(100, 'a'));
  file.open(false);
  file.stream() << std::string(50, 'b');
  file.updateFileSize();
  EXPECT_EQ(file.totalBytes(), 150u);
  // The suffix goes between the name and the file number.
  EXPECT_EQ(file.filePath("_x"), (dir.path() / "run_000" / "dev1_demods_0_sample_x_00001.csv").string());
  file.close();
  file.close();  // closed already: nothing
  EXPECT_TRUE(fs::exists(dir.path() / "run_000" / "dev1_demods_0_sample_00001.csv"));

  file.setIndex(0);  // the current index: nothing changes
  EXPECT_EQ(file.totalBytes(), 150u);
  file.resetByteCounters();
  EXPECT_EQ(file.totalBytes(), 0u);

  // A different index starts afresh: file numbers begin at 0 again, and the new folder does not
  // exist until the next open.
  file.setIndex(3);
  EXPECT_EQ(file.fileNumber(), 0u);
  EXPECT_FALSE(file.folderCreated());
  file.open(true);
  file.close();
  EXPECT_TRUE(fs::exists(dir.path() / "run_003" / "dev1_demods_0_sample_00000.csv"));
}

TEST(SaveFileBase, appendsWhenNotTruncating) {
  testing::TempDir dir;
  // Each round uses a new object that starts at file 0, so both open the same file. The destructor
  // closes it at the end of the round.
  for (int round = 0; round < 2; ++round) {
    SaveFileBase file("f", dir.str(), "run", "txt");
    file.setTruncate(false);
    file.open(false);
    file.stream() << "line\n";
  }
  EXPECT_EQ(fileText(dir.path() / "run_000" / "f_00000.txt"), "line\nline\n");
}

// With whole replacement the target keeps its old content while writing goes on, and only close()
// puts the new content in place. Discarding or destroying an open file leaves the target
// untouched.
TEST(SaveFileBase, filesReplacedWholeAppearOnlyOnceComplete) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "run_000" / "f_00000.sxm";
  SaveFileBase file("f", dir.str(), "run", "sxm");
  file.setReplaceWhole(true);
  file.createDirectory();
  // The temporary stream is destroyed at the end of the statement, so "old" is on disk before the
  // next open.
  std::ofstream(target.string()) << "old";
  file.open(true);
  file.stream() << "partial";
  file.discard();  // an exception's road: the old file stays
  EXPECT_EQ(fileText(target), "old");
  file.open(true);
  file.stream() << "new";
  EXPECT_EQ(fileText(target), "old");
  file.close();
  EXPECT_EQ(fileText(target), "new");
  // Only "new" counts. The 7 discarded bytes of "partial" are not included, and close() did the
  // counting without updateFileSize.
  EXPECT_EQ(file.totalBytes(), 3u);
  {
    // Destroyed while open: nobody finished the file.
    SaveFileBase other("f", dir.str(), "run", "sxm");
    other.setReplaceWhole(true);
    other.open(true);
    other.stream() << "unfinished";
  }
  EXPECT_EQ(fileText(target), "new");
  // One entry in the folder means that neither the discarded nor the abandoned attempt left a file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(SaveFileBase, failuresAreLoud) {
  testing::TempDir dir;
  {
    // A folder where the file should be: the open fails and names the file.
    SaveFileBase file("f", dir.str(), "run", "csv");
    // A directory with the file's exact name makes the open fail while the run folder itself is
    // usable.
    fs::create_directories(dir.path() / "run_000" / "f_00000.csv");
    EXPECT_THAT(testing::thrownBy<OXException>([&] { file.open(false); }),
                testing::Threw<OXException>(::testing::HasSubstr("f_00000.csv")));
  }
  {
    // A regular file where the folder should be.
    std::ofstream(dir.str() + "/blocked").put('x');
    SaveFileBase file("f", dir.str() + "/blocked", "run", "csv");
    EXPECT_ANY_THROW(file.open(false));
    EXPECT_FALSE(file.folderCreated());
  }
  // Writes beyond the size limit fail (for root as well): the flush at the
  // close fails, nextFile reports it, counts nothing and moves on.
  const auto result = testing::runInChild([&dir] {
    SaveFileBase file("g", dir.str(), "run", "csv");
    file.open(false);
    file.stream() << std::string(100, 'a');
    file.updateFileSize();
    // Set after the first 100 bytes were counted, so the failure hits a file that already has a
    // size.
    limitFileSize(1000);
    file.stream() << std::string(100000, 'b');
    file.updateFileSize();
    const testing::Thrown thrown = testing::thrownBy<OXException>([&] { file.nextFile(); });
    if (!thrown) return 1;
    if (thrown.what.find("g_00000.csv") == std::string::npos) return 2;
    // Even the 100 bytes counted earlier are taken back, and the file number advances although
    // nextFile threw.
    if (file.fileNumber() != 1 || file.totalBytes() != 0) return 3;
    return 0;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The last line is the row and all lines before it form the header. A row without a line end gets
// one, while an existing carriage return is kept. Empty text gives two empty parts.
TEST(SaveTemplate, parsesLinesKeepingCarriageReturns) {
  const SaveTemplate crlf = saveTemplateFromText("A\r\nB\r\nR\r\n");
  EXPECT_EQ(crlf.header, "A\r\nB\r\n");
  EXPECT_EQ(crlf.row, "R\r\n");
  const SaveTemplate one = saveTemplateFromText("only");
  EXPECT_EQ(one.header, "");
  EXPECT_EQ(one.row, "only\n");
  const SaveTemplate empty = saveTemplateFromText("");
  EXPECT_EQ(empty.header, "");
  EXPECT_EQ(empty.row, "");
  EXPECT_EQ(saveTemplateFromText("\n\n").header, "\n");
}

TEST(SaveTemplate, defaultIsCreatedOnceInTheUserFolder) {
  testing::TempDir home;
  // Must be set before webServerFolder() is called, so that the folder lies inside the temporary
  // home.
  testing::ScopedEnv env("HOME", home.str().c_str());
  const fs::path file = webServerFolder() / "savefile_template.txt";
  EXPECT_EQ(file.parent_path().string().rfind(home.str(), 0), 0u) << file;
  // Asking for the folder only computes the path; creating the template is what makes the
  // directory.
  EXPECT_FALSE(fs::exists(file.parent_path()));

  const SaveTemplate created = createDefaultSaveTemplate("H1\nH2\nROW", file, false);
  EXPECT_EQ(created.header, "H1\nH2\n");
  EXPECT_EQ(created.row, "ROW\n");
  // The file holds the text as given, without the line end that was added to the parsed row.
  EXPECT_EQ(fileText(file), "H1\nH2\nROW");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  // A file that already exists wins over the default text and is not rewritten, so a user's edits
  // survive.
  std::ofstream(file.string()) << "mine\n";
  const SaveTemplate edited = createDefaultSaveTemplate("H1\nROW", file, false);
  EXPECT_EQ(edited.row, "mine\n");
  EXPECT_EQ(fileText(file), "mine\n");
}

TEST(SaveTemplate, aTemplateThatCannotBeWrittenFailsAndLeavesNoFile) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "WebServer" / "savefile_template.txt";
  const auto result = testing::runInChild([&file] {
    // The folder is made before the limit applies, which leaves writing the text as the step that
    // fails: it is longer than 10 bytes.
    fs::create_directories(file.parent_path());
    limitFileSize(10);
    const testing::Thrown thrown = testing::thrownBy<OXException>(
        [&] { createDefaultSaveTemplate("a header longer than the limit\nROW", file, false); });
    if (!thrown) return 1;
    if (thrown.what != "Could not create default save template " + file.string()) return 2;
    // An empty folder shows that no partly written template stayed behind, which a later call
    // would take for the user's own.
    return fs::is_empty(file.parent_path()) ? 0 : 3;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace orvex
