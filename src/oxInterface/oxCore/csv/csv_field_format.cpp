#include "oxInterface/oxCore/csv/csv_field_format.hpp"

#include <charconv>
#include <ios>

namespace orvex::csv {

namespace {

// Every character the fast road can put into a number.
constexpr std::string_view kNumberCharacters = "0123456789.+-einfa";

template <class T>
void appendChars(std::string& out, T value) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

std::streambuf::int_type CsvFieldFormat::AppendBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) target->push_back(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

std::streamsize CsvFieldFormat::AppendBuffer::xsputn(const char* s, std::streamsize n) {
  target->append(s, static_cast<std::size_t>(n));
  return n;
}

CsvFieldFormat::CsvFieldFormat() : stream_(&buffer_) { setLocale(std::locale::classic()); }

void CsvFieldFormat::setSeparator(const std::string& separator) {
  separator_ = separator;
  numbersMayClash_ = separator_.find_first_of(kNumberCharacters) != std::string::npos;
}

void CsvFieldFormat::setLocale(const std::locale& locale) {
  stream_.imbue(locale);
  const auto& punct = std::use_facet<std::numpunct<char>>(locale);
  fast_ = punct.decimal_point() == '.' && punct.grouping().empty();
}

template <class T>
void CsvFieldFormat::viaStream(std::string& out, T value, int precision) {
  buffer_.target = &out;
  stream_.precision(precision);
  stream_ << value;
  buffer_.target = nullptr;
}

void CsvFieldFormat::checkNumber(std::string& out, std::size_t from) const {
  if (!fast_ || numbersMayClash_) quoteFrom(out, from);
}

void CsvFieldFormat::unsignedNumber(std::string& out, uint64_t value) {
  const std::size_t from = out.size();
  if (fast_) {
    appendChars(out, value);
  } else {
    viaStream(out, value, defaultPrecision);
  }
  checkNumber(out, from);
}

void CsvFieldFormat::signedNumber(std::string& out, int64_t value) {
  const std::size_t from = out.size();
  if (fast_) {
    appendChars(out, value);
  } else {
    viaStream(out, value, defaultPrecision);
  }
  checkNumber(out, from);
}

void CsvFieldFormat::real(std::string& out, double value, int precision) {
  const std::size_t from = out.size();
  if (fast_) {
    char digits[64];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision);
    out.append(digits, result.ptr);
  } else {
    viaStream(out, value, precision);
  }
  checkNumber(out, from);
}

void CsvFieldFormat::complex(std::string& out, double re, double im) {
  const std::size_t from = out.size();
  out += '(';
  if (fast_) {
    char digits[64];
    auto result =
        std::to_chars(digits, digits + sizeof digits, re, std::chars_format::general, defaultPrecision);
    out.append(digits, result.ptr);
    out += ',';
    result = std::to_chars(digits, digits + sizeof digits, im, std::chars_format::general, defaultPrecision);
    out.append(digits, result.ptr);
  } else {
    viaStream(out, re, defaultPrecision);
    out += ',';
    viaStream(out, im, defaultPrecision);
  }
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
