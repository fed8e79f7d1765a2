/*
 * Builds the device-relative node paths of a sweep from an index and reads the index back out of
 * such a path. The three readers share regexGroupAsUnsigned and differ only in their pattern and
 * in the group that holds the digit. The builders join text and do not check the index, whereas
 * the readers take exactly one digit, so "oscs/3/freq" reads as 3 and "oscs/12/freq" as nothing.
 */
#include "modules/sweeper/device_paths.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"

#include <boost/lexical_cast.hpp>

namespace orvex::detail {
namespace {

std::optional<uint64_t> regexGroupAsUnsigned(const RelativeNodePath& path, const boost::regex& pattern,
                                             std::size_t group) {
  boost::smatch match;
  // regex_match wants the pattern to cover the whole text, so anything before or after the form
  // gives nothing.
  if (!boost::regex_match(path.text(), match, pattern) || !match[group].matched) return std::nullopt;
  return boost::lexical_cast<uint64_t>(match[group].str());
}

}  // namespace

RelativeNodePath oscillatorFrequencyPath(const std::string& index) {
  return RelativeNodePath("oscs/" + index + "/freq");
}

RelativeNodePath centerFrequencyPath(const std::string& index) {
  return RelativeNodePath("synthesizers/" + index + "/centerfreq");
}

RelativeNodePath toString(uint32_t signalKind, const std::string& index) {
  switch (signalKind) {
    case rfSignalInput:
      return RelativeNodePath("sigins/" + index + "/rfpath");
    case rfSignalOutput:
      return RelativeNodePath("sigouts/" + index + "/rfpath");
    default:
      OX_THROW(OXException("Unknown RF mode signal."));
  }
}

std::optional<uint64_t> oscillatorIndexFromPath(const RelativeNodePath& path) {
  // Static, so the pattern is looked up at the first call only.
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("oscs/([0-9])/freq", boost::regex::perl | boost::regex::icase);
  return regexGroupAsUnsigned(path, pattern, 1);
}

std::optional<uint64_t> synthesizerIndexFromPath(const RelativeNodePath& path) {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("synthesizers/([0-9])/centerfreq", boost::regex::perl);
  return regexGroupAsUnsigned(path, pattern, 1);
}

std::optional<uint64_t> rfPathIndexFromPath(const RelativeNodePath& path) {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("(sigins|sigouts)/([0-9])/rfpath", boost::regex::perl);
  // Group 1 is the branch, sigins or sigouts; the digit is group 2.
  return regexGroupAsUnsigned(path, pattern, 2);
}

}  // namespace orvex::detail
