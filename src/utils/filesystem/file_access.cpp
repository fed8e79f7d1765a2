#include "utils/filesystem/file_access.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace orvex::utils {

namespace fs = boost::filesystem;

std::string quotePath(const std::string& path) {
  std::string quoted;
  quoted.reserve(path.size() + 2);
  quoted += '"';
  for (char c : path) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool canWriteFile(const fs::path& file) {
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  // A file that is gone between the two opens was another test's, made and
  // removed again at the same moment (two saves into one folder at once):
  // the test starts again. Each such loss means that the other test got
  // through, so a few attempts suffice.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // O_EXCL tells apart a file we made (to be removed again) from one that
    // was there before (to be left exactly as it was).
    int fd = ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(file.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
    fd = ::open(file.c_str(), kFlags | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != ENOENT) return false;
  }
  return false;
}

bool isDirectoryWritable(const fs::path& folder) { return canWriteFile(folder / "Info.txt"); }

void makeDirectories(const fs::path& folder) {
  try {
    fs::create_directories(folder);
  } catch (const fs::filesystem_error& e) {
    OX_THROW(
        OXException("Could not create directory '" + quotePath(folder.string()) + "'. " + e.what(), 0x8011));
  }
  if (!isDirectoryWritable(folder)) {
    OX_THROW(OXException("Could not access directory '" + quotePath(folder.string()) + "'.", 0x8011));
  }
}

bool replaceFile(const fs::path& file, const std::string& bytes) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  boost::system::error_code error;
  const fs::path temporary =
      folder / fs::unique_path(file.filename().string() + ".%%%%-%%%%-%%%%.tmp", error);
  if (error) return false;
  std::FILE* out = std::fopen(temporary.string().c_str(), "wb");
  if (out == nullptr) return false;
  bool good = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  good = std::fflush(out) == 0 && good;
  good = std::fclose(out) == 0 && good;
  if (good) {
    fs::rename(temporary, file, error);
    good = !error;
  }
  if (!good) fs::remove(temporary, error);
  return good;
}

fs::path writeTarget(const fs::path& file) {
  // The kernel's own bound on the links of one path.
  constexpr int kMostLinks = 40;
  fs::path target = file;
  for (int links = 0; links <= kMostLinks; ++links) {
    boost::system::error_code error;
    if (fs::symlink_status(target, error).type() != fs::symlink_file) return target;
    const fs::path next = fs::read_symlink(target, error);
    if (error) return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return {};
}

std::string createPartFile(const std::string& target, int& error) {
  static std::atomic<std::uint64_t> counter{0};
  error = EEXIST;
  // Names a killed process left behind are passed over.
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string path = target + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    error = errno;
  }
  return {};
}

bool moveToFreeName(const std::string& from, const std::string& to, int& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  // File systems that cannot rename without replacing still make a second
  // name in one step, which fails on a taken one.
  if (error != EINVAL && error != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace orvex::utils
