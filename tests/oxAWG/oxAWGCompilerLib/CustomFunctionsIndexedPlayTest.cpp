/*
 * Tests the built-ins that play a section of a waveform, give a waveform a fixed index, play on
 * the auxiliary or DIO outputs, fill the DIO table, or play on DIO and KSync data. Most tests are
 * tables: for each row check rebuilds the fixture through setUp, run makes the call and turns the
 * result or the refusal into one line of text, and the warnings are compared after it. Calls made
 * without a setUp between them share the registry and the wavetable, which the tests on index
 * reuse, cache filling and trigger mixing rely on.
 */
#include "PlayBuiltinsFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/WavetableException.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;

// Expected where waveforms of unequal length are combined, such as w256 with w100; the setWaveDIO
// row that pairs w48 with v48 expects no warning.
const char* const kLengthWarning =
    "the given waveforms are not of same length, shorter waveforms will be filled with zeros to match the "
    "length "
    "of the longest waveform";

// Adds to the play fixture a text form for results, so that a row can state placeholders,
// instructions and refusals in a single string.
class IndexedPlay : public PlayBuiltins {
 protected:
  // Run by the test framework before each test, so a test that makes calls without its own setUp
  // works on VRXLI with one core.
  void SetUp() override { setUp(eVRXLI); }

  // Differs from the framework's SetUp only in case, and may be called repeatedly within a test.
  // The core compiled is always core 0, so with two cores a waveform on channel 3 or 5 is not its
  // own. The waveforms are added after use, and again on each call, because the rows count on a
  // fresh wavetable. w10 is shorter than the minimal length of 16 and serves the zero-extension
  // case.
  void setUp(uint32_t type, uint64_t cores = 1) {
    use(type, cores, 0);
    addWave("w256", 256);
    addWave("st256", 256, 2);
    addWave("w10", 10);
  }

  // A waveform made for the auxiliary outputs reads as its recipe, the
  // generated zeros in it as "Z".
  static std::string recipe(const WaveformPtr& w) {
    // The null test must come first, as the name is read through the pointer. A missing waveform
    // is left to waveText, which gives the "-" seen in the row with an empty load.
    if (!w || w->functionName != "playWaveI") return waveText(w);
    std::string text = "playWaveI(";
    for (std::size_t i = 0; i < w->arguments.size(); ++i) {
      const std::string name = w->arguments[i].toString();
      // rfind with position 0 tests for a prefix, so whatever follows "zeros" in a generated name
      // does not matter to the expected text. An auxiliary play of w256 thus reads
      // "playWaveI(w256,Z,Z,Z,0)".
      text += (i ? "," : "") + (name.rfind("zeros", 0) == 0 || name.rfind("__zeros", 0) == 0 ? "Z" : name);
    }
    return text + ")";
  }

  static EvalResultValue voidValue() { return {eVOID, eTAG_NONE, Value(), -1}; }
  // A cvar with a value and no register. assignWaveIndex takes it as an index, while setWaveDIO
  // refuses it as its first argument.
  static EvalResultValue cvarOf(int32_t n) { return {eCVAR, eTAG_NONE, Value(n), -1}; }

  // Placeholders with the fields these built-ins set, instructions as
  // listed; registers keep their numbers (numbering restarts per setUp).
  static std::string text(const EvalResults& results) {
    // Entries keep their order and are joined by "; ", so the text also checks that a register is
    // loaded before the entry that uses it. A result without entries gives an empty string.
    std::string out;
    for (const AsmEntry& entry : results.asmList) {
      if (!out.empty()) out += "; ";
      // An entry without a node is a real instruction and is listed without its leading tabs; one
      // with a node is a placeholder and is described by its fields.
      if (!entry.node) {
        const std::string line = entry.instruction.toString();
        out += line.substr(line.find_first_not_of('\t'));
        continue;
      }
      const Node& node = *entry.node;
      const PlaySettings& s = node.playSettings;
      // "off" is the number of the register that holds the offset, not the offset: a section
      // starting at 64 shows off=1 because 64 was loaded into R1. A rate of -1 means that no rate
      // was given, and "aux" appears only when highMask is set.
      const std::string settings = " mask=" + hex(s.waveField) + " rate=" + std::to_string(s.rate) +
                                   (s.highMask ? " aux" : "") + " off=" + std::to_string(node.reg) +
                                   " len=" + std::to_string(node.lengthOverride);
      if (node.is(eNODE_PLAY)) {
        out += "play " + recipe(node.waveform) + (s.flagA ? " now" : "") + settings +
               " lreg=" + std::to_string(node.lengthRegister);
      } else if (node.is(eNODE_TABLE)) {
        out += "table " + std::to_string(node.tableIndex) + " " + waveText(node.waveform) + settings;
      } else if (node.is(eNODE_SETVAR)) {
        out += "setvar " + std::to_string(node.reg);
      } else if (node.is(eNODE_LOAD)) {
        out += "load " + waveText(node.waveform);
      } else if (node.is(eNODE_DUMMY_PLAY)) {
        out += "dummyPlay";
      } else {
        // Keeps an unexpected kind of node visible in the text, so that it fails the comparison
        // instead of vanishing.
        out += nodeListingText(node);
      }
    }
    return out;
  }

  // The fields are in the order in which the rows are written. One field serves for result and
  // refusal, so a row need not say which it expects. The warnings are compared as a whole: an
  // empty list demands that there are none.
  struct Case {
    uint32_t device;
    uint64_t cores;
    const char* name;
    Args args;
    // The text of the result, or the refusal ("text #index" for a value
    // refusal).
    std::string expected;
    Lines warnings;
  };

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " on " << deviceTypeName(c.device) << " with "
                                        << c.args.size() << " argument(s), " << c.cores << " core(s)");
      // Rebuilding comes before the call, so each row starts with R1 as its first free register
      // and with no index, table booking or trigger source from the row before.
      setUp(c.device, c.cores);
      EXPECT_EQ(run(c.name, c.args), c.expected);
      EXPECT_EQ(warnings, c.warnings);
    }
  }

  // Both outcomes come back as text: the entries if the call returns, the message if it throws.
  // "played" is assigned only when the call and the conversion succeed, so a refusal cannot mix
  // with a partial listing.
  std::string run(const std::string& name, const Args& args) {
    std::string played;
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy([&] { played = text(*registry->call(name, args, scope)); });
    if (!thrown) return played;
    const auto* value = thrown.as<CustomFunctionsValueException>();
    // The number after "#" is the zero-based argument position that a value exception carries;
    // other refusals are the bare message.
    return value ? thrown.what + " #" + std::to_string(value->argumentIndex) : thrown.what;
  }
};

// A constant offset is loaded into a register and announced by a setvar placeholder; a var offset
// is used from its own register, so neither entry appears. Offset and length may reach exactly to
// the end of the waveform, as 128 + 128 = 256 does. A length of 0 gives a warning and no entries.
TEST_F(IndexedPlay, SectionPlays) {
  // In the masks a cleared bit marks a channel in use: w256 on channel 1 clears bit 0 (0x3ffe), on
  // channel 2 bit 1 (0x3ffd), and the two-channel st256 clears bits 0 and 8 (0x3efe).
  const EvalResultValue w = wave("w256");
  // Auxiliary plays clear bits 2 to 5 instead, giving 0x3fc3. Their rate is the argument minus 2,
  // so 7 becomes 5, which is also the rate when none is given. For the silent core with rate 9 the
  // shift is 7: ((67 << 7) >> 2) + 3 = 2147, and four times that is the 8588 in the last row.
  const std::string auxWave = "playWaveI(w256,Z,Z,Z,0)";
  check({
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(64), num(128)},
       "addi R1, R0, 64; setvar 1; play w256 mask=0x3ffe rate=-1 off=1 len=128 lreg=-1",
       {}},
      {eVRXQA,
       1,
       "playWaveIndexedNow",
       {w, num(64), num(128)},
       "addi R1, R0, 64; setvar 1; play w256 now mask=0x3ffe rate=-1 off=1 len=128 lreg=-1",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, var(7), num(128)},
       "play w256 mask=0x3ffe rate=-1 off=7 len=128 lreg=-1",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), num(128), num(2)},
       "addi R1, R0, 0; setvar 1; play w256 mask=0x3ffe rate=2 off=1 len=128 lreg=-1",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(128), num(128)},
       "addi R1, R0, 128; setvar 1; play w256 mask=0x3ffe rate=-1 off=1 len=128 lreg=-1",
       {}},
      // The section length is not checked for alignment: the waveform is.
      {eVRXLI,
       1,
       "playWaveIndexed",
       {wave("st256"), num(0), num(100)},
       "addi R1, R0, 0; setvar 1; play st256 mask=0x3efe rate=-1 off=1 len=100 lreg=-1",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {num(2), w, num(0), num(64)},
       "addi R1, R0, 0; setvar 1; play w256 mask=0x3ffd rate=-1 off=1 len=64 lreg=-1",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), num(0)},
       "",
       {"playWaveIndexed length is 0, no wave will be played"}},
      {eVRXLI,
       1,
       "playAuxWaveIndexed",
       {w, num(0), num(64)},
       "addi R1, R0, 0; setvar 1; play " + auxWave + " mask=0x3fc3 rate=5 aux off=1 len=64 lreg=-1",
       {}},
      {eVRXLI,
       1,
       "playAuxWaveIndexed",
       {w, num(0), num(64), num(7)},
       "addi R1, R0, 0; setvar 1; play " + auxWave + " mask=0x3fc3 rate=5 aux off=1 len=64 lreg=-1",
       {}},
      // Compiling core 0 of two, the waveform plays on core 1: a silent
      // play of the section and a wait of ((64 + 3) >> 2) + 3 cycles.
      {eVRXLI,
       2,
       "playWaveIndexed",
       {num(3), w, num(0), num(64)},
       "dummyPlay; addi R1, R0, 19; st R1, 30",
       {}},
      {eVRXLI,
       2,
       "playAuxWaveIndexed",
       {num(5), w, num(0), num(64), num(9)},
       "dummyPlay; addi R1, R0, 8588; st R1, 30",
       {}},
  });
}

// The bound is on the sum: 129 + 128 = 257 passes the 256 samples by one and is refused, although
// each number alone would fit. An offset of 300 is already refused by itself, at position 1. A
// waveform or a void value where a number belongs counts as a missing parameter, and the length
// must be a const because it is checked at compile time.
TEST_F(IndexedPlay, SectionPlayRefusals) {
  const EvalResultValue w = wave("w256");
  check({
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(129), num(128)},
       "playWaveIndexed length is too long for the given offset #2",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(300), num(1)},
       "playWaveIndexed offset is higher than the waveform length itself #1",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), num(300)},
       "playWaveIndexed length is too long for the given offset #2",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), num(300), num(2)},
       "playWaveIndexed length is too long for the given offset #3",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0)},
       "function 'playWaveIndexed' expects at least 3 argument(s), 2 arguments given",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, wave("w100"), num(5)},
       "playWaveIndexed expects an offset and a length, just one parameter given",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, voidValue(), num(5)},
       "playWaveIndexed expects an offset and a length, just one parameter given",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), voidValue()},
       "playWaveIndexed expects an offset and a length, just one parameter given",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), var(4)},
       "playWaveIndexed expects the number of samples to play as a const argument",
       {}},
      {eVRXLI,
       1,
       "playWaveIndexed",
       {w, num(0), num(16), num(1), num(2)},
       "mixing of numbered and unnumbered channels [ playWaveIndexed(1,w1,w2) ] is not allowed #3",
       {}},
      {eVRXLI,
       1,
       "playAuxWaveIndexed",
       {w, num(0), num(64), num(6)},
       "playAuxWaveIndexed sample rate can not be greater than 14.0 MHz",
       {}},
      // The filler slot of a two-channel waveform is looked up by name.
      {eVRXLI,
       1,
       "playAuxWaveIndexed",
       {wave("st256"), num(0), num(64)},
       "no waveform with the name '-1' found",
       {}},
      {ePXAWG,
       1,
       "playWaveIndexed",
       {w, num(0), num(64)},
       "function 'playWaveIndexed' not supported on PXAWG devices",
       {}},
      {eVRXLI, 1, "prefetchIndexed", {w}, "function 'prefetchIndexed' not supported on VRXLI devices", {}},
      {eVRXQA, 1, "prefetchIndexed", {w}, "function 'prefetchIndexed' not supported on VRXQA devices", {}},
      // A core without waveform has nothing to bound a negative length by.
      {eVRXLI,
       2,
       "playWaveIndexed",
       {num(3), w, num(0), num(-5)},
       "playWaveIndexed length is too long for the given offset #3",
       {}},
  });
}

// The setvar node has to precede the play in the node chain, since the play takes its offset from
// the register set there.
TEST_F(IndexedPlay, SectionPlayChainsSetvarToPlayAndLoadsSilence) {
  EvalResultsPtr results = registry->call("playWaveIndexed", {wave("w256"), num(64), num(128)}, scope);
  ASSERT_TRUE(results->node);
  EXPECT_TRUE(results->node->is(eNODE_SETVAR));
  ASSERT_TRUE(results->node->next);
  EXPECT_TRUE(results->node->next->is(eNODE_PLAY));
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eVOID);

  // Rebuilds for two cores; the waveform on channel 3 then falls to the other core and this one
  // gets a silent play.
  setUp(eVRXLI, 2);
  results = registry->call("playWaveIndexed", {num(3), wave("w256"), num(0), num(64)}, scope);
  EXPECT_TRUE(results->node->is(eNODE_DUMMY_PLAY));
  // Looks up the silence by generator name and arguments. It must have exactly the 64 samples of
  // the section and be marked for loading, although no call here asked for it by name.
  const WaveformPtr zeros = table->findGeneratedWaveform("zeros", {Value(uint32_t{64})});
  ASSERT_TRUE(zeros);
  EXPECT_TRUE(zeros->markedForLoad);
}

// An index is bound to one waveform and a waveform to one index. Repeating the same pair is
// allowed, while a second index for w256 or a second waveform for index 10 is refused.
TEST_F(IndexedPlay, ExplicitWaveIndex) {
  const EvalResultValue w = wave("w256");
  EvalResultsPtr results = registry->call("assignWaveIndex", {w, num(10)}, scope);
  const WaveformPtr w256 = table->getWaveform("w256");
  EXPECT_EQ(w256->index, 10);
  // Its channel, the routing word 0x3ffe and "no rate given".
  EXPECT_EQ(hex(w256->playConfig), "0x4fff81");
  EXPECT_EQ(w256->minLength, 16U);
  EXPECT_TRUE(w256->markedForLoad);
  EXPECT_EQ(text(*results), "load w256");
  EXPECT_TRUE(results->node->is(eNODE_LOAD));
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eVOID);
  EXPECT_TRUE(warnings.empty());

  // Later plays keep the word of the index; the same index again is no
  // change, another one is.
  registry->call("playWave", {num(2), w, num(3)}, scope);
  // The play asked for channel 2 and rate 3, yet the word is unchanged. It consists of channel 1
  // in the low bits, the routing word from bit 6 on (0x3ffe << 6 = 0xfff80) and 0x400000 above it
  // for the absent rate.
  EXPECT_EQ(hex(w256->playConfig), "0x4fff81");
  EXPECT_EQ(run("assignWaveIndex", {w, num(10)}), "load w256");
  EXPECT_EQ(run("assignWaveIndex", {w, num(11)}), "waveform w256 has already assigned index");
  EXPECT_EQ(run("assignWaveIndex", {wave("w100"), num(10)}), "waveform index already used");
  // -1 is the "no index" value, so the refused call has left w100 as it was.
  EXPECT_EQ(table->getWaveform("w100")->index, -1);
}

// On VRXLI 15999 is the last index accepted and 16000 the first refused. -1 passes because it
// equals the "no index" marker, while -2 and the lowest int are refused as values. The index must
// be the last argument, and may be a const or a cvar but not a var.
TEST_F(IndexedPlay, ExplicitWaveIndexCases) {
  const EvalResultValue w = wave("w256");
  // Two waveforms in one call are interleaved into a new one, named after its recipe; that one is
  // loaded, not its parts.
  const std::string pair = "playWave(w256,w100,0)";
  check({
      {eVRXLI, 1, "assignWaveIndex", {w, num(15999)}, "load w256", {}},
      {eVRXLI, 1, "assignWaveIndex", {w, num(16000)}, "waveform index exceeds wavetable size", {}},
      {eVRXLI, 1, "assignWaveIndex", {w, wave("w100"), num(12)}, "load " + pair, {kLengthWarning}},
      {eVRXLI,
       1,
       "assignWaveIndex",
       {wave("w10"), num(3)},
       "load w10",
       {"waveform 'w10' size 10 is below the minimal waveform length and will be zero-extended to 16 "
        "samples"}},
      {ePXAWG, 1, "assignWaveIndex", {w, cvarOf(4)}, "load w256", {}},
      {eVRXLI, 1, "assignWaveIndex", {w, num(-1)}, "load w256", {}},
      // Core 0 of two gets no waveform: no index, an empty load.
      {eVRXLI, 2, "assignWaveIndex", {num(3), w, num(5)}, "load -", {}},
      {eVRXLI,
       1,
       "assignWaveIndex",
       {w},
       "function 'assignWaveIndex' expects at least 2 argument(s), 1 arguments given",
       {}},
      {eVRXLI, 1, "assignWaveIndex", {w, var(3)}, "assignWaveIndex: only const waveform index allowed", {}},
      {eVRXLI, 1, "assignWaveIndex", {w, num(1), num(2)}, "assignWaveIndex: unexpected arguments", {}},
      {eTRQQA,
       1,
       "assignWaveIndex",
       {w, num(1)},
       "function 'assignWaveIndex' not supported on TRQQA devices",
       {}},
      // No index behind the waveforms.
      {eVRXLI,
       1,
       "assignWaveIndex",
       {w, wave("w100")},
       "assignWaveIndex: only const waveform index allowed",
       {}},
      {eVRXLI, 1, "assignWaveIndex", {num(1), w}, "assignWaveIndex: only const waveform index allowed", {}},
      // Below the "no index" marker.
      {eVRXLI,
       1,
       "assignWaveIndex",
       {w, num(-2)},
       "invalid value for argument 1 of function assignWaveIndex #1",
       {}},
      {eVRXLI,
       1,
       "assignWaveIndex",
       {w, num(-2147483647 - 1)},
       "invalid value for argument 1 of function assignWaveIndex #1",
       {}},
  });
}

// The index goes to the interleaved waveform, and w256 itself stays without one, so it could still
// be given its own.
TEST_F(IndexedPlay, ExplicitWaveIndexOfAnInterleave) {
  const EvalResultsPtr results =
      registry->call("assignWaveIndex", {wave("w256"), wave("w100"), num(12)}, scope);
  const WaveformPtr pair = results->node->waveform;
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->index, 12);
  // Takes the 14 routing bits out of the word, where they start at bit 6. Bits 0 and 8 are clear,
  // as both channels are in use.
  EXPECT_EQ(hex((pair->playConfig >> 6) & 0x3fff), "0x3efe");
  EXPECT_EQ(table->getWaveform("w256")->index, -1);
}

// Unlike the section plays, these have no offset register. playDIOWave still writes the waveform's
// length into the node, while playAuxWave leaves it at 0. A DIO play needs an explicit rate: none
// and 1 are refused, 2 is accepted. For channel 1 it clears bit 13 as well as leaving the low bits
// set, giving 0x1fff.
TEST_F(IndexedPlay, AuxAndDioPlays) {
  const EvalResultValue w = wave("w256");
  const std::string auxWave = "playWaveI(w256,Z,Z,Z,0)";
  // In the last row the shift count 34 counts as 34 - 32 = 2, so the wait is the same 259 cycles
  // as with rate 2.
  check({
      {eVRXLI, 1, "playAuxWave", {w}, "play " + auxWave + " mask=0x3fc3 rate=5 aux off=0 len=0 lreg=-1", {}},
      {eVRXQA,
       1,
       "playAuxWave",
       {w, num(7)},
       "play " + auxWave + " mask=0x3fc3 rate=5 aux off=0 len=0 lreg=-1",
       {}},
      {eVRXLI, 1, "playAuxWave", {w, num(6)}, "playAuxWave sample rate can not be greater than 14.0 MHz", {}},
      {eVRXLI, 1, "playAuxWave", {wave("st256")}, "no waveform with the name '-1' found", {}},
      {ePXAWG, 1, "playAuxWave", {w}, "function 'playAuxWave' not supported on PXAWG devices", {}},
      {eVRXLI,
       1,
       "playAuxWave",
       {},
       "function 'playAuxWave' expects at least 1 argument(s), 0 arguments given",
       {}},
      {eVRXLI, 1, "playDIOWave", {w, num(2)}, "play w256 mask=0x1fff rate=2 off=0 len=256 lreg=-1", {}},
      // The routing bit follows the channel: channel 2 has none.
      {eVRXLI,
       1,
       "playDIOWave",
       {num(2), w, num(2)},
       "play w256 mask=0x3fff rate=2 off=0 len=256 lreg=-1",
       {}},
      {eVRXLI, 1, "playDIOWave", {w}, "playDIOWave sample rate can not be greater than 450 MHz", {}},
      {eVRXLI, 1, "playDIOWave", {w, num(1)}, "playDIOWave sample rate can not be greater than 450 MHz", {}},
      {ePXAWG, 1, "playDIOWave", {w, num(2)}, "function 'playDIOWave' not supported on PXAWG devices", {}},
      // Core 0 of two plays nothing: ((256 + 3) << 2) >> 2 cycles, and on
      // the auxiliary outputs four times ((256 + 3) << 5) >> 2.
      {eVRXLI, 2, "playDIOWave", {num(3), w, num(2)}, "dummyPlay; addi R1, R0, 259; st R1, 30", {}},
      {eVRXLI, 2, "playAuxWave", {num(5), w, num(7)}, "dummyPlay; addi R1, R0, 8288; st R1, 30", {}},
      // The shift count wraps with the width instead of being undefined.
      {eVRXLI, 2, "playDIOWave", {num(3), w, num(34)}, "dummyPlay; addi R1, R0, 259; st R1, 30", {}},
  });
}

// The first argument is the DIO code and must be a const; it is checked before the waveforms, so
// the cvar row never gets to the unknown name. Numbers behind the code are channels when a
// waveform follows and a rate when they come last. If the waveform belongs to the other core, this
// one gets no entry and no warning.
TEST_F(IndexedPlay, DioTable) {
  const EvalResultValue w = wave("w256");
  check({
      {ePXAWG,
       1,
       "setWaveDIO",
       {num(1), wave("w48"), wave("v48")},
       "table 1 playWave(w48,v48,0) mask=0x3efe rate=-1 off=0 len=48",
       {}},
      {ePXAWG, 1, "setWaveDIO", {num(4), w, num(3)}, "table 4 w256 mask=0x3ffe rate=3 off=0 len=256", {}},
      {ePXAWG, 2, "setWaveDIO", {num(4), num(3), w}, "", {}},
      {eVRXLI, 1, "setWaveDIO", {num(1), w}, "function 'setWaveDIO' not supported on VRXLI devices", {}},
      {ePXAWG,
       1,
       "setWaveDIO",
       {cvarOf(1), wave("missing")},
       "setWaveDIO expects a const as the first argument",
       {}},
      {ePXAWG,
       1,
       "setWaveDIO",
       {num(5)},
       "function 'setWaveDIO' expects at least 2 argument(s), 1 arguments given",
       {}},
      // The index counts the DIO code in front.
      {ePXAWG,
       1,
       "setWaveDIO",
       {num(5), num(1), w, num(3), num(4)},
       "mixing of numbered and unnumbered channels [ setWaveDIO(1,w1,w2) ] is not allowed #3",
       {}},
  });
}

// A second booking under the same code must replace the first in the cache count, not add to it.
TEST_F(IndexedPlay, DioTableBookingsReplaceAndFillTheCache) {
  setUp(ePXAWG);
  // 2 bytes a sample, aligned to 16 samples: 1024 bytes, then 2016 bytes
  // under the same code.
  addWave("b500", 500);
  addWave("b1000", 1000);
  // 500 samples round up to 512 and take 1024 bytes; the 1000 below round up to 1008 and take
  // 2016.
  registry->call("setWaveDIO", {num(7), wave("b500")}, scope);
  registry->call("setWaveDIO", {num(7), wave("b1000")}, scope);
  // With both bookings kept this one would reach the cache size.
  const uint32_t rest = (device.cacheSize - 2016) / 2 - 64;
  // This size leaves about 128 bytes free if only the 2016 bytes are booked. With the 1024 bytes
  // of the first booking still counted, the sum would pass the cache size by about 896 and the
  // call would be refused. Code 9 then finds too little room for w200.
  addWave("rest", rest);
  EXPECT_EQ(run("setWaveDIO", {num(8), wave("rest")}),
            "table 8 rest mask=0x3ffe rate=-1 off=0 len=" + std::to_string(rest));
  EXPECT_EQ(run("setWaveDIO", {num(9), wave("w200")}), "setWaveDIO waveform too long; cache memory full");
  // Booked in 64 bits: 2^28 samples take 2^29 bytes, not 0.
  setUp(ePXAWG);
  // At 16 bits a sample, 2^28 samples make 2^32 bits, which is 0 in 32 bits; a count held that way
  // would let the waveform through.
  table->makeGeneratedWaveform("huge", Signal::makePlaceholder(uint64_t{1} << 28, {0}), "vect", {});
  EXPECT_EQ(run("setWaveDIO", {num(1), wave("huge")}), "setWaveDIO waveform too long; cache memory full");
}

// playWaveDIO takes no argument and fetches with the first data type of the device, 1024 on PXAWG
// and 4096 on TRQSG. playWaveKSync names its type, and the further ones add bits: 1025 gives 1024
// + 8192 = 9216, and 1026 gives 1024 + 4096 + 8192 = 13312. A second argument is stored at 111
// before the fetch.
TEST_F(IndexedPlay, PlaysOnDioAndKSyncData) {
  const EvalResultValue raw = {eCONST, eTAG_NONE, Value(1024.0), -1};
  check({
      {ePXAWG, 1, "playWaveDIO", {}, "wvfet R0, 1024", {}},
      {eTRQSG, 1, "playWaveDIO", {}, "wvfet R0, 4096", {}},
      {ePXAWG, 1, "playWaveKSync", {num(1025)}, "wvfet R0, 9216", {}},
      {ePXAWG, 1, "playWaveKSync", {num(1026)}, "wvfet R0, 13312", {}},
      {eTRQQC_SG, 1, "playWaveKSync", {num(4097)}, "wvfet R0, 36864", {}},
      {ePXAWG, 1, "playWaveKSync", {raw, var(5)}, "st R5, 111; wvfet R0, 1024", {}},
      {ePXAWG, 1, "playWaveKSync", {num(0)}, "Invalid KSync data_type provided", {}},
      {ePXAWG, 1, "playWaveKSync", {var(3)}, "function 'playWaveKSync' expects (const) as argument", {}},
      {ePXAWG,
       1,
       "playWaveKSync",
       {},
       "function 'playWaveKSync' expects 1 or 2 arguments, 0 argument(s) given",
       {}},
      {ePXAWG, 1, "playWaveDIO", {num(1)}, "function 'playWaveDIO' expects no arguments", {}},
      {eVRXLI, 1, "playWaveDIO", {}, "function 'playWaveDIO' not supported on VRXLI devices", {}},
  });
  // A fresh PXAWG registry is needed, as the last row above ran on VRXLI, where these calls are
  // refused.
  setUp(ePXAWG);
  const EvalResultsPtr ksync = registry->call("playWaveKSync", {num(1024)}, scope);
  EXPECT_TRUE(ksync->values.empty());
  EXPECT_FALSE(ksync->node);
  // Repeating a KSync play is fine; only the change to the other source is refused, and the block
  // below shows the same in the opposite order.
  EXPECT_EQ(run("playWaveKSync", {num(1024)}), "wvfet R0, 1024");
  EXPECT_EQ(run("playWaveDIO", {}), "DIO and KSync external triggering can't be mixed in the same program");
  setUp(ePXAWG);
  EXPECT_EQ(run("playWaveDIO", {}), "wvfet R0, 1024");
  EXPECT_EQ(run("playWaveKSync", {num(1024)}),
            "DIO and KSync external triggering can't be mixed in the same program");
  // The refused KSync play has not replaced the source: it still reads 1 for DIO.
  EXPECT_EQ(registry->externalTriggerSource(), 1);
}

TEST_F(IndexedPlay, SectionEndBeyondTwoToThe32IsRefused) {
  // Offset and length each fit the waveform; their sum passes 2^32 and
  // must not wrap to a short section.
  table->makeGeneratedWaveform("long", Signal::makePlaceholder((uint64_t{1} << 31) + 16, {0}), "vect", {});
  // In 32 bits 2^31 + 2^31 gives 0, which would pass a comparison with the waveform's length of
  // 2^31 + 16. The constant is unsigned because 2^31 does not fit a signed 32-bit integer.
  const EvalResultValue half = constant(Value(uint32_t{1} << 31));
  EXPECT_EQ(run("playWaveIndexed", {wave("long"), half, half}),
            "playWaveIndexed length is too long for the given offset #2");
}

TEST_F(IndexedPlay, DioPlaysMarkTheProgramBeforeTheirDeviceCheck) {
  // A refused DIO play still marks the program, so a later KSync play is
  // refused for mixing; the KSync play checks the device first.
  for (const char* name : {"playDIOWave", "setWaveDIO", "playWaveDIO"}) {
    SCOPED_TRACE(name);
    // A new registry for each name, so that the source read below was set by this very call and
    // not by the one before.
    setUp(eTRQQA);
    EXPECT_EQ(run(name, {}), std::string("function '") + name + "' not supported on TRQQA devices");
    EXPECT_EQ(registry->externalTriggerSource(), 1);
  }
  setUp(eVRXLI);
  EXPECT_EQ(run("playWaveKSync", {num(1)}), "function 'playWaveKSync' not supported on VRXLI devices");
  // The refused KSync play has left the source at 0, so the DIO play that follows is accepted.
  EXPECT_EQ(registry->externalTriggerSource(), 0);
  EXPECT_EQ(run("playDIOWave", {wave("w256"), num(2)}), "play w256 mask=0x1fff rate=2 off=0 len=256 lreg=-1");
}

}  // namespace
}  // namespace orvex::awg::testing
