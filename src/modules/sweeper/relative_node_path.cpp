#include "modules/sweeper/relative_node_path.hpp"

#include "nodes/common/node_path_helpers.hpp"
#include "utils/text/regex.hpp"

#include <boost/lexical_cast.hpp>

namespace orvex::detail {

RelativeNodePath::RelativeNodePath(const std::string& path) : text_(path) {
  if (!text_.empty() && text_.back() == '/') text_.pop_back();
  if (startsWithDeviceOrRoot(text_)) {
    text_ = stripDevicePrefix(text_);
  } else if (!text_.empty() && text_.front() == '/') {
    text_.erase(0, 1);
  }
}

std::string componentAfter(const RelativeNodePath& path, const std::string& name) {
  const std::string key = name + "/";
  const std::size_t at = path.text().find(key);
  if (at == std::string::npos || at + key.size() >= path.text().size()) return {};
  return path.text().substr(at + key.size(), 1);
}

std::optional<uint64_t> demodulatorIndexOf(const NodePath& path) {
  // Any number of digits: demodulators beyond 9 exist, and taking only one
  // digit would file their samples under another demodulator or none.
  static const boost::regex& expression = orvex::utils::lastingRegex(
      R"((\/dev[0-9]+\/demods\/([0-9]+)\/)sample)", boost::regex::perl | boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(path.str(), match, expression) || !match[1].matched || !match[2].matched) {
    return std::nullopt;
  }
  try {
    return boost::lexical_cast<uint64_t>(match[2].str());
  } catch (const boost::bad_lexical_cast&) {
    return std::nullopt;  // more digits than 64 bits hold: no demodulator
  }
}

}  // namespace orvex::detail
