#pragma once
// Filling the placeholders ("${name}") of the text save files' templates.
// A value is printed by its own type as printf would print it under the
// template's format, so an integer under "%e" comes out as a plain decimal
// integer and a 64-bit value keeps all its digits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::textsave {

// Replaces every occurrence, scanning left to right through the text as it
// is; text that a replacement produces is not scanned again by this call.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value);

// "%e" (precision 6), "%0.12e" (precision 12) and, upper-cased, "%E".
void appendScientific(std::string& out, double value, int precision, bool upperCase = false);
std::string scientific(double value, int precision, bool upperCase = false);
void appendDecimal(std::string& out, uint64_t value);
// "%02d".
std::string twoDigits(int value);

// One value of a row.
struct RowValue {
  enum class Kind { real, integer };
  Kind kind = Kind::real;
  double real = 0;
  uint64_t integer = 0;
  // Digits after the point for a real value.
  int precision = 6;

  static RowValue of(double value, int precision = 6) { return {Kind::real, value, 0, precision}; }
  static RowValue of(uint64_t value) { return {Kind::integer, 0, value, 6}; }
};

// A row template bound to its placeholders, which are replaced one after the
// other in the order given, each at every occurrence. The template is cut
// into pieces once; rows are then written in one pass. A template in which a
// replacement could complete a later placeholder ("${param${flags}}") keeps
// the replacement one placeholder at a time, so both give the same bytes.
class RowPattern {
 public:
  RowPattern() = default;
  RowPattern(const std::string& text, std::vector<std::string> placeholders);

  // `values` holds one value per placeholder, in their order.
  void render(std::string& out, const RowValue* values) const;
  bool onePass() const { return onePass_; }

 private:
  struct Piece {
    std::string literal;
    // The placeholder after the literal; npos for the trailing literal.
    std::size_t placeholder;
  };
  std::string text_;
  std::vector<std::string> placeholders_;
  std::vector<Piece> pieces_;
  bool onePass_ = true;
};

}  // namespace orvex::textsave
