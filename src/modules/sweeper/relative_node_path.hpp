#pragma once
// Node paths as the sweeper holds them relative to a device ("oscs/0/freq"),
// and the demodulator index of a demodulator sample path.

#include "api/common/node_path.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvex::detail {

class RelativeNodePath {
 public:
  // Takes "/dev1234/oscs/0/freq", "/oscs/0/freq", "oscs/0/freq" and
  // "oscs/0/freq/" alike as "oscs/0/freq"; a "/ox/" prefix goes as a device
  // prefix does.
  explicit RelativeNodePath(const std::string& path);

  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// The one character after the first `name` + "/" of the path; empty when
// the path has none or nothing follows it.
std::string componentAfter(const RelativeNodePath& path, const std::string& name);

// N of "/devD/demods/N/sample" (any letter case, the whole path); nothing
// for any other path.
std::optional<uint64_t> demodulatorIndexOf(const NodePath& path);

}  // namespace orvex::detail
