#pragma once
// Texts of values for display and logs, and the names of numbered save
// folders and files.

#include <cstdint>
#include <string>

namespace orvex {

struct SiPrefix {
  // The prefix letter ("k", "&#956;", ...), its exponent text ("e3", "e-6")
  // when the unit carries a power, or empty.
  std::string prefix;
  // Multiplies the value for display with the prefix; 1.0 without prefix.
  double factor = 1.0;
};

struct FormattedValue {
  std::string number;
  std::string prefix;
};

// The SI prefix of a value. Units with a power ("m&#178;", "V^2/Hz") get an
// exponent text instead of a letter, since "km&#178;" would read as a square
// kilometre. Zero, subnormal, infinite and NaN values get no prefix.
SiPrefix formatSiPrefix(double value, const std::string& unit);

// The fixed-width text of a value in logs: 14 characters at least, fixed
// notation in the usual range and a trimmed exponential form beyond it (never
// longer than 27 characters) unless a prefix is asked for. A unit of exactly
// "Hz" raises the precision to 12 digits.
FormattedValue formatLogValue(bool usePrefix, const std::string& unit, int precision, double value);

// A node path or user text made fit for a file name: outer "/" dropped,
// inner "/" and "." turned into "_".
std::string sanitizeFileName(std::string name);

// `name` is normalised in place (character references decoded, then escaped
// for XML); the result is name + "_" + the index with at least three digits.
std::string appendIndexSuffix(std::string& name, uint64_t index);

// `name` is normalised in place like appendIndexSuffix; the result is
// name + "_" + the number with at least five digits + "." + extension.
std::string makeNumberedFileName(std::string& name, uint64_t number, const std::string& extension);

}  // namespace orvex
