#pragma once
// Reading XML documents (device settings and the like) into property trees.

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace orvex::utils {

// The XML document of a file, parsed with the given parser flags (callers pass
// boost::property_tree::xml_parser::trim_whitespace). A file that cannot be
// opened (a folder included) throws OXException (0x8000); a syntax error
// leaves as the XML parser's own error.
boost::property_tree::ptree readXml(const std::string& path, int flags);

}  // namespace orvex::utils
