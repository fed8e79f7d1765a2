/*
 * Compiles small switch statements and checks the instructions, messages, nodes, scopes and flow
 * graph that come out. A switch on a var becomes a chain of compare-and-branch steps with one
 * block per case; a switch on a compile-time value keeps the code of the chosen case while the
 * other cases are still examined. Most tests use the fixture's ordinary compiler, and those that
 * need distinguishable branch arms or a definition check go through the playing one. Runs within a
 * test share one scope and a growing list of messages, so their order matters.
 */
#include "CompilerStatementsFixture.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::thrownBy;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using CompilerSwitch = StatementFixture;

// A case is found by subtracting its label: R3 = x - 1 is zero exactly when x is 1, and brz then
// takes the branch. Each block ends in a jump to end0, so there is no fall-through even though the
// program has no break: x = 5 is not followed by x = 6. The number stored ahead of the chain
// follows the blocks: 12 for three here, 4 for one and 0 for none in the tests below.
TEST_F(CompilerSwitch, RunTimeSwitchDispatchesThroughATimedChain) {
  const auto result = compileBody("switch (x) {\ncase 1: x = 5;\ncase 2: x = 6;\ndefault: x = 7;\n}\n");
  EXPECT_THAT(messages(), IsEmpty());
  // Rt = R2: x holds R1. Each case waits on bit 29, built in two steps.
  EXPECT_THAT(listing(*result),
              ElementsAre("\t", "\taddi R2, R0, 12", "\tst R2, 26", "\taddi R3, R1, -1", "\tbrz R3, case1",
                          "\taddi R5, R1, -2", "\tbrz R5, case2", "\tnop", "\tjmp default3",  //
                          "case1:", "\taddi R4, R0, 0", "\taddiu R4, R4, 131072", "\twtrig R4, R4",
                          "\taddi R1, R0, 5", "\tjmp end0",  //
                          "case2:", "\taddi R6, R0, 0", "\taddiu R6, R6, 131072", "\twtrig R6, R6",
                          "\taddi R1, R0, 6", "\tjmp end0",  //
                          "default3:", "\taddi R7, R0, 0", "\taddiu R7, R7, 131072", "\twtrig R7, R7",
                          "\taddi R1, R0, 7", "\tjmp end0", "end0:"));
  ASSERT_TRUE(result->node);
  // The empty first entry of the listing is the one that carries the branch node.
  EXPECT_EQ(result->asmList[0].node, result->node);
  EXPECT_FALSE(result->returned);
  // The jumps that end the cases are fixed; the dispatch's are not.
  EXPECT_FALSE(result->asmList[4].keep);
  // Entry 8 is the jump to the default that closes the dispatch; entry 14 is the jump to end0 that
  // closes case 1.
  EXPECT_FALSE(result->asmList[8].keep);
  EXPECT_TRUE(result->asmList[14].keep);
  ASSERT_FALSE(scope->children.empty());
  EXPECT_EQ(scope->children.back()->kind, eSCOPE_BRANCH);
}

// With no default, the jump after the last comparison goes straight to end0, so an unmatched x
// skips the block.
TEST_F(CompilerSwitch, RunTimeSwitchWithoutDefaultFallsToTheEnd) {
  const auto result = run("switch (x) {\ncase 0: x = 5;\n}\n");
  EXPECT_THAT(listing(*result),
              ElementsAre("\t", "\taddi R2, R0, 4", "\tst R2, 26", "\taddi R3, R1, 0", "\tbrz R3, case1",
                          "\tnop", "\tjmp end0", "case1:", "\taddi R4, R0, 0", "\taddiu R4, R4, 131072",
                          "\twtrig R4, R4", "\taddi R1, R0, 5", "\tjmp end0", "end0:"));
  // The case plays nothing, and the node ends up with a single null arm; a case that does play
  // gets an arm of its own ahead of the null one, as the next test shows.
  EXPECT_THAT(result->node->branches, ElementsAre(nullptr));
}

TEST_F(CompilerSwitch, BranchNodeArmsFollowTheCasesWithTheDefaultLast) {
  // The plays are stored under the name of the called function, so a name used twice would
  // overwrite the first node; hence the different names.
  const auto withDefault = runPlaying("switch (x) {\ndefault: d();\ncase 1: a(); b();\ncase 2: e();\n}\n");
  ASSERT_TRUE(withDefault->node);
  // The default is written first but its arm comes last. An arm holds the first node of its case,
  // and b is reached from a through next.
  EXPECT_THAT(withDefault->node->branches,
              ElementsAre(playing.plays["d"], playing.plays["a"], playing.plays["e"]));
  // A case's statements chain their nodes.
  EXPECT_EQ(playing.plays["a"]->next, playing.plays["b"]);

  // The trailing null arm stands for the way past the switch when no case matches.
  const auto withoutDefault = runPlaying("switch (x) {\ncase 1: f();\n}\n");
  EXPECT_THAT(withoutDefault->node->branches, ElementsAre(playing.plays["f"], nullptr));
}

TEST_F(CompilerSwitch, RunTimeSwitchReturnsWhenEveryCaseAndADefaultDo) {
  // A case returns when any of its statements does, not only the first.
  EXPECT_TRUE(run("switch (x) {\ncase 1: x = 2; return 1;\ndefault: return 2;\n}\n")->returned);
  // Both cases return, but without a default an x of 3 would run on behind the switch.
  EXPECT_FALSE(run("switch (x) {\ncase 1: return 1;\ncase 2: return 2;\n}\n")->returned);
  EXPECT_FALSE(run("switch (x) {\ncase 1: x = 2;\ndefault: return 2;\n}\n")->returned);
}

// Labels are rounded toward zero before they are compared with one another, so 2.7 and 2 collide
// as case 2: the first gives a warning and the second an error.
TEST_F(CompilerSwitch, CaseChecks) {
  struct Case {
    const char* body;
    std::vector<std::string> messages;
  };
  // Redefinitions are reported at the line the parser gives the case node.
  const std::vector<Case> cases = {
      {"case 1.5: x = 1;", {"W 2: case should be a natural number, gets rounded from 1.5 to 1"}},
      {"case 1: x = 1;\ncase 1: x = 2;", {"E 2: redefined case 1"}},
      {"case 2.7: x = 1;\ncase 2: x = 2;",
       {"W 2: case should be a natural number, gets rounded from 2.7 to 2", "E 2: redefined case 2"}},
      {"default: x = 1;\ndefault: x = 2;", {"E 2: redefined default case"}},
      {"x = 1;\ncase 1: x = 2;", {"E 1: required to define a case before any statement"}},
      {"case 0: x = 1;", {}},
  };
  for (const Case& c : cases) {
    // Messages pile up over the rows, so the count taken before the run marks where this row's own
    // messages begin.
    const std::size_t before = compiler.getMessages().size();
    run(std::string("switch (x) {\n") + c.body + "\n}\n");
    const std::vector<std::string> all = messages();
    const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(added, c.messages) << c.body;
  }
}

// The comparison subtracts the rounded label, 1 for 1.5.
TEST_F(CompilerSwitch, RoundedLabelsCompareAsIntegers) {
  const auto result = run("switch (x) {\ncase 1.5: x = 1;\n}\n");
  EXPECT_THAT(listing(*result), ::testing::Contains("\taddi R3, R1, -1"));
}

// The misplaced statement costs the whole body: the valid case 1 after it gets no block either,
// and the stored count is 0.
TEST_F(CompilerSwitch, StatementBeforeTheFirstCaseLeavesNoCases) {
  const auto result = run("switch (x) {\nx = 1;\ncase 1: x = 2;\n}\n");
  // Only the chain for no case at all: its count, the nop and the jump out.
  EXPECT_THAT(listing(*result),
              ElementsAre("\t", "\taddi R2, R0, 0", "\tst R2, 26", "\tnop", "\tjmp end0", "end0:"));
  EXPECT_TRUE(compiler.errorFlag());
}

// These labels throw, unlike fractions and duplicates, which are reported as messages while the
// compile goes on. The cvar is refused although its value is known at compile time. Rounding comes
// before the sign check, so -0.5 becomes 0 and passes, while -1 does not.
TEST_F(CompilerSwitch, LabelsThatAreNoNonNegativeConstEndTheCompile) {
  EXPECT_EQ(thrownBy<CompilerException>([&] { run("switch (x) {\ncase 0 - 1: x = 1;\n}\n"); }).what,
            "case has to be a positive natural number, -1 not valid");
  EXPECT_EQ(thrownBy<CompilerException>([&] { run("switch (x) {\ncase c: x = 1;\n}\n"); }).what,
            "case needs to be a const");
  EXPECT_EQ(thrownBy<CompilerException>([&] { run("switch (x) {\ncase x: x = 1;\n}\n"); }).what,
            "case needs to be a const");
  // -0.5 only warns and becomes 0.
  EXPECT_FALSE(thrownBy<CompilerException>([&] { run("switch (x) {\ncase 0 - 0.5: x = 1;\n}\n"); }));
  // The three labels that threw added nothing to the message list.
  EXPECT_THAT(messages(), ElementsAre("W 2: case should be a natural number, gets rounded from -0.5 to 0"));
}

TEST_F(CompilerSwitch, EmptyBodyAndBadExpressions) {
  const auto empty = run("switch (x) {}\n");
  EXPECT_THAT(listing(*empty), IsEmpty());
  const auto emptyConstant = run("\nswitch (2) {}\n");
  EXPECT_THAT(listing(*emptyConstant), IsEmpty());
  // Ignoring an empty switch is a warning and leaves the error flag down; the string argument
  // below raises it.
  EXPECT_FALSE(compiler.errorFlag());
  const auto text = run("\n\nswitch (\"s\") {\ncase 1: x = 1;\n}\n");
  EXPECT_THAT(listing(*text), IsEmpty());
  EXPECT_THAT(messages(),
              ElementsAre("W 1: switch statement contains no case statements and will, therefore, be ignored",
                          "W 2: switch statement contains no case statements and will, therefore, be ignored",
                          "E 3: switch expects a var or const argument"));
  EXPECT_TRUE(compiler.errorFlag());
}

TEST_F(CompilerSwitch, CompileTimeSwitchKeepsTheChosenCaseOnly) {
  const auto result =
      run("switch (2) {\ncase 1: x = 1;\ncase 2: x = 2; c = 4; c = 5;\ncase 3: x = 3; c = 9;\n}\n");
  EXPECT_THAT(listing(*result), ElementsAre("\taddi R1, R0, 2"));
  // Every statement of the taken case writes; the others are only examined.
  EXPECT_EQ(cvarC(), 5.0);
  EXPECT_THAT(messages(), IsEmpty());
  // Case 3 comes after the match, and the scope must still end with lookahead false and
  // caseMatched true.
  ASSERT_FALSE(scope->children.empty());
  EXPECT_FALSE(scope->children.back()->lookahead);
  EXPECT_TRUE(scope->children.back()->caseMatched);

  // No case matches, so no code is kept, yet the unknown name inside the case is still reported.
  const auto none = run("switch (7) {\ncase 1: x = 1; nothere;\n}\n");
  EXPECT_THAT(listing(*none), IsEmpty());
  EXPECT_THAT(messages(), ElementsAre("E 2: tried to access unknown variable 'nothere'"));
}

TEST_F(CompilerSwitch, CompileTimeSwitchTakesTheDefaultWhenNoCaseMatches) {
  const auto result = run("switch (7) {\ncase 1: x = 1;\ndefault: x = 8; c = 3;\n}\n");
  EXPECT_THAT(listing(*result), ElementsAre("\taddi R1, R0, 8"));
  EXPECT_EQ(cvarC(), 3.0);
  // A default before the matching case runs as well, but only the case's
  // code is kept.
  const auto early = run("switch (2) {\ndefault: c = 6;\ncase 2: x = 2;\n}\n");
  EXPECT_THAT(listing(*early), ElementsAre("\taddi R1, R0, 2"));
  // Case 2 does not write c, so the 6 from the default can still be read after the switch.
  EXPECT_EQ(cvarC(), 6.0);
}

TEST_F(CompilerSwitch, CompileTimeSwitchComparesAsIntegers) {
  // An integer switch value, as a folded comparison or bitwise result is.
  scope->declareConst("k", 1, eTAG_NONE);
  // The value is replaced directly so that the const is sure to hold an int32_t.
  scope->findVariable("k")->value = Value(int32_t{1});
  const auto integer = run("switch (k) {\ncase 1: x = 1;\ndefault: x = 9;\n}\n");
  EXPECT_THAT(listing(*integer), ElementsAre("\taddi R1, R0, 1"));
  const auto comparison = run("switch (2 > 1) {\ncase 0: x = 0;\ncase 1: x = 1;\n}\n");
  EXPECT_THAT(listing(*comparison), ElementsAre("\taddi R1, R0, 1"));
  // The switch value is rounded toward zero like a label: 1.9 selects case 1.
  const auto rounded = run("switch (1.9) {\ncase 1: x = 1;\ndefault: x = 9;\n}\n");
  EXPECT_THAT(listing(*rounded), ElementsAre("\taddi R1, R0, 1"));
}

TEST_F(CompilerSwitch, CompileTimeSwitchHandsOnTheReturnOfItsCase) {
  // The scope stands in for a function's body.
  scope->returnType = eCONST;
  // The return is the case's second statement, and the case not taken
  // returns another value without storing it.
  const auto result =
      compileBody("switch (1) {\ncase 1: x = 1; { x = 3; return 5; }\ncase 2: { x = 4; return 6; }\n}\n");
  EXPECT_TRUE(result->returned);
  ASSERT_EQ(result->values.size(), 1u);
  // The value is that of the taken case; the 6 from case 2 must not appear, neither in place of
  // the 5 nor beside it.
  EXPECT_EQ(result->values[0].value.toDouble(), 5.0);
  EXPECT_THAT(listing(*result), ElementsAre("\taddi R1, R0, 1", "\taddi R1, R0, 3"));
  // It leaves at once: no join is drawn after the switch.
  for (const Element& element : compiler.flowGraph().elements()) EXPECT_NE(element.type, Element::join);
}

// During a definition check the value of the switch does not decide: switch (1) would take case 1,
// which returns, but the second program has a case 2 that does not, and the third has no default,
// so neither counts as returned.
TEST_F(CompilerSwitch, DefinitionCheckCountsACompileTimeSwitchReturnedWhenEveryCaseAndTheDefaultDo) {
  scope->returnType = eCONST;
  playing.setDefinitionCheck(true);
  EXPECT_TRUE(runPlaying("switch (1) {\ncase 1: return 1;\ndefault: x = 2; return 2;\n}\n")->returned);
  EXPECT_FALSE(
      runPlaying("switch (1) {\ncase 1: return 1;\ncase 2: x = 2;\ndefault: return 3;\n}\n")->returned);
  EXPECT_FALSE(runPlaying("switch (1) {\ncase 1: return 1;\n}\n")->returned);
}

TEST_F(CompilerSwitch, FlowGraphLabelsTheCasesAndJoinsInTheGlobalScope) {
  compileBody("if (1) {\n  switch (x) {\n  case 1: x = 1;\n  default: x = 2;\n  }\n}\n");
  // A join gets its id when its statement opens but its place in the list after the branches: the
  // switch is 3 and its join 4, yet 5 and 6 are listed in between. The inner join is in the global
  // scope although its switch is in global:if.
  EXPECT_THAT(elements(), ElementsAre("0 3 '' global", "1 1 'if (1)' global", "3 1 'switch (x)' global:if",
                                      "5 0 'x = 1' global:if:switch", "6 0 'x = 2' global:if:switch",
                                      "4 5 '' global", "2 5 '' global", "7 4 '' global"));
  // The condition of the if is the constant 1, so its false link is drawn but marked as never
  // taken.
  EXPECT_THAT(links(), ElementsAre("0->1 ", "1->3 true", "3->5 case 1.000000", "5->4 ", "3->6 default",
                                   "6->4 ", "1->2 false !", "4->2 ", "2->7 "));
  EXPECT_THAT(compiler.flowGraph().toJson(), HasSubstr("\"label\": \"case 1.000000\""));
}

TEST_F(CompilerSwitch, FlowGraphOfACompileTimeSwitchWithoutMatch) {
  compileBody("switch (3) {\ncase 1: x = 1;\n}\n");
  // The body of the unmatched case is drawn as element 3 although the case is not taken, and the
  // switch keeps its join.
  EXPECT_THAT(elements(), ElementsAre("0 3 '' global", "1 1 'switch (3)' global", "3 0 'x = 1' global:switch",
                                      "2 5 '' global", "4 4 '' global"));
}

}  // namespace
}  // namespace orvex::awg::testing
