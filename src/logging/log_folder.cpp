/*
 * Picks the directory for log files by trying candidates in turn, and trims old files from such a
 * directory. chooseLogDirectory records its first candidate under a fork-aware mutex, then creates
 * it, falling back to the home folder only when the shared temporary folder is refused, and to the
 * current folder when creation fails. Whatever candidate remains must pass a write check, or the
 * result is empty. cleanLogFolder shares no state with this and works from the directory listing
 * alone.
 */
#include "logging/log_folder.hpp"

#include "utils/filesystem/file_access.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/process/fork_locks.hpp"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace orvex::logging {

namespace fs = boost::filesystem;

namespace {

std::mutex& rememberedMutex() {
  static std::mutex& m = process::makeForkSafeMutex(process::ForkLockOrder::logFolder);
  return m;
}
// Registered at load, before any thread of the library runs.
[[maybe_unused]] const std::mutex& rememberedMutexAtLoad = rememberedMutex();

// Never destroyed: a log level may be set on any thread while the process
// exits.
std::string& remembered() {
  static std::string* folder = new std::string;
  return *folder;
}

enum class SharedFolder { ok, unsafe, failed };

// A folder in the shared temporary folder is ours only when we own the real
// folder (not a link to one) and nobody else may add entries to it; then no
// other user can plant links under the names of our log files.
SharedFolder makePrivateFolder(const fs::path& folder) {
  // EEXIST passes because the checks below decide whether an existing folder is acceptable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return SharedFolder::failed;
  struct stat linkInfo {};
  if (::lstat(folder.c_str(), &linkInfo) != 0) return SharedFolder::failed;
  if (S_ISLNK(linkInfo.st_mode)) return SharedFolder::unsafe;
  if (!S_ISDIR(linkInfo.st_mode)) return SharedFolder::failed;
  if (linkInfo.st_uid != ::geteuid()) return SharedFolder::unsafe;
  // The descriptor pins one folder, so fstat and fchmod act on the same object even if the path is
  // replaced meanwhile. O_NOFOLLOW makes the open fail if a link took the folder's place after
  // lstat.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SharedFolder::unsafe;
  struct stat info {};
  SharedFolder result = SharedFolder::ok;
  if (::fstat(fd, &info) != 0 || info.st_dev != linkInfo.st_dev || info.st_ino != linkInfo.st_ino ||
      info.st_uid != ::geteuid()) {
    // An existing folder of our own with mode 0755 is not refused: it differs from 0700, so fchmod
    // tightens it, and only a failing fchmod makes it unsafe.
    result = SharedFolder::unsafe;  // swapped between the two looks
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result = SharedFolder::unsafe;
  }
  ::close(fd);
  return result;
}

bool createFolder(const fs::path& folder) {
  boost::system::error_code ec;
  fs::create_directories(folder, ec);
  // The return value of create_directories is false for a folder that already exists, so success
  // is judged by the error code instead.
  return !ec;
}

}  // namespace

std::string rememberedLogDirectory() {
  std::lock_guard<std::mutex> lock(rememberedMutex());
  return remembered();
}

std::string chooseLogDirectory(const std::string& prefix, const std::string& requestedFolder) {
  const bool useDefault = requestedFolder.empty();
  fs::path candidate = requestedFolder;
  if (useDefault) {
    const char* user = std::getenv("USER");
    candidate = fs::path("/tmp") / (user ? prefix + "Log_" + user : prefix + "Log");
  }
  {
    // The scope ends the lock before the filesystem work, and the value is stored before a
    // fallback changes the candidate.
    std::lock_guard<std::mutex> lock(rememberedMutex());
    remembered() = candidate.string();
  }

  bool created = false;
  if (!useDefault) {
    created = createFolder(candidate);
  } else {
    switch (makePrivateFolder(candidate)) {
      case SharedFolder::ok:
        created = true;
        break;
      // Leaves created false, which skips the home folder and goes on to the current one.
      case SharedFolder::failed:
        break;
      case SharedFolder::unsafe:
        std::cerr
            << "Warning: Refusing to log into directory '" << utils::quotePath(candidate.string())
            << "': it is a symbolic link or belongs to another user. Will try to log into the home directory."
            << std::endl;
        try {
          candidate = fs::path(utils::homeFolder()) / candidate.filename();
          created = createFolder(candidate);
        } catch (const std::exception&) {
          created = false;  // no home folder: on to the current folder
        }
        break;
    }
  }

  if (!created) {
    std::cerr << "Warning: Could not create directory '" << utils::quotePath(candidate.string())
              << "'. Will try to log into the local directory." << std::endl;
    boost::system::error_code ec;
    const fs::path current = fs::current_path(ec);
    candidate = ec ? fs::path(prefix + "Log") : current / (prefix + "Log");
    // When the current path is unknown, the relative candidate serves only the warning; ec stops
    // the attempt to create it.
    if (ec || !createFolder(candidate)) {
      std::cerr << "Warning: Could not get create directory '" << utils::quotePath(candidate.string())
                << "'. Will not be able to create the log file." << std::endl;
      return {};
    }
  }

  // Creating a folder that already exists succeeds even without write permission in it, so writing
  // is checked separately.
  if (!utils::canWriteFile(candidate / (prefix + "Log.log"))) {
    std::cerr << "Warning: Could not access directory '" << utils::quotePath(candidate.string())
              << "'. Will not be able to create the log file." << std::endl;
    return {};
  }
  return candidate.string();
}

void cleanLogFolder(const std::string& folder, const std::string& prefix, std::size_t keep) {
  struct Entry {
    std::time_t written;
    fs::path path;
  };
  std::vector<Entry> files;
  const std::string start = prefix + "_";
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Separate from ec, so that one unreadable entry is skipped without ending the scan.
    boost::system::error_code entryError;
    if (it->symlink_status(entryError).type() != fs::regular_file) continue;
    const std::string name = it->path().filename().string();
    if (name.compare(0, start.size(), start) != 0) continue;
    const std::time_t written = fs::last_write_time(it->path(), entryError);
    if (!entryError) files.push_back({written, it->path()});
  }
  if (files.size() <= keep) return;
  std::stable_sort(files.begin(), files.end(),
                   [](const Entry& a, const Entry& b) { return a.written > b.written; });
  // With keep 2 and write times 10, 30, 20, the order is 30, 20, 10 and only index 2, the oldest,
  // is removed. A failed removal does not stop the rest.
  for (std::size_t i = keep; i < files.size(); ++i) fs::remove(files[i].path, ec);
}

}  // namespace orvex::logging
