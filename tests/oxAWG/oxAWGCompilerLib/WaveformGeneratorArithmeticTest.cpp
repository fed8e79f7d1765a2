/*
 * Checks the functions that compute a new waveform from existing ones by adding, multiplying,
 * scaling, cutting, shifting, filtering or interleaving. Inputs are first stored in the fixture's
 * table, and the functions receive their names and look the samples up. Warnings pile up in one
 * list of the fixture, so a test clears it between calls whose warnings it compares. Failures are
 * compared as a text with an argument number.
 */
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"

#include "WaveformGeneratorFixture.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using Args = std::vector<Value>;
using Bytes = std::vector<uint8_t>;
using Doubles = std::vector<double>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

// Samples of several channels are stored frame by frame, and the number of channel markers sets
// the number of channels.
class WaveformArithmeticTest : public testing::WaveformGeneratorFixture {
 protected:
  // A one-channel waveform; markers 0 unless given.
  void named(const std::string& name, Doubles samples, Bytes markers = {}, Bytes channelMarkers = {0}) {
    // Gives each sample a marker of 0. This must come before samples is moved away below, while
    // its size is still known.
    if (markers.empty()) markers.assign(samples.size(), 0);
    table->makeGeneratedWaveform(
        name, Signal(std::move(samples), std::move(markers), std::move(channelMarkers)), "vect", {});
  }
  // Has a length but no samples, which shows that a function can work out the resulting length
  // alone.
  void placeholder(const std::string& name, uint64_t length, Bytes channelMarkers = {0}) {
    table->makeGeneratedWaveform(name, Signal::makePlaceholder(length, std::move(channelMarkers)), "vect",
                                 {});
  }
  static std::string amplitudeWarning(const char* function) {
    return std::string(function) +
           " has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0";
  }
  const std::string shorter =
      "the given waveforms are not of same length, shorter waveforms will be filled with zeros to match the "
      "length "
      "of the longest waveform";
};

TEST_F(WaveformArithmeticTest, AddAndMultiplyPositionByPosition) {
  named("a", {0.6, 0.6}, {1, 0}, {1});
  named("b", {0.6}, {2}, {2});
  Signal sum = signal("add", {Value("a"), Value("b")});
  // b is one sample short and counts as 0 there, so the sums are 0.6 + 0.6 and 0.6 + 0. Markers 1
  // and 2 join to 3. The 1.2 is kept as it is and only warned about.
  EXPECT_THAT(sum.samples, ElementsAre(1.2, 0.6));
  EXPECT_EQ(sum.markers, (Bytes{3, 0}));
  EXPECT_EQ(sum.channelMarkers, Bytes{3});
  EXPECT_THAT(warnings, ElementsAre(amplitudeWarning("add")));
  warnings.clear();

  // An intermediate sum outside [-1, 1] warns too.
  named("p", {0.8});
  named("m", {-0.8});
  // 0.8 + 0.8 = 1.6 passes the limit before the last term brings it back to 0.8, so looking at the
  // final result alone would miss it.
  EXPECT_THAT(signal("add", {Value("p"), Value("p"), Value("m")}).samples, ElementsAre(0.8));
  EXPECT_THAT(warnings, ElementsAre(amplitudeWarning("add")));
  warnings.clear();

  named("half", {0.5, 0.5, 0.5}, {3, 3, 1}, {3});
  named("one", {0.5}, {3}, {3});
  // Markers are multiplied like the samples, 3 * 3 = 9, and positions past the end of the shorter
  // waveform become 0. The different lengths bring no warning here, unlike in interleave.
  Signal product = signal("multiply", {Value("half"), Value("one")});
  EXPECT_THAT(product.samples, ElementsAre(0.25, 0.0, 0.0));
  EXPECT_EQ(product.markers, (Bytes{9, 0, 0}));
  EXPECT_EQ(product.channelMarkers, Bytes{11});  // 9 joins the channel's bits as it is appended
  EXPECT_THAT(warnings, IsEmpty());

  placeholder("h100", 100);
  placeholder("h200", 200);
  const Signal holders = signal("add", {Value("h100"), Value("h200")});
  EXPECT_TRUE(holders.placeholder);
  EXPECT_EQ(holders.length, 200u);
  EXPECT_TRUE(holders.samples.empty());

  table->makeGeneratedWaveform("two", Signal({0.0, 0.0}, {0, 0}, {0, 0}), "vect", {});
  named("w", {0.0});
  // The number is the one-based position of the waveform at fault; a complaint about the call as a
  // whole carries -1.
  const struct {
    const char* function;
    Args args;
    std::pair<std::string, int> failure;
  } cases[] = {
      {"add", {Value("a")}, {"function 'add' expects at least 2 argument(s), 1 arguments given", -1}},
      {"add",
       {Value("a"), Value(1.0)},
       {"function 'add' expects just waveforms (string or wave) as arguments", -1}},
      {"multiply",
       {Value("a"), Value(1u)},
       {"function 'multiply' expects just waveforms (string or wave) as arguments", -1}},
      {"add",
       {Value("two"), Value("w")},
       {"inconsistent number of channels in waveform add command (waveform w has 1, expected 2)", 2}},
      {"multiply", {Value("a"), Value("gone")}, {"tried to 'multiply' the unknown waveform 'gone'", 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.function, c.args), c.failure) << c.failure.first;
}

TEST_F(WaveformArithmeticTest, ScaleCutFlipAndCircshift) {
  named("s", {0.25, -0.75}, {1, 2}, {3});
  const Signal scaled = signal("scale", {Value("s"), Value(2.0)});
  // Doubling -0.75 gives -1.5, which stays in the samples; the markers are not scaled.
  EXPECT_THAT(scaled.samples, ElementsAre(0.5, -1.5));
  EXPECT_EQ(scaled.markers, (Bytes{1, 2}));
  EXPECT_THAT(warnings, ElementsAre(amplitudeWarning("scale")));
  placeholder("h10", 10);
  EXPECT_EQ(signal("scale", {Value("h10"), Value(0.5)}).length, 10u);

  named("ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Both bounds count, so 2 to 4 gives three samples, and bounds in falling order read backwards.
  EXPECT_THAT(signal("cut", {Value("ten"), Value(2u), Value(4u)}).samples, ElementsAre(2, 3, 4));
  EXPECT_THAT(signal("cut", {Value("ten"), Value(4u), Value(2u)}).samples, ElementsAre(4, 3, 2));
  const Signal none = signal("cut", {Value("ten"), Value(3u), Value(3u)});
  EXPECT_EQ(none.channels, 0u);
  EXPECT_EQ(none.length, 0u);
  EXPECT_EQ(failure("cut", {Value("ten"), Value(10u), Value(2u)}),
            std::make_pair(std::string("argument 2 (from) of cut is greater than the waveform length"), 2));
  EXPECT_EQ(failure("cut", {Value("ten"), Value(2u), Value(10u)}),
            std::make_pair(std::string("argument 3 (to) of cut is greater than the waveform length"), 3));
  // A placeholder is cut by arithmetic alone: 7 down to 2 with both ends makes 7 - 2 + 1 = 6.
  const Signal cutHolder = signal("cut", {Value("h10"), Value(7u), Value(2u)});
  EXPECT_TRUE(cutHolder.placeholder);
  EXPECT_EQ(cutHolder.length, 6u);

  table->makeGeneratedWaveform("pairs", Signal({1, 2, 3, 4, 5, 6}, {1, 0, 0, 2, 0, 0}, {1, 2}), "vect", {});
  // Whole frames change places: (1,2) (3,4) (5,6) becomes (5,6) (3,4) (1,2), so no sample moves to
  // the other channel. The markers travel with their frames.
  const Signal flipped = signal("flip", {Value("pairs")});
  EXPECT_THAT(flipped.samples, ElementsAre(5, 6, 3, 4, 1, 2));
  EXPECT_EQ(flipped.markers, (Bytes{0, 0, 0, 2, 1, 0}));
  // The bounds count frames, not samples: frame 2 comes first, then frame 1.
  EXPECT_THAT(signal("cut", {Value("pairs"), Value(2u), Value(1u)}).samples, ElementsAre(5, 6, 3, 4));

  named("four", {1, 2, 3, 4}, {1, 0, 0, 0}, {1});
  EXPECT_THAT(signal("circshift", {Value("four"), Value(1u)}).samples, ElementsAre(2, 3, 4, 1));
  EXPECT_EQ(signal("circshift", {Value("four"), Value(1u)}).markers, (Bytes{0, 0, 0, 1}));
  // The shift goes to the left and wraps around, and only its remainder by the length matters: 5
  // on four samples acts like 1, and 4 changes nothing.
  EXPECT_THAT(signal("circshift", {Value("four"), Value(5u)}).samples, ElementsAre(2, 3, 4, 1));
  EXPECT_THAT(signal("circshift", {Value("four"), Value(4u)}).samples, ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(signal("circshift", {Value("pairs"), Value(1u)}).samples, ElementsAre(3, 4, 5, 6, 1, 2));
  // n = 2^31 + 1 is a multiple of the 3 frames: no change. Its product
  // with the 2 channels passes 2^32; wrapped to 32 bits it would be 2 and
  // move the waveform by a frame.
  EXPECT_THAT(signal("circshift", {Value("pairs"), Value(2147483649u)}).samples,
              ElementsAre(1, 2, 3, 4, 5, 6));
  // With a length of 0 there is no remainder to take, as dividing by 0 is undefined, so this case
  // has to end before that step.
  named("empty", {});
  EXPECT_TRUE(signal("circshift", {Value("empty"), Value(3u)}).samples.empty());

  EXPECT_EQ(failure("flip", {}).first, "function 'flip' expects 1 argument(s), 0 argument(s) given");
  EXPECT_EQ(failure("scale", {Value("s")}).first,
            "function 'scale' expects 2 argument(s), 1 argument(s) given");
  EXPECT_EQ(failure("circshift", {Value(1.0), Value(1u)}).first,
            "argument 1 (wave) of circshift must be a string");
}

// Difference equations against scipy's lfilter (filter_golden.py beside
// the fixture), and the function's own refusals.
TEST_F(WaveformArithmeticTest, FilterMatchesLfilter) {
  std::ifstream golden(std::string(OX_TEST_DATA_DIR) + "/oxAWG/oxAWGCompilerLib/filter_golden.txt");
  // Without the file the loop below would not run at all, so the test stops here.
  ASSERT_TRUE(golden);
  std::string line;
  int row = 0;
  while (std::getline(golden, line)) {
    // Each line holds b, a, x and the expected y, parted by |. The list starts with one open part,
    // and each | opens the next.
    std::vector<Doubles> parts(1);
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word == "|") {
        parts.emplace_back();
      } else {
        parts.back().push_back(std::stod(word));
      }
    }
    ASSERT_EQ(parts.size(), 4u);
    // The row number keeps the names apart, since all rows share one table.
    const std::string id = std::to_string(row++);
    named("b" + id, parts[0]);
    named("a" + id, parts[1]);
    named("x" + id, parts[2]);
    const Doubles y = signal("filter", {Value("b" + id), Value("a" + id), Value("x" + id)}).samples;
    ASSERT_EQ(y.size(), parts[3].size());
    for (std::size_t i = 0; i < y.size(); ++i)
      EXPECT_NEAR(y[i], parts[3][i], 1e-12) << "case " << id << " at " << i;
  }
  // Catches a shortened data file, which the loop alone would pass.
  EXPECT_EQ(row, 6);

  named("one", {1.0});
  named("zeroFirst", {0.0, 1.0});
  named("none", {});
  table->makeGeneratedWaveform("two", Signal({0.0, 0.0}, {0, 0}, {0, 0}), "vect", {});
  // The arguments are b, a and x in this order. The difference equation divides by the first
  // element of a, so that element must exist and must not be zero.
  const struct {
    Args args;
    std::pair<std::string, int> failure;
  } cases[] = {
      {{Value("one"), Value("none"), Value("one")}, {"wave a needs at least one sample", 0}},
      {{Value("one"), Value("zeroFirst"), Value("one")}, {"first element of wave a can't be zero", 0}},
      {{Value("none"), Value("one"), Value("one")}, {"wave b needs at least one sample", 0}},
      {{Value("one"), Value("one"), Value("two")},
       {"the filter function just supports one channel waveforms", 0}},
      {{Value("one"), Value("one")}, {"function 'filter' expects 3 argument(s), 2 argument(s) given", -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("filter", c.args), c.failure) << c.failure.first;
  // An empty x is no error, unlike an empty a or b.
  EXPECT_TRUE(signal("filter", {Value("one"), Value("one"), Value("none")}).samples.empty());
}

TEST_F(WaveformArithmeticTest, InterleaveAndGrow) {
  named("a", {1, 2, 3}, {1, 0, 0}, {1});
  named("b", {10, 20}, {0, 2}, {2});
  const Signal flat = signal("interleave", {Value("a"), Value("b")});
  EXPECT_THAT(warnings, ElementsAre(shorter));
  // One sample is taken from each waveform in turn, with 0 for the third one that b lacks, which
  // makes a single channel of 2 * 3 = 6 samples.
  EXPECT_THAT(flat.samples, ElementsAre(1, 10, 2, 20, 3, 0));
  EXPECT_EQ(flat.channels, 1u);
  EXPECT_EQ(flat.length, 6u);
  EXPECT_EQ(flat.channelMarkers, Bytes{1});
  warnings.clear();

  // The closing number is the length per channel, so both waveforms are filled up to 4 frames, and
  // one warning covers both. Unlike in the call above, each waveform keeps a channel of its own,
  // with its own channel marker.
  const Signal merged = generator->interleaveChannels({Value("a"), Value("b"), Value(4u)});
  EXPECT_THAT(merged.samples, ElementsAre(1, 10, 2, 20, 3, 0, 0, 0));
  EXPECT_EQ(merged.markers, (Bytes{1, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(merged.channels, 2u);
  EXPECT_EQ(merged.channelMarkers, (Bytes{1, 2}));
  EXPECT_THAT(warnings, ElementsAre(shorter));
  // The length counts as an argument, so two waveforms and a length make the minimum of three.
  EXPECT_THAT(thrownBy<WaveformGeneratorException>([&] {
                generator->interleaveChannels({Value("a"), Value(4u)});
              }),
              Threw<WaveformGeneratorException>(
                  "function 'interleave' expects at least 3 argument(s), 2 arguments given"));

  placeholder("h1", 100);
  placeholder("h2", 100);
  const Signal holders = signal("interleave", {Value("h1"), Value("h2")});
  EXPECT_TRUE(holders.placeholder);
  EXPECT_EQ(holders.channels, 1u);
  EXPECT_EQ(holders.length, 200u);

  warnings.clear();
  EXPECT_THAT(generator->grow({Value("a"), Value(5u)}).samples, ElementsAre(1, 2, 3, 0, 0));
  // A shorter target cuts the end off, with the same warning text as filling up.
  EXPECT_THAT(generator->grow({Value("a"), Value(2u)}).samples, ElementsAre(1, 2));
  EXPECT_THAT(warnings, ElementsAre(shorter, shorter));
  // The length must be an unsigned value: 5u passes above, the signed 5 is refused.
  const struct {
    Args args;
    const char* text;
  } refusals[] = {
      {{Value("a")}, "function 'grow' expects at least 2 argument(s), 1 arguments given"},
      {{Value(1u), Value(5u)}, "function 'grow' expects a string or wave as first argument"},
      {{Value("a"), Value(5)}, "function 'grow' expects a const as second argument"},
  };
  for (const auto& r : refusals) {
    EXPECT_THAT(thrownBy<WaveformGeneratorException>([&] { generator->grow(r.args); }),
                Threw<WaveformGeneratorException>(r.text));
  }
}

}  // namespace
}  // namespace orvex::awg
