#include "BuiltinCallCases.hpp"

#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using QuantumAnalyzer = BuiltinCallFixture;

TEST_F(QuantumAnalyzer, StartWords) {
  const std::string invalidFirst = "invalid value for argument 1 of function startQA";
  check({
      {eVRXQA,
       "startQA",
       {},
       {"\taddi R1, R0, 0", "\tst R1, 33", "\taddi R1, R0, 16", "\taddiu R1, R1, 16368", "\tst R1, 34",
        "\taddi R1, R0, 0", "\tst R1, 34"},
       "",
       {}},
      {eVRXQA,
       "startQA",
       {constant(Value(1)), constant(Value(1)), constant(Value(31)), constant(Value(255))},
       {"\taddi R1, R0, 31", "\tst R1, 33", "\taddi R1, R0, 65839", "\tst R1, 34", "\taddi R1, R0, 255",
        "\tst R1, 34"},
       "",
       {}},
      {eVRXQA,
       "startQA",
       {constant(Value(0))},
       {"\taddi R1, R0, 0", "\tst R1, 33", "\taddi R1, R0, 0", "\tst R1, 34", "\taddi R1, R0, 0",
        "\tst R1, 34"},
       "",
       {}},
      {eVRXQA, "startQA", {constant(Value(0x400))}, {}, invalidFirst, {}},
      {eVRXQA, "startQA", {constant(Value(-1))}, {}, invalidFirst, {}},
      {eVRXQA,
       "startQA",
       {constant(Value(1)), constant(Value(1)), constant(Value(32))},
       {},
       "invalid value for argument 3 of function startQA",
       {}},
      {eVRXQA,
       "startQA",
       {constant(Value(1)), constant(Value(1)), constant(Value(0)), constant(Value(256))},
       {},
       "invalid value for argument 4 of function startQA",
       {}},
      {eVRXQA,
       "startQA",
       Args(5, constant(Value(0))),
       {},
       "function 'startQA' expects 0 to 4 arguments, 5 argument(s) given",
       {}},
      {eVRXQA,
       "startQA",
       {constant(Value(1)), var(2)},
       {},
       "function 'startQA' expects (const) as argument",
       {}},
      {eTRQQA, "startQA", {}, {}, "function 'startQA' expects 1 to 5 arguments, 0 argument(s) given", {}},
      {eTRQQA,
       "startQA",
       {constant(Value(65535))},
       {"\taddi R1, R0, 65535", "\tst R1, 120", "\taddi R2, R0, 4095", "\taddiu R2, R2, 262159",
        "\tst R2, 121"},
       "",
       {}},
      // On TRQQA the integration mask is the second argument and 16 bits wide.
      {eTRQQA,
       "startQA",
       {constant(Value(1)), constant(Value(0x400)), constant(Value(1)), constant(Value(3)),
        constant(Value(2))},
       {"\taddi R1, R0, 1", "\taddiu R1, R1, 8192", "\tst R1, 120", "\taddi R2, R0, 1024",
        "\taddiu R2, R2, 789504", "\tst R2, 121"},
       "",
       {}},
      {eTRQQA, "startQA", {constant(Value(0x10000))}, {}, invalidFirst, {}},
      {eVRXLI, "startQA", {}, {}, "function 'startQA' not supported on VRXLI devices", {}},
  });
}

TEST_F(QuantumAnalyzer, OlderStartsAndTheResultRead) {
  check({
      {eVRXQA,
       "startQAMonitor",
       {constant(Value(3))},
       {"\taddi R1, R0, 35", "\tst R1, 34", "\taddi R1, R0, 3", "\tst R1, 34"},
       "",
       {"function 'startQAMonitor' is deprecated, please use 'startQA'"}},
      // Bit 5 of the trigger carries into bit 6.
      {eVRXQA,
       "startQAMonitor",
       {constant(Value(32))},
       {"\taddi R1, R0, 64", "\tst R1, 34", "\taddi R1, R0, 32", "\tst R1, 34"},
       "",
       {"function 'startQAMonitor' is deprecated, please use 'startQA'"}},
      {eVRXQA,
       "startQAResult",
       {constant(Value(1)), constant(Value(1))},
       {"\taddi R1, R0, 65553", "\tst R1, 34", "\taddi R1, R0, 1", "\tst R1, 34"},
       "",
       {"function 'startQAResult' is deprecated, please use 'startQA'"}},
      {eVRXQA,
       "startQAResult",
       {constant(Value(0)), constant(Value(16))},
       {"\taddi R1, R0, 32", "\tst R1, 34", "\taddi R1, R0, 16", "\tst R1, 34"},
       "",
       {"function 'startQAResult' is deprecated, please use 'startQA'"}},
      {eVRXQA,
       "startQAResult",
       Args(3, constant(Value(0))),
       {},
       "function 'startQAResult' expects 2 or fewer argument(s), 3 arguments given",
       {"function 'startQAResult' is deprecated, please use 'startQA'"}},
      {eVRXQA,
       "startQAResult",
       {text("1")},
       {},
       "function 'startQAResult' expects (const) as argument",
       {"function 'startQAResult' is deprecated, please use 'startQA'"}},
      {eVRXQA,
       "startQAMonitor",
       Args(2, constant(Value(0))),
       {},
       "function 'startQAMonitor' expects 1 or fewer argument(s), 2 arguments given",
       {"function 'startQAMonitor' is deprecated, please use 'startQA'"}},
      {eTRQQA,
       "startQAMonitor",
       {},
       {},
       "function 'startQAMonitor' not supported on TRQQA devices",
       {"function 'startQAMonitor' is deprecated, please use 'startQA'"}},
      {eVRXQA, "getQAResult", {}, {"\tld R1, 97"}, "", {}},
      {eVRXQA, "getQAResult", {constant(Value(1))}, {}, "function 'getQAResult' expects no arguments", {}},
  });
  setDevice(eVRXQA);
  EXPECT_TRUE(registry->call("startQAMonitor", {}, scope)->values.empty());
  const EvalResultsPtr read = registry->call("getQAResult", {}, scope);
  ASSERT_EQ(read->values.size(), 1u);
  EXPECT_EQ(read->values[0].varType, eVAR);
}

}  // namespace
}  // namespace orvex::awg::testing
