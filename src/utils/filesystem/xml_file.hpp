#pragma once
// Reading XML documents (device settings and the like) into property trees.

#include "utils/exceptions/exceptions.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvex::utils {

// What a document may be before it reaches the parser. The parser recurses
// once per level of nesting and holds the whole document many times over in
// memory, so either would end the process long before it reports an error.
// The device settings files of any instrument nest about a dozen levels and
// stay far below a megabyte.
inline constexpr std::uint64_t kMaxXmlFileBytes = 64ull << 20;
inline constexpr std::size_t kMaxXmlNesting = 256;

// A file that readXml does not hand to the parser at all: not a regular file
// (a device, a FIFO, a socket), larger than kMaxXmlFileBytes, or nested
// deeper than kMaxXmlNesting. Code 0x8000; the message names the file and
// the reason.
class XmlFileRefusedException : public OXException {
 public:
  explicit XmlFileRefusedException(std::string message) : OXException(std::move(message)) {}
};

// The XML document of a file, parsed with the given parser flags (callers pass
// boost::property_tree::xml_parser::trim_whitespace). A file that cannot be
// opened (a folder included) throws OXException (0x8000); a refused file
// throws XmlFileRefusedException before anything of it is read (the open never
// waits for a writer of a FIFO); a syntax error leaves as the XML parser's
// own error.
boost::property_tree::ptree readXml(const std::string& path, int flags);

// The deepest nesting of elements that the parser reaches in `text` (a
// NUL-terminated document), counted as far as the parser would read it; it
// stops counting once the depth passes `limit`.
std::size_t xmlNestingDepth(const char* text, std::size_t limit);

}  // namespace orvex::utils
