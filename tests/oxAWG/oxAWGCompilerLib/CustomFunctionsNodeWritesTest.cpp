/*
 * Checks how setInt and setDouble turn a node path and a value into stores to user registers. A
 * dedicated write stores the value and then a target word, while a general write stores type code,
 * node address, value and mostly a factor before a trap. The expected listings are built from the
 * same instruction builders as the real ones, then compared line by line. Further tests cover the
 * conversion of values to words, the sync between cores, the record of written nodes, and refusals
 * and warnings. Registers are handed out in sequence, so a test that expects R1 again has to
 * rebuild first.
 */
#include "BuiltinCallCases.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/NodeValueWords.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace orvex::awg::testing {
namespace {

// Builds expected listings and offers two ways into the registry. Going through run includes the
// checks of a program call, while write enters at writeNode and so reaches devices on which setInt
// and setDouble are refused.
class NodeWrites : public BuiltinCallFixture {
 protected:
  // The lines of loading `word` into `reg` and storing it to `address`.
  Lines store(int32_t reg, uint32_t word, uint32_t address) const {
    Lines lines;
    // Loading a word may take more than one instruction, so the loop copies whatever addi returns
    // and the tests need not know how a large constant is split.
    for (const AsmEntry& entry : asmCommands->addi(reg, 0, Value(word))) {
      lines.push_back(entry.instruction.toString());
    }
    lines.push_back(asmCommands->suser(reg, address).instruction.toString());
    return lines;
  }
  static Lines join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
  std::string line(const AsmEntry& entry) const { return entry.instruction.toString(); }

  EvalResultsPtr run(const std::string& name, const Args& args) { return registry->call(name, args, scope); }
  // The name setDouble is passed along because refusal texts quote the calling function.
  EvalResultsPtr write(const std::string& path, const EvalResultValue& value, double factor = 1.0) {
    return registry->writeNode(text(path), value, constant(Value(factor)), scope, "setDouble");
  }
  // The list is flat: a node address followed by a number, which is 1 for the single-word nodes
  // tested here and 2 for a frequency, whose value takes two words.
  std::vector<uint32_t> recorded() const { return registry->nodeWrites(); }
};

// The argument number counts from 0. For setDouble the path is 0 and the value is 1, unlike the
// message built-ins, which count from 1.
std::string valueFailure(const char* name, int argument) {
  return "value: invalid value for argument " + std::to_string(argument) + " of function " + name;
}

// Words computed by an independent script from their definitions.
TEST(NodeValueWords, MatchTheGoldenFile) {
  std::ifstream golden(std::string(OX_TEST_DATA_DIR) + "/oxAWG/oxAWGCompilerLib/node_value_words_golden.txt");
  ASSERT_TRUE(golden.good());
  std::string row;
  int rows = 0;
  while (std::getline(golden, row)) {
    SCOPED_TRACE(row);
    std::istringstream in(row);
    std::string kind;
    // The value is read first and the stream then switches to hexadecimal, the base of the
    // expected words.
    double value = 0;
    in >> kind >> value >> std::hex;
    if (kind == "phase") {
      uint32_t expected = 0;
      // Starting from 1 means a row that expects 0 passes just when phaseWord really stores its
      // result.
      uint32_t word = 1;
      in >> expected;
      ASSERT_TRUE(phaseWord(value, word));
      EXPECT_EQ(word, expected);
    } else if (kind == "frequency") {
      // The rate stands between the value and the two halves, low half first. The base is set back
      // to hexadecimal after it.
      double rate = 0;
      uint32_t low = 0;
      uint32_t high = 0;
      in >> std::dec >> rate >> std::hex >> low >> high;
      int64_t word = 0;
      ASSERT_TRUE(frequencyWord(value, rate, word));
      EXPECT_EQ(static_cast<uint32_t>(word), low);
      // The word may be negative. Casting to unsigned before the shift gives the upper half of its
      // two's complement bits without shifting a signed value.
      EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(word) >> 32), high);
    } else if (kind == "int64") {
      uint32_t low = 0;
      uint32_t high = 0;
      in >> low >> high;
      // The range has to be checked before the cast below, since converting a double that does not
      // fit into int64_t is undefined.
      ASSERT_TRUE(fitsInt64(value));
      uint32_t words[2] = {0, 0};
      splitWords(static_cast<uint64_t>(static_cast<int64_t>(value)), words);
      EXPECT_EQ(words[0], low);
      EXPECT_EQ(words[1], high);
    } else {
      // Rows of the remaining kind hold the bits of a 32-bit float, for example 3f800000 for 1.0.
      uint32_t bits = 0;
      in >> bits;
      EXPECT_EQ(floatBits(value), bits);
    }
    ++rows;
  }
  // An empty file would open without error and run no check at all, so at least one row is
  // demanded.
  EXPECT_GT(rows, 0);
}

// A full turn is 2^23, so 92160 degrees, or 256 turns, would be 2^31 and no longer fit a signed
// 32-bit word. The negative counterpart is refused too, although -2^31 itself would fit.
TEST(NodeValueWords, ConversionsThatWouldLeaveTheirRangeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint32_t phase = 0;
  EXPECT_TRUE(phaseWord(92159, phase));
  for (double degrees : {92160.0, -92160.0, 1e30, nan}) {
    EXPECT_FALSE(phaseWord(degrees, phase)) << degrees;
  }
  int64_t frequency = 0;
  // The word is the frequency times 2^48 over the rate and must stay below 2^63, so the ratio must
  // stay below 2^15 = 32768. Here 6.5e13 / 2.0e9 is 32500 and passes, while 6.6e13 gives 33000.
  EXPECT_TRUE(frequencyWord(6.5e13, 2.0e9, frequency));
  EXPECT_FALSE(frequencyWord(6.6e13, 2.0e9, frequency));
  EXPECT_FALSE(frequencyWord(1.0, 0.0, frequency));
  EXPECT_FALSE(frequencyWord(nan, 2.0e9, frequency));
  // The int64 range is not symmetric: -2^63 is its lowest value, while 2^63 is one past its
  // highest.
  EXPECT_TRUE(fitsInt64(-9223372036854775808.0));
  EXPECT_FALSE(fitsInt64(9223372036854775808.0));
  EXPECT_FALSE(fitsInt64(nan));
}

TEST_F(NodeWrites, SampleRateIsTheProgramsConstantOrTheDevices) {
  const std::pair<uint32_t, double> rates[] = {{eVRXLI, 1.8e9}, {ePXAWG, 2.4e9}, {eVRXQA, 1.8e9},
                                               {eTRQQA, 2.0e9}, {eTRQSG, 2.0e9}, {eTRQQC_SG, 2.0e9}};
  for (const auto& [type, rate] : rates) {
    // NaN stands for a program that sets no rate, so the default of the device applies, with or
    // without a scope.
    config.sampleRate = std::numeric_limits<double>::quiet_NaN();
    setDevice(type);
    EXPECT_EQ(registry->deviceSampleRate(scope), rate) << type;
    EXPECT_EQ(registry->deviceSampleRate(nullptr), rate) << type;
    config.sampleRate = 1.2e9;
    rebuild();
    // A rate set by the program wins over the default on each of the six device types.
    EXPECT_EQ(registry->deviceSampleRate(scope), 1.2e9) << type;
  }
}

TEST_F(NodeWrites, CoreSyncPerDeviceType) {
  for (uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG}) {
    setDevice(type);
    // An empty result is passed in, so whatever the list holds afterwards was added by the sync
    // itself.
    EvalResultsPtr results = registry->appendCoreSync(std::make_shared<EvalResults>());
    if (type == ePXAWG) {
      ASSERT_EQ(results->asmList.size(), 1U);
      EXPECT_EQ(line(results->asmList[0]), "\tst R0, 110");
    } else if (type == eVRXLI) {
      ASSERT_EQ(results->asmList.size(), 1U);
      ASSERT_NE(results->node, nullptr);
      // The instruction and the result must share one node object, not two equal ones, because
      // code that later works on the node through either has to reach the same one.
      EXPECT_EQ(results->asmList[0].node, results->node);
      EXPECT_EQ(results->node->type, eNODE_SYNC_VESTRA);
    } else {
      EXPECT_TRUE(results->asmList.empty()) << type;
    }
  }
}

TEST_F(NodeWrites, DedicatedWritesSendValueAndTargetWithoutTrap) {
  setDevice(eVRXLI);
  // The value goes to 0x17 first and the target to 0x16 last. Neither a factor nor a trap follows.
  EXPECT_EQ(listing(*run("setInt", {text("demods/0/oscselect"), constant(Value(1))})),
            join({store(1, 1, 0x17), store(1, 0x30000040, 0x16)}));
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x1510, 1}));

  // n = 1e6 * 2^48 / 2.4e9 truncated.
  setDevice(ePXAWG);
  // With two cores a general write would end in a core sync. The dedicated write is expected
  // without one even so.
  config.groupSize = 2;
  rebuild();
  // The value is 2^48 / 2400 = 117281240296, which splits into 27 (0x1B) for the high half at 0x19
  // and 0x4E81B4E8 for the low half at 0x17. The target at 0x18 comes last.
  EXPECT_EQ(listing(*run("setDouble", {text("oscs/0/freq"), constant(Value(1e6))})),
            join({store(1, 0x4E81B4E8, 0x17), store(1, 0x1B, 0x19), store(1, 0, 0x18)}));
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x1408, 2}));
  config.groupSize = 1;
}

TEST_F(NodeWrites, GeneralWritesPerValueType) {
  setDevice(eVRXLI);
  // The bits of 1.0 as a 32-bit float. A factor of 1 is still sent, to integer nodes as well.
  const Lines unitFactor = store(1, 0x3F800000, 0x14);
  const std::string trap = line(asmCommands->trap());
  struct Case {
    std::string path;
    EvalResultValue value;
    Lines words;
  };
  // The word at 0x10 tells the value type: 1 integer, 2 long, 3 float and 4 double for constants.
  // A variable keeps 1 and 2, but turns 3 into 0xc and 4 into 0xd and then sends a single word.
  // For a long, 5e9 is 1 * 2^32 + 0x2A05F200, so 0x12 gets the low half and 0x13 the high half. A
  // variable fills the high half from R0.
  const Case cases[] = {
      {"mods/0/carrier/oscselect", var(40),
       join({store(1, 1, 0x10), store(1, 0x2254, 0x11), {"\tst R40, 18"}})},
      {"mods/0/carrier/oscselect", constant(Value(3)),
       join({store(1, 1, 0x10), store(1, 0x2254, 0x11), store(1, 3, 0x12)})},
      {"outputpwas/0/samplecount", constant(Value(5e9)),
       join({store(1, 2, 0x10), store(1, 0x4320, 0x11), store(1, 0x2A05F200, 0x12), store(1, 1, 0x13)})},
      {"outputpwas/0/samplecount", var(40),
       join({store(1, 2, 0x10), store(1, 0x4320, 0x11), {"\tst R40, 18", "\tst R0, 19"}})},
      {"mods/0/freqdev", constant(Value(0.5)),
       join({store(1, 3, 0x10), store(1, 0x2218, 0x11), store(1, 0x3F000000, 0x12)})},
      {"mods/0/freqdev", var(40), join({store(1, 0xc, 0x10), store(1, 0x2218, 0x11), {"\tst R40, 18"}})},
      {"auxouts/0/preoffset", constant(Value(-2.0)),
       join({store(1, 4, 0x10), store(1, 0xd700, 0x11), store(1, 0, 0x12), store(1, 0xC0000000, 0x13)})},
      {"auxouts/0/preoffset", var(40), join({store(1, 0xd, 0x10), store(1, 0xd700, 0x11), {"\tst R40, 18"}})},
  };
  for (const Case& c : cases) {
    // Each path occurs twice, once with a variable and once with a constant, so the type is needed
    // to tell the traces apart.
    SCOPED_TRACE(c.path + " " + varTypeToString(c.value.varType));
    // Without a fresh start the next case would load its words into a higher register than R1, and
    // warnings of earlier cases would still be listed.
    rebuild();
    EXPECT_EQ(listing(*write(c.path, c.value)), join({c.words, unitFactor, {trap}}));
    EXPECT_TRUE(warnings.empty());
  }
}

TEST_F(NodeWrites, PXAWGReadsUserRegisterZeroBackBeforeTheTrap) {
  // After the factor, user register 0 is loaded into R2, the next free register, and stored back
  // to the same place. The writes on VRXLI above go straight from factor to trap.
  EXPECT_EQ(listing(*run("setInt", {text("sigouts/0/on"), var(40)})),
            join({store(1, 1, 0x10),
                  store(1, 0x1b00, 0x11),
                  {"\tst R40, 18"},
                  store(1, 0x3F800000, 0x14),
                  {line(asmCommands->luser(2, 0)), "\tst R2, 0", line(asmCommands->trap())}}));
  // The node is recorded although the value is a variable: the record holds the address and not
  // what was written.
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x1b00, 1}));
}

TEST_F(NodeWrites, GeneralWritesOfSeveralCoresEndWithTheCoreSync) {
  config.groupSize = 2;
  setDevice(ePXAWG);
  EvalResultsPtr results = run("setInt", {text("sigouts/0/on"), var(40)});
  // Keeps the index size() - 2 below from wrapping round on a shorter list.
  ASSERT_GE(results->asmList.size(), 2U);
  // The sync has to follow the trap, so it is the last entry and the trap the one before it.
  EXPECT_EQ(line(results->asmList[results->asmList.size() - 2]), line(asmCommands->trap()));
  EXPECT_EQ(line(results->asmList.back()), "\tst R0, 110");

  setDevice(eVRXLI);
  results = run("setInt", {text("mods/0/carrier/oscselect"), var(40)});
  ASSERT_NE(results->node, nullptr);
  // On VRXLI the sync is a node rather than a store, so the last entry is recognised by the node
  // it carries.
  EXPECT_EQ(results->asmList.back().node, results->node);
  // A dedicated write never synchronises.
  results = run("setInt", {text("demods/0/oscselect"), var(40)});
  EXPECT_EQ(results->node, nullptr);
  // The target is loaded into R2 because the write before it, with no rebuild in between, has
  // taken R1. The variable itself is stored straight from R40 to 23, which is 0x17.
  EXPECT_EQ(listing(*results), join({{"\tst R40, 23"}, store(2, 0x30000040, 0x16)}));
  config.groupSize = 1;
}

TEST_F(NodeWrites, CorePrefixSkipsTheNamedCore) {
  config.groupSize = 2;
  config.groupIndex = 0;
  setDevice(ePXAWG);
  // With group index 0 the prefix /1 changes nothing: the lines equal those of the plain path
  // oscs/0/freq.
  EXPECT_EQ(listing(*run("setDouble", {text("/1/oscs/0/freq"), constant(Value(1e6))})),
            join({store(1, 0x4E81B4E8, 0x17), store(1, 0x1B, 0x19), store(1, 0, 0x18)}));
  config.groupIndex = 1;
  rebuild();
  // With group index 1 the same path gives neither instructions nor a record, and no error either.
  EXPECT_TRUE(run("setDouble", {text("/1/oscs/0/freq"), constant(Value(1e6))})->asmList.empty());
  EXPECT_TRUE(recorded().empty());
  // A leading slash is accepted with a core number behind it. Without one, or with a device name
  // instead, the lookup fails and the message quotes the path as given.
  EXPECT_EQ(failure("setDouble", {text("/oscs/0/freq"), constant(Value(1))}),
            "value: node '/oscs/0/freq' doesn't exist");
  EXPECT_EQ(failure("setDouble", {text("/dev1234/oscs/0/freq"), constant(Value(1))}),
            "value: node '/dev1234/oscs/0/freq' doesn't exist");
  config.groupSize = 1;
  config.groupIndex = 0;
}

TEST_F(NodeWrites, FlaggedPathWritesNothing) {
  // The node does not exist, yet nothing is thrown, because the tag ends the call before the path
  // is looked up.
  EvalResultsPtr results = run("setInt", {tagged(text("no/such/node"), eTAG_ARG), constant(Value(1))});
  EXPECT_TRUE(results->asmList.empty());
  EXPECT_TRUE(results->values.empty());
  EXPECT_TRUE(recorded().empty());
  // The table pointer is still null, which shows that such a call does not even load the table.
  EXPECT_EQ(registry->nodeRegisterTable(), nullptr);
}

TEST_F(NodeWrites, RefusalsAndWarnings) {
  const std::string freqPhaseVar = "node 'sgchannels/0/oscs/0/freq' can only be written using setDouble";
  // The numbers sit just where a conversion fails: 92160 degrees is 2^31 as a phase word, 1e14 Hz
  // at 2.4e9 is about 41667 times the rate and thus above 32768, and 1e19 lies beyond 2^63, about
  // 9.22e18. The text names the function that was called, so the same node reports setDouble once
  // and setInt once.
  check({
      {ePXAWG,
       "setInt",
       {text("oscs/0/freq"), var(4)},
       {},
       "frequency node 'oscs/0/freq' can only be set using a const or cvar",
       {}},
      {ePXAWG,
       "setInt",
       {text("sines/0/phaseshift"), var(4)},
       {},
       "phase node 'sines/0/phaseshift' can only be set using a const or cvar",
       {}},
      {ePXAWG,
       "setInt",
       {text("/1/sines/0/phaseshift"), var(4)},
       {},
       "phase node '/1/sines/0/phaseshift' can only be set using a const or cvar",
       {}},
      {ePXAWG,
       "setInt",
       {text("sines/0/oscselect"), constant(Value(1))},
       {},
       "value: node 'sines/0/oscselect' requires NP option installed",
       {}},
      {eVRXLI,
       "setInt",
       {text("no/such/node"), constant(Value(1))},
       {},
       "value: node 'no/such/node' doesn't exist",
       {}},
      // Values whose words would leave their integer range.
      {ePXAWG,
       "setDouble",
       {text("sines/0/phaseshift"), constant(Value(92160.0))},
       {},
       valueFailure("setDouble", 1),
       {}},
      {ePXAWG,
       "setDouble",
       {text("sines/0/phaseshift"), constant(Value(std::nan("")))},
       {},
       valueFailure("setDouble", 1),
       {}},
      {ePXAWG,
       "setDouble",
       {text("oscs/0/freq"), constant(Value(1e14))},
       {},
       valueFailure("setDouble", 1),
       {}},
      {eVRXLI,
       "setDouble",
       {text("outputpwas/0/samplecount"), cvar(1e19)},
       {},
       valueFailure("setDouble", 1),
       {}},
      {eVRXLI, "setInt", {text("outputpwas/0/samplecount"), cvar(-1e19)}, {}, valueFailure("setInt", 1), {}},
  });
  setDevice(eTRQSG);
  // setDouble itself is refused on this device, so a call by name would fail before the node is
  // examined. Entering through write reaches the check on variables.
  EXPECT_THAT(::orvex::testing::thrownBy<CustomFunctionsException>(
                  [&] { write("sgchannels/0/oscs/0/freq", var(4)); }),
              ::orvex::testing::Threw<CustomFunctionsException>(freqPhaseVar));
  EXPECT_THAT(::orvex::testing::thrownBy<CustomFunctionsException>(
                  [&] { write("sgchannels/0/sines/0/phaseshift", var(4)); }),
              ::orvex::testing::Threw<CustomFunctionsException>(
                  "phase node 'sgchannels/0/sines/0/phaseshift' can only be set using a const or cvar"));
  // A sample rate of 0 from the program.
  config.sampleRate = 0;
  setDevice(ePXAWG);
  // Zero is not read as an unset rate the way NaN is, so there is no fallback to 2.4e9. The
  // conversion fails and the blame falls on the value argument.
  EXPECT_EQ(failure("setDouble", {text("oscs/0/freq"), constant(Value(1e6))}), valueFailure("setDouble", 1));
  config.sampleRate = std::numeric_limits<double>::quiet_NaN();
}

TEST_F(NodeWrites, PrecisionLossIsAWarning) {
  setDevice(eVRXLI);
  // The fraction is cut off, 2.5 becoming 2, and the write still takes place. The loss is reported
  // as a warning and not as an error.
  EXPECT_EQ(listing(*run("setInt", {text("demods/0/oscselect"), constant(Value(2.5))})),
            join({store(1, 2, 0x17), store(1, 0x30000040, 0x16)}));
  EXPECT_EQ(
      warnings,
      Lines{"node 'demods/0/oscselect' requires an integer value, therefore the double precision is lost"});

  // Clears the collected warnings, so that the next comparison sees just the new one.
  rebuild();
  run("setDouble", {text("outputpwas/0/samplecount"), constant(Value(2.5))});
  EXPECT_EQ(
      warnings,
      Lines{
          "node 'outputpwas/0/samplecount' requires an long value, therefore the double precision is lost"});

  rebuild();
  // The value 3 is whole, so here the warning comes from the factor 0.5 alone.
  EvalResultsPtr results =
      run("setDouble", {text("mods/0/carrier/oscselect"), constant(Value(3)), cvar(0.5)});
  EXPECT_EQ(warnings, Lines{"node 'mods/0/carrier/oscselect' requires an integer value, therefore the double "
                            "precision is lost"});
  const Lines factor = store(1, 0x3F000000, 0x14);
  const Lines all = listing(*results);
  // The factor may take several lines to load, so they are searched for as one unbroken run.
  EXPECT_NE(std::search(all.begin(), all.end(), factor.begin(), factor.end()), all.end());

  // Frequency and phase writes neither check nor send the factor.
  setDevice(eTRQSG);
  // Half a turn is 2^23 / 2 = 0x400000. The factor 0.5 neither scales that word nor appears at
  // 0x14, and the trap follows the value directly.
  EXPECT_EQ(listing(*write("sgchannels/0/sines/0/phaseshift", constant(Value(180.0)), 0.5)),
            join({store(1, 3, 0x10),
                  store(1, 0x9001c, 0x11),
                  store(1, 0x400000, 0x12),
                  {line(asmCommands->trap())}}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(NodeWrites, NodeOptionIsRequiredAndRecorded) {
  config.deviceOptions = {"NP"};
  setDevice(ePXAWG);
  EXPECT_FALSE(run("setInt", {text("sines/1/oscselect"), constant(Value(2))})->asmList.empty());
  // Having the option installed is what lets the write through, and using the node also marks the
  // option as required by the program.
  EXPECT_EQ(registry->requiredOptions().count("NP"), 1U);
  config.deviceOptions.clear();
}

TEST_F(NodeWrites, ArgumentChecksInOrder) {
  const std::string path = "sigouts/0/on";
  // Device support is checked before the argument count: setDouble without arguments on TRQSG
  // reports the device. The path is checked before the value, as the case with both of them wrong
  // shows.
  check({
      {eTRQQA,
       "setInt",
       {text("sines/0/enables/0"), constant(Value(1))},
       {},
       "function 'setInt' not supported on TRQQA devices",
       {}},
      {eTRQSG, "setDouble", {}, {}, "function 'setDouble' not supported on TRQSG devices", {}},
      {ePXAWG, "setInt", {text(path)}, {}, "setInt expects 2 arguments", {}},
      {ePXAWG,
       "setInt",
       {text(path), constant(Value(1)), constant(Value(2))},
       {},
       "setInt expects 2 arguments",
       {}},
      {ePXAWG, "setDouble", {text(path)}, {}, "setDouble expects 2 or 3 arguments", {}},
      {ePXAWG,
       "setDouble",
       {text(path), constant(Value(1)), constant(Value(2)), constant(Value(3))},
       {},
       "setDouble expects 2 or 3 arguments",
       {}},
      {ePXAWG,
       "setInt",
       {constant(Value(1)), constant(Value(2))},
       {},
       "setInt expects a string as first argument, const given",
       {}},
      {ePXAWG,
       "setInt",
       {text(path), {eWAVE, eTAG_NONE, Value(std::string("w32")), -1}},
       {},
       "setInt expects a var or const as second argument, wave given",
       {}},
      {ePXAWG,
       "setDouble",
       {var(3), text("s")},
       {},
       "setDouble expects a string as first argument, var given",
       {}},
      {ePXAWG,
       "setDouble",
       {text(path), text("s")},
       {},
       "setDouble expects a var or const as second argument, string given",
       {}},
      {ePXAWG,
       "setDouble",
       {text(path), constant(Value(0.5)), var(3)},
       {},
       "setDouble expects a const as third argument, var given",
       {}},
  });
  setDevice(ePXAWG);
  // A cvar is accepted as factor as well, although the refusal text speaks of a const.
  EXPECT_FALSE(run("setDouble", {text(path), constant(Value(1)), cvar(2)})->asmList.empty());
  // The checks run before the flagged path is looked at.
  EXPECT_EQ(failure("setDouble", {tagged(text(path), eTAG_ARG), text("s")}),
            "setDouble expects a var or const as second argument, string given");
  // With a valid value the same flagged path passes the checks and then writes nothing.
  EXPECT_TRUE(run("setDouble", {tagged(text(path), eTAG_ARG), constant(Value(1))})->asmList.empty());
}

}  // namespace
}  // namespace orvex::awg::testing
