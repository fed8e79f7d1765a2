/*
 * Pins down how Value converts, compares and copies, edge values included. The conversion test is
 * a table: each row wraps one conversion in a callable and names the outcome, and a single loop
 * picks the matching assertion. Nothing is converted while the table is built, so an exception
 * surfaces only inside the assertion that expects it. The other two tests cover equality and the
 * independence of copies.
 */
#include "oxAWG/oxAWGUtils/Value.hpp"

#include "support/thrown.hpp"

#include <gtest/gtest.h>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <functional>
#include <limits>
#include <stdexcept>

namespace orvex::awg {
namespace {

// Overflow below and above the range are separate outcomes, because Boost throws a different type
// for each direction. kInvalid is std::invalid_argument, and kValueException is the error type
// that goes with Value.
enum class Outcome { kValue, kNegative, kPositive, kInvalid, kValueException };

struct ConversionCase {
  const char* what;
  // Returns text whatever the conversion yields, so that int, unsigned, bool, double and string
  // rows fit in one table.
  std::function<std::string()> convert;
  Outcome outcome;
  // Its meaning depends on the outcome. For kValue it is the converted result as text; for
  // kValueException it is the conversion's name within the message, or empty for the NaN rows. The
  // other outcomes don't read it.
  std::string expected;
};

// One overload per signedness keeps results with the same 32 bits apart: they print as -1 from
// toInt and as 4294967295 from toUint.
std::string asText(int32_t v) { return std::to_string(v); }
std::string asText(uint32_t v) { return std::to_string(v); }

TEST(Value, ConversionTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows sit on both sides of each limit. A double loses its fraction first, so -2147483648.5
  // still fits toInt and -0.5 becomes 0 in toUint. toInt also takes values from 2^31 to just below
  // 2^32 and wraps them: 4294967295.5 is cut to 4294967295 and gives -1, while 2^32 throws. Text
  // wraps where a number would throw: "4294967297" is 2^32 + 1 and gives 1, and "-1" gives
  // 4294967295 in toUint. Text after leading digits is ignored, but text without leading digits is
  // invalid.
  const std::vector<ConversionCase> cases = {
      {"toInt 2147483647.9", [] { return asText(Value(2147483647.9).toInt()); }, Outcome::kValue,
       "2147483647"},
      {"toInt 2^31", [] { return asText(Value(2147483648.0).toInt()); }, Outcome::kValue, "-2147483648"},
      {"toInt 4294967295.5", [] { return asText(Value(4294967295.5).toInt()); }, Outcome::kValue, "-1"},
      {"toInt 2^32", [] { return asText(Value(4294967296.0).toInt()); }, Outcome::kPositive, ""},
      {"toInt -2^31-0.5", [] { return asText(Value(-2147483648.5).toInt()); }, Outcome::kValue,
       "-2147483648"},
      {"toInt -2^31-1", [] { return asText(Value(-2147483649.0).toInt()); }, Outcome::kNegative, ""},
      {"toInt -2.7", [] { return asText(Value(-2.7).toInt()); }, Outcome::kValue, "-2"},
      {"toInt unsigned 2^31", [] { return asText(Value(2147483648U).toInt()); }, Outcome::kValue,
       "-2147483648"},
      {"toInt text 4294967297", [] { return asText(Value("4294967297").toInt()); }, Outcome::kValue, "1"},
      {"toInt NaN", [nan] { return asText(Value(nan).toInt()); }, Outcome::kValueException, ""},
      {"toUint -0.5", [] { return asText(Value(-0.5).toUint()); }, Outcome::kValue, "0"},
      {"toUint -1.0", [] { return asText(Value(-1.0).toUint()); }, Outcome::kNegative, ""},
      {"toUint 4294967295.9", [] { return asText(Value(4294967295.9).toUint()); }, Outcome::kValue,
       "4294967295"},
      {"toUint int -1", [] { return asText(Value(int32_t{-1}).toUint()); }, Outcome::kNegative, ""},
      {"toUint unsigned max", [] { return asText(Value(4294967295U).toUint()); }, Outcome::kValue,
       "4294967295"},
      {"toUint text -1", [] { return asText(Value("-1").toUint()); }, Outcome::kValue, "4294967295"},
      {"toUint text '  42x'", [] { return asText(Value("  42x").toUint()); }, Outcome::kValue, "42"},
      {"toUint text x42", [] { return asText(Value("x42").toUint()); }, Outcome::kInvalid, ""},
      {"toUint NaN", [nan] { return asText(Value(nan).toUint()); }, Outcome::kValueException, ""},
      {"toBool 1e-16", [] { return std::to_string(Value(1e-16).toBool()); }, Outcome::kValue, "0"},
      {"toBool 3e-16", [] { return std::to_string(Value(3e-16).toBool()); }, Outcome::kValue, "1"},
      {"toBool TRUE", [] { return std::to_string(Value("TRUE").toBool()); }, Outcome::kValue, "0"},
      {"toBool true", [] { return std::to_string(Value("true").toBool()); }, Outcome::kValue, "1"},
      {"toString bool", [] { return Value(true).toString(); }, Outcome::kValue, "1"},
      {"toString 0.1", [] { return Value(0.1).toString(); }, Outcome::kValue, "0.100000"},
      {"toString 1e-7", [] { return Value(1e-7).toString(); }, Outcome::kValue, "0.000000"},
      {"toString -7", [] { return Value(int32_t{-7}).toString(); }, Outcome::kValue, "-7"},
      {"toDouble text 12abc", [] { return std::to_string(Value("12abc").toDouble()); }, Outcome::kValue,
       "12.000000"},
      {"toInt none", [] { return asText(Value().toInt()); }, Outcome::kValueException, "toInt"},
      {"toUint none", [] { return asText(Value().toUint()); }, Outcome::kValueException, "toUint"},
      {"toDouble none", [] { return std::to_string(Value().toDouble()); }, Outcome::kValueException,
       "toDouble"},
      {"toBool none", [] { return std::to_string(Value().toBool()); }, Outcome::kValueException, "toBool"},
      {"toString none", [] { return Value().toString(); }, Outcome::kValueException, "toString"},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    switch (c.outcome) {
      case Outcome::kValue:
        EXPECT_EQ(c.convert(), c.expected);
        break;
      case Outcome::kNegative:
        EXPECT_THROW(c.convert(), boost::numeric::negative_overflow);
        break;
      case Outcome::kPositive:
        EXPECT_THROW(c.convert(), boost::numeric::positive_overflow);
        break;
      case Outcome::kInvalid:
        EXPECT_THROW(c.convert(), std::invalid_argument);
        break;
      case Outcome::kValueException:
        // NaN rows leave the text empty and only need "NaN" somewhere in the message. Rows on an
        // empty Value compare the whole message, so "toInt" demands "unknown value type detected
        // in toInt conversion".
        if (c.expected.empty()) {
          EXPECT_THAT(testing::thrownBy<ValueException>(c.convert),
                      testing::Threw<ValueException>(::testing::HasSubstr("NaN")));
        } else {
          EXPECT_THAT(
              testing::thrownBy<ValueException>(c.convert),
              testing::Threw<ValueException>("unknown value type detected in " + c.expected + " conversion"));
        }
        break;
    }
  }
}

TEST(Value, EqualityHasNoConversionAndAnAbsoluteTolerance) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Different types are unequal even when the numbers agree, as with true and 1. The double rows
  // enclose the tolerance: 0.1 + 0.2 is about 5.6e-17 from 0.3 and counts as equal, while a gap of
  // about 2.2e-16 at 1.0 does not. 1e-17 equals 2e-17 although one is twice the other, which a
  // relative tolerance would reject.
  const Case cases[] = {
      {Value(int32_t{1}), Value(1.0), false},  {Value(int32_t{1}), Value(1U), false},
      {Value(true), Value(int32_t{1}), false}, {Value(1e-17), Value(2e-17), true},
      {Value(0.1 + 0.2), Value(0.3), true},    {Value(1.0), Value(1.0000000000000002), false},
      {Value("a"), Value("a "), false},        {Value("a"), Value("a"), true},
      {Value(), Value(int32_t{0}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.type() << " " << c.b.type();
  // Two empty values throw instead of comparing equal, whereas an empty value against an int is
  // merely unequal, as in the last row above.
  EXPECT_THAT(testing::thrownBy<ValueException>([] { (void)(Value() == Value()); }),
              testing::Threw<ValueException>("unknown value type detected in comparison"));
  // An empty message is replaced by a default text.
  EXPECT_STREQ(ValueException("").what(), "Value Exception");
}

TEST(Value, CopiesAreDeep) {
  std::string text = "abc";
  Value a(text);
  Value b = a;
  // Gives the source another type and value after the copy. If both shared storage, b would no
  // longer read "abc".
  a = Value(2.5);
  EXPECT_EQ(b.toString(), "abc");
  EXPECT_EQ(a.type(), eVALUE_DOUBLE);
}

}  // namespace
}  // namespace orvex::awg
