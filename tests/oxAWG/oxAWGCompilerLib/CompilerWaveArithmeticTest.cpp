/*
 * Checks arithmetic in which at least one operand is a wave. Such an operation emits no
 * instructions; it creates a new waveform by calling a waveform function, and the result refers to
 * it by name. The tests look at the samples, then at the function names and arguments behind them,
 * then at waves tagged arg, which are handed back unchanged, and last at how exceptions from the
 * generator turn into compiler errors.
 */
#include "OperatorsFixture.hpp"

#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Samples = std::vector<double>;

class CompilerWaveArithmeticTest : public OperatorsFixture {
 protected:
  // Both waves have four samples, so they combine one to one, and the mixed signs let a swapped
  // subtraction or a lost minus show.
  void SetUp() override { last("wave w = vect(0.1, -0.2, 0.3, 0.4); wave v = vect(0.5, 0.5, -0.5, 0.0);"); }

  Samples samplesOf(const std::string& program) {
    const EvalResultsPtr result = last(program);
    EXPECT_EQ(result->values.size(), 1u) << program;
    // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used where a value is
    // returned, so this return protects the indexing below.
    if (result->values.size() != 1) return {};
    EXPECT_EQ(result->values[0].varType, eWAVE) << program;
    EXPECT_TRUE(result->asmList.empty()) << program;
    return waveOf(*result)->signal.samples;
  }

  // This builds an operand by hand for the tests that call the compiler's routines directly.
  EvalResultsPtr constant(double value) {
    auto result = std::make_shared<EvalResults>();
    result->setDouble(value);
    return result;
  }
};

TEST_F(CompilerWaveArithmeticTest, SamplesOfTheNewWaveforms) {
  // Subtraction is tried in both orders because they differ: the first sample is 0.1 - 0.5 = -0.4
  // one way and 0.5 - 0.1 = 0.4 the other.
  const struct {
    const char* program;
    Samples expected;
  } cases[] = {
      {"w + 0.5;", {0.6, 0.3, 0.8, 0.9}},     {"0.5 + w;", {0.6, 0.3, 0.8, 0.9}},
      {"w - 0.5;", {-0.4, -0.7, -0.2, -0.1}}, {"0.5 - w;", {0.4, 0.7, 0.2, 0.1}},
      {"w + v;", {0.6, 0.3, -0.2, 0.4}},      {"w - v;", {-0.4, -0.7, 0.8, 0.4}},
      {"w * v;", {0.05, -0.1, -0.15, 0.0}},   {"2 * w;", {0.2, -0.4, 0.6, 0.8}},
      {"w * 2;", {0.2, -0.4, 0.6, 0.8}},      {"w / 4;", {0.025, -0.05, 0.075, 0.1}},
      {"-w;", {-0.1, 0.2, -0.3, -0.4}},       {"(w + v) - w;", {0.5, 0.5, -0.5, 0.0}},
  };
  for (const auto& c : cases) {
    const Samples samples = samplesOf(c.program);
    ASSERT_EQ(samples.size(), c.expected.size()) << c.program;
    // Values such as 0.1 have no exact binary form, so the samples are compared within a
    // tolerance.
    for (size_t i = 0; i < samples.size(); ++i)
      EXPECT_NEAR(samples[i], c.expected[i], 1e-12) << c.program << i;
  }
  // The operands stay as they were.
  EXPECT_EQ(samplesOf("w;"), (Samples{0.1, -0.2, 0.3, 0.4}));
  EXPECT_TRUE(realMessages().empty());
}

// The kinds of the values the waveform functions receive.
TEST_F(CompilerWaveArithmeticTest, ArgumentsOfTheWaveformFunctions) {
  // The length has to arrive as an unsigned and the level as a double; the types are checked apart
  // from the numbers.
  const EvalResultsPtr rect = real.makeConstantWave(1024, 0.5);
  const WaveformPtr made = waveOf(*rect);
  EXPECT_EQ(made->functionName, "rect");
  ASSERT_EQ(made->arguments.size(), 2u);
  EXPECT_EQ(made->arguments[0].type(), eVALUE_UNSIGNED);
  EXPECT_EQ(made->arguments[0].toUint(), 1024u);
  EXPECT_EQ(made->arguments[1].type(), eVALUE_DOUBLE);
  EXPECT_EQ(made->arguments[1].toDouble(), 0.5);
  EXPECT_EQ(made->signal.samples.size(), 1024u);

  const std::string w = last("w;")->values[0].value.toString();
  // The factor goes in as an integer but reaches the scale function as the double -1.0.
  const WaveformPtr negated = waveOf(*real.scaleByInteger(-1, last("w;")));
  EXPECT_EQ(negated->functionName, "scale");
  EXPECT_EQ(negated->arguments, (std::vector<Value>{Value(w), Value(-1.0)}));

  // The factor keeps its own kind of value; the wave comes first.
  const Value two = last("2;")->values[0].value;
  const WaveformPtr scaled = waveOf(*last("2 * w;"));
  EXPECT_EQ(scaled->arguments, (std::vector<Value>{Value(w), two}));
  // Division is passed on as scaling by the reciprocal, 1 / 4 = 0.25.
  const WaveformPtr quarter = waveOf(*last("w / 4;"));
  EXPECT_EQ(quarter->arguments, (std::vector<Value>{Value(w), Value(0.25)}));
  const std::string v = last("v;")->values[0].value.toString();
  EXPECT_EQ(waveOf(*last("w * v;"))->arguments, (std::vector<Value>{Value(w), Value(v)}));
}

// A wave tagged arg is not computed yet: it is handed back in place of a
// new waveform, and "+" does not even make the constant waveform.
TEST_F(CompilerWaveArithmeticTest, ArgumentTaggedWavesAreHandedBack) {
  const EvalResultsPtr pending = last("pending(8);");
  const EvalResultsPtr other = last("pending(8);");
  const EvalResultsPtr plain = last("w;");
  // The number of waveforms so far shows whether an operation created one, even if its result does
  // not refer to it.
  const size_t count = table->waveforms().size();
  EXPECT_EQ(real.add(pending, constant(0.5), scope), pending);
  EXPECT_EQ(real.add(constant(0.5), pending, scope), pending);
  EXPECT_EQ(table->waveforms().size(), count);
  // These comparisons are between pointers, so the very same result object must come back. With
  // two tagged waves it is the first; with one, it is that one, whichever side it is on.
  EXPECT_EQ(real.combineWaves("add", pending, other), pending);
  EXPECT_EQ(real.combineWaves("add", plain, other), other);
  EXPECT_EQ(real.scaleWave(constant(2), pending), pending);
  EXPECT_EQ(real.multiply(pending, constant(2), scope), pending);
  // "-" builds its constant and negated waves first.
  EXPECT_EQ(real.subtract(pending, constant(0.5), scope), pending);
  EXPECT_GT(table->waveforms().size(), count);
}

// Both kinds of refusal are reported with the generator's own text at the
// current line, and the routine yields an empty result.
TEST_F(CompilerWaveArithmeticTest, RefusalsOfTheWaveformFunctionsBecomeErrors) {
  const EvalResultsPtr w = last("w;");
  const EvalResultsPtr v = last("v;");
  auto unnamed = std::make_shared<EvalResults>();
  // The name belongs to no waveform, so the generator has nothing to look up.
  unnamed->setString(eWAVE, "nosuch");
  // The same bad arguments go straight to the generator to obtain its own wording, so the texts
  // are not repeated here. If nothing is thrown, the placeholder text makes the comparison at the
  // end fail.
  const auto refusal = [&](const WaveformGenerator::Arguments& arguments) {
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<WaveformGeneratorException, WaveformGeneratorValueException>(
            [&] { generator->evaluate("add", arguments); });
    return thrown ? thrown.what : std::string("no refusal");
  };
  const std::string expected[] = {refusal({w->values[0].value, Value()}),
                                  refusal({w->values[0].value, Value("nosuch")})};

  // The line is set by hand so that the messages can be checked for it.
  real.setCurrentLine(7);
  EXPECT_TRUE(real.combineWaves("nosuchfunction", w, v)->values.empty());
  // An empty operand gives the function a none value, which it refuses.
  EXPECT_TRUE(real.combineWaves("add", w, std::make_shared<EvalResults>())->values.empty());
  EXPECT_TRUE(real.combineWaves("add", w, unnamed)->values.empty());
  EXPECT_TRUE(real.errorFlag());
  const auto messages = real.getMessages();
  // The count must hold before entries 1 and 2 are read; entry 0 belongs to the unknown function,
  // whose text is merely required not to be empty.
  ASSERT_EQ(messages.size(), 3u);
  for (const CompilerMessage& m : messages) {
    EXPECT_EQ(m.kind, eERROR);
    EXPECT_EQ(m.line, 7);
    EXPECT_FALSE(m.text.empty());
  }
  EXPECT_EQ(messages[1].text, expected[0]);
  EXPECT_EQ(messages[2].text, expected[1]);
}

}  // namespace
}  // namespace orvex::awg::testing
