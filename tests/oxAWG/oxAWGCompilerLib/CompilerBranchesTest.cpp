/*
 * Checks how if and if-else are compiled: the listing with its labels, the branch node, the scopes
 * and messages, and the control flow graph. A var condition gives code for both arms with jumps
 * between them. A compile-time condition is cut to an integer and keeps the code of the chosen arm
 * alone. runPlaying() works with a second compiler, `playing`, whose `plays` map finds the node
 * made by a call such as a(). The last test covers the helpers that chain nodes below a loop.
 */
#include "CompilerStatementsFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CompilerBranches = StatementFixture;

TEST_F(CompilerBranches, RunTimeIfBranchesAroundTheStatement) {
  const auto result = compileBody("if (x)\n  x = 2;\n");
  EXPECT_THAT(messages(), IsEmpty());
  // The first entry has an empty instruction and exists to carry the branch node. The number in a
  // label comes from one running count: here the end label is made first, in an if-else the order
  // is if, else, end. Making labels in another order changes the expected text.
  EXPECT_THAT(listing(*result), ElementsAre("\t", "\tbrz R1, end0", "if1:", "\taddi R1, R0, 2", "end0:"));
  ASSERT_TRUE(result->node);
  EXPECT_EQ(result->node->type, eNODE_BRANCH);
  EXPECT_EQ(result->asmList[0].node, result->node);
  // Condition entries carry the condition element, the end label the join.
  const auto& graph = compiler.flowGraph().elements();
  // The elements are stored in the order start, condition, body, join, so index 1 is the condition
  // and index 3 the join.
  const int32_t conditionId = graph[1].id;
  EXPECT_EQ(graph[1].type, Element::cond);
  EXPECT_EQ(result->flowNodeId, conditionId);
  EXPECT_EQ(result->asmList[0].groupId, conditionId);
  EXPECT_EQ(result->asmList[1].groupId, conditionId);
  EXPECT_EQ(result->asmList.back().groupId, graph[3].id);
  EXPECT_EQ(graph[3].type, Element::join);
  EXPECT_TRUE(result->values.empty());
  EXPECT_FALSE(result->returned);
  // The statement ran in a branch scope.
  ASSERT_FALSE(scope->children.empty());
  const auto& ifScope = scope->children.back();
  EXPECT_EQ(ifScope->name, "global:if");
  EXPECT_EQ(ifScope->kind, eSCOPE_BRANCH);
}

TEST_F(CompilerBranches, RunTimeIfElseJumpsOverTheElseArm) {
  const auto result = compileBody("if (x)\n  x = 2;\nelse\n  x = 3;\n");
  EXPECT_THAT(messages(), IsEmpty());
  // If x is zero, brz goes to else1; otherwise the first arm runs and "jmp end2" keeps it from
  // falling into the second.
  EXPECT_THAT(listing(*result), ElementsAre("\t", "\tbrz R1, else1", "if0:", "\taddi R1, R0, 2", "\tjmp end2",
                                            "else1:", "\taddi R1, R0, 3", "end2:"));
  // The jump over the else arm belongs to the line of the if.
  EXPECT_EQ(result->asmList[4].line, 1u);
  EXPECT_FALSE(result->returned);
}

TEST_F(CompilerBranches, BranchNodesListTheArmsInOrderWithOneEmptyArm) {
  // Each call has a different name, so the map leads to the node of exactly that arm. The list has
  // two places, the arm for true and then the arm for false; a missing else and an empty "{}" both
  // leave a null.
  const auto ifOnly = runPlaying("if (x) a();\n");
  ASSERT_TRUE(ifOnly->node);
  EXPECT_THAT(ifOnly->node->branches, ElementsAre(playing.plays["a"], nullptr));

  const auto both = runPlaying("if (x) b(); else d();\n");
  EXPECT_THAT(both->node->branches, ElementsAre(playing.plays["b"], playing.plays["d"]));

  const auto emptyElse = runPlaying("if (x) e(); else {}\n");
  EXPECT_THAT(emptyElse->node->branches, ElementsAre(playing.plays["e"], nullptr));

  const auto emptyThen = runPlaying("if (x) {} else f();\n");
  EXPECT_THAT(emptyThen->node->branches, ElementsAre(nullptr, playing.plays["f"]));
}

TEST_F(CompilerBranches, RunTimeIfElseReturnsWhenBothArmsDo) {
  // An if counts as returned when no path runs on past it. Without an else, the path for a zero x
  // does.
  EXPECT_TRUE(run("if (x) return 1; else return 2;\n")->returned);
  EXPECT_FALSE(run("if (x) return 1; else x = 2;\n")->returned);
  EXPECT_FALSE(run("if (x) return 1;\n")->returned);
}

TEST_F(CompilerBranches, CompileTimeIfKeepsOnlyTheStatement) {
  const auto taken = run("if (1) x = 2;\n");
  EXPECT_THAT(listing(*taken), ElementsAre("\taddi R1, R0, 2"));
  ASSERT_EQ(taken->values.size(), 1u);
  EXPECT_EQ(taken->values[0].varType, eCONST);
  // The condition is settled, so the kept code carries no branch node.
  EXPECT_TRUE(taken->asmList.empty() || !taken->asmList.front().node);

  // 0.5 truncates to 0: the statement is not even examined.
  const auto notTaken = run("if (0.5) nothere = 2;\n");
  EXPECT_THAT(listing(*notTaken), IsEmpty());
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_FALSE(notTaken->node);
}

TEST_F(CompilerBranches, CompileTimeIfElseExaminesTheOtherArmWithoutItsEffects) {
  const auto result = run("if (0) {\n  c = 5;\n  nothere;\n} else\n  c = 6;\n");
  EXPECT_THAT(messages(), ElementsAre("E 3: tried to access unknown variable 'nothere'"));
  EXPECT_EQ(cvarC(), 6.0);
  // The scope's lookahead flag must be off again afterwards, or later statements would have their
  // writes held back too.
  EXPECT_FALSE(scope->lookahead);

  const auto taken = run("if (2) x = 7; else c = 9;\n");
  EXPECT_THAT(listing(*taken), ElementsAre("\taddi R1, R0, 7"));
  EXPECT_EQ(cvarC(), 6.0);
}

TEST_F(CompilerBranches, DefinitionCheckCountsACompileTimeIfElseReturnedOnlyWhenBothArmsReturn) {
  scope->returnType = eCONST;
  EXPECT_TRUE(runPlaying("if (1) return 1; else x = 2;\n")->returned);
  // With the check on, the arm not taken counts as well: "if (1) return 1; else x = 2;" returned
  // before, but no longer does, because its else runs on.
  playing.setDefinitionCheck(true);
  EXPECT_FALSE(runPlaying("if (1) return 1; else x = 2;\n")->returned);
  EXPECT_TRUE(runPlaying("if (0) return 1; else return 2;\n")->returned);
}

TEST_F(CompilerBranches, ArmExaminedInsideACompileTimeSwitchKeepsTheSwitchExamining) {
  // The if is a statement of a case not taken: after its examined arm the
  // switch's scope must still hold writes back.
  run("switch (2) {\ncase 1: if (1) c = 5; else c = 6;\n c = 7;\ncase 2: x = 1;\n}\n");
  EXPECT_EQ(cvarC(), 1.0);
}

TEST_F(CompilerBranches, ConditionsOfTheWrongKindAreRefused) {
  const auto text = run("\nif (\"s\")\n  x = 2;\n");
  EXPECT_THAT(listing(*text), IsEmpty());
  const auto textElse = run("if (\"s\") x = 2; else x = 3;\n");
  EXPECT_THAT(listing(*textElse), IsEmpty());
  EXPECT_THAT(messages(), ElementsAre("E 2: if expects a var or const argument",
                                      "E 1: if expects a var or const argument"));
  EXPECT_TRUE(compiler.errorFlag());
}

TEST_F(CompilerBranches, BranchEntriesFollowTheConditionsKind) {
  struct Case {
    VarType type;
    Value value;
    int32_t reg;
    std::vector<std::string> ifFalse;
    std::vector<std::string> ifTrue;
  };
  // A compile-time condition needs no test: it gives a plain jmp or nothing at all. Its value is
  // cut toward zero first, so 0.5 and -0.5 count as false and 1.5 as true. A var is tested at run
  // time, with brz for false and brnz for true.
  const std::vector<Case> cases = {
      {eCONST, Value(0.0), -1, {"\tjmp L"}, {}}, {eCONST, Value(7.0), -1, {}, {"\tjmp L"}},
      {eCVAR, Value(0.5), -1, {"\tjmp L"}, {}},  {eCONST, Value(-0.5), -1, {"\tjmp L"}, {}},
      {eCONST, Value(1.5), -1, {}, {"\tjmp L"}}, {eVAR, Value(), 4, {"\tbrz R4, L"}, {"\tbrnz R4, L"}},
  };
  for (const Case& c : cases) {
    EvalResults condition;
    condition.setValue(c.type, c.value, c.reg);
    AsmCommands::AsmList entries = compiler.branchIfFalse(condition, "L");
    std::vector<std::string> lines;
    for (const auto& e : entries) lines.push_back(e.instruction.toString());
    EXPECT_EQ(lines, c.ifFalse) << c.value.toString();
    lines.clear();
    for (const auto& e : compiler.branchIfTrue(condition, "L")) lines.push_back(e.instruction.toString());
    EXPECT_EQ(lines, c.ifTrue) << c.value.toString();
  }
  EXPECT_THAT(messages(), IsEmpty());

  // A condition without any value gives no entries and, unlike the two below, no message.
  EXPECT_TRUE(compiler.branchIfFalse(EvalResults(), "L").empty());
  EXPECT_THAT(messages(), IsEmpty());

  EvalResults text;
  text.setString(eSTRING, "s");
  EvalResults two;
  two.setDouble(1);
  // Appending the result to itself makes it hold two values, which no branch can test.
  two.appendValues(two);
  EXPECT_TRUE(compiler.branchIfFalse(text, "L").empty());
  EXPECT_TRUE(compiler.branchIfTrue(two, "L").empty());
  EXPECT_THAT(messages(), ElementsAre("E 0: no valid argument for branch command"));
  EXPECT_TRUE(compiler.errorFlag());
}

TEST_F(CompilerBranches, FlowGraphOfTheIfForms) {
  // Each element prints as id, kind, text and scope. Id 1 is missing because the element for "x >
  // 0" was replaced by the condition element 2. The join has a lower id than the body, 3 against
  // 4, though it is listed after it.
  compileBody("if (x > 0) x = 2;\n");
  // The condition's own element gives way to the condition element.
  EXPECT_THAT(elements(), ElementsAre("0 3 '' global", "2 1 'if (x > 0)' global",
                                      "4 0 'x = 2' global:if:if-body", "3 5 '' global", "5 4 '' global"));
  EXPECT_THAT(links(), ElementsAre("0->2 ", "2->4 true", "2->3 false", "4->3 ", "3->5 "));
}

TEST_F(CompilerBranches, FlowGraphOfTheIfElseKeepsTheConditionsElement) {
  // Here "x > 0" stays as element 1, so the path runs from 0 through 1 to the condition 2. Both
  // arms then meet in the join 3.
  compileBody("if (x > 0) x = 2; else x = 3;\n");
  EXPECT_THAT(elements(),
              ElementsAre("0 3 '' global", "1 0 'x > 0' global:if-args", "2 1 'if (x > 0)' global",
                          "4 0 'x = 2' global:if-true:if-true-body",
                          "5 0 'x = 3' global:if-false:if-false-body", "3 5 '' global", "6 4 '' global"));
  EXPECT_THAT(links(), ElementsAre("0->1 ", "1->2 ", "2->4 true", "2->5 false", "5->3 ", "4->3 ", "3->6 "));
}

TEST_F(CompilerBranches, FlowGraphMarksThePathsACompileTimeConditionExcludes) {
  compileBody("if (0) x = 2;\n");
  // The "!" marks a path that can't be taken, here the true one. The skipped statement has no
  // element, so both links lead from the condition straight to the join.
  EXPECT_THAT(links(), ElementsAre("0->1 ", "1->2 false", "1->2 true !", "2->3 "));
}

TEST_F(CompilerBranches, FlowGraphOfACompileTimeIfElse) {
  compileBody("if (1) x = 2; else x = 3;\n");
  // The arm not taken is drawn first.
  EXPECT_THAT(elements(), ElementsAre("0 3 '' global", "1 1 'if (1)' global", "3 0 'x = 3' global:if-false",
                                      "4 0 'x = 2' global:if-true", "2 5 '' global", "5 4 '' global"));
  // The mark is on both links of the excluded arm, into it (1->3) and out of it (3->2).
  EXPECT_THAT(links(), ElementsAre("0->1 ", "1->3 false !", "1->4 true", "4->2 ", "3->2  !", "2->5 "));
  EXPECT_NE(compiler.flowGraph().toJson().find("\"never\": \"true\""), std::string::npos);
}

TEST(NodeChildren, LoopChildrenChainBehindTheLoopBody) {
  const NodePtr loop = Node::make(7, eNODE_LOOP);
  const NodePtr n1 = Node::make(1, eNODE_PLAY);
  const NodePtr n2 = Node::make(2, eNODE_PLAY);
  const NodePtr n3 = Node::make(3, eNODE_PLAY);
  // The first child becomes loopBody, and each later one is hung behind the last by `next`. A
  // child added this way also gives up its own asmId for the parent's, so 1, 2 and 3 all become 7.
  appendNodeChildTakingId(loop, n1);
  appendNodeChildTakingId(loop, n2);
  // A null child or a null parent is ignored, so the chain goes on from n2 to n3 unbroken.
  appendNodeChildTakingId(loop, nullptr);
  appendNodeChildTakingId(nullptr, Node::make(9, eNODE_PLAY));
  appendNodeChildTakingId(loop, n3);
  EXPECT_EQ(loop->loopBody, n1);
  EXPECT_EQ(n1->next, n2);
  EXPECT_EQ(n2->next, n3);
  EXPECT_FALSE(n3->next);
  EXPECT_EQ(n1->asmId, 7u);
  EXPECT_EQ(n2->asmId, 7u);
  EXPECT_EQ(n3->asmId, 7u);

  const NodePtr body = Node::make(4, eNODE_PLAY);
  const NodePtr tail = Node::make(5, eNODE_PLAY);
  // appendNodeChild extends the same chain, after n3, but leaves the children their own ids 4 and
  // 5. It also skips a null child.
  appendNodeChild(*loop, nullptr);
  appendNodeChild(*loop, body);
  appendNodeChild(*loop, tail);
  EXPECT_EQ(n3->next, body);
  EXPECT_EQ(body->next, tail);
  EXPECT_EQ(body->asmId, 4u);
  EXPECT_EQ(tail->asmId, 5u);

  const NodePtr empty = Node::make(8, eNODE_LOOP);
  appendNodeChild(*empty, body);
  EXPECT_EQ(empty->loopBody, body);
}

}  // namespace
}  // namespace orvex::awg::testing
