#include "PlayBuiltinsFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/PlaySettings.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

TEST_F(PlayBuiltins, RefusalsInTheirOrderWithTheirArgument) {
  struct Case {
    uint32_t device;
    uint64_t cores;
    const char* name;
    Args args;
    const char* expected;
  };
  const Case cases[] = {
      {ePXAWG, 1, "playWave", {}, "function 'playWave' expects at least 1 argument(s), 0 arguments given"},
      {eVRXLI, 1, "prefetch", {}, "function 'prefetch' not supported on VRXLI devices"},
      {eTRQQA, 1, "playWave", {wave("w48")}, "function 'playWave' not supported on TRQQA devices"},
      {ePXAWG, 1, "playWaveNow", {wave("w48")}, "function 'playWaveNow' not supported on PXAWG devices"},
      {ePXAWG,
       2,
       "playWaveDigTrigger",
       {},
       "function 'playWaveDigTrigger' is not supported in multi-core mode"},
      {ePXAWG,
       1,
       "playWaveDigTrigger",
       {num(1)},
       "playWaveDigTrigger expects the name of the waveform as a string or wave"},
      {ePXAWG, 1, "playWaveDigTrigger", {num(3), wave("w128")}, "'playWaveDigTrigger' index must be 1 or 2"},
      {ePXAWG,
       1,
       "playWaveDigTrigger",
       {var(5), wave("w128")},
       "function 'playWaveDigTrigger' expects (const) as argument"},
      {ePXAWG,
       1,
       "playWaveDigTrigger",
       {num(1), wave("w100")},
       "minimal waveform length for playWaveDigTrigger() command is 128 samples"},
      // Indices count the trigger index too.
      {ePXAWG,
       1,
       "playWaveDigTrigger",
       {num(1), wave("w128"), num(3), num(4)},
       "mixing of numbered and unnumbered channels [ playWaveDigTrigger(1,w1,w2) ] is not allowed #2"},
      {ePXAWG,
       1,
       "playWaveDigTrigger",
       {num(2), wave("w128"), wave("w128"), wave("w128")},
       "can't play channel 3, valid values for channel are from 1 to 2 #3"},
      {ePXAWG, 1, "playWave", {text(""), wave("w48")}, "waveform '' does not exist #0"},
      {ePXAWG,
       1,
       "playWave",
       {wave("w48"), wave("w48"), wave("w48")},
       "can't play channel 3, valid values for channel are from 1 to 2 #2"},
      {ePXAWG,
       1,
       "playWave",
       {num(1), wave("w48"), wave("v48")},
       "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed #2"},
      {ePXAWG,
       1,
       "playWave",
       {wave("w48"), num(1), num(2)},
       "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed #1"},
      {ePXAWG, 1, "playWave", {num(1), num(1), wave("w48")}, "Channel 1 has been defined multiple times #1"},
      {ePXAWG,
       1,
       "playWave",
       {num(0), wave("w48")},
       "can't play channel 0, valid values for channel are from 1 to 2 #0"},
      {ePXAWG, 1, "playWave", {num(1), num(2)}, "no waveform found in function playWave #2"},
      {ePXAWG,
       1,
       "playWave",
       {num(1), wave("st48")},
       "wave 'st48' expected to have 1 channel(s) but has 2 #1"},
      {ePXAWG,
       1,
       "playWave",
       {wave("w48"), var(5)},
       "playWave sample rate can only be described with a const, not with a var"},
      {ePXAWG, 1, "playWave", {wave("undefined")}, "tried to access uninitialized waveform #0"},
      {ePXAWG,
       1,
       "playWave",
       {num(1), wave("w48"), num(1), wave("v48"), num(2), wave("w100")},
       "playWave expects at most 2 channels, 3 given #0"},
      {ePXAWG, 1, "playZero", {}, "function 'playZero' expects at least 1 argument(s), 0 arguments given"},
      {ePXAWG,
       1,
       "playZero",
       {num(32), num(3), num(1)},
       "function 'playZero' expects 2 or fewer argument(s), 3 arguments given"},
      {eVRXLI, 1, "playZero", {var(5)}, "playZero can't be called with var arguments"},
      {eVRXLI, 1, "playHold", {num(32)}, "function 'playHold' not supported on VRXLI devices"},
      {eTRQQA, 1, "playHold", {num(32)}, "function 'playHold' not supported on TRQQA devices"},
      {eVRXLI, 1, "playZero", {num(131071)}, "function 'playZero' expects argument 1 to be less than 131072"},
      {ePXAWG,
       1,
       "playZero",
       {num(32), var(5)},
       "playZero sample rate can only be described with a const, not with a var"},
      // Lengths within one alignment step of 2^32 would wrap to 0.
      {ePXAWG,
       1,
       "playZero",
       {constant(Value(4294967290U))},
       "function 'playZero' expects argument 1 to be less than 4294967281"},
      {ePXAWG,
       1,
       "playHold",
       {constant(Value(4294967295U))},
       "function 'playHold' expects argument 1 to be less than 4294967281"},
      {eVRXQA,
       1,
       "playZero",
       {constant(Value(4294967290U))},
       "function 'playZero' expects argument 1 to be less than 4294967289"},
  };
  for (const Case& c : cases) {
    use(c.device, c.cores);
    EXPECT_EQ(outcome(c.name, c.args), c.expected) << c.name << " on " << deviceTypeName(c.device);
  }
  use(ePXAWG);
  config.waveformAllocationFlag = 0;
  EXPECT_EQ(outcome("prefetch", {wave("w48")}), "explicit prefetch is not supported on this HW type");
}

TEST_F(PlayBuiltins, PlaceholdersAndWarnings) {
  struct Case {
    uint32_t device;
    uint64_t cores;
    uint64_t core;
    const char* name;
    Args args;
    const char* expected;
    std::vector<std::string> warnings;
  };
  const std::string grown =
      "the given waveforms are not of same length, shorter waveforms will be filled with "
      "zeros to match the length of the longest waveform";
  const Case cases[] = {
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("w48")},
       "play w48 ch=1 rate=-1 mask=0x3ffe len=48 lreg=-1 trig=0 cores=[w48]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("w40")},
       "play w40 ch=1 rate=-1 mask=0x3ffe len=40 lreg=-1 trig=0 cores=[w40]",
       {"waveform 'w40' size 40 is not aligned to 16 samples and will be zero-extended to 48 samples"}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("w24")},
       "play w24 ch=1 rate=-1 mask=0x3ffe len=24 lreg=-1 trig=0 cores=[w24]",
       {"waveform 'w24' size 24 is below the minimal waveform length and will be zero-extended to 32 "
        "samples"}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("st48")},
       "play st48 ch=3 rate=-1 mask=0x3efe len=48 lreg=-1 trig=0 cores=[st48]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("w48"), text("v48")},
       "play playWave(w48,v48,0) ch=3 rate=-1 mask=0x3efe len=48 lreg=-1 trig=0 cores=[playWave(w48,v48,0)]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {num(2), wave("w48"), num(1), wave("v48")},
       "play playWave(w48,v48,0) ch=3 rate=-1 mask=0x3f7d len=48 lreg=-1 trig=0 cores=[playWave(w48,v48,0)]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {num(1), num(2), wave("w48")},
       "play w48 ch=1 rate=-1 mask=0x3ffc len=48 lreg=-1 trig=0 cores=[w48]",
       {}},
      // The empty first slot moves a one-channel waveform to the second output.
      {ePXAWG,
       1,
       0,
       "playWave",
       {num(1), text(""), num(2), wave("w48")},
       "play w48 ch=2 rate=-1 mask=0x3eff len=48 lreg=-1 trig=0 cores=[w48]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("w48"), num(3)},
       "play w48 ch=1 rate=3 mask=0x3ffe len=48 lreg=-1 trig=0 cores=[w48]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWave",
       {wave("w100"), wave("w200")},
       "play playWave(w100,w200,0) ch=3 rate=-1 mask=0x3efe len=200 lreg=-1 trig=0 "
       "cores=[playWave(w100,w200,0)]",
       {grown,
        "waveform '__playWave_0_0' size 200 is not aligned to 16 samples and will be zero-extended to 208 "
        "samples"}},
      {eVRXLI,
       1,
       0,
       "playWaveNow",
       {wave("w48")},
       "play w48 ch=1 now rate=-1 mask=0x3ffe len=48 lreg=-1 trig=0 cores=[w48]",
       {}},
      {ePXAWG,
       1,
       0,
       "playWaveDigTrigger",
       {num(2), wave("w128")},
       "play w128 ch=1 rate=-1 mask=0x3ffe len=128 lreg=-1 trig=2 cores=[w128]",
       {}},
      {ePXAWG, 1, 0, "prefetch", {wave("w48")}, "plainload w48 len=48 cores=[w48]", {}},
      {ePXAWG, 2, 1, "prefetch", {wave("w48")}, "", {}},
      // Two cores: the other core's group only joins the per-core list.
      {ePXAWG,
       2,
       1,
       "playWave",
       {num(1), wave("w48")},
       "play - ch=0 rate=-1 mask=0x3fff len=48 lreg=-1 trig=0 cores=[w48,-]",
       {}},
      {ePXAWG,
       2,
       0,
       "playWave",
       {num(1), wave("w100"), num(3), wave("w200")},
       "play playWave(w100,200) ch=1 rate=-1 mask=0x3ffe len=200 lreg=-1 trig=0 "
       "cores=[playWave(w100,200),w200]",
       {grown,
        "waveform '__playWave_0_0' size 200 is not aligned to 16 samples and will be zero-extended to 208 "
        "samples"}},
      {ePXAWG,
       2,
       1,
       "playWave",
       {num(1), wave("w100"), num(3), wave("w200")},
       "play w200 ch=1 rate=-1 mask=0x3ffe len=200 lreg=-1 trig=0 cores=[playWave(w100,200),w200]",
       {grown,
        "waveform 'w200' size 200 is not aligned to 16 samples and will be zero-extended to 208 samples"}},
      // A core without a waveform on a device that loads on its own: it
      // plays silence and waits four samples a cycle.
      {eVRXQA,
       2,
       1,
       "playWave",
       {num(1), wave("w100")},
       "dummyPlay cores=[w100,-]; addi R, R0, 25; st R, 30",
       {}},
      {eVRXQA,
       2,
       1,
       "playWave",
       {num(1), wave("w100"), num(1)},
       "dummyPlay cores=[w100,-]; addi R, R0, 51; st R, 30",
       {}},
      // Rates past the operand's width wrap instead of shifting undefined.
      {eVRXQA,
       2,
       1,
       "playWave",
       {num(1), wave("w100"), num(32)},
       "dummyPlay cores=[w100,-]; addi R, R0, 25; st R, 30",
       {}},
      {eVRXQA,
       2,
       1,
       "playWave",
       {num(1), wave("w100"), num(33)},
       "dummyPlay cores=[w100,-]; addi R, R0, 51; st R, 30",
       {}},
      {eVRXQA, 2, 1, "playWave", {num(1), flagged(wave("w100"))}, "", {}},
      {ePXAWG,
       1,
       0,
       "playZero",
       {num(20)},
       "play - ch=0 rate=-1 mask=0x3fff len=32 lreg=0 trig=0",
       {"play length 20 is below minimum of 32 samples, will be extended"}},
      {ePXAWG,
       1,
       0,
       "playZero",
       {num(40)},
       "play - ch=0 rate=-1 mask=0x3fff len=48 lreg=0 trig=0",
       {"play length 40 is not aligned to 16 samples and will be extended to 48 samples"}},
      {ePXAWG,
       1,
       0,
       "playZero",
       {num(48), num(3)},
       "play - ch=0 rate=3 mask=0x3fff len=48 lreg=0 trig=0",
       {}},
      {ePXAWG,
       1,
       0,
       "playZero",
       {constant(Value(4294967280U))},
       "play - ch=0 rate=-1 mask=0x3fff len=4294967280 lreg=0 trig=0",
       {}},
      {eVRXLI,
       1,
       0,
       "playZero",
       {num(10)},
       "play - ch=0 rate=-1 mask=0x3fff len=16 lreg=0 trig=0",
       {"play length 10 is below minimum of 16 samples, will be extended"}},
      {eVRXLI,
       1,
       0,
       "playZero",
       {num(131064)},
       "play - ch=0 rate=-1 mask=0x3fff len=131064 lreg=0 trig=0",
       {}},
      {eVRXQA, 1, 0, "playZero", {var(7)}, "play - ch=0 rate=-1 mask=0x3fff len=0 lreg=7 trig=0", {}},
      {eTRQSG, 1, 0, "playHold", {num(32)}, "play - ch=0 hold rate=-1 mask=0x3fff len=32 lreg=0 trig=0", {}},
      {ePXAWG, 1, 0, "playHold", {flagged(num(32))}, "", {}},
  };
  for (const Case& c : cases) {
    use(c.device, c.cores, c.core);
    const EvalResultsPtr results = registry->call(c.name, c.args, scope);
    ASSERT_EQ(results->values.size(), 1U);
    EXPECT_EQ(results->values[0].varType, eVOID);
    EXPECT_EQ(describe(*results), c.expected) << c.name;
    EXPECT_EQ(warnings, c.warnings) << c.name << " " << c.expected;
    if (!results->asmList.empty()) {
      EXPECT_EQ(results->node, results->asmList.front().node);
    }
  }
}

TEST_F(PlayBuiltins, SilentCoreOnAnEightSampleDeviceWaitsThreeCyclesLess) {
  use(ePXAWG, 2, 1);
  config.waveformAllocationFlag = 0;
  struct Case {
    int32_t rate;
    const char* wait;
  };
  // (100 + 7) << r / 8 - 3; a rate of 64 wraps to 0.
  for (const Case& c : {Case{-1, "10"}, Case{0, "10"}, Case{1, "23"}, Case{64, "10"}, Case{65, "23"}}) {
    Args args = {num(1), wave("w100")};
    if (c.rate >= 0) args.push_back(num(c.rate));
    EXPECT_EQ(describe(*registry->call("playWave", args, scope)),
              std::string("dummyPlay cores=[w100,-]; addi R, R0, ") + c.wait + "; st R, 30")
        << c.rate;
  }
  // The silence it plays is a zero waveform of the common length, loaded.
  const WaveformPtr zeros = table->findGeneratedWaveform("zeros", {Value(100U)});
  ASSERT_TRUE(zeros);
  EXPECT_TRUE(zeros->markedForLoad);
}

TEST_F(PlayBuiltins, PlayWordsFollowTheSettings) {
  struct Case {
    uint32_t device;
    const char* name;
    Args args;
    uint32_t word;
  };
  const Case cases[] = {
      // One channel, no rate (bit 22), routing word in bits 6-19.
      {ePXAWG, "playWave", {wave("w48")}, 0x1u | (0x3ffeu << 6) | (1u << 22)},
      {ePXAWG, "playWave", {num(1), text(""), num(2), wave("w48")}, 0x2u | (0x3effu << 6) | (1u << 22)},
      {ePXAWG, "playWave", {wave("st48"), num(3)}, 0x3u | (3u << 2) | (0x3efeu << 6)},
      {ePXAWG, "playWaveDigTrigger", {num(1), wave("w128")}, 0x1u | (0x3ffeu << 6) | (1u << 22) | (1u << 28)},
      // Hold: silent, with the fixed hold pattern in place of the routing.
      {ePXAWG, "playHold", {num(32)}, 0x1u | 0x9f00u | (1u << 22) | (1u << 23)},
      {ePXAWG, "playZero", {num(32), num(2)}, 0x1u | (2u << 2) | (0x3fffu << 6) | (1u << 23)},
  };
  for (const Case& c : cases) {
    use(c.device);
    const EvalResultsPtr results = registry->call(c.name, c.args, scope);
    ASSERT_EQ(results->asmList.size(), 1U);
    const Node& node = *results->asmList[0].node;
    EXPECT_EQ(playWord(node.playSettings), c.word)
        << c.name << " " << std::hex << playWord(node.playSettings);
    if (node.waveform) {
      EXPECT_EQ(node.waveform->playConfig, c.word);
      EXPECT_TRUE(node.waveform->markedForLoad);
    }
  }
}

TEST_F(PlayBuiltins, RepeatedCallsShareOneGeneratedWaveform) {
  const std::size_t before = table->waveforms().size();
  const auto first = registry->call("playWave", {wave("w48"), wave("v48")}, scope);
  const auto second = registry->call("playWave", {text("w48"), text("v48")}, scope);
  EXPECT_EQ(first->node->waveform, second->node->waveform);
  EXPECT_EQ(table->waveforms().size(), before + 1);
  // Another pair is another waveform.
  registry->call("playWave", {wave("v48"), wave("w48")}, scope);
  EXPECT_EQ(table->waveforms().size(), before + 2);
}

TEST_F(PlayBuiltins, GrownCopyForAnotherCoreStaysOutOfTheProgram) {
  use(ePXAWG, 2, 1);
  const std::size_t before = table->waveforms().size();
  const Args args = {num(1), wave("w100"), num(3), wave("w200")};
  const auto first = registry->call("playWave", args, scope);
  const auto second = registry->call("playWave", args, scope);
  const WaveformPtr grown = first->node->coreWaveforms.at(0);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->signal.length, 200U);
  EXPECT_EQ(second->node->coreWaveforms.at(0), grown);
  EXPECT_EQ(table->waveforms().size(), before);
  EXPECT_EQ(std::find(table->waveforms().begin(), table->waveforms().end(), grown), table->waveforms().end());
  EXPECT_EQ(first->node->waveform, table->getWaveform("w200"));
}

TEST_F(PlayBuiltins, CoreWaveformForms) {
  const Args pair = {wave("w48"), wave("v48")};
  // Auxiliary outputs of the compiled core: one channel holding both.
  const WaveformPtr aux = registry->makePlayWaveform(pair, 4, true, "playAuxWave", 48, false);
  EXPECT_EQ(aux->functionName, "playWaveI");
  EXPECT_EQ(aux->signal.channels, 1U);
  EXPECT_EQ(aux->signal.length, 96U);
  EXPECT_EQ(table->getWaveform(aux->name), aux);
  // For another core the channels stay apart, outside the program.
  const WaveformPtr other = registry->makePlayWaveform(pair, 4, true, "playAuxWave", 48, true);
  EXPECT_EQ(other->signal.channels, 2U);
  const auto& programWaves = table->waveforms();
  EXPECT_EQ(std::find(programWaves.begin(), programWaves.end(), other), programWaves.end());
  EXPECT_EQ(registry->makePlayWaveform(pair, 4, true, "playAuxWave", 48, true), other);
  // One waveform long enough is played as it is.
  EXPECT_EQ(registry->makePlayWaveform({wave("w48")}, 2, false, "playWave", 40, false),
            table->getWaveform("w48"));
  EXPECT_TRUE(warnings.empty());

  struct Failure {
    Args values;
    uint16_t limit;
    const char* expected;
  };
  const Failure failures[] = {
      {{text("")}, 2, "no waveform found in function playWave #0"},
      {{wave("st48")}, 1, "playWave expects at most 1 channels, 2 given #0"},
      {{wave("w48"), wave("st48")}, 2, "playWave expects at most 2 channels, 3 given #0"},
      // The wavetable's refusal, as a refusal of the built-in.
      {{wave("undefined")}, 2, "tried to access uninitialized waveform #0"},
      {{wave("nosuch")}, 2, "no waveform with the name 'nosuch' found #0"},
  };
  for (const Failure& f : failures) {
    const ::orvex::testing::Thrown thrown = ::orvex::testing::thrownBy<CustomFunctionsValueException>(
        [&] { registry->makePlayWaveform(f.values, f.limit, false, "playWave", 48, false); });
    const auto* value = thrown.as<CustomFunctionsValueException>();
    ASSERT_NE(value, nullptr) << f.expected;
    EXPECT_EQ(thrown.what + " #" + std::to_string(value->argumentIndex), f.expected);
  }
}

TEST_F(PlayBuiltins, AlignmentNearTheTopOfTheRangeDoesNotWrap) {
  EXPECT_EQ(registry->alignPlayLength(4294967290U), 4294967296ULL);
  EXPECT_EQ(
      warnings,
      std::vector<std::string>{
          "play length 4294967290 is not aligned to 16 samples and will be extended to 4294967296 samples"});
}

}  // namespace
}  // namespace orvex::awg::testing
