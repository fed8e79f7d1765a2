/*
 * Checks how the evaluator walks a program tree: what declarations and references yield, which
 * mistakes become messages and which end the evaluation with an exception. Most tests parse a
 * short program and evaluate it in the fixture's scope, then compare values, listing and messages;
 * trees the tests want in a special shape are built by hand. Scope and message list live for a
 * whole test, so successive runs see earlier names and add to the same messages. Several tests
 * also check that the nesting depth is back at 0 after an exception.
 */
#include "CompilerFixture.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using CompilerEvaluate = CompilerFixture;

// Values come in declaration order, and their names are joined with commas in the result's text.
// Only a var owns a register; for the other types reg stays -1.
TEST_F(CompilerEvaluate, DeclarationsGiveTheirTypesAndNoInstructions) {
  const auto result = run("var a;\ncvar b;\nstring s;\nconst c;\nwave w;\n");
  ASSERT_TRUE(result);
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_THAT(listing(*result), IsEmpty());
  ASSERT_EQ(result->values.size(), 5u);
  EXPECT_EQ(result->values[0].varType, eVAR);
  EXPECT_EQ(result->values[0].reg, scope->getVariableRegister("a"));
  EXPECT_EQ(result->values[1].varType, eCVAR);
  EXPECT_EQ(result->values[2].varType, eSTRING);
  EXPECT_EQ(result->values[3].varType, eCONST);
  EXPECT_EQ(result->values[4].varType, eWAVE);
  for (const auto& value : result->values) {
    if (value.varType != eVAR) {
      EXPECT_EQ(value.reg, -1);
    }
  }
  // The wave variable is bound to a new waveform of the table.
  const std::string waveName = result->values[4].value.toString();
  EXPECT_TRUE(table->getWaveform(waveName));
  EXPECT_EQ(scope->readWave("w", 0).value.toString(), waveName);
  EXPECT_EQ(result->text, "a, b, s, c, w");
}

TEST_F(CompilerEvaluate, ReferencesReadTheScope) {
  scope->declareConst("k", 2.5, eTAG_NONE);
  scope->declareVar("v", eTAG_NONE);
  // Marks v as written. A var that is declared but not written is refused on reading, as with u in
  // the next test.
  scope->writeVar("v");

  const auto constant = run("k;");
  ASSERT_EQ(constant->values.size(), 1u);
  EXPECT_EQ(constant->values[0].varType, eCONST);
  EXPECT_EQ(constant->values[0].value.toDouble(), 2.5);
  EXPECT_EQ(constant->text, "k");

  const auto variable = run("v;");
  ASSERT_EQ(variable->values.size(), 1u);
  EXPECT_EQ(variable->values[0].varType, eVAR);
  EXPECT_EQ(variable->values[0].reg, scope->getVariableRegister("v"));

  // Predefined constants come from the static scope.
  const auto predefined = run("AWG_WAIT_TRIGGER;");
  ASSERT_EQ(predefined->values.size(), 1u);
  EXPECT_EQ(predefined->values[0].value.toDouble(), 536870912.0);
  EXPECT_THAT(messages(), IsEmpty());
}

// The three programs share one scope, so they use different names; line numbers start again at 1
// with each program.
TEST_F(CompilerEvaluate, ScopeErrorsBecomeErrorsAtTheNodesLine) {
  const auto unknown = run("var a;\n\nnothere;\n");
  EXPECT_TRUE(unknown);
  const auto twice = run("var b;\nvar b;\n");
  const auto unset = run("var u;\nu;\n");
  EXPECT_THAT(messages(), ElementsAre("E 3: tried to access unknown variable 'nothere'",
                                      "E 2: tried to define 'b' but it is already defined",
                                      "E 2: tried to access uninitialized variable 'u'"));
  EXPECT_TRUE(compiler.errorFlag());
  // The failing reference contributes no value; the list goes on.
  EXPECT_EQ(unknown->values.size(), 1u);
  // Only the first declaration of b yields a value.
  EXPECT_EQ(twice->values.size(), 1u);
}

// The refused declaration still returns a result object, only without values, so the caller need
// not expect null here.
TEST_F(CompilerEvaluate, VoidDeclarationIsRefused) {
  auto declaration = name("x", 4);
  declaration->varType = eVOID;
  const auto result = compiler.evaluate(declaration, scope);
  EXPECT_THAT(messages(), ElementsAre("E 4: can't assign the type-less variable 'x'"));
  EXPECT_TRUE(result->values.empty());
  EXPECT_TRUE(compiler.errorFlag());
}

// None of these errors stops the evaluation: the continue after the failed break is still reached
// and reported.
TEST_F(CompilerEvaluate, BreakContinueAndMissingCommandAreErrors) {
  run("var a;\nbreak;\ncontinue;\n");
  auto noCommand = node(eCOMMAND, 9);
  noCommand->command = eNOCMD;
  compiler.evaluate(noCommand, scope);
  EXPECT_THAT(messages(), ElementsAre("E 2: break statement is not supported",
                                      "E 3: continue statement is not supported", "E 9: expected a command"));
  EXPECT_TRUE(compiler.errorFlag());
}

TEST_F(CompilerEvaluate, OneMessagePerLineAndText) {
  run("break; break;\nbreak;\n");
  EXPECT_THAT(messages(),
              ElementsAre("E 1: break statement is not supported", "E 2: break statement is not supported"));
  // An error equal to an earlier warning turns it into an error.
  compiler.reportWarning("same\n", 5);
  compiler.reportError("same", 5);
  EXPECT_EQ(compiler.getMessages().back().kind, eERROR);
  EXPECT_EQ(compiler.getMessages().back().text, "same");
  EXPECT_EQ(compiler.getMessages().size(), 3u);
}

// Unlike mistakes in a program, these throw. The type 99 has no name, which leaves the gap between
// the two spaces in its text.
TEST_F(CompilerEvaluate, InternalErrorsEndTheEvaluation) {
  struct Case {
    ExpressionType type;
    const char* text;
  };
  for (const Case& c :
       {Case{ePARAMLIST, "Internal compiler error: type ePARAMLIST should never need to be evaluated."},
        Case{static_cast<ExpressionType>(99),
             "Internal compiler error: type  should never need to be evaluated."}}) {
    EXPECT_EQ(thrownBy<CompilerException>([&] { compiler.evaluate(node(c.type), scope); }).what, c.text);
  }
  auto caseNode = node(eCOMMAND);
  caseNode->command = eCASE;
  EXPECT_EQ(thrownBy<CompilerException>([&] { compiler.evaluate(caseNode, scope); }).what,
            "case should only be called out of a switch statment");
  // The depth must also be given back when an exception leaves evaluate(), or later evaluations
  // would start partway to the limit.
  EXPECT_EQ(compiler.depth(), 0u);
  // This node type is accepted without an exception but yields a null result.
  EXPECT_FALSE(compiler.evaluate(node(eVARIABLETYPE), scope));
}

// The label takes its name from the text of its first child.
TEST_F(CompilerEvaluate, LabelIsOneEntryWithoutInstructionWord) {
  auto label = node(eLABEL, 3);
  label->children.push_back(name("here"));
  const auto result = compiler.evaluate(label, scope);
  ASSERT_EQ(result->asmList.size(), 1u);
  EXPECT_EQ(result->asmList[0].instruction.opcode, 2u);
  EXPECT_EQ(result->asmList[0].instruction.label, "here");
  EXPECT_THAT(listing(*result), ElementsAre("here:"));
}

TEST_F(CompilerEvaluate, NullNodeLeavesDepthAndLineAlone) {
  // An arbitrary line other than the start value, so that a change by the null node would show.
  compiler.setCurrentLine(17);
  EXPECT_FALSE(compiler.evaluate(nullptr, scope));
  EXPECT_EQ(compiler.depth(), 0u);
  EXPECT_EQ(compiler.currentLine(), 17);
}

TEST_F(CompilerEvaluate, CurrentLineFollowsTheLastNodeAndReachesTheBuilders) {
  run("var a;\nvar b;\n\nvar c;\n");
  EXPECT_EQ(compiler.currentLine(), 4);
  EXPECT_EQ(compiler.asmCommands()->line(), 4u);
  EXPECT_EQ(table->currentLine(), 4);
}

TEST_F(CompilerEvaluate, ReportersOfTheBuildersAndTheWavetable) {
  // The builders' reporter takes this line, the wavetable passes its own, and the -1 given to
  // reportInfo falls back to this one.
  compiler.setCurrentLine(8);
  compiler.lineWarningReporter()("from a builder");
  table->warningCallback()("from the wavetable", 3);
  compiler.reportInfo("note", -1);
  EXPECT_THAT(messages(), ElementsAre("W 8: from a builder", "W 3: from the wavetable", "I 8: note"));
  EXPECT_FALSE(compiler.errorFlag());
  // The wavetable reports to the compiler made last on it, also after an
  // earlier one is gone, and a reporter whose compiler is gone is harmless.
  auto earlier = std::make_unique<FakeOperationsCompiler>(config, device, table);
  FakeOperationsCompiler later(config, device, table);
  earlier.reset();
  table->warningCallback()("to the later one", 2);
  EXPECT_EQ(later.getMessages().size(), 1u);
  { FakeOperationsCompiler shortLived(config, device, table); }
  // Creating shortLived made it the table's receiver. With it gone the message goes nowhere, and
  // the fixture's compiler still has its three.
  EXPECT_NO_THROW(table->warningCallback()("after", 1));
  EXPECT_EQ(compiler.getMessages().size(), 3u);
}

// A chain of operators, each the right operand of the one before, around
// a literal: levels + 1 nested evaluations.
std::shared_ptr<Expression> nestedSum(std::size_t levels) {
  auto chain = number(1);
  for (std::size_t i = 0; i < levels; ++i) {
    auto sum = node(eOPERATOR);
    sum->op = eOP_ADD;
    sum->children = {number(1), chain};
    chain = sum;
  }
  return chain;
}

// With the limit at 500, 498 operators and the innermost literal make 499 nested evaluations and
// the value 499. One more operator reaches 500 and throws.
TEST_F(CompilerEvaluate, NestingOf499IsAcceptedAnd500Ends) {
  const auto deepest = compiler.evaluate(nestedSum(Compiler::kDepthLimit - 2), scope);
  ASSERT_EQ(deepest->values.size(), 1u);
  EXPECT_EQ(deepest->values[0].value.toDouble(), 499.0);
  EXPECT_EQ(compiler.depth(), 0u);
  EXPECT_EQ(thrownBy<CompilerException>([&] {
              compiler.evaluate(nestedSum(Compiler::kDepthLimit - 1), scope);
            }).what,
            "Internal compiler error: Recursion depth limit (500) exceeded during program evaluation");
  EXPECT_EQ(compiler.depth(), 0u);
}

// Cancel callback with a fixed answer: mode 0 lets the compile go on, 1 cancels it and 2 throws.
// The count goes up before the throw, so a throwing call is counted too.
class Answer : public CancelCallback {
 public:
  explicit Answer(int mode) : mode_(mode) {}
  bool operator()() override {
    ++asked;
    if (mode_ == 2) throw std::runtime_error("caller stops");
    return mode_ == 1;
  }
  int asked = 0;

 private:
  int mode_;
};

TEST_F(CompilerEvaluate, CancelThrowsTheInterruptAndCallbackExceptionsPass) {
  // The test has to hold the pointer, because the compiler does not keep the callback alive.
  auto no = std::make_shared<Answer>(0);
  compiler.setCancelCallback(no);
  run("var a;\nvar b;\n");
  EXPECT_GT(no->asked, 0);

  auto yes = std::make_shared<Answer>(1);
  compiler.setCancelCallback(yes);
  EXPECT_THAT(thrownBy<OXInterruptException>([&] { run("var c;\n"); }),
              Threw<OXInterruptException>("Compiler interrupted."));
  // The first yes ends the evaluation, before the declaration of c has reached the scope.
  EXPECT_EQ(yes->asked, 1);
  EXPECT_FALSE(scope->isDefined("c"));

  auto throwing = std::make_shared<Answer>(2);
  compiler.setCancelCallback(throwing);
  // The callback's own exception arrives unchanged, is not turned into a message and leaves the
  // depth at 0.
  EXPECT_THROW(run("var d;\n"), std::runtime_error);
  EXPECT_EQ(compiler.depth(), 0u);
  EXPECT_THAT(messages(), IsEmpty());

  // A callback that is gone is not asked.
  throwing.reset();
  // If the compiler still held the callback, this run would throw like the one before.
  EXPECT_NO_THROW(run("var e;\n"));
}

}  // namespace
}  // namespace orvex::awg::testing
