/*
 * Packs option keywords and a description into one text, takes such a text apart again, and cuts
 * "|"-separated lists into words.
 */
#include "nodes/common/keyword_text.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace orvex {

std::string encodeKeywordText(const std::vector<std::string>& keywords, const std::string& description) {
  if (keywords.empty()) return description;
  std::string text;
  for (const auto& keyword : keywords) {
    if (!text.empty()) text += ", ";
    text += '"';
    text += keyword;
    text += '"';
  }
  return text + ": " + description;
}

KeywordText decodeKeywordText(const std::string& text) {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex(R"(^((("[^"]+", )*"[^"]+"): )(.*))", boost::regex::ECMAScript);
  KeywordText result;
  boost::smatch m;
  // Group 2 is the quoted keyword list and group 4 the rest: "a", "b": text gives "a", "b" and
  // text. The pattern is anchored at the start, so quotes further on stay in the description.
  if (!boost::regex_search(text, m, pattern)) {
    result.description = text;
    return result;
  }
  std::vector<std::string> pieces;
  const std::string keywordPart = m.str(2);
  boost::split(pieces, keywordPart, boost::is_any_of(","), boost::token_compress_on);
  for (auto& piece : pieces) {
    // The split leaves the quotes on, and a space before every piece after the first.
    boost::trim_if(piece, boost::is_any_of(" \""));
    result.keywords.push_back(std::move(piece));
  }
  result.description = m.str(4);
  return result;
}

std::vector<std::string> splitListAttribute(const std::string& text) {
  std::vector<std::string> words;
  // Boost's split would turn an empty text into one empty word.
  if (text.empty()) return words;
  boost::split(words, text, boost::is_any_of("|"), boost::token_compress_on);
  return words;
}

}  // namespace orvex
