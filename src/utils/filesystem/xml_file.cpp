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
#include <string_view>

namespace orvex::utils {

namespace {

// The property tree's XML parser names its attribute, text and comment nodes
// with function-local statics of its own. Made here, as the library loads,
// they are destroyed only after the end of the sessions, whose threads alone
// read and write XML (settings files, node rules, the structure of CSV
// saves). Made by a session's first file, their destructors would run before
// that end, under threads that still parse.
[[maybe_unused]] const bool xmlNamesMadeAtLoad =
    !boost::property_tree::xml_parser::xmlattr<std::string>().empty() &&
    !boost::property_tree::xml_parser::xmltext<std::string>().empty() &&
    !boost::property_tree::xml_parser::xmlcomment<std::string>().empty();

// The character classes of the property tree's XML parser, which the nesting
// count follows: it must never see an element end where the parser does not.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(char c) { return c != '\0' && !isSpace(c) && c != '/' && c != '>' && c != '?'; }
bool isAttributeNameChar(char c) { return isNameChar(c) && c != '!' && c != '<' && c != '='; }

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

// Walks the text as the parser reads it, by position within its length:
// a NUL byte is data, not the end (the parser stops at one, so counting
// past it can only count more), and no search looks beyond the text.
class XmlScan {
 public:
  XmlScan(std::string_view text, XmlCounts limits) : text_(text), limits_(limits) {}

  XmlCounts run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    // Every return stands where the parser fails, ends or is refused.
    while (!over()) {
      if (depth_ == 0) {
        while (isSpace(peek())) ++at_;
        if (peek() != '<') break;
      } else {
        const std::size_t open = text_.find('<', at_);
        if (open == std::string_view::npos) break;
        if (open > at_) count();  // character data
        at_ = open;
      }
      if (!markup()) break;
    }
    return seen_;
  }

 private:
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool startsWith(std::string_view marker) const { return text_.compare(at_, marker.size(), marker) == 0; }
  bool over() const { return seen_.depth > limits_.depth || seen_.parts > limits_.parts; }
  void count() { ++seen_.parts; }

  // Moves past the next `marker`; false at the end of the text.
  bool skipPast(std::string_view marker) {
    const std::size_t found = text_.find(marker, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + marker.size();
    return true;
  }

  // A document type declaration up to its ">", its internal subset in
  // brackets skipped as a whole.
  bool skipDoctype() {
    for (;;) {
      const std::size_t found = text_.find_first_of("[>", at_);
      if (found == std::string_view::npos) return false;
      at_ = found + 1;
      if (text_[found] == '>') return true;
      for (int open = 1; open > 0;) {
        const std::size_t bracket = text_.find_first_of("[]", at_);
        if (bracket == std::string_view::npos) return false;
        at_ = bracket + 1;
        open += text_[bracket] == '[' ? 1 : -1;
      }
    }
  }

  // One piece of markup from its "<"; false where the parser stops.
  bool markup() {
    if (depth_ > 0 && peek(1) == '/') {
      at_ += 2;
      while (isNameChar(peek())) ++at_;
      while (isSpace(peek())) ++at_;
      if (peek() != '>') return false;
      ++at_;
      --depth_;
      return true;
    }
    ++at_;
    if (peek() == '?') {
      // A declaration or a processing instruction.
      ++at_;
      return skipPast("?>");
    }
    if (peek() == '!') {
      if (startsWith("!--")) {
        at_ += 3;
        count();
        return skipPast("-->");
      }
      if (startsWith("![CDATA[")) {
        at_ += 8;
        count();
        return skipPast("]]>");
      }
      if (startsWith("!DOCTYPE") && isSpace(peek(8))) {
        at_ += 9;
        return skipDoctype();
      }
      return skipPast(">");
    }
    return element();
  }

  // A start tag or an empty-element tag, after its "<".
  bool element() {
    const std::size_t name = at_;
    while (isNameChar(peek())) ++at_;
    if (at_ == name) return false;
    count();
    while (isSpace(peek())) ++at_;
    while (isAttributeNameChar(peek())) {
      while (isAttributeNameChar(peek())) ++at_;
      while (isSpace(peek())) ++at_;
      if (peek() != '=') return false;
      ++at_;
      while (isSpace(peek())) ++at_;
      const char quote = peek();
      if (quote != '"' && quote != '\'') return false;
      const std::size_t close = text_.find(quote, at_ + 1);
      if (close == std::string_view::npos) return false;
      at_ = close + 1;
      count();
      while (isSpace(peek())) ++at_;
    }
    if (peek() == '/' && peek(1) == '>') {
      at_ += 2;
      seen_.depth = std::max(seen_.depth, depth_ + 1);
    } else if (peek() == '>') {
      ++at_;
      seen_.depth = std::max(seen_.depth, ++depth_);
    } else {
      return false;
    }
    return true;
  }

  const std::string_view text_;
  const XmlCounts limits_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  XmlCounts seen_;
};

}  // namespace

XmlCounts countXml(std::string_view text, XmlCounts limits) { return XmlScan(text, limits).run(); }

boost::property_tree::ptree readXml(const std::string& path, int flags) {
  std::string text = readBoundedFile(path);
  const XmlCounts counts = countXml(text, {kMaxXmlNesting, kMaxXmlParts});
  const std::string refused = "Refused to read file '" + path + "': ";
  if (counts.depth > kMaxXmlNesting) {
    OX_THROW(XmlFileRefusedException(refused + "its elements nest deeper than " +
                                     std::to_string(kMaxXmlNesting) + " levels."));
  }
  if (counts.parts > kMaxXmlParts) {
    OX_THROW(XmlFileRefusedException(refused + "it holds more than " + std::to_string(kMaxXmlParts) +
                                     " elements, attributes, texts and comments."));
  }
  TextBuffer buffer(text);
  std::istream in(&buffer);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree, flags);
  return tree;
}

}  // namespace orvex::utils
