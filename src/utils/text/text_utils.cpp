#include "utils/text/text_utils.hpp"

#include "utils/text/regex.hpp"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <locale>

namespace orvex {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts, 0 for anything but a lead byte of
// a two-, three- or four-byte sequence.
std::size_t multiByteLength(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string unitHtmlToText(std::string unit) {
  // One pass per reference, in this order: a reference that decoding "&#38;"
  // completes is decoded only when it comes later in the list.
  static const std::pair<const char*, const char*> kReplacements[] = {
      {"&#8201;", " "}, {"&#178;", "^2"}, {"&#179;", "^3"}, {"&#956;", "u"},
      {"&#60;", "<"},   {"&#62;", ">"},   {"&#38;", "&"},   {"&#8486;", "Ohm"},
      {"&#43;", "+"},   {"&#8722;", "-"}, {"&#215;", "x"},
  };
  for (const auto& [reference, text] : kReplacements) {
    boost::algorithm::replace_all(unit, reference, text);
  }
  return unit;
}

void truncateUtf8(std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) {
    return;
  }
  if (maxBytes == 0 || !isContinuationByte(text[maxBytes])) {
    text.resize(maxBytes);
    return;
  }
  std::size_t lead = maxBytes;
  while (lead > 0 && isContinuationByte(text[lead - 1])) {
    --lead;
  }
  if (lead == 0) {
    text.resize(maxBytes);
    return;
  }
  --lead;
  const std::size_t length = multiByteLength(text[lead]);
  text.resize(length != 0 && lead + length > maxBytes ? lead : maxBytes);
}

std::string printableUtf8(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escapeByte = [&out](const char* prefix, unsigned char byte) {
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // Line feeds and tabs lay out the system's own multi-line messages.
      if (byte == '\n' || byte == '\t') {
        out += static_cast<char>(byte);
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte < 0x20 || byte == 0x7F) {
        escapeByte("\\x", byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // A well-formed sequence: the shortest form, no surrogate, at most U+10FFFF.
    const std::size_t length = multiByteLength(text[i]);
    bool wellFormed = length != 0 && i + length <= text.size();
    char32_t code = wellFormed ? (byte & (0x7F >> length)) : 0;
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      wellFormed = isContinuationByte(text[i + k]);
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    wellFormed =
        wellFormed && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!wellFormed) {
      escapeByte("\\x", byte);
      ++i;
    } else if (code < 0xA0) {
      escapeByte("\\u00", static_cast<unsigned char>(code));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void stripParentReferences(std::string& name) {
  // A NUL byte ends the name wherever the system reads it: the rest would be
  // cut off silently, so that a file name could come out as the name of its
  // own folder. The name holds what follows it instead.
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  boost::algorithm::erase_all(name, "../");
  boost::algorithm::erase_all(name, "/");
  boost::algorithm::erase_all(name, "..\\");
  boost::algorithm::erase_all(name, "\\");
  // Joined to a folder, these would name the folder itself or its parent.
  if (name == "." || name == "..") {
    name.clear();
  }
}

std::string cStringToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string toLowerCopy(const std::string& text, const std::locale& locale) {
  // The facet is looked up once: looked up for every character, as a
  // per-character conversion does, it cost far more than the mapping.
  std::string lower(text);
  if (!lower.empty()) std::use_facet<std::ctype<char>>(locale).tolower(&lower[0], &lower[0] + lower.size());
  return lower;
}

std::string trimCopy(const std::string& text) {
  return boost::algorithm::trim_copy(text, std::locale::classic());
}

bool regexFullMatch(const std::string& text, const boost::regex& expression) {
  return boost::regex_match(text, expression);
}

bool tryLexicalCastUInt64(std::string_view text, uint64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  // An unsigned number has no negative values; wrapping them around would
  // turn "-1" into the largest one.
  if (negative && result != 0) return false;
  value = result;
  return true;
}

}  // namespace orvex
