#pragma once
// Formats the fields of CSV rows into a text buffer: numbers as a stream of
// the chosen locale inserts them (general notation, the given precision, the
// locale's decimal point and digit grouping), texts as they are, and quoting
// as RFC 4180 does for any field that would otherwise split its row.
//
// Numbers are written by std::to_chars and then given the locale's decimal
// point and digit grouping, which yields the bytes of the stream's insertion;
// locales that read like "C" (a dot, no grouping) skip that second step.
// Under such a locale and a separator that no number can hold, a number is
// its to_chars text and nothing more; that road is inline.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>
#include <string_view>

namespace orvex::csv {

class CsvFieldFormat {
 public:
  static constexpr int defaultPrecision = 6;

  CsvFieldFormat();
  CsvFieldFormat(const CsvFieldFormat&) = delete;
  CsvFieldFormat& operator=(const CsvFieldFormat&) = delete;

  void setSeparator(const std::string& separator);
  const std::string& separator() const noexcept { return separator_; }
  void setLocale(const std::locale& locale);
  // True when numbers need no step after to_chars.
  bool fastNumbers() const noexcept { return fast_; }

  void separate(std::string& out) const {
    if (separator_.size() == 1) {
      out += separator_.front();
    } else {
      out += separator_;
    }
  }
  void unsignedNumber(std::string& out, uint64_t value) {
    if (plainNumbers_) {
      appendPlain(out, value);
    } else {
      localizedInteger(out, value);
    }
  }
  void signedNumber(std::string& out, int64_t value) {
    if (plainNumbers_) {
      appendPlain(out, value);
    } else {
      localizedInteger(out, value);
    }
  }
  void real(std::string& out, double value, int precision = defaultPrecision) {
    if (plainNumbers_) {
      appendPlain(out, value, precision);
    } else {
      localizedReal(out, value, precision);
    }
  }
  // "(" real "," imaginary ")", the parts as real() writes them.
  void complex(std::string& out, double re, double im);
  void text(std::string& out, std::string_view value);

  // Whether a field written between two separators would be read back as
  // anything but itself.
  bool needsQuoting(std::string_view field) const;
  // Quotes the field that starts at `from` in place when it needs it.
  void quoteFrom(std::string& out, std::size_t from) const;

 private:
  template <class T>
  static void appendPlain(std::string& out, T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
  static void appendPlain(std::string& out, double value, int precision) {
    char digits[64];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
  void localizedInteger(std::string& out, int64_t value);
  void localizedInteger(std::string& out, uint64_t value);
  void localizedReal(std::string& out, double value, int precision);
  void appendReal(std::string& out, double value, int precision) const;
  void localizeInteger(std::string& out, std::size_t from) const;
  void localizeReal(std::string& out, std::size_t from) const;
  void groupDigits(std::string& out, std::size_t begin, std::size_t end) const;
  void checkNumber(std::string& out, std::size_t from) const;

  std::string separator_ = "; ";
  bool fast_ = true;
  // A separator that holds a character of the fast road's numbers makes every
  // number subject to the quoting check.
  bool numbersMayClash_ = false;
  // fast_ and no clash: numbers need neither localizing nor the quoting check.
  bool plainNumbers_ = true;
  char decimalPoint_ = '.';
  char thousandsSeparator_ = ',';
  // Empty when the locale does not group digits.
  std::string grouping_;
};

}  // namespace orvex::csv
