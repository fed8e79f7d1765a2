#include "BuiltinCallCases.hpp"

#include <gtest/gtest.h>

#include <random>

namespace orvex::awg::testing {
namespace {

using RandomNumbers = BuiltinCallFixture;

TEST_F(RandomNumbers, RunTimeGenerator) {
  const std::string range =
      "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper";
  const std::string expects = "function 'setPRNGSeed' expects a single const, cvar or var argument";
  const EvalResultValue wave{eWAVE, eTAG_NONE, Value(std::string("w32")), -1};
  check({
      {ePXAWG, "setPRNGSeed", {constant(Value(1))}, {"\taddi R1, R0, 1", "\tst R1, 116"}, "", {}},
      {eTRQSG, "setPRNGSeed", {cvar(65535)}, {"\taddi R1, R0, 65535", "\tst R1, 116"}, "", {}},
      {eTRQQC_SG, "setPRNGSeed", {var(9)}, {"\tst R9, 116"}, "", {}},
      {ePXAWG, "setPRNGSeed", {constant(Value(0))}, {}, "value: PRNG seed equal to zero is not valid", {}},
      {ePXAWG,
       "setPRNGSeed",
       {constant(Value(65536))},
       {},
       "value: PRNG seed exceeded maximum of 65535 (0xFFFF)",
       {}},
      {ePXAWG,
       "setPRNGSeed",
       {constant(Value(65535.5))},
       {},
       "value: PRNG seed exceeded maximum of 65535 (0xFFFF)",
       {}},
      {ePXAWG, "setPRNGSeed", {constant(Value(-3))}, {}, "value: PRNG seed expected to be positve", {}},
      {ePXAWG, "setPRNGSeed", {constant(Value(-0.5))}, {}, "value: PRNG seed expected to be positve", {}},
      {ePXAWG, "setPRNGSeed", {}, {}, expects, {}},
      {ePXAWG, "setPRNGSeed", {constant(Value(1)), constant(Value(2))}, {}, expects, {}},
      // Strings and waves are refused instead of vanishing.
      {ePXAWG, "setPRNGSeed", {text("1")}, {}, expects, {}},
      {ePXAWG, "setPRNGSeed", {wave}, {}, expects, {}},
      {ePXAWG,
       "setPRNGRange",
       {constant(Value(10)), constant(Value(20))},
       {"\taddi R1, R0, 10", "\tst R1, 117", "\taddi R1, R0, 11", "\tst R1, 118"},
       "",
       {}},
      {ePXAWG,
       "setPRNGRange",
       {constant(Value(0)), cvar(65534)},
       {"\taddi R1, R0, 0", "\tst R1, 117", "\taddi R1, R0, 65535", "\tst R1, 118"},
       "",
       {}},
      {ePXAWG,
       "setPRNGRange",
       {constant(Value(7)), constant(Value(7))},
       {"\taddi R1, R0, 7", "\tst R1, 117", "\taddi R1, R0, 1", "\tst R1, 118"},
       "",
       {}},
      {ePXAWG, "setPRNGRange", {constant(Value(0)), constant(Value(65535))}, {}, "value: " + range, {}},
      {ePXAWG, "setPRNGRange", {constant(Value(-1)), constant(Value(5))}, {}, "value: " + range, {}},
      {ePXAWG, "setPRNGRange", {constant(Value(20)), constant(Value(10))}, {}, range, {}},
      {ePXAWG, "setPRNGRange", {var(2), constant(Value(5))}, {}, range, {}},
      {ePXAWG, "setPRNGRange", {constant(Value(5))}, {}, range, {}},
      {ePXAWG, "getPRNGValue", {}, {"\tld R1, 119"}, "", {}},
      {ePXAWG, "getPRNGValue", {constant(Value(1))}, {}, "function 'getPRNGValue' expects no arguments", {}},
      {eVRXLI, "getPRNGValue", {}, {}, "function 'getPRNGValue' not supported on VRXLI devices", {}},
  });
  setDevice(eTRQSG);
  const EvalResultsPtr first = registry->call("getPRNGValue", {}, scope);
  const EvalResultsPtr second = registry->call("getPRNGValue", {}, scope);
  ASSERT_EQ(first->values.size(), 1u);
  EXPECT_EQ(first->values[0].varType, eVAR);
  EXPECT_NE(first->values[0].reg, second->values[0].reg);
  EXPECT_EQ(listing(*second), Lines({"\tld R2, 119"}));
}

TEST_F(RandomNumbers, ReseedLeavesTheFixedSequence) {
  std::mt19937_64 reference(5489);
  const uint64_t fixedFirst = reference();
  const uint64_t fixedSecond = reference();

  setDevice(ePXAWG);
  EXPECT_EQ(randomGenerator()(), fixedFirst);
  EXPECT_EQ(randomGenerator()(), fixedSecond);

  resetCompileNumbering();
  const uint64_t before = randomGenerator()();
  EXPECT_EQ(before, fixedFirst);
  const EvalResultsPtr results = registry->call("randomSeed", {}, scope);
  EXPECT_TRUE(results->values.empty());
  EXPECT_TRUE(results->asmList.empty());
  // Two draws that both repeat the fixed sequence would be a one in 2^128
  // coincidence.
  const uint64_t a = randomGenerator()();
  const uint64_t b = randomGenerator()();
  EXPECT_FALSE(a == fixedSecond && b == reference());

  // The next compilation starts from the fixed seed again.
  resetCompileNumbering();
  EXPECT_EQ(randomGenerator()(), fixedFirst);

  EXPECT_EQ(failure("randomSeed", {constant(Value(1))}),
            "function 'randomSeed' expects 0 arguments, 1 given");
  setDevice(eTRQQA);
  EXPECT_EQ(failure("randomSeed", {}), "function 'randomSeed' not supported on TRQQA devices");
}

TEST_F(RandomNumbers, ReseedDrawsAFreshSeedEachTime) {
  std::mt19937_64 first(5489);
  std::mt19937_64 second(5489);
  reseedRandomEngine(first);
  reseedRandomEngine(second);
  EXPECT_NE(first(), second());
}

}  // namespace
}  // namespace orvex::awg::testing
