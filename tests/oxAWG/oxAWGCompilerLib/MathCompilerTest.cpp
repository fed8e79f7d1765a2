#include "oxAWG/oxAWGCompilerLib/MathCompiler.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

// Expected values printed by python3's math module (log as log10, ln as log).
struct UnaryCase {
  const char* name;
  double x;
  double expected;
};

TEST(MathCompilerTest, UnaryFunctionsMatchPythonMath) {
  const UnaryCase cases[] = {
      {"acos", 0.3, 1.2661036727794992},
      {"acosh", 2.5, 1.566799236972411},
      {"asin", -0.7, -0.775397496610753},
      {"asinh", 3.0, 1.8184464592320668},
      {"atan", 0.5, 0.4636476090008061},
      {"atanh", 0.25, 0.25541281188299536},
      {"cos", 1.0, 0.5403023058681398},
      {"cosh", 1.5, 2.352409615243247},
      {"exp", 2.0, 7.38905609893065},
      {"ln", 10.0, 2.302585092994046},
      {"log", 1000.0, 3.0},
      {"log10", 0.01, -2.0},
      {"sin", 2.0, 0.9092974268256817},
      {"sinh", 0.7, 0.7585837018395334},
      {"sqrt", 2.0, 1.4142135623730951},
      {"tan", 1.2, 2.5721516221263188},
      {"tanh", 0.3, 0.2913126124515909},
      {"abs", -2.5, 2.5},
      {"ceil", -1.5, -1.0},
      {"floor", -1.5, -2.0},
      {"log", 100.0, 2.0},
      {"log10", 100.0, 2.0},
      {"ln", M_E, 1.0},
      {"log2", 8.0, 3.0},
      {"acosh", 1.0, 0.0},
      {"sign", 0.0, 1.0},
      {"sign", -0.0, -1.0},
      {"sign", -3.0, -1.0},
      {"round", 2.5, 3.0},
      {"round", -2.5, -3.0},
      {"round", 0.49999999999999994, 0.0},
      {"exp", 1000.0, std::numeric_limits<double>::infinity()},
      {"ln", 0.0, -std::numeric_limits<double>::infinity()},
  };
  MathCompiler maths;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.x) + ")");
    EXPECT_DOUBLE_EQ(maths.call(c.name, {c.x}), c.expected);
  }
  EXPECT_TRUE(std::signbit(maths.call("round", {-0.4})));
  EXPECT_TRUE(std::isnan(maths.call("sqrt", {-1.0})));
  EXPECT_TRUE(std::isnan(maths.call("acos", {std::nan("")})));
}

TEST(MathCompilerTest, ListFunctions) {
  MathCompiler maths;
  EXPECT_EQ(maths.call("avg", {1.0, 2.0}), 1.5);
  EXPECT_EQ(maths.call("sum", {4.25}), 4.25);
  EXPECT_EQ(maths.call("sum", {1.0, 2.0, 3.5}), 6.5);
  EXPECT_EQ(maths.call("pow", {2.0, 10.0}), 1024.0);
  EXPECT_EQ(maths.call("max", {1.0, 7.0, 3.0}), 7.0);
  EXPECT_EQ(maths.call("min", {1.0, -7.0, 3.0}), -7.0);
  // The first of equal extremes wins; a NaN never replaces a value.
  EXPECT_TRUE(std::signbit(maths.call("max", {-0.0, 0.0})));
  EXPECT_FALSE(std::signbit(maths.call("max", {0.0, -0.0})));
  EXPECT_TRUE(std::signbit(maths.call("min", {-0.0, 0.0})));
  EXPECT_FALSE(std::signbit(maths.call("min", {0.0, -0.0})));
  EXPECT_EQ(maths.call("max", {1.0, std::nan(""), 0.5}), 1.0);
  EXPECT_EQ(maths.call("min", {1.0, std::nan(""), 0.5}), 0.5);
}

TEST(MathCompilerTest, HasFunction) {
  MathCompiler maths;
  EXPECT_TRUE(maths.hasFunction("sin", 1, false));
  EXPECT_FALSE(maths.hasFunction("sin", 2, false));
  EXPECT_TRUE(maths.hasFunction("sin", 2, true));
  EXPECT_FALSE(maths.hasFunction("max", 0, false));
  EXPECT_TRUE(maths.hasFunction("max", 5, false));
  EXPECT_TRUE(maths.hasFunction("max", 0, true));
  EXPECT_FALSE(maths.hasFunction("foo", 1, true));
}

// Found once and called: the same answer as the test and the call by name.
TEST(MathCompilerTest, FoundFunctionCalls) {
  MathCompiler maths;
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"sin", 1}, {"sin", 2}, {"sin", 0}, {"max", 0}, {"max", 1}, {"max", 5}, {"pow", 2}, {"foo", 1}};
  for (const auto& [name, count] : cases) {
    EXPECT_EQ(static_cast<bool>(maths.find(name, count)), maths.hasFunction(name, count, false))
        << name << " " << count;
  }
  EXPECT_EQ(maths.call(maths.find("sqrt", 1), {6.25}), 2.5);
  EXPECT_EQ(maths.call(maths.find("max", 3), {1.0, 3.0, 2.0}), 3.0);
  EXPECT_THROW(maths.call(maths.find("pow", 1), {2.0}), MathCompilerException);
  EXPECT_THROW(maths.call(maths.find("foo", 1), {2.0}), OXInternalException);
  EXPECT_THROW(maths.call(maths.find("sqrt", 1), {}), OXInternalException);
}

std::string failure(const MathCompiler& maths, const std::string& name, const std::vector<double>& values) {
  return thrownBy<MathCompilerException>([&] { maths.call(name, values); }).what;
}

TEST(MathCompilerTest, Errors) {
  MathCompiler maths;
  EXPECT_EQ(failure(maths, "ln", {-1.0}), "ln: invalid argument");
  EXPECT_EQ(failure(maths, "log2", {-1.0}), "log2: invalid argument");
  EXPECT_EQ(failure(maths, "acos", {1.0000001}), "acos: invalid argument");
  EXPECT_EQ(failure(maths, "asin", {-1.5}), "asin: invalid argument");
  EXPECT_EQ(failure(maths, "acosh", {0.5}), "acosh: invalid argument");
  EXPECT_EQ(failure(maths, "atanh", {1.0}), "atanh: invalid argument");
  EXPECT_EQ(failure(maths, "atanh", {-1.0}), "atanh: invalid argument");
  EXPECT_EQ(failure(maths, "pow", {2.0}), "function 'pow' accepts exactly two arguments");
  EXPECT_EQ(failure(maths, "sin", {1.0, 2.0}), "function 'sin' accepts a single argument");
  EXPECT_EQ(failure(maths, "sin", {}), "function 'sin' accepts a single argument");
  EXPECT_EQ(failure(maths, "foo", {1.0}), "calling unknown function 'foo'");
  // Never reached through the compiler, which asks hasFunction first; refused
  // rather than read past the end.
  EXPECT_EQ(failure(maths, "max", {}), "max: invalid argument");
  EXPECT_EQ(failure(maths, "min", {}), "min: invalid argument");
  EXPECT_STREQ(MathCompilerException("").what(), "MathCompiler Exception");
}

}  // namespace
}  // namespace orvex::awg
