/*
 * Pins how the built-ins error and info turn a format string and its values into one tagged line,
 * and which argument lists they refuse. Tables of cases go to check, and direct calls on the
 * registry cover the formatting step and the exceptions. The format string is argument 1, so the
 * values count from 2 in the refusal texts.
 */
#include "BuiltinCallCases.hpp"

#include <gtest/gtest.h>
#include <boost/format.hpp>

namespace orvex::awg::testing {
namespace {

using Messages = BuiltinCallFixture;

TEST_F(Messages, TextsAreFilledAndTagged) {
  check({
      {eVRXLI, "error", {text("bad value %1%"), constant(Value(3))}, {"\t ebad value 3"}, "", {}},
      {eTRQQA, "info", {text("x=%1%"), constant(Value(2.5))}, {"\t ix=2.5"}, "", {}},
      {ePXAWG, "info", {text("plain")}, {"\t iplain"}, "", {}},
      {ePXAWG, "info", {text("100%%")}, {"\t i100%"}, "", {}},
  });
  // A message yields text but no value an expression could use, so the result list stays empty.
  setDevice(eVRXQA);
  EXPECT_TRUE(registry->call("error", {text("e")}, scope)->values.empty());
}

TEST_F(Messages, NumbersPrintAsIntegersWhenWhole) {
  struct Case {
    const char* format;
    Args values;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"%d and %d", {constant(Value(3)), cvar(4)}, "3 and 4"},
      {"%1%", {constant(Value(2.0))}, "2"},
      {"%1%", {cvar(-2.0)}, "-2"},
      {"%1%", {constant(Value(2.5))}, "2.5"},
      // A sample rate is a whole number beyond 32 bits.
      {"%1%", {constant(Value(2.4e9))}, "2400000000"},
      {"%1%", {cvar(-3e12)}, "-3000000000000"},
      // A whole number ignores a floating directive's precision.
      {"%.3f", {constant(Value(7.0))}, "7"},
      {"%2% %1%", {text("a"), text("b")}, "b a"},
  };
  for (const Case& c : cases) {
    // formatUserMessage takes the whole argument list, so the format string has to come first and
    // the values after it.
    Args args = {text(c.format)};
    args.insert(args.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(registry->formatUserMessage(args, "info"), c.text) << c.format;
  }
}

TEST_F(Messages, Refusals) {
  // The wave also holds a string, yet it is refused: the type tag decides, not what the Value
  // contains.
  const EvalResultValue wave{eWAVE, eTAG_NONE, Value(std::string("w32")), -1};
  check({
      {eVRXLI, "error", {}, {}, "function 'error' accepts a single argument", {}},
      {eVRXLI, "info", {}, {}, "function 'info' accepts a single argument", {}},
      {eVRXLI,
       "info",
       {constant(Value(1))},
       {},
       "invalid argument type const in function 'info'; expects argument '1' to be string",
       {}},
      {eVRXLI,
       "error",
       {text("%1% %2%"), constant(Value(1)), var(3)},
       {},
       "invalid argument type var in function 'error'; expects argument '3' to be string",
       {}},
      {eVRXLI,
       "error",
       {text("%1% %2%"), constant(Value(1)), wave},
       {},
       "invalid argument type wave in function 'error'; expects argument '3' to be string",
       {}},
      {eVRXLI,
       "error",
       {text("v=%1%")},
       {},
       "function 'error' expected more arguments with the given string",
       {}},
      {eVRXLI,
       "info",
       {text("plain"), constant(Value(1))},
       {},
       "function 'info' expected less arguments with the given string",
       {}},
  });
  // A number that is no number cannot be fed.
  setDevice(eVRXLI);
  // Tagged as a const, this passes the type check and fails later, when its text is needed as a
  // number.
  const EvalResultValue notANumber{eCONST, eTAG_NONE, Value(std::string("abc")), -1};
  EXPECT_EQ(failure("info", {text("%1%"), notANumber}),
            "value: function 'info' can't interpret the format of the given string");
  // The directive lacks its closing percent sign, and the exception from Boost reaches the caller
  // unchanged.
  EXPECT_THROW(registry->call("info", {text("%1")}, scope), boost::io::bad_format_string);
}

}  // namespace
}  // namespace orvex::awg::testing
