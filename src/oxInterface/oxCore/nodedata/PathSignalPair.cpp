#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include <unordered_set>
#include <vector>

namespace orvex {
namespace {

std::vector<std::string> split(const std::string& text, char separator, bool keepEmpty) {
  std::vector<std::string> tokens;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(separator, begin);
    const std::string token = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (keepEmpty || !token.empty()) tokens.push_back(token);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return tokens;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

PathSignalPair::PathSignalPair(const std::string& text) { parse(text, true); }

PathSignalPair::PathSignalPair(std::string path, const std::string& signalText) : path(std::move(path)) {
  parse(signalText, false);
}

void PathSignalPair::parse(const std::string& text, bool splitPath) {
  const std::vector<std::string> tokens = split(text, '.', true);
  std::size_t k = 0;
  if (splitPath && !tokens.empty()) {
    path = tokens[0];
    k = 1;
  }
  std::unordered_set<std::string> operationWords;
  // Paths below /local are the client's own: no operation words there.
  if (!boost::algorithm::istarts_with(path, "/local")) {
    operationWords = {"avg", "fft", "std", "pwr", "replace", "sd", "comp"};
  }
  if (k < tokens.size() && operationWords.count(tokens[k]) == 0) {
    signal = tokens[k];
    signalText = tokens[k];
    ++k;
  }
  operations.clear();
  for (; k < tokens.size(); ++k) {
    operations.push_back(tokens[k]);
    if (!signalText.empty()) signalText += ".";
    signalText += tokens[k];
  }
}

std::string joinPathSignal(const PathSignalPair& pair) {
  return pair.signalText.empty() ? pair.path : pair.path + "." + pair.signalText;
}

uint64_t extractIndexFromPathLevel(const std::string& path, unsigned level) {
  const std::vector<std::string> levels = split(path, '/', false);
  if (level >= levels.size()) {
    OX_THROW(OXAPIException((boost::format("Index not found at level %d in path %s") % level % path).str()));
  }
  const std::string& text = levels[level];
  for (const char c : text) {
    if (!isAsciiDigit(c)) {
      OX_THROW(OXAPIException(
          (boost::format("Invalid index string at level %d in path %s") % level % path).str()));
    }
  }
  return boost::lexical_cast<uint64_t>(text);
}

std::string extractDeviceId(const std::string& path) {
  for (const std::string& level : split(path, '/', false)) {
    if (level.size() >= 4 && boost::algorithm::istarts_with(level, "dev") && isAsciiDigit(level[3])) {
      return boost::algorithm::to_lower_copy(level);
    }
  }
  return {};
}

}  // namespace orvex
