/*
 * Works on brace positions alone and never parses the JSON: a listing with fewer than two closing
 * braces counts as empty.
 */
#include "io/protocol/session/common/json_listing.hpp"

namespace orvex {

JsonString emptyJsonListing() { return "{\n}\n"; }

void mergeJsonListing(JsonString& first, const JsonString& second) {
  const std::size_t last = first.rfind('}');
  const std::size_t secondLast =
      last == std::string::npos || last == 0 ? std::string::npos : first.rfind('}', last - 1);
  if (secondLast == std::string::npos) {
    first = second;
    return;
  }
  const std::size_t secondText = second.rfind('}');
  if (secondText == std::string::npos || secondText == 0 ||
      second.rfind('}', secondText - 1) == std::string::npos) {
    return;
  }
  // Drops the outer brace of `first`, since the tail of `second` brings its own: {"a":{}} and
  // {"b":{}} become {"a":{},"b":{}}.
  first.erase(secondLast + 1);
  first += ',';
  const std::size_t open = second.find('{');
  first.append(open == std::string::npos ? second : second.substr(open + 1));
}

}  // namespace orvex
