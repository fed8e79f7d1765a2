#pragma once
// Taking node-path texts apart and recognising their forms: device prefixes,
// wildcard patterns, node lists and the levels of a path index. Every
// function is pure; the regular expressions are built once and only read.

#include <boost/regex_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// One level of a path index: the index itself belongs to its owner.
class PathIndexLevel {
 public:
  // The root level: depth 0, empty name and path.
  PathIndexLevel() = default;
  // The level named `name` (its first `length` bytes) below `parent`.
  PathIndexLevel(const PathIndexLevel& parent, const char* name, std::size_t length);

  uint64_t depth() const noexcept { return depth_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& path() const noexcept { return path_; }

 private:
  uint64_t depth_ = 0;
  std::string name_;
  std::string path_;
};

// "^/dev[0-9]+/", letter case ignored.
const boost::regex& devicePrefixRegex();
// "^(/dev[0-9]+/|/ox/)", letter case ignored.
const boost::regex& deviceOrRootPrefixRegex();
// "^/ox/", letter case ignored.
const boost::regex& rootPrefixRegex();
// "/([1-9]{1,3})/{0,1}", letter case significant.
const boost::regex& indexLevelRegex();

bool hasWildcard(const std::string& text);
bool hasComma(const std::string& text);
// Exactly "*" or "/*".
bool isMatchAll(const std::string& path);
// "*", "/*", or a path starting with "/" in which a "/" follows the first "*"
// with no other "*" in between ("/dev*/demods", "/dev8/*/rate").
bool isWildcardPattern(const std::string& path);
// Every "*" stands for one level; with matchDeeper the pattern also takes
// everything below. Compiled case-insensitively and matched against whole
// paths. Other characters are not escaped: a "." stands for any character.
boost::regex wildcardToRegex(const std::string& path, bool matchDeeper);

// The path without a leading "/devN/" or "/ox/" (letter case ignored).
std::string stripDevicePrefix(const std::string& path);
bool startsWithDeviceOrRoot(const std::string& path);
// "/" + device + path, with a "/" put between them when path has none.
std::string devicePath(const std::string& device, const std::string& path);

// Pieces between "," and line feeds, trimmed, empty ones left out.
std::vector<std::string> splitNodeList(const std::string& text);

// Trimmed, with one leading "/", without one trailing "/", in upper case; a
// text of only "/" becomes empty.
void normalizePath(std::string& path);
std::string normalizePath(const std::string& path);

// The text between the leading character and the next "/".
std::string firstPathLevel(const std::string& path);
// "dev" followed by digits, letter case ignored.
bool isDeviceName(const std::string& text);
// Comma-separated device names (runs of commas count as one); empty is true.
bool isDeviceList(const std::string& text);
// Every text, trimmed, is a device name; true for none.
bool allSerialsValid(const std::vector<std::string>& serials);
// The pieces of `text` between the `separators` characters, untrimmed. With
// `compress` a run of separators counts as one; without, two in a row give
// an empty piece. An empty text gives no pieces.
std::vector<std::string> splitTokens(const std::string& text, const std::string& separators, bool compress);
// Only "/", "_", "*", ASCII letters and digits once trimmed.
bool isPlainPathPattern(const std::string& text);
// The path contains "/demods/", letter case ignored.
bool containsDemodsLevel(const std::string& path);

}  // namespace orvex
