#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"

#include <algorithm>

namespace orvex {

PathPlaceholders::PathPlaceholders(const std::string& name, const std::string& value) { set(name, value); }

PathPlaceholders::PathPlaceholders(const std::string& name, int32_t value) {
  set(name, std::to_string(value));
}

void PathPlaceholders::set(const std::string& name, const std::string& value) {
  std::string key = "$" + name + "$";
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  if (it != entries_.end()) {
    it->second = value;
  } else {
    entries_.emplace_back(std::move(key), value);
  }
}

std::string expandPlaceholders(const PathPlaceholders& placeholders, const std::string& pathTemplate) {
  // Lazy: "$a$b$" holds the one placeholder "$a$". "." also matches a line
  // feed, so a placeholder may span lines.
  static const boost::regex& pattern = orvex::utils::lastingRegex(R"(\$.+?\$)", boost::regex::perl);

  std::string result;
  result.reserve(pathTemplate.size());
  auto copiedUpTo = pathTemplate.cbegin();
  for (boost::sregex_iterator it(pathTemplate.cbegin(), pathTemplate.cend(), pattern), end; it != end; ++it) {
    const auto& match = (*it)[0];
    result.append(copiedUpTo, match.first);
    const auto& entries = placeholders.entries();
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return match.compare(e.first) == 0; });
    if (entry != entries.end()) {
      result += entry->second;
    } else {
      result.append(match.first, match.second);
    }
    copiedUpTo = match.second;
  }
  result.append(copiedUpTo, pathTemplate.cend());
  return result;
}

}  // namespace orvex
