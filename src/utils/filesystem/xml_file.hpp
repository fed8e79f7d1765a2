#pragma once
// Reading XML documents (device settings and the like) into property trees.

#include "utils/exceptions/exceptions.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::utils {

// What a document may be before it reaches the parser. The parser recurses
// once per level of nesting, holds the whole document twice in memory and
// spends 400 to 550 bytes on every element, attribute, text and comment (the
// parts of kMaxXmlParts), so a deep or a dense document would end the
// process, or take gigabytes, long before it reports an error. The device
// settings files of any instrument nest about a dozen levels and hold a few
// parts per node, some ten thousand per device; what makes them large are
// long vector texts, which cost no more than their bytes. A document at the
// limits costs at most about 300 MB and half a second (and some ten seconds
// under the sanitizers).
inline constexpr std::uint64_t kMaxXmlFileBytes = 64ull << 20;
inline constexpr std::size_t kMaxXmlNesting = 256;
inline constexpr std::size_t kMaxXmlParts = 500000;

// A file that readXml does not hand to the parser at all: not a regular file
// (a device, a FIFO, a socket), larger than kMaxXmlFileBytes, nested deeper
// than kMaxXmlNesting or holding more than kMaxXmlParts parts. Code 0x8000;
// the message names the file and the reason.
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

// What the parser builds of a document: the deepest nesting of elements,
// and the parts it makes a node of each (elements, attributes, comments,
// CDATA sections and runs of character data, white space between elements
// included).
struct XmlCounts {
  std::size_t depth = 0;
  std::size_t parts = 0;
};

// The counts of `text`, as far as the parser would read it, in one pass
// within the text's length (NUL bytes count as data); counting stops once
// either count passes its limit.
XmlCounts countXml(std::string_view text, XmlCounts limits);

}  // namespace orvex::utils
