#pragma once
// Option descriptions with the keywords that name the option's value, kept
// as one text: "kw1", "kw2": description.

#include <string>
#include <vector>

namespace orvex {

struct KeywordText {
  std::vector<std::string> keywords;
  std::string description;
};

// The description alone without keywords, else each keyword in double
// quotes, joined by ", ", then ": " and the description.
std::string encodeKeywordText(const std::vector<std::string>& keywords, const std::string& description);
// Reverses encodeKeywordText; a text not of that form is all description.
KeywordText decodeKeywordText(const std::string& text);

// The words of a "|"-separated list attribute. Runs of separators count as
// one, but a leading or trailing one still gives an empty word; an empty
// text gives no words.
std::vector<std::string> splitListAttribute(const std::string& text);

}  // namespace orvex
