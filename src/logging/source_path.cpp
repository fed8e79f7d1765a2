/*
 * Makes a recorded source path absolute by joining it to the build folder as plain text, without
 * consulting the file system.
 */
#include "logging/logging.hpp"

namespace orvex::logging {

namespace {

#ifdef OX_BUILD_ROOT
constexpr const char* kBuildRoot = OX_BUILD_ROOT;
#else
constexpr const char* kBuildRoot = "/";
#endif

}  // namespace

std::string resolveSourcePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (path.size() > 1 && path[1] == ':') return path;
  std::string base = kBuildRoot;
  if (path.compare(0, 2, "..") != 0) return base + "/" + path;
  std::size_t last = 0;
  // With the base /x/build, ../src/a.cpp removes build and gives /x/src/a.cpp.
  for (std::size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 2)) {
    const std::size_t slash = base.find_last_of('/');
    base.erase(slash == std::string::npos ? 0 : slash);
    last = at + 2;
  }
  return base + path.substr(last);
}

}  // namespace orvex::logging
