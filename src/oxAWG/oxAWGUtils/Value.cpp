/*
 * Reads a tagged value as an integer, double, truth value or text, and compares two of them. Each
 * conversion switches on type_ and takes the matching alternative out of value_, so tag and
 * content must agree, as the constructors ensure. Doubles bound for an integer pass through
 * range-checking helpers first, because casting an out-of-range double is undefined in C++. A
 * value of type none has no conversion and ends in unknownType.
 */
#include "oxAWG/oxAWGUtils/Value.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdlib>

namespace orvex::awg {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Being noreturn, it lets the default branches of the switches end without a return value.
[[noreturn]] void unknownType(const char* conversion) {
  OX_THROW(ValueException(std::string("unknown value type detected in ") + conversion));
}

// Truncating a NaN to an integer is undefined in C++; a NaN reaching here
// (a remainder by zero, a NaN literal) must fail the compile instead.
void refuseNaN(double d, const char* target) {
  if (std::isnan(d)) {
    OX_THROW(ValueException(std::string("NaN can't be converted to ") + target));
  }
}

uint32_t doubleToUint(double d) {
  refuseNaN(d, "an unsigned integer");
  // The bounds apply before truncation, so -0.5 passes and gives 0, and 4294967295.9 gives
  // 4294967295. Infinities are caught here too.
  if (d <= -1.0) throw boost::numeric::negative_overflow();
  if (d >= 4294967296.0) throw boost::numeric::positive_overflow();
  return static_cast<uint32_t>(d);
}

int32_t doubleToInt(double d) {
  refuseNaN(d, "an integer");
  // -2147483648.5 is still accepted, since it truncates to the smallest int.
  if (d <= -2147483649.0) throw boost::numeric::negative_overflow();
  if (d < 2147483648.0) return static_cast<int32_t>(d);
  // Doubles in [2^31, 2^32) name the int with the same 32 bits.
  return static_cast<int32_t>(doubleToUint(d));
}

}  // namespace

int32_t Value::toInt() const {
  switch (type_) {
    case eVALUE_INT:
      return boost::get<int32_t>(value_);
    case eVALUE_UNSIGNED:
      return static_cast<int32_t>(boost::get<uint32_t>(value_));
    case eVALUE_BOOL:
      return boost::get<bool>(value_) ? 1 : 0;
    case eVALUE_DOUBLE:
      return doubleToInt(boost::get<double>(value_));
    case eVALUE_STRING:
      // Parsing stops at the first character that does not fit, so "3.7" gives 3; a text without
      // leading digits throws std::invalid_argument.
      return static_cast<int32_t>(
          static_cast<uint32_t>(std::stol(boost::get<std::string>(value_), nullptr, 10)));
    default:
      unknownType("toInt conversion");
  }
}

uint32_t Value::toUint() const {
  switch (type_) {
    case eVALUE_INT: {
      const int32_t v = boost::get<int32_t>(value_);
      // Stricter than toInt, which turns the unsigned 4294967295 into -1: a negative int is
      // refused, not wrapped.
      if (v < 0) throw boost::numeric::negative_overflow();
      return static_cast<uint32_t>(v);
    }
    case eVALUE_UNSIGNED:
      return boost::get<uint32_t>(value_);
    case eVALUE_BOOL:
      return boost::get<bool>(value_) ? 1U : 0U;
    case eVALUE_DOUBLE:
      return doubleToUint(boost::get<double>(value_));
    case eVALUE_STRING:
      return static_cast<uint32_t>(std::stoul(boost::get<std::string>(value_), nullptr, 10));
    default:
      unknownType("toUint conversion");
  }
}

double Value::toDouble() const {
  switch (type_) {
    case eVALUE_INT:
      return boost::get<int32_t>(value_);
    case eVALUE_UNSIGNED:
      return boost::get<uint32_t>(value_);
    case eVALUE_BOOL:
      return boost::get<bool>(value_) ? 1.0 : 0.0;
    case eVALUE_DOUBLE:
      return boost::get<double>(value_);
    case eVALUE_STRING:
      return std::stod(boost::get<std::string>(value_));
    default:
      unknownType("toDouble conversion");
  }
}

bool Value::toBool() const {
  switch (type_) {
    case eVALUE_INT:
      return boost::get<int32_t>(value_) != 0;
    case eVALUE_UNSIGNED:
      return boost::get<uint32_t>(value_) != 0;
    case eVALUE_BOOL:
      return boost::get<bool>(value_);
    case eVALUE_DOUBLE:
      // Magnitudes below kEpsilon count as false, and so does NaN, whose comparison fails.
      return std::fabs(boost::get<double>(value_)) >= kEpsilon;
    case eVALUE_STRING:
      // Only this exact text is true; "1", which toString gives for a true bool, reads as false.
      return boost::get<std::string>(value_) == "true";
    default:
      unknownType("toBool conversion");
  }
}

std::string Value::toString() const {
  switch (type_) {
    case eVALUE_INT:
      return std::to_string(boost::get<int32_t>(value_));
    case eVALUE_UNSIGNED:
      return std::to_string(boost::get<uint32_t>(value_));
    case eVALUE_BOOL:
      return boost::get<bool>(value_) ? "1" : "0";
    case eVALUE_DOUBLE:
      // Fixed notation with six decimals: 0.5 becomes "0.500000" and 1e-7 becomes "0.000000".
      return std::to_string(boost::get<double>(value_));
    case eVALUE_STRING:
      return boost::get<std::string>(value_);
    default:
      unknownType("toString conversion");
  }
}

bool Value::operator==(const Value& other) const {
  // The int 1 and the unsigned 1 are therefore unequal. Two values of type none pass this test and
  // throw below.
  if (type_ != other.type_) return false;
  switch (type_) {
    case eVALUE_INT:
      return boost::get<int32_t>(value_) == boost::get<int32_t>(other.value_);
    case eVALUE_UNSIGNED:
      return boost::get<uint32_t>(value_) == boost::get<uint32_t>(other.value_);
    case eVALUE_BOOL:
      return boost::get<bool>(value_) == boost::get<bool>(other.value_);
    case eVALUE_DOUBLE:
      // From magnitude 1 upward neighbouring doubles lie at least kEpsilon apart, so only
      // identical ones match. NaN equals nothing, itself included.
      return std::fabs(boost::get<double>(value_) - boost::get<double>(other.value_)) < kEpsilon;
    case eVALUE_STRING:
      return boost::get<std::string>(value_) == boost::get<std::string>(other.value_);
    default:
      unknownType("comparison");
  }
}

}  // namespace orvex::awg
