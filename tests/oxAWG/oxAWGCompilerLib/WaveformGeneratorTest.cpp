/*
 * Calls the waveform generator by function name with typed argument lists, then checks the
 * samples, the warnings and the exact error texts. The generator, its wave table, the list of
 * warnings and the helpers samples() and failure() come from the fixture. Equal calls share one
 * stored waveform, and a shared result gives no second warning, so the arguments chosen within one
 * test matter. Tests clear the warnings between steps so that each expectation sees only its own
 * step. The last two tests pin sample values, first by hand-computed tables and then by a
 * reference file.
 */
#include "WaveformGeneratorFixture.hpp"

#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using Args = std::vector<Value>;
using ::testing::ElementsAre;

using WaveformGeneratorTest = testing::WaveformGeneratorFixture;
using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

TEST_F(WaveformGeneratorTest, TableHoldsEveryName) {
  const char* names[] = {
      "zeros",    "ones",  "sine",        "cosine",   "sinc",        "ramp",          "sawtooth",
      "triangle", "gauss", "drag",        "blackman", "hamming",     "hann",          "rect",
      "chirp",    "mask",  "marker",      "rand",     "randomGauss", "randomUniform", "lfsrGaloisMarker",
      "rrc",      "vect",  "placeholder", "join",     "add",         "interleave",    "scale",
      "multiply", "cut",   "flip",        "filter",   "circshift"};
  for (const char* name : names) {
    EXPECT_TRUE(generator->isFunction(name)) << name;
  }
  // "sin" is a prefix of both "sine" and "sinc", so a lookup that matched only the start of a name
  // would fail here.
  EXPECT_FALSE(generator->isFunction("sin"));
  EXPECT_FALSE(generator->isFunction(""));
}

TEST_F(WaveformGeneratorTest, DeprecatedNameWarnsBeforeItsOwnEntryRuns) {
  // With the last argument 0 both samples come out as exactly 1.0, which lets a random function be
  // compared without a tolerance.
  EXPECT_THAT(samples("rand", {Value(2u), Value(1.0), Value(0.0)}), ElementsAre(1.0, 1.0));
  EXPECT_THAT(warnings, ElementsAre("function 'rand' is deprecated, please use 'randomGauss'"));
  warnings.clear();
  // The deprecated name's own body runs: its argument names are its own.
  EXPECT_EQ(failure("mask", {Value("x"), Value(1u)}).first, "argument 1 (length) of mask must be a const");
  // The call above failed on its first argument and the warning is still there, so it has to be
  // issued before the arguments are read.
  EXPECT_THAT(warnings, ElementsAre("function 'mask' is deprecated, please use 'marker'"));
}

TEST_F(WaveformGeneratorTest, EqualCallsShareUnmodifiedWaveforms) {
  const Args args{Value(8u), Value(0.0), Value(1.0)};
  auto first = generator->call("sine", args);
  auto second = generator->call("sine", args);
  EXPECT_EQ(first, second);
  // The count goes up with each call that hands out the same waveform: one for the call that made
  // it and one for the call that found it.
  EXPECT_EQ(first->useCount, 2u);
  EXPECT_EQ(first->functionName, "sine");
  // Another argument kind is another call.
  EXPECT_NE(generator->call("sine", {Value(8u), Value(0), Value(1.0)}), first);
  // Once marked as modified, a waveform no longer stands for its call. The next equal call must
  // build a fresh one, whose use count starts again at 1.
  first->modified = true;
  auto third = generator->call("sine", args);
  EXPECT_NE(third, first);
  EXPECT_EQ(third->useCount, 1u);
}

TEST_F(WaveformGeneratorTest, NeverReusedNamesAlwaysRunTheirFunction) {
  int runs = 0;
  // The counter is captured by reference, so it shows how often the generator really ran the
  // function and not how often it was asked to.
  auto count = [&runs](const Args&) {
    ++runs;
    return Signal(std::vector<double>{0.5}, 1);
  };
  auto a = generator->generate("randomGauss", {Value(1u)}, count);
  auto b = generator->generate("randomGauss", {Value(1u)}, count);
  EXPECT_NE(a, b);
  EXPECT_EQ(runs, 2);
  // generate() is handed the function to run, so a name that is not in the list of
  // TableHoldsEveryName works too. Such a name is reused as usual: the second call adds no run,
  // and the total goes from 2 to 3 instead of 4.
  auto c = generator->generate("custom", {Value(1u)}, count);
  auto d = generator->generate("custom", {Value(1u)}, count);
  EXPECT_EQ(c, d);
  EXPECT_EQ(runs, 3);
}

TEST_F(WaveformGeneratorTest, UnknownNameFailsWithoutWarning) {
  // failure() gives the message together with an argument number. For an unknown name that number
  // is 0, unlike the -1 found in many rows of ArgumentReaders.
  EXPECT_EQ(failure("nosuch", {}), std::make_pair(std::string("calling unknown function 'nosuch'"), 0));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(WaveformGeneratorTest, ArgumentReaders) {
  struct Case {
    const char* function;
    Args args;
    std::string text;
    // Second half of the pair from failure(). It is the argument's position, counted from 1, where
    // a value is out of bounds, and -1 where the count or the kind of an argument is wrong. A zero
    // sigma of gauss or drag also gives -1, while a zero beta of sinc gives its position.
    int argument;
  };
  // Some rows fix the order of the checks. zeros("x", 2) complains about the count, so the count
  // comes before the kinds, and sawtooth with length 0 still has its periods checked. 4294967296.0
  // is 2^32, the first value too large for 32 unsigned bits. The optional amplitude goes in front
  // of the later arguments and shifts their numbers: the periods of sine are argument 3 of three
  // but argument 4 of four. A sigma of -0.0 counts as 0.
  const Case cases[] = {
      {"zeros", {Value(1u), Value(2u)}, "function 'zeros' expects 1 argument(s), 2 argument(s) given", -1},
      {"zeros", {Value("x"), Value(2u)}, "function 'zeros' expects 1 argument(s), 2 argument(s) given", -1},
      {"sine", Args(5, Value(1u)), "function 'sine' expects 3 argument(s), 5 argument(s) given", -1},
      {"zeros", {Value("8")}, "argument 1 (length) of zeros must be a const", -1},
      {"zeros", {Value(-3)}, "argument 1 (length) of zeros must be positive", 1},
      {"zeros", {Value(-3.0)}, "argument 1 (length) of zeros must be positive", 1},
      {"zeros", {Value(4294967296.0)}, "argument 1 (length) of zeros out of range, positive overflow", 1},
      {"sine", {Value(8u), Value("a"), Value(1.0)}, "argument 2 (phase offset) of sine must be a const", -1},
      {"sine",
       {Value(8u), Value(0.0), Value(-1.0)},
       "argument 3 (number of periods) of sine must be positive",
       3},
      {"sine",
       {Value(8u), Value(1.0), Value(0.0), Value(-1.0)},
       "argument 4 (number of periods) of sine must be positive",
       4},
      {"sinc", {Value(8u), Value(-1), Value(1.0)}, "argument 2 (position) of sinc must be positive", 2},
      {"sinc", {Value(8u), Value(2u), Value(0.0)}, "argument 3 (beta) of sinc is not allowed to be 0", 3},
      {"sinc",
       {Value(8u), Value(0.5), Value(2u), Value(0.0)},
       "argument 4 (beta) of sinc is not allowed to be 0",
       4},
      {"ramp",
       {Value(4u), Value(1.5), Value(2.0)},
       "argument 2 of ramp is out of the allowed range of -1.0 to 1.0",
       2},
      {"ramp",
       {Value(4u), Value(0.0), Value(-1.5)},
       "argument 3 of ramp is out of the allowed range of -1.0 to 1.0",
       3},
      {"sawtooth",
       {Value(8u), Value(0.0)},
       "function 'sawtooth' expects 3 argument(s), 2 argument(s) given",
       -1},
      {"rect", Args(3, Value(1u)), "function 'rect' expects 2 argument(s), 3 argument(s) given", -1},
      {"hann", Args(3, Value(1u)), "function 'hann' expects 1 argument(s), 3 argument(s) given", -1},
      {"blackman", Args(1, Value(1u)), "function 'blackman' expects 2 argument(s), 1 argument(s) given", -1},
      {"chirp", Args(6, Value(1u)), "function 'chirp' expects 3 or 4 arguments, 6 argument(s) given", -1},
      {"chirp", Args(2, Value(1u)), "function 'chirp' expects 3 or 4 arguments, 2 argument(s) given", -1},
      {"sawtooth",
       {Value(0u), Value(0.0), Value(-1.0)},
       "argument 3 (number of periods) of sawtooth must be positive",
       3},
      {"triangle",
       {Value(8u), Value(1.0), Value(0.0), Value(-1.0)},
       "argument 4 (number of periods) of triangle must be positive",
       4},
      {"gauss",
       {Value(8u), Value(2.0), Value(0.0)},
       "argument 3 (sigma) of gauss is not allowed to be 0",
       -1},
      {"gauss",
       {Value(8u), Value(2.0), Value(-0.0)},
       "argument 3 (sigma) of gauss is not allowed to be 0",
       -1},
      {"drag",
       {Value(8u), Value(1.0), Value(2.0), Value(0.0)},
       "argument 4 (sigma) of drag is not allowed to be 0",
       -1},
      {"chirp",
       {Value(8u), Value(1.0), Value("f"), Value(0.1), Value(0.0)},
       "argument 3 (start frequency) of chirp must be a const",
       -1},
  };
  for (const auto& c : cases) {
    // All rows fail at the same source line, so the trace is what tells which row it was.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.function, c.args), std::make_pair(c.text, c.argument));
  }
}

TEST_F(WaveformGeneratorTest, LengthsTruncateTowardZero) {
  EXPECT_EQ(samples("zeros", {Value(10.9)}).size(), 10u);
  // -0.5 truncates to 0 and is accepted as an empty waveform, whereas -3.0 is refused in
  // ArgumentReaders. The sign therefore counts only after the fraction is dropped.
  EXPECT_TRUE(samples("zeros", {Value(-0.5)}).empty());
  auto empty = generator->call("zeros", {Value(0u)});
  // An empty waveform still has one channel; only its length is 0.
  EXPECT_EQ(empty->signal.channels, 1u);
  EXPECT_EQ(empty->signal.length, 0u);
  EXPECT_THAT(samples("ones", {Value(3)}), ElementsAre(1.0, 1.0, 1.0));
}

TEST_F(WaveformGeneratorTest, WarningsComeBeforeErrorsAndLimitNothing) {
  // The samples stay at 2.0. Whatever the warning announces, the generator itself does not clip
  // them.
  EXPECT_THAT(samples("rect", {Value(4u), Value(2)}), ElementsAre(2.0, 2.0, 2.0, 2.0));
  EXPECT_THAT(warnings,
              ElementsAre("rect has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"));
  warnings.clear();
  EXPECT_THAT(samples("rect", {Value(4u), Value(-0.25)}), ElementsAre(-0.25, -0.25, -0.25, -0.25));
  EXPECT_TRUE(warnings.empty());

  // Position 10 lies beyond length 5 and beta is 0. The position warning must be recorded although
  // the call then fails on beta.
  EXPECT_EQ(failure("sinc", {Value(5u), Value(10u), Value(0.0)}).first,
            "argument 3 (beta) of sinc is not allowed to be 0");
  EXPECT_THAT(warnings, ElementsAre("argument 2 (position) of sinc is larger than the waveform length"));
  warnings.clear();
  // Two warnings and an error in one call: amplitude 1.5 is above 1.0, position 11 is beyond
  // length 10, and sigma is 0. The warnings follow the order of the arguments.
  EXPECT_EQ(failure("gauss", {Value(10u), Value(1.5), Value(11.0), Value(0.0)}).first,
            "argument 4 (sigma) of gauss is not allowed to be 0");
  EXPECT_THAT(warnings,
              ElementsAre("gauss has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0",
                          "argument 3 (position) of gauss is larger than the waveform length"));
  warnings.clear();
  auto s = samples("sine", {Value(4u), Value(2.0), Value(0.0), Value(1.0)});
  EXPECT_EQ(warnings.size(), 1u);
  // Sample 1 of 4 is a quarter period in, so it is 2 * sin(pi/2) = 2, again not limited.
  EXPECT_NEAR(s[1], 2.0, 1e-15);
}

TEST_F(WaveformGeneratorTest, GaussPositionWarning) {
  struct Case {
    double position;
    bool warns;
  };
  // Only the whole part of the position counts. 10.5 becomes 10, which is not larger than length
  // 10, and -0.5 becomes 0, so neither warns; 11.0 and -1.0 do.
  for (const Case c :
       {Case{10.5, false}, Case{11.0, true}, Case{-0.5, false}, Case{-1.0, true}, Case{10.0, false}}) {
    warnings.clear();
    generator->call("gauss", {Value(10u), Value(c.position), Value(1.0)});
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.position;
  }
  // An equal call reuses the earlier waveform and so gives no warning again.
  warnings.clear();
  generator->call("gauss", {Value(10u), Value(11.0), Value(1.0)});
  EXPECT_TRUE(warnings.empty());
  // Length 9 makes this a different call from those in the loop, so the function runs and warns
  // again.
  generator->call("gauss", {Value(9u), Value(11.0), Value(1.0)});
  EXPECT_THAT(warnings, ElementsAre("argument 2 (position) of gauss is larger than the waveform length"));
}

TEST_F(WaveformGeneratorTest, DecidedEdges) {
  // A negative phase offset wraps into the period instead of passing -A.
  auto neg = samples("triangle", {Value(8u), Value(-3.141592653589793), Value(1.0)});
  // The two offsets are one full period of 2 pi apart, so after wrapping both describe the same
  // triangle, apart from rounding.
  auto pos = samples("triangle", {Value(8u), Value(3.141592653589793), Value(1.0)});
  for (size_t i = 0; i < neg.size(); ++i) {
    EXPECT_NEAR(neg[i], pos[i], 1e-12) << i;
  }
  // No periods: the waveform's value at the phase offset, as sine gives.
  EXPECT_THAT(samples("sawtooth", {Value(3u), Value(3.141592653589793 / 2), Value(0.0)}),
              ElementsAre(0.5, 0.5, 0.5));
  EXPECT_THAT(samples("sine", {Value(2u), Value(0.0), Value(0.0)}), ElementsAre(0.0, 0.0));
  // One-sample windows hold the amplitude.
  EXPECT_THAT(samples("hann", {Value(1u), Value(0.5)}), ElementsAre(0.5));
  // The usual window formula divides by the length minus 1, which is 0 for a single sample, so
  // this length needs its own answer. Without an amplitude argument that answer is 1.0.
  EXPECT_THAT(samples("hamming", {Value(1u)}), ElementsAre(1.0));
  EXPECT_THAT(samples("blackman", {Value(1u), Value(0.16)}), ElementsAre(1.0));
  // Padding of chirp.
  EXPECT_TRUE(samples("chirp", {Value(0u), Value(0.1), Value(0.2)}).empty());
  EXPECT_EQ(samples("chirp", {Value(16u), Value(0.1), Value(0.2)}).size(), 16u);
  // Lengths 0 and 16 are kept as they are, while 17 grows to 32, the next multiple of 16. Samples,
  // markers and the stated length have to grow together.
  auto padded = generator->call("chirp", {Value(17u), Value(0.1), Value(0.2)});
  EXPECT_EQ(padded->signal.samples.size(), 32u);
  EXPECT_EQ(padded->signal.markers.size(), 32u);
  EXPECT_EQ(padded->signal.length, 32u);
}

TEST_F(WaveformGeneratorTest, MakeZerosAndEvaluate) {
  generator->makeZeros(24);
  // The lookup uses the name and the unsigned argument of an ordinary zeros call, so makeZeros
  // must store its waveform under that same key.
  auto made = table->findGeneratedWaveform("zeros", {Value(24u)});
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->markedForLoad);
  EXPECT_EQ(made->signal.length, 24u);

  auto results = generator->evaluate("ones", {Value(4u)});
  ASSERT_EQ(results->values.size(), 1u);
  EXPECT_EQ(results->values[0].varType, eWAVE);
  EXPECT_EQ(results->values[0].reg, -1);
  ASSERT_TRUE(results->waveform);
  // The result carries the waveform twice, as a pointer and as a value holding its name. The name
  // must lead back through the table to the same object.
  EXPECT_EQ(results->values[0].value.toString(), results->waveform->name);
  EXPECT_EQ(table->getWaveform(results->waveform->name), results->waveform);
}

TEST_F(WaveformGeneratorTest, ReadWaveform) {
  auto sine = generator->call("sine", {Value(8u), Value(0.0), Value(1.0)});
  // The argument is passed as display text and as a number. The text goes into messages such as
  // "argument 1 (wave) of flip", the number into the exception.
  EXPECT_EQ(generator->readWaveform(Value(sine->name), "1 (wave)", 1, "flip"), sine);
  const ::orvex::testing::Thrown unknown = thrownBy<WaveformGeneratorValueException>(
      [&] { generator->readWaveform(Value("nowave"), "2 (wave)", 2, "flip"); });
  ASSERT_THAT(unknown,
              Threw<WaveformGeneratorValueException>("tried to 'flip' the unknown waveform 'nowave'"));
  // This message does not mention the argument's position, so the exception's number is the only
  // place to find it.
  EXPECT_EQ(unknown.as<WaveformGeneratorValueException>()->argument(), 2u);
  EXPECT_THAT(thrownBy<WaveformGeneratorException>(
                  [&] { generator->readWaveform(Value(1.0), "1 (wave)", 1, "flip"); }),
              Threw<WaveformGeneratorException>("argument 1 (wave) of flip must be a string"));
  // -2147483649 is one below the smallest 32-bit signed integer.
  EXPECT_THAT(thrownBy<WaveformGeneratorValueException>(
                  [&] { generator->readInt(Value(-2147483649.0), "1 (shift)", 1, "circshift"); }),
              Threw<WaveformGeneratorValueException>(
                  "argument 1 (shift) of circshift out of range, negative overflow"));
  // Truncation is toward zero here too; rounding down would give -8.
  EXPECT_EQ(generator->readInt(Value(-7.9), "1 (shift)", 1, "circshift"), -7);
  // An empty message is replaced by a default text, a different one for each exception type.
  EXPECT_STREQ(WaveformGeneratorException("").what(), "WaveformGenerator Exception");
  EXPECT_STREQ(WaveformGeneratorValueException("", 0).what(), "WaveformGenerator Value Exception");
}

TEST_F(WaveformGeneratorTest, ExactTables) {
  const double pi = 3.141592653589793;
  // The value is twice the phase in periods, dropping by 2 at half a period: sample 3 gives 2 *
  // 3/8 = 0.75, and sample 4 would reach 1 but becomes -1. These eighths are exact in binary, so
  // no tolerance is needed.
  EXPECT_THAT(samples("sawtooth", {Value(8u), Value(0.0), Value(1.0)}),
              ElementsAre(0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25));
  EXPECT_THAT(samples("sawtooth", {Value(8u), Value(0.0), Value(2.0)}),
              ElementsAre(0, 0.5, -1, -0.5, 0, 0.5, -1, -0.5));
  EXPECT_THAT(samples("sawtooth", {Value(8u), Value(pi), Value(1.0)}),
              ElementsAre(-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75));
  // Half a period over 8 samples ends at 2 * 7/16 = 0.875, just before the drop.
  EXPECT_THAT(samples("sawtooth", {Value(8u), Value(0.0), Value(0.5)}),
              ElementsAre(0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875));
  EXPECT_THAT(samples("triangle", {Value(8u), Value(0.0), Value(1.0)}),
              ElementsAre(0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5));
  // Both ends are included, so the step is (1 - -1) / (5 - 1) = 0.5.
  EXPECT_THAT(samples("ramp", {Value(5u), Value(-1.0), Value(1.0)}), ElementsAre(-1, -0.5, 0, 0.5, 1));
  // With a single sample the ramp gives its end value, not its start value.
  EXPECT_THAT(samples("ramp", {Value(1u), Value(-1.0), Value(1.0)}), ElementsAre(1));
  EXPECT_TRUE(samples("ramp", {Value(0u), Value(0.0), Value(0.0)}).empty());
  EXPECT_THAT(samples("hann", {Value(5u)}),
              ::testing::Pointwise(::testing::DoubleNear(1e-15), std::vector<double>{0, 0.5, 1, 0.5, 0}));
  EXPECT_EQ(samples("hann", {Value(5u), Value(1.5)})[2], 1.5);
  // At its own position sinc would be 0/0; the sample must be the limit, 1.
  EXPECT_EQ(samples("sinc", {Value(5u), Value(2u), Value(1.0)})[2], 1.0);
  // Position 2 and sigma 1. The curve is the slope of a Gaussian scaled to reach 1 at one sigma
  // from the centre, so sample 0, two sigmas away, is 2 * exp(-2) * exp(0.5) = 0.44626.
  auto drag = samples("drag", {Value(5u), Value(2.0), Value(1.0)});
  EXPECT_NEAR(drag[1], 1.0, 1e-15);
  EXPECT_EQ(drag[2], 0.0);
  EXPECT_NEAR(drag[3], -1.0, 1e-15);
  EXPECT_NEAR(drag[0], 0.44626, 1e-5);
}

// Reference samples from numpy (waveform_golden.py beside the fixture),
// computed in the same order of operations.
TEST_F(WaveformGeneratorTest, MatchesNumpyReference) {
  std::ifstream golden(std::string(OX_TEST_DATA_DIR) + "/oxAWG/oxAWGCompilerLib/waveform_golden.txt");
  ASSERT_TRUE(golden);
  std::string line;
  int cases = 0;
  while (std::getline(golden, line)) {
    std::istringstream fields(line);
    std::string name;
    size_t count = 0;
    // A line holds the function name, the number of arguments, the arguments, the number of
    // samples and then the samples, all separated by blanks.
    fields >> name >> count;
    Args args;
    std::string word;
    for (size_t k = 0; k < count; ++k) {
      fields >> word;
      double v = std::strtod(word.c_str(), nullptr);
      if (k == 0) {
        // The length goes in as an unsigned value and the other arguments as doubles, because the
        // kind of a value is part of the call.
        args.emplace_back(static_cast<uint32_t>(v));
      } else {
        args.emplace_back(v);
      }
    }
    size_t n = 0;
    fields >> n;
    // The line also contains all the samples, so only its start is put in the trace.
    SCOPED_TRACE(line.substr(0, 60));
    auto got = generator->call(name, args)->signal;
    // This has to stop the test on a mismatch, since the loop below indexes the samples up to n.
    ASSERT_EQ(got.samples.size(), n);
    EXPECT_EQ(got.markers, std::vector<uint8_t>(n, 0));
    for (size_t i = 0; i < n; ++i) {
      fields >> word;
      double expected = std::strtod(word.c_str(), nullptr);
      // A few ulps of the value, or of 1 where the value is a rounded zero.
      const double tolerance =
          4 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(expected), 1.0);
      EXPECT_NEAR(got.samples[i], expected, tolerance) << name << " sample " << i;
    }
    ++cases;
  }
  // Without this an empty reference file would pass with nothing compared.
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace orvex::awg
