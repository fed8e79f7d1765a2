/*
 * Tests, splits and rewrites node paths such as "/dev12/demods/0/sample" and lists of device
 * names. The fixed patterns are bound once, at the first call that needs them, while
 * wildcardToRegex asks for a pattern made from its argument on each call. Device names, prefixes
 * and the demods level are recognised in either case, and normalizePath brings a path to one
 * upper-case form. List pieces and paths are trimmed of the same ASCII white space.
 */
#include "nodes/common/node_path_helpers.hpp"

#include "utils/text/regex.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <locale>
#include <string_view>

namespace orvex {

namespace {

const boost::regex& wildcardPatternRegex() {
  static const boost::regex& re =
      orvex::utils::lastingRegex(R"(^\*$|^\/\*$|^\/[^\*]*\*[^\*]*\/)", boost::regex::perl);
  return re;
}

const boost::regex& deviceNameRegex() {
  static const boost::regex& re =
      orvex::utils::lastingRegex("dev[0-9]+", boost::regex::perl | boost::regex::icase);
  return re;
}

// "^" anchors at the start of the text only: with Boost's default it would
// also match after an embedded line feed, and a prefix found there is no
// prefix of the path.
const auto kPrefixSyntax = boost::regex::perl | boost::regex::icase | boost::regex::no_mod_m;

// A fixed set, so the answer depends neither on the locale nor on the sign of char.
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& text) { return boost::trim_copy_if(text, isAsciiSpace); }

}  // namespace

// The name need not end in a null, since its length is given. path_ is built from name_, so name_
// has to be declared before it in the class.
PathIndexLevel::PathIndexLevel(const PathIndexLevel& parent, const char* name, std::size_t length)
    : depth_(parent.depth_ + 1), name_(name, length), path_(parent.path_ + "/" + name_) {}

// The closing slash is part of the prefix, so "/dev12" alone does not match.
const boost::regex& devicePrefixRegex() {
  static const boost::regex& re = orvex::utils::lastingRegex("^/dev[0-9]+/", kPrefixSyntax);
  return re;
}

const boost::regex& deviceOrRootPrefixRegex() {
  static const boost::regex& re = orvex::utils::lastingRegex("^(/dev[0-9]+/|/ox/)", kPrefixSyntax);
  return re;
}

const boost::regex& rootPrefixRegex() {
  static const boost::regex& re = orvex::utils::lastingRegex("^/ox/", kPrefixSyntax);
  return re;
}

const boost::regex& indexLevelRegex() {
  static const boost::regex& re = orvex::utils::lastingRegex("/([1-9]{1,3})/{0,1}", boost::regex::perl);
  return re;
}

bool hasWildcard(const std::string& text) { return text.find('*') != std::string::npos; }

bool hasComma(const std::string& text) { return text.find(',') != std::string::npos; }

bool isMatchAll(const std::string& path) { return path == "*" || path == "/*"; }

bool isWildcardPattern(const std::string& path) { return boost::regex_search(path, wildcardPatternRegex()); }

boost::regex wildcardToRegex(const std::string& path, bool matchDeeper) {
  static constexpr std::string_view level = R"([^\/]+)";
  std::string s = path;
  boost::replace_all(s, "*", level);
  if (matchDeeper) {
    // Tested after the replacement, so a final star shows up as the level pattern. It is widened
    // to ".*", which also crosses slashes and accepts nothing at all; other paths get ".*"
    // appended.
    if (boost::ends_with(s, level)) {
      s.replace(s.size() - level.size(), level.size(), ".*");
    } else {
      s += ".*";
    }
  }
  return utils::makeRegex(s, boost::regex::perl | boost::regex::icase);
}

std::string stripDevicePrefix(const std::string& path) {
  boost::smatch m;
  if (boost::regex_search(path, m, deviceOrRootPrefixRegex())) {
    // The match starts at the first character, so its length is where the rest begins:
    // "/dev12/demods/0" gives "demods/0", without a leading slash.
    return path.substr(static_cast<std::size_t>(m.length(0)));
  }
  return path;
}

bool startsWithDeviceOrRoot(const std::string& path) {
  return boost::regex_search(path, deviceOrRootPrefixRegex());
}

// Puts exactly one slash between the device and a path with or without its own; an empty path
// gives "/dev1/" for dev1.
std::string devicePath(const std::string& device, const std::string& path) {
  if (!path.empty() && path.front() == '/') return "/" + device + path;
  return "/" + device + "/" + path;
}

std::vector<std::string> splitNodeList(const std::string& text) {
  std::vector<std::string> pieces;
  boost::split(pieces, text, boost::is_any_of(",\n"), boost::token_compress_on);
  std::vector<std::string> result;
  for (auto& piece : pieces) {
    std::string t = trimmed(piece);
    // Blank pieces are dropped, so "a, ,b" gives a and b.
    if (!t.empty()) result.push_back(std::move(t));
  }
  return result;
}

// For example, " dev1/demods/ " becomes "/DEV1/DEMODS".
void normalizePath(std::string& path) {
  boost::trim_if(path, isAsciiSpace);
  if (path.empty()) return;
  // A path of slashes alone becomes empty; the steps below would leave "/" of "//".
  if (path.find_first_not_of('/') == std::string::npos) {
    path.clear();
    return;
  }
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() == '/') path.pop_back();
  // The classic locale keeps the result the same whatever the global locale is.
  boost::to_upper(path, std::locale::classic());
}

std::string normalizePath(const std::string& path) {
  std::string copy = path;
  normalizePath(copy);
  return copy;
}

// Skips the first character without looking at it, so the path must begin with its slash:
// "/dev1/demods" gives "dev1".
std::string firstPathLevel(const std::string& path) {
  if (path.size() <= 1) return {};
  const auto end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// The whole text must match: "DEV12" passes, "/dev12" does not.
bool isDeviceName(const std::string& text) { return boost::regex_match(text, deviceNameRegex()); }

bool isDeviceList(const std::string& text) {
  if (text.empty()) return true;
  std::vector<std::string> pieces;
  // Repeated commas count as one, but a leading or trailing comma leaves an empty piece, which is
  // no device name and fails the list.
  boost::split(pieces, text, boost::is_any_of(","), boost::token_compress_on);
  return std::all_of(pieces.begin(), pieces.end(),
                     [](const std::string& piece) { return isDeviceName(trimmed(piece)); });
}

// An empty vector counts as valid, like the empty text in isDeviceList.
bool allSerialsValid(const std::vector<std::string>& serials) {
  return std::all_of(serials.begin(), serials.end(),
                     [](const std::string& serial) { return isDeviceName(trimmed(serial)); });
}

std::vector<std::string> splitTokens(const std::string& text, const std::string& separators, bool compress) {
  std::vector<std::string> tokens;
  // An empty text gives no tokens, where the split would give one empty token. Without compress,
  // "a,,b" gives three tokens, the middle one empty.
  if (text.empty()) return tokens;
  boost::split(tokens, text, boost::is_any_of(separators),
               compress ? boost::token_compress_on : boost::token_compress_off);
  return tokens;
}

// Blank text passes too, as no character is left to refuse; a comma or an inner space fails.
bool isPlainPathPattern(const std::string& text) {
  const std::string t = trimmed(text);
  return std::all_of(t.begin(), t.end(), [](char c) {
    return c == '/' || c == '_' || c == '*' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  });
}

// Needs the slash on both sides, so a path ending in "/demods" is not counted.
bool containsDemodsLevel(const std::string& path) {
  return boost::icontains(path, "/demods/", std::locale::classic());
}

}  // namespace orvex
