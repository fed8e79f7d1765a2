/*
 * Checks the registry that resolves a function name and runs it: the static name tables, the order
 * in which a call is refused, and the helpers that the built-ins share. The fixture supplies the
 * registry, a device, a config and a list of collected warnings. A test that changes a device or
 * config field calls rebuild or setDevice before it uses the registry again. The last two tests
 * need no registry and cover message formatting and the two exception classes.
 */
#include "CustomFunctionsFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;
using ::testing::HasSubstr;
using ::testing::Not;
using Registry = CustomFunctionsFixture;

// insert reports false for a name already in the set, so a double registration fails at that name
// and not only in the total. A deprecated alias and its replacements must all be registered, or a
// warning would send the user to a function that does not exist.
TEST_F(Registry, TablesHoldEveryNameOnce) {
  std::set<std::string> names;
  for (const auto& registration : CustomFunctions::registrations()) {
    EXPECT_TRUE(names.insert(registration.name).second) << registration.name;
    EXPECT_TRUE(registry->hasFunction(registration.name)) << registration.name;
  }
  // Adding or removing a registration means changing this total as well.
  EXPECT_EQ(names.size(), 76U);
  for (const auto& [alias, replacements] : CustomFunctions::deprecations()) {
    EXPECT_EQ(names.count(alias), 1U) << alias;
    for (const auto& replacement : replacements) {
      EXPECT_EQ(names.count(replacement), 1U) << replacement;
    }
  }
  for (const auto& name : CustomFunctions::fifoIncompatibleNames()) {
    EXPECT_EQ(names.count(name), 1U) << name;
  }
}

// These calls are worked out during compilation and must not touch the state that built-ins leave
// behind: the trigger source, the required options and the node writes.
TEST_F(Registry, CompileTimeCallsRecordNothing) {
  registry->call("sqrt", {constant(Value(4.0))}, scope);
  registry->call("zeros", {constant(Value(16))}, scope);
  EXPECT_EQ(registry->externalTriggerSource(), 0);
  EXPECT_TRUE(registry->requiredOptions().empty());
  EXPECT_TRUE(registry->nodeWrites().empty());
}

// getUser is only a deprecated alias, yet it counts as a known function. The empty string does
// not.
TEST_F(Registry, HasFunctionCoversEveryNamespace) {
  EXPECT_TRUE(registry->hasFunction("sqrt"));
  EXPECT_TRUE(registry->hasFunction("max"));
  EXPECT_TRUE(registry->hasFunction("sine"));
  EXPECT_TRUE(registry->hasFunction("getUser"));
  EXPECT_FALSE(registry->hasFunction("noSuchFunction"));
  EXPECT_FALSE(registry->hasFunction(""));
}

// The calls pass no arguments, so a built-in may well refuse them, and that is fine here. Only
// OXInternalException fails the test.
TEST_F(Registry, EveryRegisteredNameIsBound) {
  for (const uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG}) {
    setDevice(type);
    for (const auto& registration : CustomFunctions::registrations()) {
      EXPECT_THAT(thrownBy([&] { registry->call(registration.name, {}, scope); }),
                  Not(Threw<OXInternalException>()))
          << registration.name;
    }
  }
}

// Outside its device mask a built-in refuses under its own name before it
// reads an argument; inside it never gives that refusal.
TEST_F(Registry, DeviceMasksAreCheckedFirst) {
  // Some names share an implementation that reports errors under its own name: setSeqIndex on an
  // unsupported device is refused as 'setID'. A name absent from this map must be refused under
  // its registered name.
  const std::map<std::string, std::string> implementation = {{"setUser", "setUserReg"},
                                                             {"getUser", "getUserReg"},
                                                             {"setReadoutRegisterAddress", "setID"},
                                                             {"setSeqIndex", "setID"},
                                                             {"waitOscPhaseOfDemod", "waitDemodOscPhase"}};
  // Reading this argument's value throws, and it has no type a built-in
  // accepts.
  const EvalResultValue unreadable{eNOTYPE, eTAG_NONE, Value(), -1};
  for (const uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG}) {
    setDevice(type);
    for (const auto& registration : CustomFunctions::registrations()) {
      if (registration.mask < 0) continue;
      const auto alias = implementation.find(registration.name);
      const std::string own = alias == implementation.end() ? registration.name : alias->second;
      const std::string refusal =
          "function '" + own + "' not supported on " + deviceTypeName(type) + " devices";
      const bool inside = (static_cast<uint32_t>(registration.mask) & type) != 0;
      // With zero, one and two unreadable arguments, a built-in that looked at the count or a
      // value before the device would answer at least one call with something other than the
      // refusal.
      for (const Args& args : {Args{}, Args{unreadable}, Args{unreadable, unreadable}}) {
        // A fresh registry each time: recorded trigger sources would refuse
        // later calls for their own reasons.
        setDevice(type);
        const ::orvex::testing::Thrown thrown =
            thrownBy([&] { registry->call(registration.name, args, scope); });
        if (inside) {
          // A supported device may still refuse these arguments for another reason; only the
          // device wording is ruled out.
          EXPECT_THAT(thrown.what, Not(HasSubstr("not supported on"))) << registration.name;
        } else {
          EXPECT_THAT(thrown, Threw(refusal))
              << registration.name << " with " << args.size() << " argument(s)";
        }
      }
    }
  }
}

// One call and its expected outcome. fifo is copied to config.fifoPlayMode, and failure is the
// complete text the call must end with.
struct ResolutionCase {
  const char* name;
  bool fifo;
  std::vector<EvalResultValue> args;
  const char* warning;  // empty: none
  const char* failure;
};

// The rows pin down which check speaks first. The deprecation warning for setUser appears although
// the call then fails on its argument count. In FIFO mode playWaveNow is refused for that mode,
// and without it the same call is refused for the device. For an unknown name, missing or var
// arguments are reported before the name itself.
TEST_F(Registry, ResolvesNamesInOrder) {
  const std::vector<ResolutionCase> cases = {
      {"getTrigger",
       false,
       {},
       "function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'",
       "function 'getTrigger' expects (const) as argument"},
      {"setReadoutRegisterAddress",
       false,
       {},
       "function 'setReadoutRegisterAddress' is deprecated, please use 'startQA'",
       "function 'setID' expects a single const, cvar or var argument"},
      {"setUser",
       false,
       {},
       "function 'setUser' is deprecated, please use 'setUserReg'",
       "setUserReg expects exactly two arguments"},
      {"playWaveNow",
       true,
       {},
       "",
       "function 'playWaveNow' is deprecated as not compatible with AWG FIFO architecture"},
      {"playWaveNow", false, {}, "", "function 'playWaveNow' not supported on PXAWG devices"},
      {"noSuchFunction", false, {constant(Value(1))}, "", "value: calling unknown function 'noSuchFunction'"},
      {"noSuchFunction",
       false,
       {},
       "",
       "called function 'noSuchFunction' without arguments; string or const arguments expected"},
      {"noSuchFunction", false, {var(3)}, "", "noSuchFunction can't be called with var arguments"},
      {"sqrt", false, {var(3)}, "", "function 'sqrt' expects only const arguments"},
      // Wrong arity leaves the maths and reaches the waveform functions.
      {"sqrt",
       false,
       {constant(Value(1.0)), constant(Value(2.0))},
       "",
       "value: calling unknown function 'sqrt'"},
      {"generate", false, {}, "", "generate(string, const...) expects a string as first argument"},
      {"generate",
       false,
       {constant(Value(5))},
       "",
       "generate(string, const...) expects a string as first argument"},
      {"generate",
       false,
       {text("sine")},
       "",
       "called function 'sine' without arguments; string or const arguments expected"},
  };
  // The whole warning list is compared, so a warning left over from an earlier row would fail the
  // next one.
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(c.name);
    config.fifoPlayMode = c.fifo;
    rebuild();
    std::string got;
    // An internal exception becomes the word 'internal', so it shows up as a mismatch in its own
    // row and the remaining rows still run.
    if (thrownBy<OXInternalException>([&] { got = failure(c.name, c.args); })) got = "internal";
    EXPECT_EQ(got, c.failure);
    if (*c.warning == '\0') {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

// A cvar argument still gives an eCONST result. The value is known while compiling, 0.25 to 0.5,
// so it has no register (reg is -1) and no instructions.
TEST_F(Registry, MathCallYieldsOneConstant) {
  for (VarType type : {eCONST, eCVAR}) {
    auto results = registry->call("sqrt", {{type, eTAG_NONE, Value(0.25), -1}}, scope);
    ASSERT_EQ(results->values.size(), 1U);
    EXPECT_EQ(results->values[0].varType, eCONST);
    EXPECT_EQ(results->values[0].reg, -1);
    EXPECT_DOUBLE_EQ(results->values[0].value.toDouble(), 0.5);
    EXPECT_TRUE(results->asmList.empty());
  }
}

TEST_F(Registry, WaveformCallThroughRegistry) {
  auto results = registry->call("zeros", {constant(Value(32))}, scope);
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eWAVE);
  ASSERT_TRUE(results->waveform);
  EXPECT_EQ(results->waveform->signal.length, 32U);
}

// Arguments are examined from left to right. An ignored argument ends the scan with an ignored
// wave value that has an empty name and no waveform, so the var behind it is never refused. In the
// reverse order the var is met first and the call fails.
TEST_F(Registry, IgnoreMarkStopsGenerate) {
  EvalResultValue ignored = constant(Value(1));
  ignored.tag = eTAG_ARG;
  auto results = registry->call("zeros", {ignored, var(2)}, scope);
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eWAVE);
  EXPECT_EQ(results->values[0].tag, eTAG_ARG);
  EXPECT_EQ(results->values[0].value.toString(), "");
  EXPECT_FALSE(results->waveform);
  EXPECT_EQ(failure("zeros", {var(2), ignored}), "zeros can't be called with var arguments");
}

// A mask has one bit for each device type. 55 is 32 + 16 + 4 + 2 + 1, which leaves out 8, and
// eTRQQA is refused. A mask of 0 matches no type at all.
TEST_F(Registry, DeviceSupportMasks) {
  setDevice(eVRXLI);
  EXPECT_NO_THROW(registry->checkDeviceSupport("playWave", 55));
  setDevice(eTRQQA);
  EXPECT_THAT(thrownBy<CustomFunctionsException>([&] { registry->checkDeviceSupport("playWave", 55); }),
              Threw<CustomFunctionsException>("function 'playWave' not supported on TRQQA devices"));
  for (uint32_t type : {1U, 2U, 4U, 8U, 16U, 32U}) {
    setDevice(type);
    EXPECT_THROW(registry->checkDeviceSupport("prefetchIndexed", 0), CustomFunctionsException) << type;
  }
}

// 0 means that no source is set yet. Setting the same source again is accepted, and a refused
// change must leave the recorded source at 1.
TEST_F(Registry, TriggerSourcesDoNotMix) {
  EXPECT_EQ(registry->externalTriggerSource(), 0);
  registry->setExternalTriggerSource(1);
  registry->setExternalTriggerSource(1);
  EXPECT_EQ(registry->externalTriggerSource(), 1);
  EXPECT_THAT(thrownBy<CustomFunctionsException>([&] { registry->setExternalTriggerSource(2); }),
              Threw<CustomFunctionsException>(
                  "DIO and KSync external triggering can't be mixed in the same program"));
  EXPECT_EQ(registry->externalTriggerSource(), 1);
}

// g goes to the config as the group size and k as the AWG index; np selects whether the NP option
// is present. mask is the expected result, and the two lists hold masks to accept and to refuse.
struct OscillatorCase {
  bool np;
  uint64_t g, k;
  uint32_t mask;
  std::vector<uint32_t> allowed, refused;
};

// Without NP, the rows with a group of 1, 2 or 4 expect g bits shifted up by g * k: g=1, k=2 gives
// 1 << 2 = 4, and g=2, k=2 gives 3 << 4 = 0x30. With NP, g=2 and k=1 give eight bits shifted by
// eight, 0xFF00. A group of 3 has mask 0 and refuses even 0. The row with g=2, k=2 also refuses
// its masks, although its own mask is not 0.
TEST_F(Registry, OscillatorMasks) {
  const std::vector<OscillatorCase> cases = {
      {true, 2, 1, 0xFF00, {0x0100, 0}, {0x0001, 0x10000}},
      {false, 1, 2, 4, {4, 0}, {2}},
      {false, 2, 2, 0x30, {}, {0, 0x30, 1}},
      {false, 4, 0, 0xF, {0xF}, {0x10}},
      {false, 3, 0, 0, {}, {0}},
  };
  for (const OscillatorCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "g=" << c.g << " k=" << c.k << " np=" << c.np);
    config.deviceOptions = c.np ? std::vector<std::string>{"MF", "NP"} : std::vector<std::string>{"NPX"};
    config.groupSize = c.g;
    config.awgIndex = c.k;
    rebuild();
    EXPECT_EQ(registry->oscillatorMask(), c.mask);
    for (uint32_t m : c.allowed) EXPECT_TRUE(registry->isOscillatorMaskAllowed(m)) << m;
    for (uint32_t m : c.refused) EXPECT_FALSE(registry->isOscillatorMaskAllowed(m)) << m;
    // The mask queries record NP as a required option, but only when the device has it. MF is in
    // the same option list and must not be recorded, hence the check on the size.
    EXPECT_EQ(registry->requiredOptions().count("NP"), c.np ? 1U : 0U);
    EXPECT_EQ(registry->requiredOptions().size(), c.np ? 1U : 0U);
  }
}

// The result is one flat list of addresses and values in turn. The second write to 0x1508 is
// dropped. Address 9 arrives after a 9 stored as a value, so a search for known addresses must
// skip the values, or the last pair would be lost.
TEST_F(Registry, NodeWritesKeepFirstPairPerAddress) {
  registry->recordNodeWrite(0x1508, 1);
  registry->recordNodeWrite(0x1508, 7);
  registry->recordNodeWrite(1, 9);
  // A value equal to an address is no address.
  registry->recordNodeWrite(9, 2);
  EXPECT_EQ(registry->nodeWrites(), (std::vector<uint32_t>{0x1508, 1, 1, 9, 9, 2}));
}

// Lengths go up to the next multiple of the granularity: 33 becomes 48 with a warning, while 32
// and 0 are already multiples of 16 and pass silently.
TEST_F(Registry, LengthChecksWarn) {
  device.waveformGranularity = 16;
  rebuild();
  EXPECT_EQ(registry->alignPlayLength(32), 32U);
  EXPECT_EQ(registry->alignPlayLength(0), 0U);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(registry->alignPlayLength(33), 48U);
  EXPECT_EQ(warnings, std::vector<std::string>{formatMessage(225, 33U, 16U, 48U)});

  warnings.clear();
  auto wave = std::make_shared<Waveform>("w", 0, device);
  wave->signal.length = 10;
  registry->checkWaveformSize(wave, 32);
  EXPECT_EQ(warnings, std::vector<std::string>{formatMessage(240, std::string("w"), 10U, 32U)});
  warnings.clear();
  // 40 is not below 32 but is 8 more than a multiple of 16, so the alignment warning appears. The
  // length of 10 breaks both rules and reports only the first.
  wave->signal.length = 40;
  registry->checkWaveformSize(wave, 32);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_NE(warnings[0].find("'w' size 40 is not aligned to 16"), std::string::npos) << warnings[0];
  registry->checkWaveformSize(nullptr, 32);
  EXPECT_EQ(warnings.size(), 1U);

  device.minDigTriggerLength = 64;
  rebuild();
  // The limit is inclusive: w32 is refused under a minimum of 64, and a length of exactly 64
  // passes. A null waveform passes too.
  EXPECT_THAT(thrownBy<CustomFunctionsException>(
                  [&] { registry->checkDigTriggerMinLength(table->getWaveform("w32")); }),
              Threw<CustomFunctionsException>(
                  "minimal waveform length for playWaveDigTrigger() command is 64 samples"));
  wave->signal.length = 64;
  EXPECT_NO_THROW(registry->checkDigTriggerMinLength(wave));
  EXPECT_NO_THROW(registry->checkDigTriggerMinLength(nullptr));
}

// Only exactly two arguments emit a store; one or three give an empty listing. A constant is first
// loaded into a new register, while a var is stored straight from its own, R7 here. On eVRXLI
// nothing is emitted.
TEST_F(Registry, OptionalSecondArgument) {
  auto store = [this](const Args& args) {
    return listing(*registry->storeOptionalSecondArgument(args, makeEvalResults(eVOID)));
  };
  EXPECT_TRUE(store({constant(Value(1))}).empty());
  EXPECT_EQ(store({constant(Value(1)), constant(Value(5))}),
            (std::vector<std::string>{"\taddi R1, R0, 5", "\tst R1, 111"}));
  EXPECT_EQ(store({constant(Value(1)), var(7)}), std::vector<std::string>{"\tst R7, 111"});
  EXPECT_TRUE(store({constant(Value(1)), constant(Value(5)), constant(Value(6))}).empty());
  setDevice(eVRXLI);
  EXPECT_TRUE(store({constant(Value(1)), constant(Value(5))}).empty());
}

// Registers are handed out in ascending order across calls, so the second identical store uses R2.
// A register pair splits 64 bits into words: (1 << 32) + 5 sends 5 to the first address and 1 to
// the second, both through the same register. The high word of 7 is written even though it is 0.
TEST_F(Registry, ConstantStores) {
  auto first = registry->storePlayLength(0);
  ASSERT_EQ(first->values.size(), 1U);
  EXPECT_EQ(first->values[0].varType, eVOID);
  EXPECT_EQ(first->values[0].reg, -1);
  EXPECT_EQ(listing(*first), (std::vector<std::string>{"\taddi R1, R0, 0", "\tst R1, 30"}));
  EXPECT_EQ(listing(*registry->storePlayLength(0)),
            (std::vector<std::string>{"\taddi R2, R0, 0", "\tst R2, 30"}));

  auto sweep = makeEvalResults(eVOID);
  registry->storeSweepCommand(10, sweep);
  registry->storeRegisterPair((uint64_t{1} << 32) + 5, 142, 143, sweep);
  registry->storeRegisterPair(7, 144, 145, sweep);
  EXPECT_EQ(listing(*sweep), (std::vector<std::string>{"\taddi R3, R0, 10", "\tst R3, 105",  //
                                                       "\taddi R4, R0, 5", "\tst R4, 142",   //
                                                       "\taddi R4, R0, 1", "\tst R4, 143",   //
                                                       "\taddi R5, R0, 7", "\tst R5, 144",   //
                                                       "\taddi R5, R0, 0", "\tst R5, 145"}));
}

// Message 107 shows why the signed and unsigned forms are separate: the same 32 bits print as -1
// through one and as 4294967295 through the other. Placeholders are filled by number, not in order
// of arrival: message 97 receives 3 first but prints the name before it.
TEST(CustomFunctionsFormat, PrintsKindsAndPlacesByNumber) {
  EXPECT_EQ(formatMessageU(234, 3), "Channel 3 has been defined multiple times");
  EXPECT_EQ(formatMessageSHU(154, "playWave", 4, 5), "playWave expects at most 4 channels, 5 given");
  EXPECT_EQ(formatMessageIC(107, -1, "f"), "invalid value for argument -1 of function f");
  EXPECT_EQ(formatMessageUC(107, 4294967295U, "f"), "invalid value for argument 4294967295 of function f");
  EXPECT_EQ(formatMessageUH(230, 1, uint16_t{65}),
            "can't play channel 1, valid values for channel are from 1 to 65");
  EXPECT_EQ(formatMessageUC(97, 3, "name"), "name value 3 must be 1 or 2");
  EXPECT_THROW(formatMessageU(248, 1), std::out_of_range);
  EXPECT_THROW(formatMessageU(-1, 1), std::out_of_range);
}

// An empty message is replaced by a default text that both classes share. A handler that wants
// both kinds of failure must name both classes.
TEST(CustomFunctionsExceptions, DefaultsAndSeparateClasses) {
  EXPECT_STREQ(CustomFunctionsException("").what(), "CustomFunctions Exception");
  EXPECT_STREQ(CustomFunctionsException("x").what(), "x");
  CustomFunctionsValueException value("y", 2);
  EXPECT_STREQ(value.what(), "y");
  EXPECT_EQ(value.argumentIndex, 2U);
  EXPECT_TRUE(value.argumentText.empty());
  EXPECT_STREQ(CustomFunctionsValueException("", 0).what(), "CustomFunctions Exception");
  // Neither class is caught as the other.
  EXPECT_THAT(thrownBy([] { throw CustomFunctionsValueException("v", 1); }),
              Not(Threw<CustomFunctionsException>()));
  EXPECT_THAT(thrownBy([] { throw CustomFunctionsException("e"); }),
              Not(Threw<CustomFunctionsValueException>()));
}

}  // namespace
}  // namespace orvex::awg::testing
