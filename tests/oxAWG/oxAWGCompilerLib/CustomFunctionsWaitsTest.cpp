/*
 * Checks the built-ins that make a program wait: for a number of cycles, for the play queue, for
 * triggers, and for oscillator phases or demodulator samples. Most expectations are table rows of
 * device, name, arguments, listing, failure and warnings, because the same function turns into
 * different instructions from one device to the next. Waits that leave a placeholder or record a
 * trigger source in the registry have tests of their own. The last test checks the value that the
 * waits return.
 */
#include "BuiltinCallCases.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using Waits = BuiltinCallFixture;

// The wait-timer trigger mask 536870912 needs two entries.
const Lines kLoadWaitMask = {"\taddi R1, R0, 0", "\taddiu R1, R1, 131072"};

// Appends the tail of one row to a copy of the shared prefix, so kLoadWaitMask can serve several
// rows.
Lines concat(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// ePXAWG, eTRQSG and eTRQQA write the count to 105 as it is. eVRXLI and eVRXQA emit one nop per
// cycle for up to 6 cycles; beyond that they load the timer at 26 and wait for its trigger. This
// path takes 6 off a constant count: 7 becomes 1 and 1000 becomes 994. A number too large for one
// entry is split at 12 bits: 1999994 is 1146 + 488 * 4096.
TEST_F(Waits, Delays) {
  const std::string negative = "value: wait expects a positive argument";
  const std::string expects = "function 'wait' expects a single const, cvar or var argument";
  const std::string logical = "function 'wait' called with logical value instead of cycle count";
  // The largest count here, 2147483648, leaves 2147483642 after the subtraction, which is 4090 +
  // 524287 * 4096. cvar(-0.5) is refused because the sign is tested on the original number; with
  // the fraction cut off first it would be 0 and pass.
  check({
      {ePXAWG, "wait", {constant(Value(0))}, {"\taddi R1, R0, 0", "\tst R1, 105"}, "", {}},
      {ePXAWG, "wait", {constant(Value(6))}, {"\taddi R1, R0, 6", "\tst R1, 105"}, "", {}},
      {eTRQSG, "wait", {constant(Value(1000))}, {"\taddi R1, R0, 1000", "\tst R1, 105"}, "", {}},
      {ePXAWG,
       "wait",
       {constant(Value(2000000))},
       {"\taddi R1, R0, 1152", "\taddiu R1, R1, 488", "\tst R1, 105"},
       "",
       {}},
      {eTRQQA, "wait", {var(40)}, {"\tst R40, 105"}, "", {}},
      {eVRXLI, "wait", {constant(Value(0))}, {}, "", {}},
      {eVRXQA, "wait", {constant(Value(6))}, Lines(6, "\tnop"), "", {}},
      {eVRXQA,
       "wait",
       {constant(Value(7))},
       concat(kLoadWaitMask, {"\taddi R2, R0, 1", "\tst R2, 26", "\twtrig R1, R1"}),
       "",
       {}},
      {eVRXLI,
       "wait",
       {cvar(1000)},
       concat(kLoadWaitMask, {"\taddi R2, R0, 994", "\tst R2, 26", "\twtrig R1, R1"}),
       "",
       {}},
      {eVRXLI,
       "wait",
       {constant(Value(2000000))},
       concat(kLoadWaitMask, {"\taddi R2, R0, 1146", "\taddiu R2, R2, 488", "\tst R2, 26", "\twtrig R1, R1"}),
       "",
       {}},
      // The largest counts keep their unsigned bits through the subtraction.
      {eVRXLI,
       "wait",
       {constant(Value(2147483648.0))},
       concat(kLoadWaitMask,
              {"\taddi R2, R0, 4090", "\taddiu R2, R2, 524287", "\tst R2, 26", "\twtrig R1, R1"}),
       "",
       {}},
      // A run-time count goes to the timer without the overhead taken off.
      {eVRXLI, "wait", {var(40)}, concat(kLoadWaitMask, {"\tst R40, 26", "\twtrig R1, R1"}), "", {}},
      {ePXAWG,
       "wait",
       {tagged(constant(Value(3)), eTAG_BOOL)},
       {"\taddi R1, R0, 3", "\tst R1, 105"},
       "",
       {logical}},
      {eVRXLI, "wait", {tagged(constant(Value(2)), eTAG_BOOL)}, {"\tnop", "\tnop"}, "", {logical}},
      // The ignore mark wins over every check of the argument.
      {eVRXLI, "wait", {tagged(constant(Value(-1)), eTAG_ARG)}, {}, "", {}},
      {eVRXLI, "wait", {tagged(text("x"), eTAG_ARG)}, {}, "", {}},
      {ePXAWG, "wait", {constant(Value(-1))}, {}, negative, {}},
      {eVRXLI, "wait", {cvar(-0.5)}, {}, negative, {}},
      {ePXAWG, "wait", {}, {}, expects, {}},
      {ePXAWG, "wait", {constant(Value(1)), constant(Value(2))}, {}, expects, {}},
      {eVRXLI, "wait", {text("x")}, {}, expects, {}},
  });
}

// The five devices that support waitWave share one instruction, so their rows are built in a loop.
// eTRQQA is the remaining device and must refuse.
TEST_F(Waits, QueueWaits) {
  std::vector<BuiltinCase> cases;
  for (uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQSG, eTRQQC_SG}) {
    cases.push_back({type, "waitWave", {}, {"\twwvf"}, "", {}});
  }
  cases.push_back({eTRQQA, "waitWave", {}, {}, "function 'waitWave' not supported on TRQQA devices", {}});
  cases.push_back(
      {ePXAWG, "waitWave", {constant(Value(1))}, {}, "function 'waitWave' expects no arguments", {}});
  cases.push_back(
      {ePXAWG, "waitPlayQueueEmpty", {var(3)}, {}, "function 'waitPlayQueueEmpty' expects no arguments", {}});
  cases.push_back({eTRQSG,
                   "waitPlayQueueEmpty",
                   {},
                   {},
                   "function 'waitPlayQueueEmpty' not supported on TRQSG devices",
                   {}});
  check(cases);

  setDevice(ePXAWG);
  // This call is checked by its opcode, since no row above compares its listing.
  auto results = registry->call("waitPlayQueueEmpty", {}, scope);
  ASSERT_EQ(results->asmList.size(), 1U);
  EXPECT_EQ(results->asmList[0].instruction.opcode, 0xF0000000U);
}

// wtrig takes a mask and the value to wait for. waitTrigger uses one register for both when the
// numbers are equal, as with 5 and 5, and loads two when they differ. waitAnaTrigger turns index
// and level into bits: index 2 gives mask 2, with value 2 for level 1 and value 0 for level 0.
// waitDigTrigger places its bits higher on eVRXLI and eVRXQA: index 1 becomes 4 and index 2
// becomes 8, and level 0 uses R0 instead of loading a zero.
TEST_F(Waits, TriggerWaits) {
  const std::string twoConsts = "function 'waitTrigger' expects (const, const) as arguments";
  // waitDigTrigger has two forms. eVRXLI and eVRXQA need index and level, while ePXAWG and eTRQSG
  // take the index alone and store R0 to 66 for index 1 or 67 for index 2. On eTRQSG a var draws
  // this two-argument wording, whereas two constants draw the one-argument wording.
  const std::string digTwo = "function 'waitDigTrigger' expects (const, const) as arguments";
  // 65536 << 12 is 268435456, used as both mask and value. The DIO wait needs it on eVRXLI and the
  // KSync wait on eVRXQA. On the other devices in the table these waits are a single store of R0,
  // to 92 or 89 depending on device and function.
  const Lines loadMapMask = {"\taddi R1, R0, 0", "\taddiu R1, R1, 65536", "\twtrig R1, R1"};
  // DIO and KSync rows stand in one table although a program cannot mix them, so a row must not
  // inherit the trigger source of the row before it. An index with the ignore mark, such as the 3
  // for waitAnaTrigger, gives an empty listing instead of a range error.
  check({
      {eVRXLI, "waitTrigger", {constant(Value(5)), cvar(5)}, {"\taddi R1, R0, 5", "\twtrig R1, R1"}, "", {}},
      {ePXAWG,
       "waitTrigger",
       {constant(Value(5)), constant(Value(1))},
       {"\taddi R1, R0, 5", "\taddi R2, R0, 1", "\twtrig R1, R2"},
       "",
       {}},
      {eTRQQA,
       "waitTrigger",
       {constant(Value(1048576)), constant(Value(1048576))},
       {"\taddi R1, R0, 0", "\taddiu R1, R1, 256", "\twtrig R1, R1"},
       "",
       {}},
      {ePXAWG, "waitTrigger", {var(4), constant(Value(1))}, {}, twoConsts, {}},
      {ePXAWG, "waitTrigger", {constant(Value(1)), text("a")}, {}, twoConsts, {}},
      {ePXAWG, "waitTrigger", {constant(Value(1))}, {}, twoConsts, {}},

      {eVRXQA,
       "waitAnaTrigger",
       {constant(Value(2)), constant(Value(0))},
       {"\taddi R1, R0, 2", "\taddi R2, R0, 0", "\twtrig R1, R2"},
       "",
       {}},
      {eVRXQA,
       "waitAnaTrigger",
       {constant(Value(2)), constant(Value(1))},
       {"\taddi R1, R0, 2", "\taddi R2, R0, 2", "\twtrig R1, R2"},
       "",
       {}},
      {ePXAWG, "waitAnaTrigger", {}, {}, "function 'waitAnaTrigger' not supported on PXAWG devices", {}},
      {eVRXLI,
       "waitAnaTrigger",
       {constant(Value(3)), constant(Value(1))},
       {},
       "'waitAnaTrigger' index must be 1 or 2",
       {}},
      {eVRXLI, "waitAnaTrigger", {tagged(constant(Value(3)), eTAG_ARG), constant(Value(1))}, {}, "", {}},
      {eVRXLI,
       "waitAnaTrigger",
       {constant(Value(1)), var(2)},
       {},
       "function 'waitAnaTrigger' expects (const, const) as arguments",
       {}},

      {eVRXLI,
       "waitDigTrigger",
       {constant(Value(1)), constant(Value(1))},
       {"\taddi R1, R0, 4", "\twtrig R1, R1"},
       "",
       {}},
      {eVRXQA,
       "waitDigTrigger",
       {cvar(2), constant(Value(0))},
       {"\taddi R1, R0, 8", "\twtrig R1, R0"},
       "",
       {}},
      {ePXAWG, "waitDigTrigger", {constant(Value(1))}, {"\tst R0, 66"}, "", {}},
      {eTRQSG, "waitDigTrigger", {cvar(2)}, {"\tst R0, 67"}, "", {}},
      {eTRQSG,
       "waitDigTrigger",
       {constant(Value(2)), constant(Value(1))},
       {},
       "function 'waitDigTrigger' expects (const) as argument",
       {}},
      {eTRQSG, "waitDigTrigger", {var(2)}, {}, digTwo, {}},
      {eVRXLI, "waitDigTrigger", {constant(Value(2))}, {}, digTwo, {}},
      {eVRXLI, "waitDigTrigger", {constant(Value(2)), var(3)}, {}, digTwo, {}},
      {ePXAWG,
       "waitDigTrigger",
       {constant(Value(3))},
       {},
       "'waitDigTrigger' index must be either 1 or 2",
       {}},
      {eVRXLI,
       "waitDigTrigger",
       {constant(Value(0)), constant(Value(1))},
       {},
       "'waitDigTrigger' index must be 1 or 2",
       {}},

      {ePXAWG, "waitDIOTrigger", {}, {"\tst R0, 92"}, "", {}},
      {eTRQQA, "waitDIOTrigger", {}, {"\tst R0, 92"}, "", {}},
      {eVRXLI, "waitDIOTrigger", {}, loadMapMask, "", {}},
      {eVRXLI,
       "waitDIOTrigger",
       {constant(Value(1))},
       {},
       "function 'waitDIOTrigger' expects no arguments",
       {}},

      {ePXAWG, "waitKSyncTrigger", {}, {"\tst R0, 92"}, "", {}},
      {eTRQQA, "waitKSyncTrigger", {}, {"\tst R0, 89"}, "", {}},
      {eTRQSG, "waitKSyncTrigger", {}, {"\tst R0, 89"}, "", {}},
      {eTRQQC_SG, "waitKSyncTrigger", {}, {"\tst R0, 89"}, "", {}},
      {eVRXQA, "waitKSyncTrigger", {}, loadMapMask, "", {}},
      {eVRXLI, "waitKSyncTrigger", {}, {}, "function 'waitKSyncTrigger' not supported on VRXLI devices", {}},
      {eTRQSG, "waitKSyncTrigger", {var(1)}, {}, "function 'waitKSyncTrigger' expects no arguments", {}},

      {ePXAWG,
       "waitCntTrigger",
       {constant(Value(-1))},
       {},
       "'waitCntTrigger' index must be either 0 or 1",
       {}},
      {ePXAWG, "waitCntTrigger", {cvar(2)}, {}, "'waitCntTrigger' index must be either 0 or 1", {}},
      {ePXAWG,
       "waitCntTrigger",
       {},
       {},
       "function 'waitCntTrigger' expects a single const, cvar or var argument",
       {}},
      {ePXAWG,
       "waitCntTrigger",
       {var(3)},
       {},
       "function 'waitCntTrigger' expects (const, const) as arguments",
       {}},
      {eTRQSG,
       "waitCntTrigger",
       {constant(Value(0))},
       {},
       "function 'waitCntTrigger' not supported on TRQSG devices",
       {}},

      {eVRXQA, "waitQAResultTrigger", {}, {"\taddi R1, R0, 32", "\twtrig R1, R1"}, "", {}},
      {eVRXQA,
       "waitQAResultTrigger",
       {constant(Value(1))},
       {},
       "function 'waitQAResultTrigger' expects no arguments",
       {}},
      {ePXAWG,
       "waitQAResultTrigger",
       {},
       {},
       "function 'waitQAResultTrigger' not supported on PXAWG devices",
       {}},
  });
}

// The entry holds no instruction yet. Its node carries the trigger number instead, 26 for counter
// 0 and 27 for counter 1, and the result must share that node with the entry.
TEST_F(Waits, CounterTriggerIsAPlaceholder) {
  for (int counter : {0, 1}) {
    setDevice(ePXAWG);
    auto results = registry->call("waitCntTrigger", {constant(Value(counter))}, scope);
    ASSERT_EQ(results->asmList.size(), 1U);
    const AsmEntry& entry = results->asmList[0];
    EXPECT_EQ(entry.instruction.opcode, op::noInstruction);
    ASSERT_TRUE(entry.node);
    EXPECT_EQ(entry.node->type, eNODE_WTRIG);
    EXPECT_EQ(entry.node->wtrigValue, static_cast<uint32_t>(26 + counter));
    EXPECT_EQ(results->node, entry.node);
  }
}

// Repeating the first wait is allowed because the source stays the same; DIO records 1 and KSync
// records 2. Both orders are tried, since either source must shut out the other. The refused call
// must also leave the recorded source as it was.
TEST_F(Waits, DIOAndKSyncWaitsDoNotMix) {
  const std::string mixed = catalogueText(76);
  for (auto [first, second] :
       {std::pair{"waitDIOTrigger", "waitKSyncTrigger"}, std::pair{"waitKSyncTrigger", "waitDIOTrigger"}}) {
    SCOPED_TRACE(first);
    setDevice(ePXAWG);
    registry->call(first, {}, scope);
    registry->call(first, {}, scope);
    const int32_t source = registry->externalTriggerSource();
    EXPECT_EQ(source, std::string(first) == "waitDIOTrigger" ? 1 : 2);
    // Refused before its arguments are looked at.
    EXPECT_EQ(failure(second, {constant(Value(1))}), mixed);
    EXPECT_EQ(registry->externalTriggerSource(), source);
  }
}

// The phase wait for demodulator n uses bit n + 3: 3 gives 1 << 6 = 64 and 8 gives 2048.
// waitDemodSample uses bit n + 12: 1 gives 8192, and 8 gives 1048576, which needs a load in two
// entries. It waits twice on the same mask, first for the bit to be set and then for it to be 0,
// so the order of the two wtrig entries matters.
TEST_F(Waits, PhaseAndSampleWaits) {
  // A second argument of any type tried here is accepted with this warning and changes nothing in
  // the listing, but a third is refused.
  const std::string deprecated = "second argument to waitDemodOscPhase is deprecated and will be ignored";
  const std::string oneConst = "function 'waitDemodOscPhase' expects (const) as argument";
  const std::string range = "value: 'waitDemodOscPhase' index must be between 1 and 8";
  const Lines demod3 = {"\taddi R1, R0, 64", "\twtrig R1, R1"};
  // The alias waitOscPhaseOfDemod warns before the index is checked, so its row with index 0 has
  // both a warning and a failure. waitSineOscPhase picks its address by index on ePXAWG, 68 for 1
  // and 69 for 2, while eTRQSG and eTRQQC_SG take no argument and use 68.
  check({
      {eVRXLI, "waitDemodOscPhase", {constant(Value(3))}, demod3, "", {}},
      {eVRXLI,
       "waitOscPhaseOfDemod",
       {constant(Value(3))},
       demod3,
       "",
       {"function 'waitOscPhaseOfDemod' is deprecated, please use 'waitDemodOscPhase'"}},
      {eVRXLI, "waitDemodOscPhase", {constant(Value(3)), constant(Value(7))}, demod3, "", {deprecated}},
      {eVRXLI,
       "waitDemodOscPhase",
       {cvar(8), text("ignored")},
       {"\taddi R1, R0, 2048", "\twtrig R1, R1"},
       "",
       {deprecated}},
      {eVRXLI,
       "waitDemodOscPhase",
       {constant(Value(3)), constant(Value(7)), constant(Value(1))},
       {},
       oneConst,
       {}},
      {eVRXLI, "waitDemodOscPhase", {}, {}, oneConst, {}},
      {eVRXLI, "waitDemodOscPhase", {var(3)}, {}, oneConst, {}},
      {eVRXLI, "waitDemodOscPhase", {constant(Value(9))}, {}, range, {}},
      {eVRXLI,
       "waitOscPhaseOfDemod",
       {constant(Value(0))},
       {},
       range,
       {"function 'waitOscPhaseOfDemod' is deprecated, please use 'waitDemodOscPhase'"}},
      {eVRXLI, "waitDemodOscPhase", {tagged(constant(Value(9)), eTAG_ARG)}, {}, "", {}},
      {ePXAWG,
       "waitDemodOscPhase",
       {constant(Value(1))},
       {},
       "function 'waitDemodOscPhase' not supported on PXAWG devices",
       {}},

      {ePXAWG, "waitSineOscPhase", {constant(Value(1))}, {"\tst R0, 68"}, "", {}},
      {ePXAWG, "waitSineOscPhase", {cvar(2)}, {"\tst R0, 69"}, "", {}},
      {ePXAWG,
       "waitSineOscPhase",
       {constant(Value(3))},
       {},
       "value: 'waitSineOscPhase' index must be 1 or 2",
       {}},
      {ePXAWG, "waitSineOscPhase", {tagged(constant(Value(3)), eTAG_ARG)}, {}, "", {}},
      {ePXAWG, "waitSineOscPhase", {}, {}, "function 'waitSineOscPhase' expects (const) as argument", {}},
      {eTRQSG, "waitSineOscPhase", {}, {"\tst R0, 68"}, "", {}},
      {eTRQQC_SG, "waitSineOscPhase", {}, {"\tst R0, 68"}, "", {}},
      {eTRQSG,
       "waitSineOscPhase",
       {constant(Value(1))},
       {},
       "function 'waitSineOscPhase' expects no arguments",
       {}},
      {eVRXLI, "waitSineOscPhase", {}, {}, "function 'waitSineOscPhase' not supported on VRXLI devices", {}},

      {eVRXLI,
       "waitDemodSample",
       {constant(Value(1))},
       {"\taddi R1, R0, 8192", "\taddi R2, R0, 8192", "\taddi R3, R0, 0", "\twtrig R1, R2", "\twtrig R1, R3"},
       "",
       {}},
      {eVRXLI,
       "waitDemodSample",
       {cvar(8)},
       {"\taddi R1, R0, 0", "\taddiu R1, R1, 256", "\taddi R2, R0, 0", "\taddiu R2, R2, 256",
        "\taddi R3, R0, 0", "\twtrig R1, R2", "\twtrig R1, R3"},
       "",
       {}},
      {eVRXLI,
       "waitDemodSample",
       {constant(Value(0))},
       {},
       "value: 'waitDemodSample' index must be between 1 and 8",
       {}},
      {eVRXLI, "waitDemodSample", {tagged(constant(Value(0)), eTAG_ARG)}, {}, "", {}},
      {eVRXLI,
       "waitDemodSample",
       {constant(Value(1)), constant(Value(1))},
       {},
       "function 'waitDemodSample' expects (const) as argument",
       {}},
      {eVRXQA,
       "waitDemodSample",
       {constant(Value(1))},
       {},
       "function 'waitDemodSample' not supported on VRXQA devices",
       {}},
  });
}

// The group size selects the mode named in the message: 2 gives 2x4 and 4 gives 1x8. Index 1 is
// valid on this device, so the grouping is the only reason left to refuse the call.
TEST_F(Waits, SineOscPhaseRefusesGroupedCores) {
  for (auto [groupSize, name] : {std::pair{2U, "2x4"}, std::pair{4U, "1x8"}}) {
    config.groupSize = groupSize;
    setDevice(ePXAWG);
    EXPECT_EQ(failure("waitSineOscPhase", {constant(Value(1))}),
              std::string("waitSineOscPhase is not supported in ") + name + " channel grouping mode");
  }
}

// A caller can rely on one void value without a register, whether the wait produced instructions
// or, like waitCntTrigger, a placeholder.
TEST_F(Waits, EveryWaitYieldsOneVoidValue) {
  const Args one = {constant(Value(1))};
  const Args two = {constant(Value(1)), constant(Value(1))};
  // Only device, name and arguments are read from these rows; the empty listings and texts are not
  // compared with anything.
  const std::vector<BuiltinCase> calls = {{ePXAWG, "wait", one, {}, "", {}},
                                          {eVRXLI, "waitTrigger", two, {}, "", {}},
                                          {eVRXLI, "waitAnaTrigger", two, {}, "", {}},
                                          {ePXAWG, "waitDigTrigger", one, {}, "", {}},
                                          {ePXAWG, "waitWave", {}, {}, "", {}},
                                          {ePXAWG, "waitPlayQueueEmpty", {}, {}, "", {}},
                                          {ePXAWG, "waitDIOTrigger", {}, {}, "", {}},
                                          {eTRQQA, "waitKSyncTrigger", {}, {}, "", {}},
                                          {ePXAWG, "waitCntTrigger", one, {}, "", {}},
                                          {eVRXQA, "waitQAResultTrigger", {}, {}, "", {}},
                                          {eVRXLI, "waitDemodOscPhase", one, {}, "", {}},
                                          {eTRQSG, "waitSineOscPhase", {}, {}, "", {}},
                                          {eVRXLI, "waitDemodSample", one, {}, "", {}}};
  for (const BuiltinCase& c : calls) {
    SCOPED_TRACE(c.name);
    // Setting the device for each row also gives a fresh registry. With a shared one, the KSync
    // row would be refused because of the DIO row before it.
    setDevice(c.device);
    auto results = registry->call(c.name, c.args, scope);
    ASSERT_EQ(results->values.size(), 1U);
    EXPECT_EQ(results->values[0].varType, eVOID);
    EXPECT_EQ(results->values[0].reg, -1);
  }
}

}  // namespace
}  // namespace orvex::awg::testing
