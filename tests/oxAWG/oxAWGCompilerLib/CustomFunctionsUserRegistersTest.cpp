/*
 * Checks the built-ins that write and read user registers and the one that reads a sweep count. A
 * row gives device, name, arguments, expected listing, failure and warnings, and the registers in
 * its listing count up from R1. Further tests cover arguments that carry the ignore mark and
 * configurations where several cores form a group.
 */
#include "BuiltinCallCases.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using UserRegisters = BuiltinCallFixture;

// Writing 7 to user register 3 takes three stores: the value to 3, then 11 to 16, then the
// register number to 17. The constants pass through R1 one after the other, so each store must
// come before the next load.
const Lines kWriteThree = {"\taddi R1, R0, 7", "\tst R1, 3",       "\taddi R1, R0, 11",
                           "\tst R1, 16",      "\taddi R1, R0, 3", "\tst R1, 17"};

// Joins a shared prefix and the tail of one row; the prefix is passed by value and keeps its
// contents.
Lines concat(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The trap comes last in the listing, after the value and both event stores. On ePXAWG address 0
// is also read and written back just before it. The alias setUser gives the same instructions as
// setUserReg and adds only a warning.
TEST_F(UserRegisters, WritesAnnounceTheRegisterToTheFirmware) {
  const std::string range = "value: setUserReg register must be in the range of 0 to 15";
  const std::string first = "setUserReg expects a const as first argument";
  const std::string second = "setUserReg expects a var or const as second argument";
  check({
      {eVRXLI,
       "setUserReg",
       {constant(Value(3)), constant(Value(7))},
       concat(kWriteThree, {"\ttrap"}),
       "",
       {}},
      {ePXAWG,
       "setUserReg",
       {constant(Value(3)), constant(Value(7))},
       concat(kWriteThree, {"\tld R2, 0", "\tst R2, 0", "\ttrap"}),
       "",
       {}},
      // The var's own register carries the value; a fresh one the event.
      {eVRXQA,
       "setUserReg",
       {cvar(2), var(40)},
       {"\tst R40, 2", "\taddi R1, R0, 11", "\tst R1, 16", "\taddi R1, R0, 2", "\tst R1, 17", "\ttrap"},
       "",
       {}},
      // The whole 32-bit value goes in unchecked.
      {eTRQQA,
       "setUserReg",
       {constant(Value(15)), constant(Value(-1))},
       {"\taddi R1, R0, -1", "\tst R1, 15", "\taddi R1, R0, 11", "\tst R1, 16", "\taddi R1, R0, 15",
        "\tst R1, 17", "\ttrap"},
       "",
       {}},
      {eVRXLI,
       "setUser",
       {constant(Value(3)), constant(Value(7))},
       concat(kWriteThree, {"\ttrap"}),
       "",
       {"function 'setUser' is deprecated, please use 'setUserReg'"}},
      {eVRXLI, "setUserReg", {constant(Value(16)), constant(Value(1))}, {}, range, {}},
      {eVRXLI, "setUserReg", {constant(Value(-1)), constant(Value(1))}, {}, range, {}},
      {eVRXLI, "setUserReg", {constant(Value(1))}, {}, "setUserReg expects exactly two arguments", {}},
      {eVRXLI, "setUserReg", {text("r"), constant(Value(1))}, {}, first, {}},
      {eVRXLI, "setUserReg", {var(3), constant(Value(1))}, {}, first, {}},
      {eVRXLI, "setUserReg", {constant(Value(1)), text("v")}, {}, second, {}},
      // The range check comes before the value's type.
      {eVRXLI, "setUserReg", {constant(Value(20)), text("v")}, {}, range, {}},
  });
}

// The mark turns off the range check but not the write: 40 lies outside 0 to 15, yet it is used as
// the address as it stands. Entry 1 of the listing is that store, after the load of the constant.
TEST_F(UserRegisters, AnIgnoredRegisterNumberSkipsTheRangeCheck) {
  setDevice(eVRXLI);
  const EvalResultsPtr results =
      registry->call("setUserReg", {tagged(constant(Value(40)), eTAG_ARG), constant(Value(1))}, scope);
  EXPECT_EQ(listing(*results)[1], "\tst R1, 40");
  EXPECT_NO_THROW(registry->call("getUserReg", {tagged(constant(Value(99)), eTAG_ARG)}, scope));
  EXPECT_NO_THROW(registry->call("getSweeperLength", {tagged(constant(Value(5)), eTAG_ARG)}, scope));
  // Only an ignored argument reaches the second sweep count.
  resetCompileNumbering();
  // An unmarked 2 is refused because the argument must be 1, which reads 35. With the mark, 2 gets
  // through and reads 36.
  EXPECT_EQ(listing(*registry->call("getSweeperLength", {tagged(constant(Value(2)), eTAG_ARG)}, scope)),
            Lines({"\tld R1, 36"}));
}

// The read is a single load into a new register. On ePXAWG a store of 1165 to 105 follows, the
// address to which wait writes its cycle count on that device. A cvar index is accepted like a
// const, but a var is refused, since the address is a fixed part of the load.
TEST_F(UserRegisters, ReadsYieldAVar) {
  const std::string range = "value: getUserReg register arguments must be in the range of 0 to 15";
  check({
      {eVRXQA, "getUserReg", {constant(Value(15))}, {"\tld R1, 15"}, "", {}},
      {ePXAWG,
       "getUserReg",
       {constant(Value(15))},
       {"\tld R1, 15", "\taddi R2, R0, 1165", "\tst R2, 105"},
       "",
       {}},
      {eTRQSG,
       "getUser",
       {constant(Value(0))},
       {"\tld R1, 0"},
       "",
       {"function 'getUser' is deprecated, please use 'getUserReg'"}},
      {eVRXLI, "getUserReg", {constant(Value(16))}, {}, range, {}},
      {eVRXLI, "getUserReg", {}, {}, "getUserReg expects exactly one const argument", {}},
      {eVRXLI, "getUserReg", {var(2)}, {}, "function 'getUserReg' expects (const) as argument", {}},
      {eVRXLI, "getSweeperLength", {constant(Value(1))}, {"\tld R1, 35"}, "", {}},
      {eVRXQA, "getSweeperLength", {cvar(1)}, {"\tld R1, 35"}, "", {}},
      {eVRXLI,
       "getSweeperLength",
       {constant(Value(2))},
       {},
       "value: getSweeperLength argument must be 1",
       {}},
      {eVRXLI,
       "getSweeperLength",
       {},
       {},
       "getSweeperLength expects zero arguments or a single const argument",
       {}},
      {eVRXLI,
       "getSweeperLength",
       {text("1")},
       {},
       "function 'getSweeperLength' expects (const) as argument",
       {}},
      {ePXAWG, "getSweeperLength", {}, {}, "function 'getSweeperLength' not supported on PXAWG devices", {}},
  });
  // The returned var has to name the register that the load filled, R1, or later code would read
  // the wrong one.
  setDevice(eVRXQA);
  const EvalResultsPtr read = registry->call("getUserReg", {constant(Value(4))}, scope);
  ASSERT_EQ(read->values.size(), 1u);
  EXPECT_EQ(read->values[0].varType, eVAR);
  EXPECT_EQ(read->values[0].reg, 1);
}

// With a group size of 2 a sync follows the access. On ePXAWG it is the same store of R0 to 110
// that the sync function emits, placed after the trap or the delay; on eVRXLI it is a node. The
// group size is set before setDevice so that the new registry works with it.
TEST_F(UserRegisters, SeveralCoresSyncAfterTheAccess) {
  config.groupSize = 2;
  setDevice(ePXAWG);
  EXPECT_EQ(listing(*registry->call("setUserReg", {constant(Value(3)), constant(Value(7))}, scope)),
            concat(kWriteThree, {"\tld R2, 0", "\tst R2, 0", "\ttrap", "\tst R0, 110"}));
  resetCompileNumbering();
  EXPECT_EQ(listing(*registry->call("getUserReg", {constant(Value(1))}, scope)),
            Lines({"\tld R1, 1", "\taddi R2, R0, 1165", "\tst R2, 105", "\tst R0, 110"}));
  setDevice(eVRXLI);
  const EvalResultsPtr results = registry->call("getUserReg", {constant(Value(1))}, scope);
  ASSERT_TRUE(results->node);
  EXPECT_EQ(results->node->type, static_cast<uint32_t>(eNODE_SYNC_VESTRA));
}

}  // namespace
}  // namespace orvex::awg::testing
