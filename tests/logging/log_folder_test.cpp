/*
 * Starts the logging in child processes and checks which folder and files the records end up in.
 * The parent lays out folders, links and old files, runInChild starts the logging on them and
 * logs, and the parent then judges the exit code, the printed text and the files left behind. The
 * child keeps changes to USER, HOME, the working folder and the logging's own state away from the
 * parent and the other tests. The small non-zero exit codes tell which step in the child failed.
 */
#include "logging/log_folder.hpp"
#include "logging/logging.hpp"

#include "log_files.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orvex::logging {
namespace {

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using orvex::testing::runInChild;
using orvex::testing::TempDir;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line runs. An existing file is overwritten, and a failed open goes unreported.
void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file.string()) << text; }

// The search moves on by one character after a hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Builds the file name expected for the local date: prefix "oxAPI" and counter 42 on 5 March 2024
// give "oxAPI_20240305_00042.log".
std::string todaysName(const std::string& prefix, unsigned counter) {
  const auto today = boost::gregorian::day_clock::local_day();
  char name[64];
  std::snprintf(name, sizeof name, "_%04d%02d%02d_%05u.log", static_cast<int>(today.year()),
                static_cast<int>(today.month()), static_cast<int>(today.day()), counter);
  return prefix + name;
}

// The default folder lives in the shared /tmp under a user name of the test's
// own, removed again whatever the test left there.
class SharedLogFolder {
 public:
  // path_ is built from user_, which works because user_ is declared first and members are
  // initialised in that order. The process id keeps test processes that run side by side out of
  // each other's folder.
  SharedLogFolder() : user_("oxtest" + std::to_string(::getpid())), path_("/tmp/oxAPILog_" + user_) {
    remove();
  }
  ~SharedLogFolder() { remove(); }
  const std::string& user() const { return user_; }
  const fs::path& path() const { return path_; }

 private:
  // Runs in the destructor as well, so errors go to an error code instead of an exception. A path
  // that does not exist is no error, and for a symbolic link only the link goes, not the folder it
  // points to.
  void remove() {
    boost::system::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string user_;
  fs::path path_;
};

// Starts the interface's logging in a child with USER and HOME of the test,
// logs one record and returns what the child printed.
orvex::testing::ChildResult startApiLogging(const std::string& user, const TempDir& home, int starts = 1,
                                            const std::string& workingFolder = std::string()) {
  return runInChild([&] {
    ::setenv("USER", user.c_str(), 1);
    ::setenv("HOME", home.str().c_str(), 1);
    if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) return 10;
    // One record follows however many starts there were, so callers can expect exactly one line in
    // the file.
    for (int i = 0; i < starts; ++i) {
      if (!initApiLogging("oxAPI")) return 11;
    }
    OX_LOG(Severity::status) << "record";
    return 0;
  });
}

// lstat does not follow a link, so a link in place of the folder shows as a link. A failed call
// gives 0, which is no folder either and fails the S_ISDIR check.
mode_t modeOf(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(LogFolder, DefaultFolderIsAPrivateFolderInTmp) {
  // The second round finds the folder there already and open to all users: the start has to
  // tighten it, not just create new folders with the right mode.
  for (const bool existedOpen : {false, true}) {
    SharedLogFolder shared;
    TempDir home;
    if (existedOpen) {
      // The mode is set by a call of its own because the umask would take bits away from a mode
      // given at creation.
      fs::create_directory(shared.path());
      ::chmod(shared.path().c_str(), 0777);
    }
    const auto child = startApiLogging(shared.user(), home);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_THAT(child.output, HasSubstr("Will log to directory '" + shared.path().string() + "'"));
    EXPECT_TRUE(S_ISDIR(modeOf(shared.path())));
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be 0700
    // exactly.
    EXPECT_EQ(modeOf(shared.path()) & 07777, 0700u) << "existed open: " << existedOpen;
    EXPECT_EQ(test::logLines(shared.path(), "oxAPI").size(), 1u);
    EXPECT_FALSE(fs::exists(shared.path() / "oxAPILog.log"));
  }
}

TEST(LogFolder, UnsafeSharedFolderIsRefusedForOneInTheHomeFolder) {
  enum class Plant { link, foreignFolder };
  for (const Plant plant : {Plant::link, Plant::foreignFolder}) {
    SharedLogFolder shared;
    TempDir home;
    TempDir victim;
    if (plant == Plant::link) {
      // The link's target belongs to the same user and is writable, so being a link is the only
      // ground for refusing it.
      fs::create_symlink(victim.path(), shared.path());
    } else {
      // Only root can hand a folder to another user; the link case has run.
      if (::geteuid() != 0) GTEST_SKIP() << "the case of a folder owned by another user needs root";
      fs::create_directory(shared.path());
      ASSERT_EQ(::chown(shared.path().c_str(), 65534, 65534), 0);
    }
    const auto child = startApiLogging(shared.user(), home);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_THAT(child.output,
                HasSubstr("Refusing to log into directory '\"" + shared.path().string() + "\"'"));
    // The folder in HOME keeps the name it would have had in /tmp, user name included.
    const fs::path fallback = home.path() / ("oxAPILog_" + shared.user());
    EXPECT_THAT(child.output, HasSubstr("Will log to directory '" + fallback.string() + "'"));
    EXPECT_EQ(test::logLines(fallback, "oxAPI").size(), 1u);
    // A record written through the planted link would have landed here.
    EXPECT_TRUE(fs::is_empty(victim.path()));
    // Only for the foreign folder: in the link case this path leads to the victim, which was just
    // checked.
    if (plant == Plant::foreignFolder) {
      EXPECT_TRUE(fs::is_empty(shared.path()));
    }
  }
}

TEST(LogFolder, UncreatableFolderFallsBackToTheCurrentFolderAndIsAskedForAgain) {
  SharedLogFolder shared;
  TempDir home;
  TempDir working;
  // A plain file occupies the folder's name, so creating the folder fails even for root.
  writeFile(shared.path(), "not a folder");
  // Two starts, and the warning is expected twice below: a failed choice is not remembered, so the
  // second start tries the folder again.
  const auto child = startApiLogging(shared.user(), home, 2, working.str());
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(countOf(child.output, "Warning: Could not create directory '\"" + shared.path().string() +
                                      "\"'. Will try to log into the local directory."),
            2u)
      << child.output;
  const fs::path local = working.path() / "oxAPILog";
  EXPECT_THAT(child.output, HasSubstr("Will log to directory '" + local.string() + "'"));
  EXPECT_EQ(test::logLines(local, "oxAPI").size(), 1u);
}

TEST(LogFolder, WithoutUserTheFolderHasNoUserName) {
  const fs::path folder = "/tmp/oxAPILog";
  // symlink_status does not follow links, so a dangling link counts as existing too. This name
  // carries no test user and may be in real use, so the end of the test removes it only if it was
  // not there before.
  const bool existed = fs::exists(fs::symlink_status(folder));
  TempDir home;
  const auto child = runInChild([&] {
    ::unsetenv("USER");
    ::setenv("HOME", home.str().c_str(), 1);
    return chooseLogDirectory("oxAPI", "") == folder.string() ? 0 : 1;
  });
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(rememberedLogDirectory(), "") << "the child's choice must not leak";
  if (!existed) fs::remove_all(folder);
}

// Console logging goes on when no file can be written; the reason is printed.
TEST(LogFolder, NoUsableFolderLeavesTheConsole) {
  // Blocks each way to a file. "file/log" cannot be created below a plain file, "work/tLog" is
  // taken by a file where the local fallback would go, and "linked/tLog.log" is a link to a name
  // that does not exist.
  TempDir base;
  writeFile(base.path() / "file", "x");
  fs::create_directory(base.path() / "work");
  writeFile(base.path() / "work" / "tLog", "blocks the local folder");
  fs::create_directory(base.path() / "linked");
  fs::create_symlink(base.path() / "nowhere", base.path() / "linked" / "tLog.log");
  struct Case {
    std::string requested;
    std::string message;
  };
  // The first message names the local fallback, not the requested folder, because the fallback is
  // the last one tried. The second names the requested folder, which exists but cannot be used.
  const Case cases[] = {
      {(base.path() / "file" / "log").string(), "Warning: Could not get create directory '\"" +
                                                    (base.path() / "work" / "tLog").string() +
                                                    "\"'. Will not be able to create the log file."},
      {(base.path() / "linked").string(), "Warning: Could not access directory '\"" +
                                              (base.path() / "linked").string() +
                                              "\"'. Will not be able to create the log file."},
  };
  for (const auto& c : cases) {
    const auto child = runInChild([&] {
      if (::chdir((base.path() / "work").c_str()) != 0) return 10;
      // The start still reports success without a file, since the console takes the records.
      if (!initLogging("t", c.requested)) return 11;
      OX_LOG(Severity::status) << "to the console";
      return 0;
    });
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_THAT(child.output, HasSubstr(c.message));
    EXPECT_THAT(child.output, HasSubstr("] [status] to the console"));
    EXPECT_THAT(child.output, Not(HasSubstr("Will log to directory")));
  }
  // Opening the dangling link for writing would have created its target.
  EXPECT_FALSE(fs::exists(base.path() / "nowhere"));
}

TEST(LogFolder, OldFilesAreCleanedAndTheCounterContinues) {
  TempDir dir;
  const std::time_t base = 1600000000;
  for (int i = 0; i < 599; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "oxAPI_old_%03d.log", i);
    writeFile(dir.path() / name, "old");
    // File i becomes the i-th oldest, so age runs in the same order as the number in the name.
    fs::last_write_time(dir.path() / name, base + i);
  }
  writeFile(dir.path() / "oxAPI_20200101_00041.log", "newest");
  fs::last_write_time(dir.path() / "oxAPI_20200101_00041.log", base + 1000);
  // Older than all the others, so it would be the first to go if it counted. It lacks the
  // underscore after the prefix and must stay.
  writeFile(dir.path() / "oxAPIx.log", "not ours");
  fs::last_write_time(dir.path() / "oxAPIx.log", base - 1000);

  const auto child = runInChild([&] {
    if (!initLogging("oxAPI", dir.str())) return 1;
    OX_LOG(Severity::status) << "new";
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  for (int i = 0; i < 599; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "oxAPI_old_%03d.log", i);
    // There are 600 files of the prefix: 599 numbered ones and the newest. The oldest 88 go, which
    // leaves 511 + 1 = 512 of them.
    EXPECT_EQ(fs::exists(dir.path() / name), i >= 88) << name;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "oxAPIx.log"));
  EXPECT_EQ(orvex::testing::fileText(dir.path() / "oxAPI_20200101_00041.log"), "newest");
  // The counter goes on from 41 to 42 although the earlier file carries another date.
  EXPECT_THAT(orvex::testing::fileText(dir.path() / todaysName("oxAPI", 42)), HasSubstr("[status] new\n"));
}

TEST(LogFolder, FilesRotateBeforeReachingTheirSizeLimit) {
  TempDir dir;
  const std::string payload(1000, 'p');
  constexpr int kRecords = 250;
  const auto child = runInChild([&] {
    if (!initLogging("t", dir.str())) return 1;
    std::fclose(stderr);  // the console copy is of no interest here
    for (int i = 0; i < kRecords; ++i) OX_LOG(Severity::status) << i << ' ' << payload;
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  const auto files = test::logFiles(dir.path(), "t");
  // A line is the payload plus some 80 characters, so 250 records take about 270,000 bytes. Two
  // files of 102,400 bytes hold 204,800 at most, so a third is needed.
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].filename().string(), todaysName("t", static_cast<unsigned>(i)));
    EXPECT_LT(fs::file_size(files[i]), 102400u);
  }
  // One line is shorter than 1100 bytes, so the first file was closed only when the next record no
  // longer fitted.
  EXPECT_GT(fs::file_size(files[0]), 102400u - 1100u);
  const auto lines = test::logLines(dir.path(), "t");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    EXPECT_THAT(lines[i], HasSubstr("[status] " + std::to_string(i) + ' ' + payload)) << i;
  }
}

TEST(LogFolder, LogFilesAreNotOpenedThroughLinks) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  writeFile(victim, "keep");
  // The link has the very name the first file of the day would get. The record must go to counter
  // 1 instead, and the link's target must keep its text.
  fs::create_symlink(victim, dir.path() / todaysName("t", 0));
  const auto child = runInChild([&] {
    if (!initLogging("t", dir.str())) return 1;
    OX_LOG(Severity::status) << "written";
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(orvex::testing::fileText(victim), "keep");
  EXPECT_THAT(orvex::testing::fileText(dir.path() / todaysName("t", 1)), HasSubstr("[status] written\n"));
}

}  // namespace
}  // namespace orvex::logging
