#pragma once
// Node paths as they enter the library: every path from the interface is
// normalised and checked once, by constructing a NodePath, before a session or
// a connection sees it.

#include "oxAPI.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// A normalised, valid node path: lower case; starts with "/" (or is exactly
// "*"); no trailing "/" (unless it is exactly "/"); only a-z, 0-9, "/", ".",
// "*" and "_"; never "//"; a "." only in the last segment.
class NodePath {
 public:
  // Upper-case ASCII letters are folded to lower case whatever the global
  // locale; a missing leading "/" is added and one trailing "/" dropped (both
  // logged at debug). Throws OXIllegalPathException for an invalid path.
  explicit NodePath(std::string path);
  // A null pointer is read as the empty text.
  explicit NodePath(const char* path);

  const std::string& str() const noexcept { return path_; }

  // Byte-wise order of the texts, a prefix first: the order of path-keyed maps.
  friend bool operator<(const NodePath& a, const NodePath& b) noexcept { return a.path_ < b.path_; }

 private:
  std::string path_;
};

// A list of node paths given as one comma-separated text. Pieces are neither
// trimmed nor dropped when empty (an empty piece is the root "/").
class NodePaths {
 public:
  using const_iterator = std::vector<NodePath>::const_iterator;

  // Throws OXIllegalPathException for the first invalid piece.
  explicit NodePaths(const std::string& paths);
  explicit NodePaths(const char* paths);
  explicit NodePaths(NodePath path);

  // The paths joined with ",". Filled on first use without a lock: read it
  // once before sharing a list between threads.
  const std::string& str() const;

  const_iterator begin() const noexcept { return paths_.begin(); }
  const_iterator end() const noexcept { return paths_.end(); }

 private:
  std::vector<NodePath> paths_;
  mutable std::optional<std::string> text_;
};

// Natural order of names: runs of digits compare by their numeric value
// (leading zeros do not count, any length), a digit sorts before any other
// character, other characters compare as signed bytes. Negative, 0 or
// positive as a sorts before, with or after b; each text ends at its first
// NUL. A strict weak order, so it can drive std::sort.
int32_t naturalCompare(std::string_view a, std::string_view b) noexcept;

// The result code whose text explains a status that a device reported for a
// vector transfer.
OXResult_enum deviceStatusToResult(uint16_t status) noexcept;

namespace detail {
// The leftmost disallowed character or "//" in an already lower-cased path.
std::optional<std::string_view> findIllegalPathPart(std::string_view path) noexcept;
}  // namespace detail

}  // namespace orvex
