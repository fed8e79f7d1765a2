#include "utils/text/xml_escape.hpp"

#include "utils/text/regex.hpp"

#include <boost/algorithm/string/replace.hpp>

#include <cstdint>
#include <limits>

namespace orvex {

namespace {

// Saturates at the largest 32-bit value, which lies beyond Unicode anyway.
int32_t parseReference(const std::string& digits, int base) {
  int64_t value = 0;
  for (char c : digits) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
    if (value > std::numeric_limits<int32_t>::max()) {
      return std::numeric_limits<int32_t>::max();
    }
  }
  return static_cast<int32_t>(value);
}

void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint <= 0x7F) {
    out += static_cast<char>(codePoint);
  } else if (codePoint <= 0x7FF) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace

void xmlEscape(std::string& text) {
  static const boost::regex& kLoneAmpersand =
      orvex::utils::lastingRegex("&(?![gl]t;|amp;|quot;|#[0-9]+;|#x[0-9a-fA-F]+;)");
  text = boost::regex_replace(text, kLoneAmpersand, "&amp;", boost::regex_constants::format_literal);
  boost::algorithm::replace_all(text, "<", "&lt;");
  boost::algorithm::replace_all(text, ">", "&gt;");
}

void xmlUnescapeEntities(std::string& text) {
  // Every reference starts with "&#": a text without one, as nearly every
  // chunk name that each saved record repeats, needs no regex search.
  if (text.find("&#") == std::string::npos) return;
  static const boost::regex& kNumericReference = orvex::utils::lastingRegex("&#x[0-9a-fA-F]+;|&#[0-9]+;");
  std::string out;
  out.reserve(text.size());
  auto copiedTo = text.cbegin();
  for (boost::sregex_iterator it(text.cbegin(), text.cend(), kNumericReference), end; it != end; ++it) {
    const auto& match = (*it)[0];
    out.append(copiedTo, match.first);
    copiedTo = match.second;
    const std::string reference = match.str();
    const bool hex = reference[2] == 'x';
    const std::size_t digitsStart = hex ? 3 : 2;
    const int32_t value =
        parseReference(reference.substr(digitsStart, reference.size() - digitsStart - 1), hex ? 16 : 10);
    if (value < 0x20 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      out += "&amp;";
      out.append(reference, 1, std::string::npos);
    } else {
      appendUtf8(out, static_cast<uint32_t>(value));
    }
  }
  out.append(copiedTo, text.cend());
  text = std::move(out);
}

}  // namespace orvex
