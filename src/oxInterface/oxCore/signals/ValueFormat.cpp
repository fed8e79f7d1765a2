#include "oxInterface/oxCore/signals/ValueFormat.hpp"

#include "utils/text/xml_escape.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace orvex {
namespace {

// A power in the unit: the character references of superscript two and three,
// or a caret. Three literal searches do what a regular expression of the
// alternatives would, without its cost on every log line.
bool unitHasPower(const std::string& unit) {
  return unit.find("&#178;") != std::string::npos || unit.find("&#179;") != std::string::npos ||
         unit.find('^') != std::string::npos;
}

struct PrefixRow {
  int lowestExponent;
  const char* letter;
  const char* exponentText;
  double factor;
};

// Rows from the top; the first row whose lowest exponent the value reaches
// wins. The rows at and below "m" are picked separately (see formatSiPrefix).
constexpr PrefixRow kLargeRows[] = {
    {24, "Y", "e24", 1e-24}, {21, "Z", "e21", 1e-21}, {15, "P", "e15", 1e-15}, {12, "T", "e12", 1e-12},
    {9, "G", "e9", 1e-9},    {6, "M", "e6", 1e-6},    {3, "k", "e3", 1e-3},
};

constexpr PrefixRow kSmallRows[] = {
    {-2, "m", "e-3", 1e3},    {-5, "&#956;", "e-6", 1e6}, {-8, "n", "e-9", 1e9},    {-11, "p", "e-12", 1e12},
    {-14, "f", "e-15", 1e15}, {-17, "a", "e-18", 1e18},   {-20, "z", "e-21", 1e21},
};

constexpr PrefixRow kSmallest = {0, "y", "e-24", 1e24};

SiPrefix rowPrefix(const PrefixRow& row, bool usePower) {
  return SiPrefix{usePower ? row.exponentText : row.letter, row.factor};
}

// Formats into a buffer of `Size` bytes: longer results are cut, which is
// what the 27-character limit of the log texts asks for.
template <std::size_t Size>
std::string printed(const char* format, int precision, double value) {
  char text[Size];
  const int n = std::snprintf(text, sizeof text, format, precision, value);
  if (n < 0) return std::string();
  return std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), Size - 1));
}

// No limit: the prefixed form is as long as printf makes it.
std::string printedWhole(int precision, double value) {
  const int n = std::snprintf(nullptr, 0, "% 14.*f", precision, value);
  if (n < 0) return std::string();
  std::string text(static_cast<std::size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, "% 14.*f", precision, value);
  return text;
}

// Drops the character `marker` after the first "e", or the character that
// follows it; texts without them (infinities) stay as they are.
void trimExponent(std::string& text, char marker, bool removeFollowing) {
  const auto e = text.find('e');
  if (e == std::string::npos) return;
  const auto m = text.find(marker, e);
  if (m == std::string::npos) return;
  const auto at = removeFollowing ? m + 1 : m;
  if (at < text.size()) text.erase(at, 1);
}

void normaliseName(std::string& name) {
  xmlUnescapeEntities(name);
  xmlEscape(name);
}

}  // namespace

SiPrefix formatSiPrefix(double value, const std::string& unit) {
  const bool usePower = unitHasPower(unit);
  const double a = std::fabs(value);
  if (!std::isnormal(a)) return SiPrefix{};
  const double e = std::trunc(std::log10(a));
  if (e >= 0) {
    for (const PrefixRow& row : kLargeRows) {
      if (e >= row.lowestExponent) return rowPrefix(row, usePower);
    }
    if (a >= 1.0) return SiPrefix{};
    // e is 0 and the value below one: the row of "m".
  }
  for (const PrefixRow& row : kSmallRows) {
    if (e >= row.lowestExponent) return rowPrefix(row, usePower);
  }
  return rowPrefix(kSmallest, usePower);
}

FormattedValue formatLogValue(bool usePrefix, const std::string& unit, int precision, double value) {
  if (unit == "Hz") precision = 12;
  FormattedValue result;
  if (std::isnan(value)) {
    result.number = std::string(11, ' ') + "NaN";
    return result;
  }
  if (usePrefix) {
    SiPrefix si = formatSiPrefix(value, unit);
    result.number = printedWhole(precision, value * si.factor);
    result.prefix = std::move(si.prefix);
    return result;
  }
  constexpr std::size_t kLimit = 27 + 1;
  const double a = std::fabs(value);
  std::string& text = result.number;
  if (a == 0.0 || (a >= 1e-8 && a < 1e11)) {
    text = printed<kLimit>("% 14.*f", precision, value);
  } else if (a >= 1e11 && a < 1e100) {
    text = printed<kLimit>("% 14.*e", 8, value);
    trimExponent(text, '+', false);
  } else if (a >= 1e100) {
    text = printed<kLimit>("% 14.*e", 7, value);
    trimExponent(text, '+', false);
  } else if (a >= 1e-9) {
    text = printed<kLimit>("% 14.*e", 8, value);
    trimExponent(text, '-', true);
  } else if (a >= 1e-99) {
    text = printed<kLimit>("% 14.*e", 7, value);
  } else {
    text = printed<kLimit>("% 14.*e", 6, value);
  }
  return result;
}

std::string sanitizeFileName(std::string name) {
  const auto first = name.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  const auto last = name.find_last_not_of('/');
  name = name.substr(first, last - first + 1);
  for (char& c : name) {
    if (c == '/' || c == '.') c = '_';
  }
  return name;
}

std::string appendIndexSuffix(std::string& name, uint64_t index) {
  normaliseName(name);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%03" PRIu64, index);
  return name + suffix;
}

std::string makeNumberedFileName(std::string& name, uint64_t number, const std::string& extension) {
  normaliseName(name);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%05" PRIu64 ".", number);
  return name + suffix + extension;
}

}  // namespace orvex
