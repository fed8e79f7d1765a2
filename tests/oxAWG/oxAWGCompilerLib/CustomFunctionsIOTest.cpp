/*
 * Calls the built-ins for DIO, ID, trigger, counter, feedback data and table entries through a
 * registry, and compares the emitted instructions, the refusal text and the warnings. A row given
 * to check holds the device type, the name, the arguments, the expected listing, the expected
 * refusal and the expected warnings; accepted calls leave the refusal empty, refused ones the
 * listing. The registry remembers which trigger source earlier calls declared, so the tests that
 * depend on it rebuild it with setDevice before they go from DIO to KSync or back.
 */
#include "BuiltinCallCases.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using IO = BuiltinCallFixture;

// A constant is first loaded into a fresh register and then stored, while a var is stored straight
// from its own register. A constant too large for one addi is split at 12 bits: 2000000 is 488 *
// 4096 + 1152, so addi loads 1152 and addiu adds the upper part 488. A fractional cvar is
// truncated, 2.7 to 2.
TEST_F(IO, Outputs) {
  const std::string setDioArgs = "function 'setDIO' expects a single const, cvar or var argument";
  // setSeqIndex and setReadoutRegisterAddress report their refusals under the name setID, so their
  // rows share this text. On TRQQA the device refusal comes before the argument check, as setID
  // without arguments shows, and the deprecation warning is given even when the call is then
  // refused.
  const std::string setIdArgs = "function 'setID' expects a single const, cvar or var argument";
  const std::string setTriggerArgs = "setTrigger expects a single const or var argument";
  check({
      {ePXAWG, "setDIO", {constant(Value(5))}, {"\taddi R1, R0, 5", "\tst R1, 32"}, "", {}},
      {eVRXLI, "setDIO", {var(40)}, {"\tst R40, 32"}, "", {}},
      {eTRQSG, "setDIO", {cvar(2.7)}, {"\taddi R1, R0, 2", "\tst R1, 32"}, "", {}},
      {ePXAWG,
       "setDIO",
       {constant(Value(2000000))},
       {"\taddi R1, R0, 1152", "\taddiu R1, R1, 488", "\tst R1, 32"},
       "",
       {}},
      {ePXAWG, "setDIO", {}, {}, setDioArgs, {}},
      {ePXAWG, "setDIO", {text("a")}, {}, setDioArgs, {}},

      {ePXAWG, "setID", {constant(Value(7))}, {"\taddi R1, R0, 7", "\tst R1, 33"}, "", {}},
      {eVRXQA, "setSeqIndex", {var(40)}, {"\tst R40, 33"}, "", {}},
      {eTRQQA,
       "setSeqIndex",
       {constant(Value(3))},
       {},
       "function 'setID' not supported on TRQQA devices",
       {}},
      {eTRQQA, "setID", {}, {}, "function 'setID' not supported on TRQQA devices", {}},
      {ePXAWG,
       "setReadoutRegisterAddress",
       {constant(Value(1)), constant(Value(2))},
       {},
       setIdArgs,
       {"function 'setReadoutRegisterAddress' is deprecated, please use 'startQA'"}},
      {eTRQQC_SG, "setSeqIndex", {text("a")}, {}, setIdArgs, {}},

      {ePXAWG, "setTrigger", {constant(Value(7))}, {"\taddi R1, R0, 7", "\tst R1, 34"}, "", {}},
      {eTRQQA, "setTrigger", {cvar(1)}, {"\taddi R1, R0, 1", "\tst R1, 34"}, "", {}},
      {eVRXLI, "setTrigger", {var(40)}, {"\tst R40, 34"}, "", {}},
      {ePXAWG, "setTrigger", {text("a")}, {}, setTriggerArgs, {}},
      {ePXAWG, "setTrigger", {}, {}, setTriggerArgs, {}},
  });
}

// The two groups differ in what the caller gets back: the DIO and trigger writes give one void
// value, the ID writes an empty value list. Code that reads values[0] must not assume an entry
// after an ID write.
TEST_F(IO, WritesYieldVoidOrNothing) {
  for (const char* name : {"setDIO", "setTrigger"}) {
    auto results = registry->call(name, {constant(Value(7))}, scope);
    ASSERT_EQ(results->values.size(), 1U) << name;
    EXPECT_EQ(results->values[0].varType, eVOID) << name;
  }
  for (const char* name : {"setID", "setSeqIndex"}) {
    EXPECT_TRUE(registry->call(name, {constant(Value(7))}, scope)->values.empty()) << name;
  }
}

// The address behind getDIOTriggered depends on the device type: 96 on the two VRX types, 104 on
// PXAWG and TRQQA. The plain getDIO row reads the address that setDIO writes, 32.
TEST_F(IO, Inputs) {
  const std::string noArgs = "function 'getDIO' expects no arguments";
  check({
      {ePXAWG, "getDIO", {}, {"\tld R1, 32"}, "", {}},
      {ePXAWG, "getDIO", {constant(Value(1))}, {}, noArgs, {}},
      {eVRXLI, "getDIOTriggered", {}, {"\tld R1, 96"}, "", {}},
      {eVRXQA, "getDIOTriggered", {}, {"\tld R1, 96"}, "", {}},
      {ePXAWG, "getDIOTriggered", {}, {"\tld R1, 104"}, "", {}},
      {eTRQQA, "getDIOTriggered", {}, {"\tld R1, 104"}, "", {}},
      {eTRQQC_SG, "getDIOTriggered", {var(2)}, {}, "function 'getDIOTriggered' expects no arguments", {}},
  });
}

// The rows serve only as a list of calls here: their listing, refusal and warning fields stay
// empty and are not compared.
TEST_F(IO, ReadsYieldAVarInTheirFreshRegister) {
  const std::vector<BuiltinCase> reads = {
      {ePXAWG, "getDIO", {}, {}, "", {}},
      {ePXAWG, "getDIOTriggered", {}, {}, "", {}},
      {ePXAWG, "getTrigger", {constant(Value(3))}, {}, "", {}},
      {eVRXLI, "getAnaTrigger", {constant(Value(1))}, {}, "", {}},
      {ePXAWG, "getDigTrigger", {constant(Value(2))}, {}, "", {}},
      {ePXAWG, "getCnt", {constant(Value(1))}, {}, "", {}},
      {ePXAWG, "getKSyncData", {constant(Value(1024))}, {}, "", {}},
      {eTRQQC_SG, "getFeedback", {constant(Value(4100))}, {}, "", {}},
  };
  for (const BuiltinCase& c : reads) {
    SCOPED_TRACE(c.name);
    // Restarts the register numbering for this row; without it the fresh registers would count on
    // from the previous row and the check for register 1 would fail.
    setDevice(c.device);
    auto results = registry->call(c.name, c.args, scope);
    ASSERT_EQ(results->values.size(), 1U);
    EXPECT_EQ(results->values[0].varType, eVAR);
    // The result register is taken before the one for the mask, so a trigger read also answers in
    // R1 and keeps its mask in R2.
    EXPECT_EQ(results->values[0].reg, 1);
  }
}

// Source 1 stands for DIO. The four calls agree with each other, so none is refused, and together
// they leave a single address and value pair in nodeWrites.
TEST_F(IO, DIOBuiltinsDeclareDIOTriggering) {
  registry->call("setDIO", {constant(Value(1))}, scope);
  registry->call("setDIO", {constant(Value(2))}, scope);
  registry->call("getDIO", {}, scope);
  registry->call("getDIOTriggered", {}, scope);
  EXPECT_EQ(registry->externalTriggerSource(), 1);
  // The output node is recorded once, however often it is written.
  EXPECT_EQ(registry->nodeWrites(), (std::vector<uint32_t>{0x1A0C, 1}));
  // No device type but the two with the output node records a write.
  setDevice(eTRQSG);
  // setDevice has built a new registry, so the empty list below speaks for this call alone and not
  // for the PXAWG writes above.
  registry->call("setDIO", {constant(Value(1))}, scope);
  EXPECT_TRUE(registry->nodeWrites().empty());

  // Each name needs a registry on which the KSync wait is the first call, because the trigger
  // source stays set between calls. The deliberately wrong arguments would bring an argument
  // refusal if the mixing check did not come first.
  for (const char* name : {"setDIO", "getDIO", "getDIOTriggered"}) {
    setDevice(ePXAWG);
    registry->call("waitKSyncTrigger", {}, scope);
    // Refused before the arguments are looked at.
    EXPECT_EQ(failure(name, {text("a"), text("b")}), catalogueText(76)) << name;
  }
}

// getTrigger uses its argument directly as the mask and returns the masked word. The indexed reads
// turn the index into a mask, 2 into 2 for getAnaTrigger and 2 into 8 for getDigTrigger on PXAWG,
// and then reduce the result to 0 or 1. getCnt reads address 100 plus the counter number.
TEST_F(IO, TriggerAndCounterReads) {
  // The branch skips the last addi when the masked word is zero, so R1 stays 0; otherwise R1 is
  // overwritten with 1. With index 2 the masked word would be 2 without that step.
  const Lines anaLow = {"\taddi R2, R0, 1",  "\tld R1, 34",      "\tandr R1, R2",
                        "\tbrz R1, atzero0", "\taddi R1, R0, 1", "atzero0:"};
  const std::string anaOneOrTwo = "'getAnaTrigger' index must be 1 or 2";
  const std::string digOneOrTwo = "'getDigTrigger' index must be 1 or 2";
  // The prefix is what failure() puts before the text of a CustomFunctionsValueException. The two
  // index texts above carry none, as those refusals are not value exceptions.
  const std::string counterRange = "value: getCnt counter argument must be either 0 or 1";
  check({
      {ePXAWG,
       "getTrigger",
       {constant(Value(3))},
       {"\taddi R2, R0, 3", "\tld R1, 34", "\tandr R1, R2"},
       "",
       {"function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'"}},
      {ePXAWG,
       "getTrigger",
       {var(40)},
       {},
       "function 'getTrigger' expects (const) as argument",
       {"function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'"}},

      {eVRXLI, "getAnaTrigger", {constant(Value(1))}, anaLow, "", {}},
      {eVRXQA,
       "getAnaTrigger",
       {cvar(2)},
       {"\taddi R2, R0, 2", "\tld R1, 34", "\tandr R1, R2", "\tbrz R1, atzero0", "\taddi R1, R0, 1",
        "atzero0:"},
       "",
       {}},
      {ePXAWG,
       "getAnaTrigger",
       {text("a")},
       {},
       "function 'getAnaTrigger' not supported on PXAWG devices",
       {}},
      {eVRXQA, "getAnaTrigger", {constant(Value(3))}, {}, anaOneOrTwo, {}},
      {eVRXQA, "getAnaTrigger", {}, {}, "function 'getAnaTrigger' expects (const) as argument", {}},

      {ePXAWG,
       "getDigTrigger",
       {constant(Value(2))},
       {"\taddi R2, R0, 8", "\tld R1, 34", "\tandr R1, R2", "\tbrz R1, dtzero0", "\taddi R1, R0, 1",
        "dtzero0:"},
       "",
       {}},
      // No input beyond the second has a mask: refused everywhere.
      {ePXAWG, "getDigTrigger", {constant(Value(3))}, {}, digOneOrTwo, {}},
      {ePXAWG, "getDigTrigger", {constant(Value(8))}, {}, digOneOrTwo, {}},
      {ePXAWG, "getDigTrigger", {constant(Value(9))}, {}, digOneOrTwo, {}},
      {eTRQSG, "getDigTrigger", {constant(Value(3))}, {}, digOneOrTwo, {}},
      {eVRXLI, "getDigTrigger", {var(3)}, {}, "function 'getDigTrigger' expects (const) as argument", {}},

      {ePXAWG, "getCnt", {constant(Value(1))}, {"\tld R1, 101"}, "", {}},
      {ePXAWG, "getCnt", {cvar(0)}, {"\tld R1, 100"}, "", {}},
      {ePXAWG, "getCnt", {constant(Value(2))}, {}, counterRange, {}},
      {ePXAWG, "getCnt", {constant(Value(-1))}, {}, counterRange, {}},
      // The ignore mark skips the range check.
      {ePXAWG, "getCnt", {tagged(constant(Value(2)), eTAG_ARG)}, {"\tld R1, 102"}, "", {}},
      {ePXAWG, "getCnt", {}, {}, "function 'getCnt' expects a single const, cvar or var argument", {}},
      {ePXAWG, "getCnt", {var(3)}, {}, "function 'getCnt' expects (const) as argument", {}},
      {eTRQSG, "getCnt", {constant(Value(0))}, {}, "function 'getCnt' not supported on TRQSG devices", {}},
  });
}

// Takes one counter number above and one below the accepted range of 0 to 1.
TEST_F(IO, CounterRangeNamesTheArgument) {
  for (int counter : {2, -1}) {
    const ::orvex::testing::Thrown thrown = ::orvex::testing::thrownBy<CustomFunctionsValueException>(
        [&] { registry->call("getCnt", {constant(Value(counter))}, scope); });
    const auto* value = thrown.as<CustomFunctionsValueException>();
    // The assert has to come before the field is read, since the pointer is null when the
    // exception is of another type.
    ASSERT_NE(value, nullptr) << counter;
    // Zero-based: the call's only argument.
    EXPECT_EQ(value->argumentIndex, 0U);
  }
}

// A label used twice would leave the branches of two reads with the same target, so the numbering
// has to run on between calls. Nothing may rebuild the fixture between the two calls here, as that
// would restart it.
TEST_F(IO, EachTriggerBitReadHasItsOwnLabel) {
  auto first = registry->call("getDigTrigger", {constant(Value(1))}, scope);
  auto second = registry->call("getDigTrigger", {constant(Value(1))}, scope);
  // The label is the last entry of a read, behind the branch that jumps to it.
  const std::string a = first->asmList.back().instruction.label;
  const std::string b = second->asmList.back().instruction.label;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("dtzero", 0), 0U) << a;
  EXPECT_EQ(b.rfind("dtzero", 0), 0U) << b;
  // Entry 3 is the branch, after addi, ld and andr. The first read used R1 and R2, so the second
  // one answers in R3.
  EXPECT_EQ(listing(*second)[3], "\tbrz R3, " + b);
}

// The data type selects the address that is read, and which types are valid depends on both the
// built-in and the device: TRQQC_SG accepts 4100 for getFeedback but refuses it for getKSyncData.
// The type must be a const, so a cvar is refused even with a valid value. A constant second
// argument takes R1 for its store, which moves the result to R2; a var is stored directly and
// leaves R1 for the result.
TEST_F(IO, FeedbackData) {
  const std::string ksyncType = "Invalid KSync data_type provided";
  const std::string feedbackType = "Invalid Feedback data_type provided";
  check({
      {ePXAWG, "getKSyncData", {constant(Value(1024))}, {"\tld R1, 104"}, "", {}},
      {eTRQSG, "getKSyncData", {constant(Value(4096))}, {"\tld R1, 104"}, "", {}},
      {eVRXQA, "getKSyncData", {constant(Value(0))}, {"\tld R1, 96"}, "", {}},
      {eTRQQA, "getKSyncData", {constant(Value(0))}, {"\tld R1, 106"}, "", {}},
      {ePXAWG, "getKSyncData", {constant(Value(1025))}, {"\tld R1, 108"}, "", {}},
      {eTRQQC_SG, "getFeedback", {constant(Value(4098))}, {"\tld R1, 107"}, "", {}},
      {eTRQQC_SG, "getFeedback", {constant(Value(4099))}, {"\tld R1, 192"}, "", {}},
      {eTRQQC_SG, "getFeedback", {constant(Value(4100))}, {"\tld R1, 193"}, "", {}},
      {eTRQSG, "getFeedback", {constant(Value(4100))}, {}, feedbackType, {}},
      {eTRQQC_SG, "getKSyncData", {constant(Value(4100))}, {}, ksyncType, {}},
      // Only the PXAWG and TRQ signal generators have the system-controller
      // data types.
      {eVRXQA, "getKSyncData", {constant(Value(1025))}, {}, ksyncType, {}},
      {eTRQQA, "getFeedback", {constant(Value(1))}, {}, feedbackType, {}},
      // The second argument is stored before the read.
      {ePXAWG,
       "getKSyncData",
       {constant(Value(1024)), constant(Value(5))},
       {"\taddi R1, R0, 5", "\tst R1, 111", "\tld R2, 104"},
       "",
       {}},
      {eTRQQA, "getFeedback", {constant(Value(0)), var(40)}, {"\tst R40, 111", "\tld R1, 106"}, "", {}},
      {eVRXQA,
       "getKSyncData",
       {constant(Value(0)), constant(Value(5))},
       {},
       "function 'getKSyncData' expects 1 argument(s), 2 argument(s) given",
       {}},
      {eTRQSG,
       "getKSyncData",
       {constant(Value(4096)), constant(Value(5)), constant(Value(6))},
       {},
       "function 'getKSyncData' expects 1 or 2 arguments, 3 argument(s) given",
       {}},
      {eTRQSG,
       "getFeedback",
       {},
       {},
       "function 'getFeedback' expects 1 or 2 arguments, 0 argument(s) given",
       {}},
      {ePXAWG, "getKSyncData", {cvar(1024)}, {}, "function 'getKSyncData' expects (const) as argument", {}},
      {eVRXLI,
       "getFeedback",
       {constant(Value(0))},
       {},
       "function 'getFeedback' not supported on VRXLI devices",
       {}},
  });
}

// The source reads 1 after a DIO call and 2 after a read of KSync data, and goes back to 0 when
// setDevice builds a new registry. Without the setDevice in between, the getKSyncData call would
// meet the DIO source left by getDIO.
TEST_F(IO, FeedbackAfterDIOIsRefused) {
  registry->call("getDIO", {}, scope);
  EXPECT_EQ(failure("getFeedback", {constant(Value(1024))}), catalogueText(76));
  setDevice(ePXAWG);
  registry->call("getKSyncData", {constant(Value(1024))}, scope);
  EXPECT_EQ(registry->externalTriggerSource(), 2);
  // Table entries leave the trigger source alone, also for KSync data.
  setDevice(ePXAWG);
  registry->call("executeTableEntry", {constant(Value(1024))}, scope);
  EXPECT_EQ(registry->externalTriggerSource(), 0);
}

// Indices run up to 1023 on PXAWG and 4095 on TRQSG; the const values just above select a data
// type instead. The first type is encoded as itself, the next with a further bit: 1025 becomes
// 1024 + 8192 = 9216, and 4097 becomes 4096 + 32768 = 36864. A var puts its register in place of
// R0 and sets a flag, 2048 or 8192. A second argument is stored at 111 before the fetch, but with
// three arguments none of the extra ones is stored.
TEST_F(IO, TableEntries) {
  const std::string index = "Invalid table index used for executeTableEntry";
  check({
      {ePXAWG, "executeTableEntry", {constant(Value(5))}, {"\twvfet R0, 5"}, "", {}},
      {ePXAWG, "executeTableEntry", {constant(Value(1023))}, {"\twvfet R0, 1023"}, "", {}},
      {ePXAWG, "executeTableEntry", {constant(Value(1024))}, {"\twvfet R0, 1024"}, "", {}},
      {ePXAWG, "executeTableEntry", {constant(Value(1025))}, {"\twvfet R0, 9216"}, "", {}},
      {ePXAWG, "executeTableEntry", {constant(Value(1027))}, {}, index, {}},
      {ePXAWG, "executeTableEntry", {constant(Value(-1))}, {}, index, {}},
      {ePXAWG, "executeTableEntry", {var(40)}, {"\twvfet R40, 2048"}, "", {}},
      {eTRQSG, "executeTableEntry", {var(40)}, {"\twvfet R40, 8192"}, "", {}},
      {eTRQSG, "executeTableEntry", {constant(Value(4095))}, {"\twvfet R0, 4095"}, "", {}},
      {eTRQSG, "executeTableEntry", {constant(Value(4096))}, {"\twvfet R0, 4096"}, "", {}},
      {eTRQSG, "executeTableEntry", {constant(Value(4097))}, {"\twvfet R0, 36864"}, "", {}},
      {eTRQSG, "executeTableEntry", {constant(Value(4098))}, {"\twvfet R0, 36864"}, "", {}},
      // A cvar is an index even when it holds a data type's value.
      {eTRQSG, "executeTableEntry", {cvar(4096)}, {}, index, {}},
      {eTRQSG, "executeTableEntry", {constant(Value(4099))}, {}, index, {}},
      {eTRQQC_SG,
       "executeTableEntry",
       {constant(Value(4099))},
       {},
       "Invalid constant argument used for executeTableEntry",
       {}},
      {eTRQQC_SG, "executeTableEntry", {constant(Value(4100))}, {"\twvfet R0, 65536"}, "", {}},
      {ePXAWG,
       "executeTableEntry",
       {constant(Value(3)), constant(Value(7))},
       {"\taddi R1, R0, 7", "\tst R1, 111", "\twvfet R0, 3"},
       "",
       {}},
      {ePXAWG,
       "executeTableEntry",
       {constant(Value(3)), constant(Value(7)), constant(Value(9))},
       {"\twvfet R0, 3"},
       "",
       {}},
      {ePXAWG,
       "executeTableEntry",
       {},
       {},
       "function 'executeTableEntry' expects at least 1 argument(s), 0 arguments given",
       {}},
      {ePXAWG,
       "executeTableEntry",
       {text("a")},
       {},
       "executeTableEntry expects a single const or var argument",
       {}},
      {eTRQQA,
       "executeTableEntry",
       {constant(Value(1))},
       {},
       "function 'executeTableEntry' not supported on TRQQA devices",
       {}},
      {eVRXQA,
       "executeTableEntry",
       {constant(Value(1))},
       {},
       "function 'executeTableEntry' not supported on VRXQA devices",
       {}},
  });
  // The device is set explicitly because the last row above names a type that refuses this
  // built-in.
  setDevice(ePXAWG);
  auto results = registry->call("executeTableEntry", {constant(Value(5))}, scope);
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eVOID);
}

}  // namespace
}  // namespace orvex::awg::testing
