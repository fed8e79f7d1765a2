/*
 * Turns path text into one normal form or refuses it, and orders names by the numbers in them. A
 * path is lower-cased, checked against a table of allowed bytes, then given its leading slash and
 * stripped of a trailing one; the later steps rely on the earlier ones. Lists are split at commas,
 * and each piece goes through that same constructor. Name comparison and status mapping stand
 * apart and hold no state.
 */
#include "api/common/node_path.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/text_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvex {

namespace {

// Upper-case letters are missing because paths are lower-cased before the lookup, and the comma
// because lists are split before it.
constexpr std::array<bool, 256> makeAllowedTable() {
  std::array<bool, 256> allowed{};
  for (char c = 'a'; c <= 'z'; ++c) allowed[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) allowed[static_cast<unsigned char>(c)] = true;
  for (char c : {'/', '.', '*', '_'}) allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}

constexpr std::array<bool, 256> kAllowed = makeAllowedTable();

// Paths are ASCII; a locale's mapping (the Turkish dotless i, for one) must not
// turn an upper-case letter into a byte that the check then refuses.
void toLowerAscii(std::string& text) noexcept {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view digitRun(std::string_view text, std::size_t from) noexcept {
  std::size_t end = from;
  while (end < text.size() && isDigit(text[end])) {
    ++end;
  }
  return text.substr(from, end - from);
}

// Compares two runs of decimal digits by value, whatever their length.
int32_t compareNumbers(std::string_view a, std::string_view b) noexcept {
  const auto stripZeros = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  a = stripZeros(a);
  b = stripZeros(b);
  // Without leading zeros the longer run is the larger number: "0100" against "99" becomes three
  // digits against two and gives 1. Equal lengths compare as text, so no run is ever converted and
  // none can overflow.
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string_view untilNul(std::string_view text) noexcept {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

}  // namespace

namespace detail {

std::optional<std::string_view> findIllegalPathPart(std::string_view path) noexcept {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (!kAllowed[static_cast<unsigned char>(c)]) {
      // The whole character, not the first byte of its UTF-8 sequence.
      std::size_t end = i + 1;
      // A lead byte takes up to three continuation bytes with it, so C3 BC is reported as one
      // character; a stray continuation byte is reported alone.
      if ((static_cast<unsigned char>(c) & 0xC0) == 0xC0) {
        while (end < path.size() && end - i < 4 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80)
          ++end;
      }
      return path.substr(i, end - i);
    }
    if (c == '/' && i + 1 < path.size() && path[i + 1] == '/') {
      return path.substr(i, 2);
    }
  }
  return std::nullopt;
}

}  // namespace detail

NodePath::NodePath(std::string path) : path_(std::move(path)) {
  toLowerAscii(path_);
  if (const auto illegal = detail::findIllegalPathPart(path_)) {
    OX_THROW(OXIllegalPathException(
        fmt::format("Path: '{}' is an illegal node path. '{}' is disallowed.", path_, *illegal)));
  }
  // An empty path becomes "/" here, which the size test below then spares.
  if (path_.empty() || (path_.front() != '/' && path_ != "*")) {
    OX_LOG(logging::Severity::debug) << "Paths should start with leading '/': " << path_;
    path_.insert(path_.begin(), '/');
  }
  if (path_.size() > 1 && path_.back() == '/') {
    OX_LOG(logging::Severity::debug) << "Paths should not end with a trailing '/': " << path_;
    path_.pop_back();
  }
  // Runs after the trailing slash is gone, so "/a/b.c/" passes as "/a/b.c" while "/a.b/c" is
  // refused.
  const std::size_t firstDot = path_.find('.');
  if (firstDot != std::string::npos && path_.find('/', firstDot) != std::string::npos) {
    OX_THROW(OXIllegalPathException(
        fmt::format("Path: '{}' is an illegal node path: Dots are only allowed in leaf nodes", path_)));
  }
}

NodePath::NodePath(const char* path) : NodePath(cStringToString(path)) {}

// The text after the last comma always counts as a piece, so "a,,b" gives "/a", "/" and "/b", and
// an empty text gives the single path "/".
NodePaths::NodePaths(const std::string& paths) {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = paths.find(',', start);
    paths_.emplace_back(paths.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
}

NodePaths::NodePaths(const char* paths) : NodePaths(cStringToString(paths)) {}

NodePaths::NodePaths(NodePath path) { paths_.push_back(std::move(path)); }

const std::string& NodePaths::str() const {
  if (!text_) {
    std::string joined;
    for (std::size_t k = 0; k < paths_.size(); ++k) {
      if (k != 0) {
        joined += ',';
      }
      joined += paths_[k].str();
    }
    text_ = std::move(joined);
  }
  return *text_;
}

int32_t naturalCompare(std::string_view a, std::string_view b) noexcept {
  a = untilNul(a);
  b = untilNul(b);
  if (a.empty()) {
    return b.empty() ? 0 : -1;
  }
  std::size_t i = 0;
  std::size_t j = 0;
  // At the top of each pass i is inside a, while b may have run out and then sorts first. For
  // "demod2" and "demod10" the letters match one by one, then 2 against 10 gives -1.
  while (true) {
    if (j >= b.size()) {
      return 1;
    }
    const bool digitA = isDigit(a[i]);
    const bool digitB = isDigit(b[j]);
    if (digitA && digitB) {
      const std::string_view numberA = digitRun(a, i);
      const std::string_view numberB = digitRun(b, j);
      if (const int32_t c = compareNumbers(numberA, numberB)) {
        return c;
      }
      i += numberA.size();
      j += numberB.size();
    } else if (digitA) {
      return -1;
    } else if (digitB) {
      return 1;
    } else {
      // The casts make bytes from 0x80 up sort before ASCII whether or not plain char is signed.
      const int32_t difference = static_cast<signed char>(a[i]) - static_cast<signed char>(b[j]);
      if (difference != 0) {
        return difference;
      }
      ++i;
      ++j;
    }
    if (i >= a.size()) {
      return j >= b.size() ? 0 : -1;
    }
  }
}

// Statuses 0 to 0x15 map one to one onto 0x9000 to 0x9015, so 0x0A gives 0x900A. 0xFFFF and 0xFFFE
// have codes of their own, and the remaining values, such as 0x16, share 0x800F.
OXResult_enum deviceStatusToResult(uint16_t status) noexcept {
  if (status <= 0x15) {
    return 0x9000 + status;
  }
  if (status == 0xFFFF) {
    return 0x9101;
  }
  if (status == 0xFFFE) {
    return 0x9102;
  }
  return 0x800F;
}

}  // namespace orvex
