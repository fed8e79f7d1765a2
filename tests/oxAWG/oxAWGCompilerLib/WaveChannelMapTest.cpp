/*
 * Checks how the waveform arguments of a play call are spread over output groups and channels, and
 * how a trailing sample rate is read. The fixture's table holds small named waveforms, makeMap
 * puts a fresh map on it, and assign turns the outcome into one string, either the filled groups
 * or the failure text. Tests that ask for masks or lengths run assignWaves first, since these read
 * the slots it fills. The rate tests call free functions and need no table.
 */
#include "oxAWG/oxAWGCompilerLib/WaveChannelMap.hpp"

#include "oxAWG/oxAWGCompilerLib/CustomFunctionsException.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;
using Args = WaveChannelMap::Arguments;

EvalResultValue wave(const std::string& name) { return {eWAVE, eTAG_NONE, Value(name), -1}; }
EvalResultValue text(const std::string& name) { return {eSTRING, eTAG_NONE, Value(name), -1}; }
EvalResultValue channel(int32_t c) { return {eCONST, eTAG_NONE, Value(c), -1}; }
// As the evaluator makes a var: its register and a value of 0.
EvalResultValue var() { return {eVAR, eTAG_NONE, Value(int32_t{0}), 3}; }
EvalResultValue flagged(EvalResultValue value) {
  value.tag = eTAG_ARG;
  return value;
}

class WaveChannelMapTest : public ::testing::Test {
 protected:
  // The initializer list fills device before the body hands it to the table. a, b and c have one
  // channel of 32 samples; st has 64 values over two channels, so it needs two outputs.
  WaveChannelMapTest() : device(getDeviceConstants(ePXAWG)) {
    table = std::make_shared<Wavetable>(device, 0x80000000u, 0, "");
    for (const char* name : {"a", "b", "c"}) {
      table->makeGeneratedWaveform(name, Signal(std::vector<double>(32, 0.5), 1), "vect", {Value(name)});
    }
    table->makeGeneratedWaveform("st", Signal(std::vector<double>(64, 0.5), 2), "vect", {Value("st")});
  }

  // The group count goes into config before the map is built, because the valid channel range
  // follows from it: two wave channels per group, so 1 to 2 for one group and 1 to 4 for two. The
  // warning callback captures this, so a map must not outlive the fixture.
  WaveChannelMap makeMap(uint64_t groups, uint32_t outputKind = kWaveOutputs) {
    config.groupSize = groups;
    return WaveChannelMap(
        config, table, [this](const std::string& w) { warnings.push_back(w); }, "playWave", outputKind);
  }

  // "group:name[channels] ...|group:..." for the non-empty groups.
  static std::string describe(const WaveChannelMap& map) {
    std::string out;
    // Empty groups leave no text, so an expected "1: a[1]" also states that group 0 got nothing.
    // The filler slot behind a two-channel waveform prints as -1[2].
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
      if (map.groups[g].empty()) continue;
      if (!out.empty()) out += "|";
      out += std::to_string(g) + ":";
      for (const ChannelWave& slot : map.groups[g]) {
        out += " " + slot.wave.value.toString() + "[";
        for (std::size_t i = 0; i < slot.channels.size(); ++i) {
          out += (i ? "," : "") + std::to_string(slot.channels[i]);
        }
        out += "]";
      }
    }
    return out;
  }

  // The assignment, or the failure with its argument index.
  std::string assign(uint64_t groups, const Args& args) {
    WaveChannelMap map = makeMap(groups);
    // Set only when assignWaves returns. Printed behind the @, it is the index just after the last
    // waveform argument, where the built-in's own arguments begin.
    std::size_t split = 0;
    const ::orvex::testing::Thrown thrown = thrownBy<CustomFunctionsValueException, CustomFunctionsException>(
        [&] { split = map.assignWaves(args); });
    if (!thrown)
      return describe(map) + " @" + std::to_string(split) + (map.hasFlaggedArgument ? " flagged" : "");
    const auto* value = thrown.as<CustomFunctionsValueException>();
    // Just the value exception carries an argument index; the other type yields the bare text, as
    // for the empty argument list.
    return value ? thrown.what + " #" + std::to_string(value->argumentIndex) : thrown.what;
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  std::shared_ptr<Wavetable> table;
  std::vector<std::string> warnings;
};

TEST_F(WaveChannelMapTest, AssignsBothFormsAndReportsTheOffendingArgument) {
  struct Case {
    uint64_t groups;
    Args args;
    const char* expected;
  };
  // A channel c lands in group (c - 1) / 2 at place (c - 1) % 2 + 1, so channel 3 with two groups
  // is a[1] in group 1. Unnumbered waveforms count channels upward: st takes 1 and 2, and the next
  // one needs 3, which a single group lacks. A channel may not repeat in front of one waveform,
  // but may return in front of the next. The total is limited too: three numbered channels for one
  // group are refused though each number is valid.
  const Case cases[] = {
      {2, {wave("a"), wave("b"), wave("c")}, "0: a[1] b[2]|1: c[1] @3"},
      {1, {wave("st")}, "0: st[1] -1[2] @1"},
      {1, {wave("st"), wave("a")}, "can't play channel 3, valid values for channel are from 1 to 2 #1"},
      {1,
       {wave("a"), wave("b"), wave("c")},
       "can't play channel 3, valid values for channel are from 1 to 2 #2"},
      // A flagged name keeps its channel but is never looked up.
      {1, {flagged(text("nosuch")), wave("a")}, "0: nosuch[1] a[2] @2 flagged"},
      {1, {channel(1), flagged(channel(2)), wave("a")}, "0: a[1] @3 flagged"},
      {1, {channel(1), flagged(text("nosuch"))}, "0: nosuch[1] @2 flagged"},
      // An empty name: looked up unnumbered, a silent slot numbered.
      {1, {text(""), wave("a")}, "waveform '' does not exist #0"},
      {1, {channel(1), text(""), channel(2), wave("a")}, "0: [1] a[2] @4"},
      {1, {channel(1), channel(2), wave("a")}, "0: a[1,2] @3"},
      {2, {channel(3), wave("a")}, "1: a[1] @2"},
      {2, {channel(2), channel(3), wave("a")}, "0: a[2]|1: a[1] @3"},
      {1, {channel(1), wave("a"), channel(1), wave("b")}, "0: a[1] b[1] @4"},
      {1, {channel(1), channel(1), wave("a")}, "Channel 1 has been defined multiple times #1"},
      {2, {channel(3), channel(3), wave("a")}, "Channel 3 has been defined multiple times #1"},
      {2, {channel(0), wave("a")}, "can't play channel 0, valid values for channel are from 1 to 4 #0"},
      {2, {channel(5), wave("a")}, "can't play channel 5, valid values for channel are from 1 to 4 #0"},
      {2, {channel(-1), wave("a")}, "can't play channel -1, valid values for channel are from 1 to 4 #0"},
      {1, {channel(1), channel(2)}, "no waveform found in function playWave #2"},
      {1,
       {channel(1), wave("a"), wave("b")},
       "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed #2"},
      {1, {wave("a"), channel(1), channel(2)}, "0: a[1] @1"},
      {1, {channel(1), wave("st")}, "wave 'st' expected to have 1 channel(s) but has 2 #1"},
      {1,
       {channel(1), wave("a"), channel(1), wave("b"), channel(2), wave("c")},
       "playWave expects at most 2 channels, 3 given #0"},
      // A var where a channel number is expected is the group's waveform.
      {1, {var(), channel(1), wave("a")}, "waveform '0' does not exist #0"},
      // What follows the last name belongs to the built-in.
      {1, {wave("a"), channel(3)}, "0: a[1] @1"},
      {1, {}, "playWave expects the name of the waveform as a string or wave"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assign(c.groups, c.args), c.expected) << c.expected;
  }
}

TEST_F(WaveChannelMapTest, CountsChannelsAndSlots) {
  WaveChannelMap map = makeMap(2);
  const Args unnumbered = {wave("st"), wave("a")};
  EXPECT_EQ(map.assignUnnumbered(unnumbered.begin(), unnumbered.end()), 3U);
  WaveChannelMap numbered = makeMap(2);
  const Args twoGroups = {channel(2), channel(3), wave("a"), channel(1), wave("b")};
  EXPECT_EQ(numbered.assignNumbered(twoGroups.begin(), twoGroups.end()), 3U);
  // The refusal comes back as false instead of an exception, and the description below shows that
  // c left no slot behind.
  EXPECT_FALSE(numbered.assignChannel(4, wave("c")));
  EXPECT_EQ(describe(numbered), "0: a[2] b[1]|1: a[1]");
}

TEST_F(WaveChannelMapTest, AuxiliaryOutputsHaveFourChannelsPerGroup) {
  WaveChannelMap map = makeMap(1, kAuxOutputs);
  EXPECT_EQ(map.channelCount, 4);
  // With two channels per group, channel 4 would be place 2 of group 1; here it stays place 4 of
  // group 0.
  map.assignWaves({channel(4), wave("a")});
  EXPECT_EQ(describe(map), "0: a[4]");
}

TEST_F(WaveChannelMapTest, NotUniqueNameWarnsWithTheFileUsed) {
  WaveformPtr a = table->getWaveform("a");
  a->notUnique = true;
  a->file = std::make_shared<Waveform::File>("/waves/a.csv");
  WaveChannelMap map = makeMap(1);
  map.assignWaves({wave("a")});
  EXPECT_EQ(warnings, std::vector<std::string>{"wave a is not unique, /waves/a.csv used"});
}

TEST_F(WaveChannelMapTest, UnreadableFileFailsWithTheWavetableTextAtItsArgument) {
  const orvex::testing::TempDir folder;
  const std::string path = folder.str() + "/broken.csv";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is read. Two rows have two values, the third has one.
  std::ofstream(path) << "0.1 0.2\n0.3 0.4\n0.5\n";
  table->addTextFileWaveform("broken", path, Waveform::textFile);
  WaveChannelMap map = makeMap(1);
  const ::orvex::testing::Thrown thrown = thrownBy<CustomFunctionsValueException>([&] {
    // Adding the file above is not expected to fail; the bad row shows up when the map needs the
    // waveform. The name stands behind the channel number, hence index 1.
    map.assignWaves({channel(2), wave("broken")});
  });
  ASSERT_THAT(thrown, Threw<CustomFunctionsValueException>("CSV file '" + path +
                                                           "' has an inconsistent number of channels"));
  EXPECT_EQ(thrown.as<CustomFunctionsValueException>()->argumentIndex, 1U);
}

TEST_F(WaveChannelMapTest, RoutingWordAndFirstSlot) {
  struct Case {
    Args args;
    uint32_t mask;
    bool firstEmpty;
  };
  // Each mask is 0x3fff with bits cleared: the first slot clears bit c - 1 for its channel c, the
  // second slot bit c + 6. For a on 2 and b on 1 that is bits 1 and 7, so 0x3fff - 0x82 = 0x3f7d.
  // A slot with an empty name clears none.
  const Case cases[] = {
      {{wave("st")}, 0x3efe, false},
      {{wave("a"), wave("b")}, 0x3efe, false},
      {{channel(2), wave("a"), channel(1), wave("b")}, 0x3f7d, false},
      {{channel(1), channel(2), wave("a")}, 0x3ffc, false},
      {{channel(1), text(""), channel(2), wave("a")}, 0x3eff, true},
      {{channel(2), wave("a")}, 0x3ffd, false},
  };
  for (const Case& c : cases) {
    WaveChannelMap map = makeMap(1);
    map.assignWaves(c.args);
    EXPECT_EQ(map.channelMask(0), c.mask) << describe(map);
    EXPECT_EQ(map.firstSlotEmpty(0), c.firstEmpty) << describe(map);
  }
  // Slots beyond the word's two routing positions route nothing.
  WaveChannelMap many = makeMap(2);
  // Two groups are needed for three numbered channels to be accepted, though all three slots fall
  // in group 0. a clears bit 0 and b bit 7; c clears nothing.
  many.assignWaves({channel(1), wave("a"), channel(1), wave("b"), channel(2), wave("c")});
  EXPECT_EQ(many.channelMask(0), 0x3f7eU);
}

TEST_F(WaveChannelMapTest, LongestWaveformSkipsFillersEmptyNamesAndStopsAtAFlag) {
  table->makeGeneratedWaveform("long", Signal(std::vector<double>(100, 0.5), 1), "vect", {Value("long")});
  WaveChannelMap map = makeMap(2);
  map.assignWaves({wave("st"), text("long"), wave("a")});
  EXPECT_EQ(map.maxWaveformLength(), 100U);
  // Group 0 holds st and the filler for its second channel; the filler is left out.
  EXPECT_EQ(map.groupValues(0).size(), 1U);

  WaveChannelMap flaggedFirst = makeMap(1);
  flaggedFirst.assignWaves({channel(1), flagged(text("nosuch")), channel(2), wave("long")});
  // The scan ends at the flagged slot, so the 100 samples of long behind it do not count.
  EXPECT_EQ(flaggedFirst.maxWaveformLength(), 0U);

  // Declared but never given samples.
  table->makeGeneratedWaveform("undefined", Signal(std::vector<double>(8, 0.0), 1), "", {});
  WaveChannelMap undefined = makeMap(1);
  // Assigning a declared waveform succeeds; asking for the length is what throws, still with the
  // index of the argument given here.
  undefined.assignWaves({wave("undefined")});
  const ::orvex::testing::Thrown thrown =
      thrownBy<CustomFunctionsValueException>([&] { undefined.maxWaveformLength(); });
  ASSERT_THAT(thrown, Threw<CustomFunctionsValueException>("tried to access uninitialized waveform"));
  EXPECT_EQ(thrown.as<CustomFunctionsValueException>()->argumentIndex, 0U);
}

TEST(SampleRateArgument, DefaultsConstsAndRefusals) {
  const Args none = {wave("a")};
  EXPECT_EQ(trailingRateArgument(none.begin(), none.end(), none.end(), "playWave", kWaveOutputs), -1);
  EXPECT_EQ(trailingRateArgument(none.begin(), none.end(), none.end(), "playAuxWave", kAuxOutputs), 5);
  const Args one = {wave("a"), channel(3)};
  // The third iterator marks where the waveforms end. The auxiliary form takes 2 off a given rate,
  // so 3 becomes 1 and 0 becomes -2, while a missing rate gives the fixed 5.
  EXPECT_EQ(trailingRateArgument(one.begin(), one.end(), one.begin() + 1, "playWave", kWaveOutputs), 3);
  EXPECT_EQ(trailingRateArgument(one.begin(), one.end(), one.begin() + 1, "playAuxWave", kAuxOutputs), 1);
  EXPECT_EQ(rateFromArgument(channel(0), "playAuxWave", kAuxOutputs), -2);
  EXPECT_EQ(rateFromArgument({eCVAR, eTAG_NONE, Value(4), -1}, "playWave", kWaveOutputs), 4);

  for (const auto& [argument, typeName] :
       {std::pair{var(), "var"}, {text("x"), "string"}, {wave("x"), "wave"}}) {
    EXPECT_THAT(
        thrownBy<CustomFunctionsException>(
            [&, argument = argument] { rateFromArgument(argument, "playWave", kWaveOutputs); }),
        Threw<CustomFunctionsException>(
            std::string("playWave sample rate can only be described with a const, not with a ") + typeName))
        << typeName;
  }
  // Two arguments there: refused at the first, which is not read.
  const Args two = {wave("a"), {eCONST, eTAG_NONE, Value("not a number"), -1}, channel(1)};
  const ::orvex::testing::Thrown mixed = thrownBy<CustomFunctionsValueException>(
      [&] { trailingRateArgument(two.begin(), two.end(), two.begin() + 1, "playWave", kWaveOutputs); });
  ASSERT_THAT(mixed, Threw<CustomFunctionsValueException>(
                         "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"));
  EXPECT_EQ(mixed.as<CustomFunctionsValueException>()->argumentIndex, 1U);
}

}  // namespace
}  // namespace orvex::awg
