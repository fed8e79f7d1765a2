#include "utils/filesystem/xml_file.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>

namespace orvex::utils {

boost::property_tree::ptree readXml(const std::string& path, int flags) {
  std::ifstream in(path);
  // A folder opens as a stream on Linux but can never be read; it is reported
  // as a file that cannot be opened rather than as a syntax error.
  boost::system::error_code ec;
  if (!in.is_open() || boost::filesystem::is_directory(path, ec)) {
    OX_THROW(OXException("Failed to open file '" + path + "' for reading."));
  }
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree, flags);
  return tree;
}

}  // namespace orvex::utils
