#include "utils/filesystem/xml_file.hpp"

#include <boost/property_tree/xml_parser.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>

namespace orvex::utils {

namespace {

// The character classes of the property tree's XML parser, which the nesting
// count follows: it must never see an element end where the parser does not.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(char c) { return c != '\0' && !isSpace(c) && c != '/' && c != '>' && c != '?'; }
bool isAttributeNameChar(char c) { return isNameChar(c) && c != '!' && c != '<' && c != '='; }

// Moves past the next `marker`; false at the end of the text.
bool skipPast(const char*& p, const char* marker) {
  const char* found = std::strstr(p, marker);
  if (found == nullptr) return false;
  p = found + std::strlen(marker);
  return true;
}

// A document type declaration up to its ">", its internal subset in brackets
// skipped as a whole.
bool skipDoctype(const char*& p) {
  while (*p != '>') {
    if (*p == '\0') return false;
    if (*p++ != '[') continue;
    for (int open = 1; open > 0; ++p) {
      if (*p == '\0') return false;
      if (*p == '[') ++open;
      if (*p == ']') --open;
    }
  }
  ++p;
  return true;
}

// Reads the whole file through one descriptor, so that what is checked is
// what is read. Opening does not wait for a writer of a FIFO.
std::string readBoundedFile(const std::string& path) {
  const std::string cannotOpen = "Failed to open file '" + path + "' for reading.";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) OX_THROW(OXException(cannotOpen));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // A folder opens on Linux but can never be read; it is reported as a file
  // that cannot be opened rather than as a refusal.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) OX_THROW(OXException(cannotOpen));
  const std::string refused = "Refused to read file '" + path + "': ";
  if (!S_ISREG(status.st_mode)) OX_THROW(XmlFileRefusedException(refused + "it is not a regular file."));
  const auto tooLarge = [&](std::uint64_t bytes) {
    OX_THROW(XmlFileRefusedException(refused + "it holds " + std::to_string(bytes) + " bytes, more than " +
                                     std::to_string(kMaxXmlFileBytes) + "."));
  };
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxXmlFileBytes) tooLarge(size);
  // One byte more than the limit shows a file that grew since.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      if (done > kMaxXmlFileBytes) tooLarge(done);
      text.resize(std::min<std::size_t>(text.size() * 2, kMaxXmlFileBytes + 1));
    }
    const ssize_t n = ::read(fd, &text[done], text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) OX_THROW(OXException("Failed to read file '" + path + "': " + std::strerror(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// The parser's input stream over the text, without another copy of it.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string& text) {
    char* begin = text.data();
    setg(begin, begin, begin + text.size());
  }
};

}  // namespace

std::size_t xmlNestingDepth(const char* text, std::size_t limit) {
  const char* p = text;
  if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  std::size_t depth = 0;
  std::size_t deepest = 0;
  // Every return but the last stands where the parser fails as well.
  for (;;) {
    if (depth == 0) {
      while (isSpace(*p)) ++p;
      if (*p != '<') return deepest;
    } else {
      while (*p != '<' && *p != '\0') ++p;
      if (*p == '\0') return deepest;
    }
    if (depth > 0 && p[1] == '/') {
      p += 2;
      while (isNameChar(*p)) ++p;
      while (isSpace(*p)) ++p;
      if (*p != '>') return deepest;
      ++p;
      --depth;
      continue;
    }
    ++p;
    if (*p == '?') {
      // A declaration or a processing instruction.
      ++p;
      if (!skipPast(p, "?>")) return deepest;
      continue;
    }
    if (*p == '!') {
      bool skipped = false;
      if (std::strncmp(p, "!--", 3) == 0) {
        p += 3;
        skipped = skipPast(p, "-->");
      } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
        p += 8;
        skipped = skipPast(p, "]]>");
      } else if (std::strncmp(p, "!DOCTYPE", 8) == 0 && isSpace(p[8])) {
        p += 9;
        skipped = skipDoctype(p);
      } else {
        skipped = skipPast(p, ">");
      }
      if (!skipped) return deepest;
      continue;
    }
    const char* name = p;
    while (isNameChar(*p)) ++p;
    if (p == name) return deepest;
    while (isSpace(*p)) ++p;
    while (isAttributeNameChar(*p)) {
      while (isAttributeNameChar(*p)) ++p;
      while (isSpace(*p)) ++p;
      if (*p != '=') return deepest;
      ++p;
      while (isSpace(*p)) ++p;
      const char quote = *p;
      if (quote != '"' && quote != '\'') return deepest;
      ++p;
      while (*p != quote && *p != '\0') ++p;
      if (*p != quote) return deepest;
      ++p;
      while (isSpace(*p)) ++p;
    }
    if (*p == '/' && p[1] == '>') {
      p += 2;
      deepest = std::max(deepest, depth + 1);
    } else if (*p == '>') {
      ++p;
      deepest = std::max(deepest, ++depth);
    } else {
      return deepest;
    }
    if (deepest > limit) return deepest;
  }
}

boost::property_tree::ptree readXml(const std::string& path, int flags) {
  std::string text = readBoundedFile(path);
  if (xmlNestingDepth(text.c_str(), kMaxXmlNesting) > kMaxXmlNesting) {
    OX_THROW(XmlFileRefusedException("Refused to read file '" + path + "': its elements nest deeper than " +
                                     std::to_string(kMaxXmlNesting) + " levels."));
  }
  TextBuffer buffer(text);
  std::istream in(&buffer);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree, flags);
  return tree;
}

}  // namespace orvex::utils
