/*
 * Drives the timing, settings and waveform lock built-ins through the registry and compares what a
 * call leaves behind. A table row gives device, function name, arguments, expected listing,
 * failure text and warnings, in that order, and check runs the rows. Where a call produces a
 * placeholder instead of an instruction, the test reads the node attached to the result.
 */
#include "BuiltinCallCases.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using Timing = BuiltinCallFixture;

// The time trigger 0x80000000 needs two entries.
const Lines kTimeTriggerWait = {"\taddi R2, R0, 0", "\taddiu R2, R2, 524288", "\twtrig R2, R2"};

// first is taken by value, so a shared constant such as kTimeTriggerWait is copied and stays
// unchanged.
Lines concat(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// at stores the time to 29 and then waits on the trigger, loaded as 0 plus 524288 << 12. A
// constant time uses up R1, so the trigger mask goes to R2. A var time is stored straight from R40
// and the mask gets R1, which is why that row cannot use kTimeTriggerWait. sync stores to 110 on
// ePXAWG but has an empty listing on eVRXQA, eTRQSG and eTRQQC_SG.
TEST_F(Timing, TimeTriggerAndCoreSync) {
  const std::string atExpects = "function 'at' expects a single const, cvar or var argument";
  check({
      {eVRXQA, "now", {}, {"\tst R0, 28"}, "", {}},
      {eVRXQA, "now", {constant(Value(1))}, {}, "function 'now' expects no arguments", {}},
      {eVRXLI,
       "at",
       {constant(Value(1000))},
       concat({"\taddi R1, R0, 1000", "\tst R1, 29"}, kTimeTriggerWait),
       "",
       {}},
      {eVRXLI,
       "at",
       {var(40)},
       {"\tst R40, 29", "\taddi R1, R0, 0", "\taddiu R1, R1, 524288", "\twtrig R1, R1"},
       "",
       {}},
      {eVRXQA,
       "at",
       {tagged(constant(Value(1000)), eTAG_BOOL)},
       concat({"\taddi R1, R0, 1000", "\tst R1, 29"}, kTimeTriggerWait),
       "",
       {"function 'at' called with logical value instead of cycle count"}},
      {eVRXLI, "at", {}, {}, atExpects, {}},
      {eVRXLI, "at", {text("x")}, {}, atExpects, {}},
      {ePXAWG, "at", {constant(Value(1))}, {}, "function 'at' not supported on PXAWG devices", {}},
      {ePXAWG, "sync", {}, {"\tst R0, 110"}, "", {}},
      {eVRXQA, "sync", {}, {}, "", {}},
      {eTRQSG, "sync", {}, {}, "", {}},
      {eTRQQC_SG, "sync", {}, {}, "", {}},
      {ePXAWG, "sync", {constant(Value(1))}, {}, "function 'sync' expects no arguments", {}},
      {eTRQQA, "sync", {}, {}, "function 'sync' not supported on TRQQA devices", {}},
      {eVRXQA, "resetRTLoggerTimestamp", {}, {"\tst R0, 98"}, "", {}},
      {ePXAWG, "resetRTLoggerTimestamp", {}, {"\tst R0, 109"}, "", {}},
      {eTRQSG, "resetRTLoggerTimestamp", {}, {"\tst R0, 109"}, "", {}},
      {eTRQQC_SG, "resetRTLoggerTimestamp", {}, {"\tst R0, 109"}, "", {}},
      {eVRXLI,
       "resetRTLoggerTimestamp",
       {},
       {},
       "function 'resetRTLoggerTimestamp' not supported on VRXLI devices",
       {}},
      {eTRQQA,
       "resetRTLoggerTimestamp",
       {},
       {},
       "function 'resetRTLoggerTimestamp' not supported on TRQQA devices",
       {}},
      {eVRXQA,
       "resetRTLoggerTimestamp",
       {constant(Value(0))},
       {},
       "function 'resetRTLoggerTimestamp' expects no arguments",
       {}},
  });
}

// Of these three calls only sync returns a value, and that value is void. On eVRXLI the sync
// travels as a node, so a caller must look at the node to see it.
TEST_F(Timing, ValuesOfTheCalls) {
  setDevice(eVRXLI);
  const EvalResultsPtr synced = registry->call("sync", {}, scope);
  ASSERT_EQ(synced->values.size(), 1u);
  EXPECT_EQ(synced->values[0].varType, eVOID);
  ASSERT_TRUE(synced->node);
  EXPECT_EQ(synced->node->type, static_cast<uint32_t>(eNODE_SYNC_VESTRA));
  EXPECT_TRUE(registry->call("now", {}, scope)->values.empty());
  EXPECT_TRUE(registry->call("at", {constant(Value(5))}, scope)->values.empty());
}

// setRate leaves one list entry, and the result's own node must be the very same object as the
// node of that entry.
TEST_F(Timing, SettingsBecomePlaceholders) {
  setDevice(eTRQSG);
  EvalResultsPtr rate = registry->call("setRate", {cvar(3)}, scope);
  ASSERT_EQ(rate->asmList.size(), 1u);
  ASSERT_TRUE(rate->node);
  EXPECT_EQ(rate->node, rate->asmList[0].node);
  EXPECT_EQ(rate->node->type, static_cast<uint32_t>(eNODE_RATE));
  EXPECT_EQ(rate->node->globalRate, 3);
  EXPECT_TRUE(rate->values.empty());

  setDevice(ePXAWG);
  // The flag is reduced to 0 or 1: 5 and -1 both become 1, and only 0 stays 0.
  for (const auto& [flag, carried] : std::vector<std::pair<double, int32_t>>{{5, 1}, {0, 0}, {-1, 1}}) {
    EvalResultsPtr precomp = registry->call("setPrecompClear", {constant(Value(flag))}, scope);
    ASSERT_TRUE(precomp->node);
    EXPECT_EQ(precomp->node->type, static_cast<uint32_t>(eNODE_SET_PRECOMP));
    EXPECT_EQ(precomp->node->precompValue, carried) << flag;
  }
  // Argument count and argument type have separate messages. A var is refused because its value is
  // not known while compiling, when the node is filled in.
  check({
      {ePXAWG, "setRate", {}, {}, "setRate expects just one const argument", {}},
      {ePXAWG, "setRate", {var(1)}, {}, "setRate expects a const argument", {}},
      {eTRQQA, "setRate", {constant(Value(1))}, {}, "function 'setRate' not supported on TRQQA devices", {}},
      {ePXAWG,
       "setPrecompClear",
       {constant(Value(1)), constant(Value(1))},
       {},
       "setPrecompClear expects just one const argument",
       {}},
      {ePXAWG, "setPrecompClear", {text("1")}, {}, "setPrecompClear expects a const argument", {}},
      {eVRXLI,
       "setPrecompClear",
       {constant(Value(1))},
       {},
       "function 'setPrecompClear' not supported on VRXLI devices",
       {}},
  });
}

// A wave argument carries the name of its waveform as a string value. The name is looked up in the
// table, and the node must point at the table's own object, so a copy would fail the comparison. A
// name that is not in the table is reported as a bad value.
TEST_F(Timing, LocksCarryTheWaveform) {
  const EvalResultValue known{eWAVE, eTAG_NONE, Value(std::string("w32")), -1};
  const EvalResultValue unknown{eWAVE, eTAG_NONE, Value(std::string("nowhere")), -1};
  for (const auto& [name, type] :
       std::vector<std::pair<std::string, uint32_t>>{{"lock", eNODE_LOCK}, {"unlock", eNODE_UNLOCK}}) {
    setDevice(eVRXQA);
    const EvalResultsPtr results = registry->call(name, {known}, scope);
    ASSERT_TRUE(results->node) << name;
    EXPECT_EQ(results->node->type, type);
    EXPECT_EQ(results->node->waveform, table->getWaveform("w32"));
    EXPECT_EQ(results->asmList.size(), 1u);
    EXPECT_EQ(failure(name, {unknown}), "value: waveform 'nowhere' does not exist");
  }
  // The type decides, not the text: the string w32 names an existing waveform but is refused
  // because it is not an eWAVE value.
  check({
      {eVRXLI, "lock", {}, {}, "lock expects exactly one argument", {}},
      {eVRXLI, "lock", {text("w32")}, {}, "it's just possible to lock variables of type wave", {}},
      {eVRXLI, "unlock", {known, known}, {}, "unlock expects exactly one argument", {}},
      {eVRXLI, "unlock", {constant(Value(1))}, {}, "it's just possible to unlock variables of type wave", {}},
      {eTRQSG, "lock", {known}, {}, "function 'lock' not supported on TRQSG devices", {}},
  });
}

}  // namespace
}  // namespace orvex::awg::testing
