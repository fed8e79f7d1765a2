/*
 * Checks the functions that create waveforms from numbers, such as markers, noise, pulses and
 * placeholders, and join, which strings existing waveforms together. randomGauss goes on with a
 * random engine that outlives the call, and resetCompileNumbering restarts it, so a test repeats
 * that call where it needs a known sequence. Long noise also asks a cancel callback at intervals,
 * which the counting class records. Warnings gather in the fixture's list until a test clears
 * them.
 */
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "threading/cancel_callback.hpp"

#include "WaveformGeneratorFixture.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using Args = std::vector<Value>;
using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RandomMarkerJoinTest : public testing::WaveformGeneratorFixture {
 protected:
  // Without this, the noise of one test would depend on how much an earlier one had drawn.
  void SetUp() override { resetCompileNumbering(); }

  void named(const std::string& name, Signal content) {
    table->makeGeneratedWaveform(name, std::move(content), "vect", {});
  }
};

TEST_F(RandomMarkerJoinTest, MarkerValuesAreCappedToTheirLowTwoBits) {
  // The cap keeps the two lowest bits instead of stopping at the maximum: 5 & 3 = 1 and 4 & 3 = 0.
  // A negative number is read as unsigned first, so -1 becomes 4294967295 and then 3.
  const struct {
    Value value;
    uint8_t marker;
    const char* warning;
  } cases[] = {
      {Value(5), 1, "marker value 5 is larger than the maximum possible value 3, will be capped to 1"},
      {Value(4), 0, "marker value 4 is larger than the maximum possible value 3, will be capped to 0"},
      {Value(-1), 3,
       "marker value 4294967295 is larger than the maximum possible value 3, will be capped to 3"},
      {Value(3), 3, nullptr},
  };
  for (const auto& c : cases) {
    warnings.clear();
    const Signal s = signal("marker", {Value(4u), c.value});
    EXPECT_EQ(s.samples, std::vector<double>(4, 0.0));
    EXPECT_EQ(s.markers, Bytes(4, c.marker));
    EXPECT_EQ(s.channelMarkers, Bytes{c.marker});
    if (c.warning != nullptr) {
      EXPECT_THAT(warnings, ElementsAre(c.warning));
    } else {
      EXPECT_THAT(warnings, IsEmpty());
    }
  }
  const Signal mask = signal("mask", {Value(4u), Value(2)});
  EXPECT_EQ(mask.markers, signal("marker", {Value(4u), Value(2)}).markers);
  EXPECT_EQ(failure("marker", {Value(4u)}).first,
            "function 'marker' expects 2 argument(s), 1 argument(s) given");
}

// Reference samples from generators written after their published
// definitions (noise_golden.py beside the fixture).
TEST_F(RandomMarkerJoinTest, NoiseMatchesTheReferenceGenerators) {
  std::ifstream golden(std::string(OX_TEST_DATA_DIR) + "/oxAWG/oxAWGCompilerLib/noise_golden.txt");
  ASSERT_TRUE(golden);
  std::string line;
  std::string previous;
  while (std::getline(golden, line)) {
    std::istringstream fields(line);
    std::string name;
    std::size_t count = 0;
    // A line holds the function name, its argument count and arguments, then the number of
    // expected samples and the samples themselves.
    fields >> name >> count;
    Args args;
    for (std::size_t k = 0; k < count; ++k) {
      double v = 0;
      fields >> v;
      // The first argument is the sample count and goes in as unsigned, the others as doubles.
      args.emplace_back(k == 0 ? Value(static_cast<uint32_t>(v)) : Value(v));
    }
    std::size_t n = 0;
    fields >> n;
    std::vector<double> expected(n);
    for (double& v : expected) fields >> v;
    // The uniform case starts from a fresh compile; the two Gauss lines
    // follow each other on one engine.
    if (name == "randomUniform" || (name == "randomGauss" && previous != "randomGauss"))
      resetCompileNumbering();
    // Compares for exact equality, so the numbers in the file must read back to the very same
    // doubles. The line is cut to keep a failure message short.
    EXPECT_EQ(signal(name, args).samples, expected) << line.substr(0, 40);
    previous = name;
  }

  // rand starts over in every call; randomGauss goes on and restarts with
  // the next compile.
  EXPECT_EQ(signal("rand", {Value(50u), Value(0.0), Value(0.1)}).samples,
            signal("rand", {Value(50u), Value(0.0), Value(0.1)}).samples);
  resetCompileNumbering();
  const auto first = signal("randomGauss", {Value(50u), Value(0.0), Value(0.1)}).samples;
  const auto second = signal("randomGauss", {Value(50u), Value(0.0), Value(0.1)}).samples;
  EXPECT_NE(first, second);
  resetCompileNumbering();
  EXPECT_EQ(signal("randomGauss", {Value(50u), Value(0.0), Value(0.1)}).samples, first);
}

TEST_F(RandomMarkerJoinTest, NoiseArgumentsAndRanges) {
  EXPECT_EQ(failure("rand", {Value(8u), Value(0.0)}).first,
            "function 'rand' expects 3 argument(s), 2 argument(s) given");
  EXPECT_EQ(failure("randomGauss", Args(5, Value(1u))).first,
            "function 'randomGauss' expects 3 argument(s), 5 argument(s) given");
  EXPECT_EQ(failure("randomUniform", Args(3, Value(1u))).first,
            "function 'randomUniform' expects 1 argument(s), 3 argument(s) given");
  warnings.clear();  // rand's deprecation

  const auto half = signal("randomUniform", {Value(10000u), Value(0.5)}).samples;
  EXPECT_GE(*std::min_element(half.begin(), half.end()), -0.5);
  EXPECT_LE(*std::max_element(half.begin(), half.end()), 0.5);
  EXPECT_THAT(warnings, IsEmpty());
  const auto wide = signal("randomUniform", {Value(10000u), Value(2.0)}).samples;
  EXPECT_THAT(
      warnings,
      ElementsAre(
          "randomUniform has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"));
  // The samples themselves are not limited to 1 in spite of the warning. Only 2.5% of the range
  // from -2 to 2 lies below -1.9, yet 10000 samples are practically certain to hit it, and
  // likewise at the top.
  EXPECT_LT(*std::min_element(wide.begin(), wide.end()), -1.9);
  EXPECT_GT(*std::max_element(wide.begin(), wide.end()), 1.9);

  // Mean and deviation over a million samples of N(0.25, 0.5^2).
  const auto noise = signal("randomGauss", {Value(1000000u), Value(0.25), Value(0.5)}).samples;
  double sum = 0;
  double squares = 0;
  for (const double v : noise) {
    sum += v;
    squares += v * v;
  }
  const double mean = sum / noise.size();
  // The mean of a million samples scatters by about 0.5 / 1000 = 0.0005, so the tolerance is four
  // times that. The deviation below is the root of the mean square minus the squared mean.
  EXPECT_NEAR(mean, 0.25, 0.002);
  EXPECT_NEAR(std::sqrt(squares / noise.size() - mean * mean), 0.5, 0.002);
}

// Says yes just on call number trueAt, counted from 1, and no again after that; with -1 it never
// does. A generator that ignored the yes would keep asking, and calls would show it.
class CountingCancel : public CancelCallback {
 public:
  explicit CountingCancel(int trueAt) : trueAt_(trueAt) {}
  bool operator()() override { return ++calls == trueAt_; }
  int calls = 0;

 private:
  int trueAt_;
};

TEST_F(RandomMarkerJoinTest, LongNoiseAsksTheCancelCallbackEvery65536Samples) {
  auto never = std::make_shared<CountingCancel>(-1);
  generator->setCancelCallback(never);
  EXPECT_EQ(signal("randomUniform", {Value(131073u)}).length, 131073u);
  EXPECT_EQ(never->calls, 3);  // before samples 0, 65536 and 131072

  // A cancelled compile must not go on with a shortened waveform.
  for (const char* name : {"randomGauss", "randomUniform"}) {
    auto second = std::make_shared<CountingCancel>(2);
    generator->setCancelCallback(second);
    const Args args = std::string(name) == "randomGauss" ? Args{Value(200000u), Value(0.0), Value(1.0)}
                                                         : Args{Value(200000u)};
    EXPECT_THAT(::orvex::testing::thrownBy<OXInterruptException>([&] { generator->call(name, args); }),
                ::orvex::testing::Threw<OXInterruptException>("Compiler interrupted."))
        << name;
    // The second question comes before sample 65536. All 200000 samples would take four questions,
    // at 0, 65536, 131072 and 196608, so a count of 2 shows that the work stopped there.
    EXPECT_EQ(second->calls, 2);
  }

  class Throwing : public CancelCallback {
   public:
    bool operator()() override { throw std::runtime_error("from the callback"); }
  };
  auto throwing = std::make_shared<Throwing>();
  generator->setCancelCallback(throwing);
  // The callback's own exception has to pass through to the caller. Ten samples are enough, since
  // the first question comes before sample 0.
  EXPECT_THROW(generator->call("randomGauss", {Value(10u), Value(0.0), Value(1.0)}), std::runtime_error);
}

TEST_F(RandomMarkerJoinTest, LfsrMarkerPattern) {
  // Each marker follows the lowest bit of the state, which is then shifted right and, if that bit
  // was 1, combined with 184 by exclusive or. From 1 the states are 1, 184, 92, 46, 23, 179, 225
  // and 200; their lowest bits 1 0 0 0 1 1 1 0 appear as marker value 2 or 0.
  const Signal s = signal("lfsrGaloisMarker", {Value(8u), Value(2u), Value(184u), Value(1u)});
  EXPECT_EQ(s.markers, (Bytes{2, 0, 0, 0, 2, 2, 2, 0}));
  EXPECT_EQ(s.samples, std::vector<double>(8, 0.0));
  EXPECT_EQ(failure("lfsrGaloisMarker", {Value(8u), Value(3u), Value(184u), Value(0u)}).first,
            "2 (markerBit) value 3 must be 1 or 2");
  // A state of 0 would stay 0 for ever under shift and exclusive or.
  EXPECT_EQ(failure("lfsrGaloisMarker", {Value(8u), Value(1u), Value(184u), Value(0u)}).first,
            "argument 4 (initial), LFSR initial value, can't be 0");
}

TEST_F(RandomMarkerJoinTest, RootRaisedCosineUsesItsLimitsAtTheZeros) {
  // With roll-off 0.25 the general formula becomes 0 / 0 at the centre, sample 2, and one sample
  // to either side, where 4 * 0.25 * t is 1 or -1. The centre takes the limit 1 - 0.25 + 4 * 0.25
  // / pi = 1.0683.
  EXPECT_THAT(signal("rrc", {Value(5u), Value(2.0), Value(0.25)}).samples,
              ElementsAre(0.053051647697298414, -0.06423715577699857, 1.0683098861837907,
                          -0.06423715577699857, 0.053051647697298414));
  EXPECT_THAT(warnings, IsEmpty());
  // A centre behind the end is only warned about; all 10 samples are still made.
  EXPECT_EQ(signal("rrc", {Value(10u), Value(20.0), Value(0.5)}).length, 10u);
  EXPECT_THAT(warnings, ElementsAre("argument 2 (position) of rrc is larger than the waveform length"));
  warnings.clear();
  // Amplitude and width: half the amplitude, twice as many periods.
  const auto narrow = signal("rrc", {Value(5u), Value(0.5), Value(2.0), Value(0.25), Value(2.0)}).samples;
  EXPECT_EQ(narrow[2], 0.5 * 1.0683098861837907);
  // Width 2 doubles the distance from the centre: sample 0 lies 2 before it and is evaluated at
  // -4, the same point as sample 0 of nine samples centred on 4.
  EXPECT_EQ(narrow[0], 0.5 * signal("rrc", {Value(9u), Value(4.0), Value(0.25)}).samples[0]);
}

TEST_F(RandomMarkerJoinTest, VectAndPlaceholder) {
  EXPECT_THAT(signal("vect", {Value(0.1), Value(0.2)}).samples, ElementsAre(0.1, 0.2));
  EXPECT_THAT(signal("vect", {Value(1.5)}).samples, ElementsAre(1.5));
  EXPECT_THAT(warnings, IsEmpty());
  // Without values the signal still has one channel, of length 0.
  const Signal empty = signal("vect", {});
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.channels, 1u);
  EXPECT_EQ(signal("vect", Args(101, Value(0.5))).length, 101u);
  EXPECT_THAT(warnings,
              ElementsAre("using vect with more that 100 arguments is discouraged, use CSV files to define "
                          "your waveforms instead"));

  const Signal holder = signal("placeholder", {Value(64u)});
  EXPECT_TRUE(holder.placeholder);
  EXPECT_EQ(holder.length, 64u);
  EXPECT_EQ(holder.channelMarkers, Bytes{0});
  // A nonzero marker argument counts as a plain yes for its own bit: the first gives 1 and the
  // second 2, so 0 and 7 make 2, and -1 alone makes 1.
  EXPECT_EQ(signal("placeholder", {Value(64u), Value(0), Value(7)}).channelMarkers, Bytes{2});
  EXPECT_EQ(signal("placeholder", {Value(64u), Value(-1)}).channelMarkers, Bytes{1});
  EXPECT_EQ(failure("placeholder", {}).first,
            "function 'placeholder' expects 1 to 3 argument(s), 0 argument(s) given");
  EXPECT_EQ(failure("placeholder", Args(4, Value(1u))).first,
            "function 'placeholder' expects 1 to 3 argument(s), 4 argument(s) given");
}

TEST_F(RandomMarkerJoinTest, JoinInterpolatesBetweenParts) {
  named("w1", Signal({0.5, 0.0}, {0, 1}, {1}));
  named("w2", Signal({1.0, 0.25}, {2, 0}, {2}));
  named("w3", Signal({9.0}, {0}, {0}));
  Signal joined = signal("join", {Value("w1"), Value("w2"), Value(3u)});
  // The 3 interpolated points run from the last sample 0.0 to the first sample 1.0 in steps of 1/3
  // and end on the target itself, so 1.0 appears twice. Their markers join those of both
  // neighbours, 1 | 2 = 3. The length is 2 + 3 + 2 = 7.
  EXPECT_THAT(joined.samples, ElementsAre(0.5, 0.0, 0.3333333333333333, 0.6666666666666666, 1.0, 1.0, 0.25));
  EXPECT_EQ(joined.markers, (Bytes{0, 1, 3, 3, 3, 2, 0}));
  EXPECT_EQ(joined.channelMarkers, Bytes{3});
  EXPECT_EQ(joined.length, 7u);
  // Whatever follows the interpolation length is not read.
  EXPECT_EQ(signal("join", {Value("w1"), Value("w2"), Value(3u), Value("w3")}).samples, joined.samples);
  EXPECT_THAT(signal("join", {Value("w1"), Value("w3"), Value("w2")}).samples,
              ElementsAre(0.5, 0.0, 9.0, 1.0, 0.25));

  // Two channels: frames interpolate channel by channel.
  named("s1", Signal({0.0, 1.0}, {0, 0}, {0, 0}));
  // In two steps the first channel goes from 0 over 0.5 to 1, the second from 1 over 0 to -1.
  named("s2", Signal({1.0, -1.0}, {1, 2}, {1, 2}));
  EXPECT_THAT(signal("join", {Value("s1"), Value("s2"), Value(2u)}).samples,
              ElementsAre(0.0, 1.0, 0.5, 0.0, 1.0, -1.0, 1.0, -1.0));
}

TEST_F(RandomMarkerJoinTest, JoinOfPlaceholdersAndItsRefusals) {
  for (const char* name : {"p1", "p2", "p3"}) named(name, Signal::makePlaceholder(10, {1}));
  const Signal holders = signal("join", {Value("p1"), Value("p2"), Value("p3"), Value(4u)});
  EXPECT_TRUE(holders.placeholder);
  EXPECT_EQ(holders.length, 34u);  // the interpolation length counts once

  named("w1", Signal({0.0}, {0}, {0}));
  named("two", Signal({0.0, 0.0}, {0, 0}, {0, 0}));
  // The first number ends the list of waveforms, so with 3 in front none is counted. A negative
  // interpolation length is reported at its own position, here 3.
  const struct {
    Args args;
    std::string text;
    int argument;
  } cases[] = {
      {{Value("w1"), Value(3u)}, "join expects at least 2 waveforms", -1},
      {{Value(3u), Value("w1"), Value("w1")}, "join expects at least 2 waveforms", -1},
      {{Value("w1")}, "function 'join' expects at least 2 argument(s), 1 arguments given", -1},
      {{Value("w1"), Value("w1"), Value(-1)},
       "argument 3 (interpolation length) of join must be positive",
       3},
      {{Value("two"), Value("w1")},
       "inconsistent number of channels in waveform join command (waveform w1 has 1, expected 2)",
       2},
      {{Value("w1"), Value("nowhere")}, "tried to 'join' the unknown waveform 'nowhere'", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("join", c.args), std::make_pair(c.text, c.argument)) << c.text;
  }

  // Empty parts have no frame to interpolate from and set no channel count.
  named("none", Signal());
  // The empty first part brings neither samples nor the 2 interpolated frames, and the two-channel
  // part after it is accepted.
  EXPECT_THAT(signal("join", {Value("none"), Value("two"), Value(2u)}).samples, ElementsAre(0.0, 0.0));
  EXPECT_EQ(signal("join", {Value("none"), Value("none")}).channels, 0u);
}

}  // namespace
}  // namespace orvex::awg
