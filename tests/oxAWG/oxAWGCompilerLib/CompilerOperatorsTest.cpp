#include "CompilerFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orvex::awg::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CompilerOperators : public CompilerFixture {
 protected:
  CompilerOperators() {
    for (const char* variable : {"x", "y", "z"}) {
      scope->declareVar(variable, eTAG_NONE);
      scope->writeVar(variable);
    }
    scope->declareCvar("k", eTAG_NONE);
    scope->writeCvar("k", 3.0, eTAG_NONE);
  }
};

TEST_F(CompilerOperators, EachOperatorReachesItsOperationWithItsText) {
  struct Case {
    const char* program;
    std::vector<std::string> calls;
    const char* text;
  };
  const Case cases[] = {
      {"x + y;", {"add"}, "x + y"},
      {"x - y;", {"subtract"}, "x - y"},
      {"x * y;", {"multiply"}, "x * y"},
      {"x / y;", {"divide"}, "x / y"},
      {"x % y;", {"modulo"}, "x % y"},
      {"x >> y;", {"shift right"}, "x >> y"},
      {"x << y;", {"shift left"}, "x << y"},
      {"x > y;", {"greaterThan"}, "x > y"},
      {"x < y;", {"lessThan"}, "x < y"},
      {"x <= y;", {"greaterThan", "logicalInvert"}, "x <= y"},
      {"x >= y;", {"lessThan", "logicalInvert"}, "x >= y"},
      {"x == y;", {"equalTo"}, "x == y"},
      {"x != y;", {"equalTo", "logicalInvert"}, "x != y"},
      {"x++;", {"increment"}, "x++"},
      {"--x;", {"decrement"}, "x--"},
      {"x & y;", {"bitwiseAnd"}, "x & y"},
      {"x | y;", {"bitwiseOr"}, "x | y"},
      {"x && y;", {"logicalAnd"}, "x && y"},
      {"x || y;", {"logicalOr"}, "x || y"},
      {"x = y;", {"assign"}, "x = y"},
      {"x += 2;", {"add", "assign"}, "x = x + 2"},
  };
  for (const Case& c : cases) {
    compiler.calls.clear();
    const auto result = run(c.program);
    EXPECT_EQ(compiler.calls, c.calls) << c.program;
    EXPECT_EQ(result->text, c.text) << c.program;
  }
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(CompilerOperators, NegatedComparisonsAreTheInversionOfTheComparison) {
  // Folded: 2 <= 3 is !(2 > 3).
  const auto folded = run("2 <= 3;");
  ASSERT_EQ(folded->values.size(), 1u);
  EXPECT_EQ(folded->values[0].value.toDouble(), 1.0);
  // On registers the instructions are the comparison's, in its order.
  const auto onRegisters = run("x != k;");
  ASSERT_EQ(onRegisters->values.size(), 1u);
  EXPECT_EQ(onRegisters->values[0].varType, eVAR);
  EXPECT_EQ(onRegisters->asmList.size(), 1u);
}

TEST_F(CompilerOperators, OneFlowElementPerOutermostExpressionStampedOnEveryEntry) {
  const std::size_t before = compiler.flowGraph().elements().size();
  const auto result = run("\n\nx + y * z;");
  ASSERT_EQ(compiler.flowGraph().elements().size(), before + 1);
  const Element element = compiler.flowGraph().elements().back();
  EXPECT_EQ(element.code, "x + y * z");
  EXPECT_EQ(element.type, Element::inst);
  EXPECT_EQ(element.scope, scope->name);
  EXPECT_EQ(element.lineNr, 3);
  EXPECT_EQ(result->flowNodeId, element.id);
  ASSERT_EQ(result->asmList.size(), 2u);
  for (const AsmEntry& entry : result->asmList) EXPECT_EQ(entry.groupId, element.id);
  // The element's outgoing link waits for the next element, which closes it.
  ASSERT_EQ(compiler.flowGraph().openLinks().size(), 1u);
  EXPECT_EQ(compiler.flowGraph().openLinks().back().source, element.id);
  run("x - y;");
  EXPECT_EQ(compiler.flowGraph().links().back().source, element.id);
  EXPECT_EQ(compiler.flowGraph().links().back().target, compiler.flowGraph().elements().back().id);
  EXPECT_FALSE(compiler.flowGraph().suspended());
}

TEST_F(CompilerOperators, ProgramFlowRunsFromStartThroughEachStatementToEnd) {
  const auto result = compileBody("var a = 1;\nvar b = 2;\na = 3;\n");
  const int32_t a = scope->getVariableRegister("a");
  const int32_t b = scope->getVariableRegister("b");
  EXPECT_THAT(listing(*result), ElementsAre("\taddi R" + std::to_string(a) + ", R0, 1",
                                            "\taddi R" + std::to_string(b) + ", R0, 2",
                                            "\taddi R" + std::to_string(a) + ", R0, 3"));
  EXPECT_THAT(messages(), IsEmpty());

  const auto& elements = compiler.flowGraph().elements();
  ASSERT_EQ(elements.size(), 5u);
  std::vector<std::string> codes;
  for (const Element& element : elements) codes.push_back(element.code);
  EXPECT_THAT(codes, ElementsAre("", "a = 1", "b = 2", "a = 3", ""));
  // Each entry belongs to the element of its statement.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result->asmList[i].groupId, elements[i + 1].id);
    EXPECT_EQ(elements[i + 1].lineNr, static_cast<int32_t>(i + 1));
  }
  const auto& links = compiler.flowGraph().links();
  ASSERT_EQ(links.size(), 4u);
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i].source, elements[i].id);
    EXPECT_EQ(links[i].target, elements[i + 1].id);
  }
  EXPECT_TRUE(compiler.flowGraph().openLinks().empty());
}

TEST_F(CompilerOperators, OwnErrorsStillRecordTheElement) {
  const auto xorResult = run("x ^ k;");
  EXPECT_THAT(compiler.calls, IsEmpty());
  ASSERT_EQ(xorResult->values.size(), 1u);
  EXPECT_EQ(xorResult->values[0].varType, eVAR);
  EXPECT_EQ(xorResult->text, "");
  EXPECT_EQ(compiler.flowGraph().elements().back().id, xorResult->flowNodeId);

  auto noOperator = node(eOPERATOR, 4);
  noOperator->op = eOP_NONE;
  noOperator->children = {number(1, 4), number(2, 4)};
  const auto none = compiler.evaluateOperator(noOperator, scope);
  EXPECT_EQ(none->values.size(), 1u);
  EXPECT_EQ(compiler.flowGraph().elements().back().id, none->flowNodeId);

  compiler.setCurrentLine(6);
  const auto missing = compiler.evaluateOperator(nullptr, scope);
  EXPECT_TRUE(missing->values.empty());
  const auto notOperator = compiler.evaluateOperator(number(1, 7), scope);
  EXPECT_TRUE(notOperator->values.empty());
  EXPECT_EQ(notOperator->flowNodeId, -1);

  EXPECT_THAT(messages(),
              ElementsAre("E 1: XOR operations are not supported",
                          "E 4: operation without operator, something went wrong",
                          "E 6: empty operation, something went wrong", "E 7: no valid operation type"));
  EXPECT_TRUE(compiler.errorFlag());
}

// Calls give a value of a type outside the table.
class OddTypeCompiler : public FakeOperationsCompiler {
 public:
  using FakeOperationsCompiler::FakeOperationsCompiler;
  EvalResultsPtr evaluateFunctionCall(const ExpressionPtr&, const ResourcesPtr&) override {
    auto result = std::make_shared<EvalResults>();
    result->setType(static_cast<VarType>(9));
    return result;
  }
};

TEST_F(CompilerOperators, OperandsWithoutResultOrWithAnOddTypeRecordNothing) {
  OddTypeCompiler odd(config, device, table);
  const std::size_t before = odd.flowGraph().elements().size();
  const auto combined = odd.evaluate(parse("\nf() + 1;"), scope);
  EXPECT_TRUE(combined->values.empty());
  EXPECT_THAT(odd.calls, IsEmpty());
  ASSERT_EQ(odd.getMessages().size(), 1u);
  EXPECT_EQ(odd.getMessages()[0].line, 2);
  EXPECT_EQ(odd.getMessages()[0].text, "can't combine variables of type notype and const");

  auto typeOnly = node(eOPERATOR, 3);
  typeOnly->op = eOP_ADD;
  typeOnly->children = {node(eVARIABLETYPE, 3), number(1, 3)};
  const auto nothing = odd.evaluate(typeOnly, scope);
  EXPECT_TRUE(nothing->values.empty());
  EXPECT_EQ(nothing->flowNodeId, -1);
  EXPECT_EQ(odd.getMessages().size(), 1u);
  EXPECT_EQ(odd.flowGraph().elements().size(), before);
}

TEST_F(CompilerOperators, DeclaredTypeOfAnInitialisedDeclaratorReachesTheTarget) {
  run("cvar c = 2;");
  EXPECT_EQ(scope->getVariableType("c"), eCVAR);
  EXPECT_THAT(compiler.calls, ElementsAre("assign"));
}

class Interrupt : public CancelCallback {
 public:
  bool operator()() override { return ++asked == 3; }
  int asked = 0;
};

TEST_F(CompilerOperators, InterruptedOperandLeavesNoElementAndTheGraphRecording) {
  auto cancel = std::make_shared<Interrupt>();
  compiler.setCancelCallback(cancel);
  const std::size_t before = compiler.flowGraph().elements().size();
  EXPECT_THROW(run("x + y;"), OXInterruptException);
  EXPECT_EQ(compiler.flowGraph().elements().size(), before);
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_FALSE(compiler.flowGraph().suspended());
  run("x + y;");
  EXPECT_EQ(compiler.flowGraph().elements().size(), before + 1);
}

// name[index] on a wave variable bound to the waveform.
class CompilerArrays : public CompilerOperators {
 protected:
  std::shared_ptr<Expression> element(const std::string& wave, std::shared_ptr<Expression> index) {
    auto access = node(eARRAY, 5);
    access->children = {name(wave, 5), std::move(index)};
    return access;
  }
  void bind(const std::string& variable, const std::string& waveform) {
    scope->declareWave(variable, waveform);
  }
};

TEST_F(CompilerArrays, ReadsASampleAsCvarWithAnElementReference) {
  table->makeGeneratedWaveform("four", Signal({0.1, 0.2, 0.3, 0.4}, 1), "", {});
  bind("w", "four");
  const auto last = compiler.evaluate(element("w", number(3)), scope);
  ASSERT_EQ(last->values.size(), 1u);
  EXPECT_EQ(last->values[0].varType, eCVAR);
  EXPECT_EQ(last->values[0].value.type(), eVALUE_DOUBLE);
  EXPECT_EQ(last->values[0].value.toDouble(), 0.4);
  EXPECT_TRUE(last->asmList.empty());
  ASSERT_TRUE(last->element);
  ASSERT_EQ(last->element->values.size(), 1u);
  EXPECT_EQ(last->element->values[0].varType, eWAVE);
  EXPECT_EQ(last->element->values[0].tag, eTAG_VECT);
  EXPECT_EQ(last->element->values[0].value.type(), eVALUE_UNSIGNED);
  EXPECT_EQ(last->element->values[0].value.toUint(), 3u);
  EXPECT_EQ(last->element->waveform, table->getWaveform("four"));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(CompilerArrays, RefusedAccesses) {
  table->makeGeneratedWaveform("four", Signal({0.1, 0.2, 0.3, 0.4}, 1), "", {});
  bind("w", "four");
  bind("gone", "nowhere");
  // Claims two frames of two channels but holds three samples.
  Signal shortSignal({0.5, 0.6, 0.7, 0.8}, 2);
  shortSignal.samples.pop_back();
  table->makeGeneratedWaveform("short", shortSignal, "", {});
  bind("s", "short");

  struct Case {
    std::shared_ptr<Expression> access;
    const char* message;
  };
  const Case cases[] = {
      // Reported at the current line: that of the index, evaluated last.
      {element("w", number(4, 5)), "E 5: the array index is out of the array range"},
      {element("w", name("x", 5)), "E 5: an array index always needs to be a const or cvar value"},
      {element("k", number(0, 5)), "E 5: arrays are just supported with type wave"},
      {element("gone", number(0, 5)), "E 5: no waveform with the name 'nowhere' found"},
      {element("s", number(3, 6)), "E 6: the array index is out of the array range"},
  };
  for (const Case& c : cases) {
    const std::size_t before = compiler.getMessages().size();
    const auto result = compiler.evaluate(c.access, scope);
    EXPECT_TRUE(result->values.empty()) << c.message;
    EXPECT_FALSE(result->element) << c.message;
    ASSERT_EQ(compiler.getMessages().size(), before + 1) << c.message;
    EXPECT_EQ(messages().back(), c.message);
  }
  // Within the samples it holds the short waveform reads normally.
  EXPECT_EQ(compiler.evaluate(element("s", number(2)), scope)->values[0].value.toDouble(), 0.7);
  auto twoChildren = node(eARRAY);
  twoChildren->children = {name("w")};
  EXPECT_TRUE(compiler.evaluate(twoChildren, scope)->values.empty());
}

TEST_F(CompilerArrays, PlaceholderReadsZeroAndKeepsItsZeros) {
  table->makeGeneratedWaveform("hold", Signal::makePlaceholder(3, {0, 0}), "", {});
  bind("p", "hold");
  const auto result = compiler.evaluate(element("p", number(5)), scope);
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].value.toDouble(), 0.0);
  const WaveformPtr waveform = table->getWaveform("hold");
  EXPECT_EQ(waveform->signal.samples, std::vector<double>(6, 0.0));
  EXPECT_EQ(waveform->signal.markers, std::vector<uint8_t>(6, 0));
  EXPECT_THAT(messages(), IsEmpty());
}

}  // namespace
}  // namespace orvex::awg::testing
