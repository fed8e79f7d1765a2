/*
 * Appends values to a caller's buffer as CSV fields, in up to three steps: plain to_chars text,
 * the locale's decimal point and grouping, then quoting. Methods note the buffer's length on entry
 * as `from`, so the later steps touch only their own field. setSeparator and setLocale derive the
 * flags that let the inline number methods skip the last two steps; callers place the separators
 * themselves.
 */
#include "oxInterface/oxCore/csv/csv_field_format.hpp"

#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>

namespace orvex::csv {

namespace {

// Every character the fast road can put into a number.
constexpr std::string_view kNumberCharacters = "0123456789.+-einfa";

}  // namespace

// The default separator shares no character with a number, so the initial clash flag already fits
// it and only the locale state has to be derived.
CsvFieldFormat::CsvFieldFormat() { setLocale(std::locale::classic()); }

void CsvFieldFormat::setSeparator(const std::string& separator) {
  separator_ = separator;
  numbersMayClash_ = separator_.find_first_of(kNumberCharacters) != std::string::npos;
  plainNumbers_ = fast_ && !numbersMayClash_;
}

void CsvFieldFormat::setLocale(const std::locale& locale) {
  const auto& punct = std::use_facet<std::numpunct<char>>(locale);
  decimalPoint_ = punct.decimal_point();
  thousandsSeparator_ = punct.thousands_sep();
  grouping_ = punct.grouping();
  // A first group size of zero, below zero or CHAR_MAX means no grouping; clearing the string lets
  // the other methods test just for empty.
  const bool grouped = !grouping_.empty() && static_cast<signed char>(grouping_[0]) > 0 &&
                       grouping_[0] != std::numeric_limits<char>::max();
  if (!grouped) grouping_.clear();
  fast_ = decimalPoint_ == '.' && grouping_.empty();
  plainNumbers_ = fast_ && !numbersMayClash_;
}

// The stream's number insertion formats as the "C" library does and then
// puts in the locale's decimal point and groups the digits before it; the
// same steps here give the same bytes.
void CsvFieldFormat::groupDigits(std::string& out, std::size_t begin, std::size_t end) const {
  if (grouping_.empty()) return;
  std::size_t cuts[64];
  std::size_t count = 0;
  std::size_t index = 0;
  std::size_t last = end;
  // Cuts are gathered from right to left, so inserting at one leaves the positions still to come
  // valid. With groups of 3, "1234567" is cut at 4 and then 1, giving "1,234,567".
  for (;;) {
    const auto size = static_cast<signed char>(grouping_[index]);
    if (size <= 0 || grouping_[index] == std::numeric_limits<char>::max()) break;
    // The comparison includes equality so that no separator lands before the first digit: "123"
    // stays as it is.
    if (last - begin <= static_cast<std::size_t>(size) || count == std::size(cuts)) break;
    last -= static_cast<std::size_t>(size);
    cuts[count++] = last;
    // The last size repeats for the remaining digits: sizes 3 and 2 turn "12345678" into
    // "1,23,45,678".
    if (index + 1 < grouping_.size()) ++index;
  }
  for (std::size_t i = 0; i < count; ++i)
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(cuts[i]), thousandsSeparator_);
}

void CsvFieldFormat::localizeInteger(std::string& out, std::size_t from) const {
  if (fast_) return;
  groupDigits(out, out[from] == '-' ? from + 1 : from, out.size());
}

void CsvFieldFormat::localizeReal(std::string& out, std::size_t from) const {
  if (fast_) return;
  const std::size_t length = out.size() - from;
  const std::size_t point = out.find('.', from);
  // The point is located before grouping, since a locale may group with '.', and an inserted one
  // would then pass for the decimal point.
  if (point != std::string::npos) out[point] = decimalPoint_;
  // Two positions are enough: without a point, the 'e' is at 1 in "1e+20" and at 2 in "-1e+20",
  // while "123456" has digits at both.
  const auto digit = [&](std::size_t i) { return out[from + i] >= '0' && out[from + i] <= '9'; };
  // Neither "1e+20" nor "inf" and "nan" are grouped.
  if (point == std::string::npos && length >= 3 && !(digit(1) && digit(2))) return;
  const bool sign = out[from] == '-' || out[from] == '+';
  groupDigits(out, sign ? from + 1 : from, point == std::string::npos ? out.size() : point);
}

void CsvFieldFormat::checkNumber(std::string& out, std::size_t from) const {
  // Localized numbers are checked even without a clash flag: with the separator "," and a decimal
  // comma, 1.5 becomes "1,5" and must be quoted.
  if (!fast_ || numbersMayClash_) quoteFrom(out, from);
}

void CsvFieldFormat::appendReal(std::string& out, double value, int precision) const {
  const std::size_t from = out.size();
  appendPlain(out, value, precision);
  localizeReal(out, from);
}

void CsvFieldFormat::localizedInteger(std::string& out, uint64_t value) {
  const std::size_t from = out.size();
  appendPlain(out, value);
  localizeInteger(out, from);
  checkNumber(out, from);
}

void CsvFieldFormat::localizedInteger(std::string& out, int64_t value) {
  const std::size_t from = out.size();
  appendPlain(out, value);
  localizeInteger(out, from);
  checkNumber(out, from);
}

void CsvFieldFormat::localizedReal(std::string& out, double value, int precision) {
  const std::size_t from = out.size();
  appendReal(out, value, precision);
  checkNumber(out, from);
}

void CsvFieldFormat::complex(std::string& out, double re, double im) {
  const std::size_t from = out.size();
  out += '(';
  // The parts go through appendReal, which does not quote, so that the pair is quoted once as a
  // whole.
  appendReal(out, re, defaultPrecision);
  out += ',';
  appendReal(out, im, defaultPrecision);
  out += ')';
  quoteFrom(out, from);
}

void CsvFieldFormat::text(std::string& out, std::string_view value) {
  const std::size_t from = out.size();
  out.append(value.data(), value.size());
  quoteFrom(out, from);
}

bool CsvFieldFormat::needsQuoting(std::string_view field) const {
  if (field.find_first_of("\"\r\n") != std::string_view::npos) return true;
  if (separator_.size() == 1) return field.find(separator_[0]) != std::string_view::npos;
  // Readers take a longer separator such as "; " as its first character with
  // the spaces after it skipped: any of its characters splits a field there,
  // and spaces at a field's edge would be lost.
  for (char c : separator_) {
    if (c == ' ') {
      if (!field.empty() && (field.front() == ' ' || field.back() == ' ')) return true;
    } else if (field.find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

void CsvFieldFormat::quoteFrom(std::string& out, std::size_t from) const {
  // The view points into `out`, so the quoted text is built apart before it replaces the field. An
  // inner quote is doubled: a"b becomes "a""b".
  const std::string_view field(out.data() + from, out.size() - from);
  if (!needsQuoting(field)) return;
  std::string quoted;
  quoted.reserve(field.size() + 2);
  quoted += '"';
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  out.replace(from, std::string::npos, quoted);
}

}  // namespace orvex::csv
