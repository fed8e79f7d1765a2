/*
 * Finds the base folder for each kind of data and builds the library's paths below it. The home
 * folder comes from the environment, else from the user database; the application folder is
 * derived from the running executable's path, with the home folder as fallback. Paths are only
 * computed here, nothing is created on disk.
 */
#include "utils/filesystem/ox_folder.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvex::utils {

namespace fs = boost::filesystem;

namespace {

std::string userDatabaseHome() {
  passwd entry{};
  passwd* found = nullptr;
  // Entries with long fields (directory services) need more than the usual
  // buffer; getpwuid_r says so with ERANGE.
  for (std::size_t size = 1024; size <= (std::size_t{1} << 20); size *= 2) {
    std::vector<char> buffer(size);
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr) break;
    // pw_dir points into `buffer`, so the text is copied into the returned string before the
    // buffer goes.
    return entry.pw_dir;
  }
  OX_THROW(OXException("Could not identify the user directory. Explicit definition of the paths is needed."));
}

// The executable's path, empty when it cannot be read completely.
std::string executablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a full buffer (n == 4096) counts as incomplete.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string homeFolder() {
  if (const char* home = std::getenv("HOME")) return home;
  return userDatabaseHome();
}

std::string oxFolder(FolderType type) {
  switch (type) {
    case FolderType::Data:
    case FolderType::Settings:
      return homeFolder();
    case FolderType::Application: {
      const fs::path folder = fs::path(executablePath()).parent_path();
      const fs::path parent = folder.parent_path();
      // /opt/app/bin/tool gives /opt/app; for /tool the folder is / with no parent, so the home
      // folder is used.
      if (folder.empty() || parent.empty()) return homeFolder();
      return parent.string();
    }
  }
  OX_THROW(OXException("Unknown directory type."));
}

fs::path makeOxPath(const std::string& subFolder, const std::string& base, const std::string& extra) {
  fs::path result(base);
  // The text must match exactly: "/data/" with a trailing slash still gets the maker folder.
  if (base != "/data" && base != "/settings") result /= "Vantorix";
  result /= "Kelvane";
  result /= subFolder;
  if (!extra.empty()) result /= extra;
  return result;
}

}  // namespace orvex::utils
