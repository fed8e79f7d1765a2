#pragma once
// The compile-time value of the sequencer language and its conversions;
// their rules (truncation, ranges, texts, equality) are the language's
// rules for mixing numbers, truth values and texts.

#include "utils/exceptions/exceptions.hpp"

#include <boost/variant.hpp>

#include <cstdint>
#include <string>

namespace orvex::awg {

enum ValueType : uint32_t {
  eVALUE_NONE = 0,
  eVALUE_INT = 1,
  eVALUE_UNSIGNED = 2,
  eVALUE_BOOL = 3,
  eVALUE_DOUBLE = 4,
  eVALUE_STRING = 5,
};

class ValueException : public OXException {
 public:
  explicit ValueException(const std::string& message)
      : OXException(message.empty() ? std::string("Value Exception") : message) {}
};

class Value {
 public:
  // Type none.
  Value() = default;
  Value(int32_t v) : type_(eVALUE_INT), value_(v) {}
  Value(uint32_t v) : type_(eVALUE_UNSIGNED), value_(v) {}
  Value(bool v) : type_(eVALUE_BOOL), value_(v) {}
  Value(double v) : type_(eVALUE_DOUBLE), value_(v) {}
  Value(std::string v) : type_(eVALUE_STRING), value_(std::move(v)) {}
  Value(const char* v) : Value(std::string(v)) {}

  ValueType type() const { return type_; }

  // Doubles truncate toward zero within range; [2^31, 2^32) wraps to the
  // int with the same 32 bits. Out of range: boost::numeric overflow; NaN:
  // ValueException. Texts parse as 64-bit integers, low 32 bits kept.
  int32_t toInt() const;
  uint32_t toUint() const;
  double toDouble() const;
  bool toBool() const;
  std::string toString() const;

  // No conversion across types; doubles within an absolute 2^-52.
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  ValueType type_ = eVALUE_NONE;
  boost::variant<int32_t, uint32_t, bool, double, std::string> value_{int32_t{0}};
};

}  // namespace orvex::awg
