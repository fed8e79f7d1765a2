/*
 * Checks how for, while, do/while and repeat compile, in two ways. The StatementFixture tests
 * compile small programs and compare the assembly listing, messages, prefetch node, cvar c and
 * flow graph with expected values. There, a var or literal condition gives labels and branches,
 * while a cvar condition is unrolled into repeated bodies. Label and register numbers run on
 * between programs compiled in one test, so expected listings depend on the order of the runs. The
 * LoopRuns and LoopTrials tests instead execute the generated code on a RegisterInterpreter and
 * read k back, which catches wrong iteration counts whatever the layout.
 */
#include "CompilerStatementsFixture.hpp"
#include "OperatorsFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CompilerLoops = StatementFixture;

// Counts exact matches in a call log, so an entry that merely contains the text is not counted.
int countOf(const std::vector<std::string>& calls, const std::string& call) {
  int n = 0;
  for (const auto& c : calls) n += c == call ? 1 : 0;
  return n;
}

// --- Run-time layouts ---

TEST_F(CompilerLoops, ForWithoutConditionLoopsWithoutExitTest) {
  const auto result = compileBody("for (;;) x = 2;\n");
  EXPECT_THAT(messages(), IsEmpty());
  // With no condition there is no branch to end2, and the jump back to for0 is unconditional. The
  // bare tab is an empty instruction in the listing.
  EXPECT_THAT(listing(*result),
              ElementsAre("for0:", "body1:", "\t", "\taddi R1, R0, 2", "\tjmp for0", "end2:"));
  ASSERT_TRUE(result->node);
  EXPECT_EQ(result->node->type, eNODE_LOOP);
  EXPECT_TRUE(result->node->runsAtLeastOnce);
  // Index 2 is the empty instruction after the two labels; it is the entry that carries the loop's
  // node.
  EXPECT_EQ(result->asmList[2].node, result->node);
  ASSERT_FALSE(scope->children.empty());
  EXPECT_EQ(scope->children.back()->name, "global:for");
  EXPECT_EQ(scope->children.back()->kind, eSCOPE_LOOP);
  EXPECT_EQ(result->text, "for (; ; )");
}

TEST_F(CompilerLoops, ForWithVarConditionTestsBeforeTheBodyAndStepsAfterIt) {
  const auto result = runPlaying("for (x = 0; x; x = 1) a();\n");
  // The initialisation sits above for0, so the jump back does not repeat it. The step sits between
  // the body and that jump, and brz leaves before the first body when x is zero, hence
  // runsAtLeastOnce is false.
  EXPECT_THAT(listing(*result), ElementsAre("\taddi R1, R0, 0", "for0:", "\tbrz R1, end2", "body1:", "\t",
                                            "\taddi R1, R0, 1", "\tjmp for0", "end2:"));
  ASSERT_TRUE(result->node);
  EXPECT_FALSE(result->node->runsAtLeastOnce);
  // The body's node hangs under the loop node.
  EXPECT_EQ(result->node->loopBody, playing.plays["a"]);
  // The step's code belongs to no flow element.
  EXPECT_EQ(result->asmList[5].groupId, -1);
  EXPECT_EQ(result->asmList[0].groupId, result->flowNodeId);
}

TEST_F(CompilerLoops, WhileLayouts) {
  struct Case {
    const char* program;
    std::vector<std::string> listing;
    bool atLeastOnce;
  };
  // The order of the cases matters: a while draws three label numbers, so they start at 0, 3 and
  // 6. A literal 1 needs no test, a literal 0 becomes a plain jump to the end with the body still
  // emitted, and a var gets a brz.
  const Case cases[] = {
      {"while (1) x = 2;\n", {"while0:", "\t", "loop1:", "\taddi R1, R0, 2", "\tjmp while0", "end2:"}, true},
      {"while (0) x = 2;\n",
       {"while3:", "\tjmp end5", "\t", "loop4:", "\taddi R1, R0, 2", "\tjmp while3", "end5:"},
       false},
      {"while (x) x = 2;\n",
       {"while6:", "\tbrz R1, end8", "\t", "loop7:", "\taddi R1, R0, 2", "\tjmp while6", "end8:"},
       false},
  };
  for (const Case& c : cases) {
    const auto result = run(c.program);
    EXPECT_EQ(listing(*result), c.listing) << c.program;
    ASSERT_TRUE(result->node) << c.program;
    EXPECT_EQ(result->node->runsAtLeastOnce, c.atLeastOnce) << c.program;
    EXPECT_EQ(scope->children.back()->name, "global:while");
  }
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(CompilerLoops, DoWhileWithVarConditionBranchesBack) {
  const auto result = runPlaying("do a(); while (x);\n");
  // The test comes after the body, so one brnz back to do0 is enough and no jump is needed. That
  // is also why runsAtLeastOnce holds without knowing x.
  EXPECT_THAT(listing(*result), ElementsAre("do0:", "while1:", "\t", "\tbrnz R1, do0", "end2:"));
  ASSERT_TRUE(result->node);
  EXPECT_TRUE(result->node->runsAtLeastOnce);
  EXPECT_EQ(result->node->loopBody, playing.plays["a"]);
  EXPECT_EQ(result->text, "while (x)");
  EXPECT_FALSE(scope->children.back()->lookahead);
}

TEST_F(CompilerLoops, RepeatLayouts) {
  // A var count is copied and checked for zero.
  const auto byVar = run("repeat (x) x = 2;\n");
  // The body writes x in R1 while the loop counts down the copy in R2, so changing x inside the
  // body does not change the number of rounds. The brz handles a count of zero, since the test at
  // the bottom comes only after a body has run.
  EXPECT_THAT(listing(*byVar),
              ElementsAre("\taddi R2, R1, 0", "\tbrz R2, end1", "loop0:", "\t", "\taddi R1, R0, 2",
                          "\taddi R2, R2, -1", "\tbrgz R2, loop0", "end1:"));
  EXPECT_FALSE(byVar->node->runsAtLeastOnce);
  ASSERT_EQ(byVar->values.size(), 1u);
  EXPECT_EQ(byVar->values[0].varType, eCONST);

  // A body with code makes a counted loop, after one trial.
  compiler.calls.clear();
  const auto counted = run("repeat (5) x = 2;\n");
  // A literal 5 is known to be positive, so neither the zero check nor its end label is emitted.
  EXPECT_THAT(listing(*counted), ElementsAre("\taddi R3, R0, 5", "loop2:", "\t", "\taddi R1, R0, 2",
                                             "\taddi R3, R3, -1", "\tbrgz R3, loop2"));
  EXPECT_TRUE(counted->node->runsAtLeastOnce);
  // One assign comes from the trial and one from the body that is kept. The trial must leave no
  // code behind, so the listing still shows a single assignment.
  EXPECT_EQ(countOf(compiler.calls, "assign"), 2);

  // Above the unroll limit there is no trial.
  compiler.calls.clear();
  // 200000 is above the default unroll limit of 131072, so the body is evaluated once, straight
  // into the counted loop.
  const auto large = run("repeat (200000) x = 2;\n");
  EXPECT_THAT(listing(*large), ElementsAre("\taddi R4, R0, 200000", "loop3:", "\t", "\taddi R1, R0, 2",
                                           "\taddi R4, R4, -1", "\tbrgz R4, loop3"));
  EXPECT_EQ(countOf(compiler.calls, "assign"), 1);
  EXPECT_THAT(messages(), IsEmpty());
}

// --- Compile-time loops ---

TEST_F(CompilerLoops, CvarConditionFalseAtOnceEvaluatesNoBody) {
  // A cvar of zero is known at compile time. Evaluating either body would have to deal with the
  // name nothere, so the empty message list shows that neither was touched.
  scope->writeCvar("c", 0, eTAG_NONE);
  const auto whileResult = run("while (c) nothere = 1;\n");
  EXPECT_THAT(listing(*whileResult), ElementsAre("while0:"));
  // The initialisation runs once, also when no body does.
  const auto forResult = run("for (x = 1; c; ) nothere = 1;\n");
  EXPECT_THAT(listing(*forResult), ElementsAre("\taddi R1, R0, 1"));
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_FALSE(whileResult->node);
  EXPECT_FALSE(compiler.flowGraph().suspended());
}

TEST_F(CompilerLoops, UnrolledLoopsKeepEachIterationsCode) {
  // Three iterations, no labels, no branches, no initialisation code.
  const auto three = runPlaying("for (cvar i = 3; i; i = i - 1) a();\n");
  EXPECT_THAT(listing(*three), IsEmpty());
  EXPECT_EQ(countOf(playing.calls, "call a"), 3);

  scope->writeCvar("c", 3, eTAG_NONE);
  // The label number is 1 because the for loop before it used up number 0, although it lists no
  // label.
  const auto body = run("while (c) { x = 2; c = c - 1; }\n");
  EXPECT_THAT(listing(*body),
              ElementsAre("while1:", "\taddi R1, R0, 2", "\taddi R1, R0, 2", "\taddi R1, R0, 2"));
  EXPECT_EQ(cvarC(), 0.0);
  // Flow recording has to be active again once the unrolling is over.
  EXPECT_FALSE(compiler.flowGraph().suspended());
  EXPECT_THAT(messages(), IsEmpty());
}

// With c = 2 the body is evaluated twice, giving two nodes. The result holds the first, its next
// is the second, and the chain ends there.
TEST_F(CompilerLoops, UnrolledBodiesChainTheirPrefetchNodes) {
  scope->writeCvar("c", 2, eTAG_NONE);
  const auto result = runPlaying("while (c) { a(); c = c - 1; }\n");
  ASSERT_TRUE(result->node);
  ASSERT_TRUE(result->node->next);
  EXPECT_NE(result->node, result->node->next);
  EXPECT_FALSE(result->node->next->next);
}

TEST_F(CompilerLoops, HalfEndsAnUnrolledWhileButNotAFor) {
  // The two loops judge 0.5 differently: while takes it as false, for takes it as true. The while
  // body does not run, so c is still 0.5 for the second program, where the step c = 0 ends the
  // loop after one body.
  scope->writeCvar("c", 0.5, eTAG_NONE);
  EXPECT_THAT(listing(*run("while (c) x = 2;\n")), ElementsAre("while0:"));
  EXPECT_THAT(listing(*run("for (; c; c = 0) x = 2;\n")), ElementsAre("\taddi R1, R0, 2"));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(CompilerLoops, UnrollingStopsOneBodyPastTheLimit) {
  // The body does not change c, so only the limit can stop the loop. After body 5 the count is 4,
  // which is still allowed; after body 6 it is 5, which is too many. The list then holds one label
  // and six bodies.
  config.unrollLimit = 4;
  const auto result = run("while (c) x = 2;\n");
  // The check after the k-th body sees k - 1 iterations counted.
  EXPECT_EQ(result->asmList.size(), 1u + 6u);
  EXPECT_THAT(messages(),
              ElementsAre("E 1: too many iterations to unroll this loop, use a const variable for "
                          "infinite loop or a var variable for this many iterations"));
  EXPECT_TRUE(compiler.errorFlag());
}

TEST_F(CompilerLoops, UnrollingAtTheConfiguredLimit) {
  EXPECT_EQ(config.unrollLimit, 131072u);
  const auto result = run("for (; c; ) x = 2;\n");
  // Same rule as with the small limit: 131072 + 2 bodies are emitted before the error. An unrolled
  // for lists no label, so there is nothing else to add.
  EXPECT_EQ(result->asmList.size(), 131074u);
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(CompilerLoops, ReturnEndsAnUnrolledLoop) {
  // The function scope gives the return statement a return type to meet. Nothing in either program
  // changes c, so the return alone has to end the loop.
  const auto function = scope->createChild("f");
  function->returnType = eCONST;
  const auto result = compiler.evaluate(parse("while (c) { x = 2; return 7; }\n"), function);
  EXPECT_THAT(listing(*result), ElementsAre("while0:", "\taddi R1, R0, 2"));
  EXPECT_TRUE(result->returned);
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].varType, eCONST);
  EXPECT_EQ(result->values[0].value.toInt(), 7);
  EXPECT_FALSE(compiler.flowGraph().suspended());

  // A do/while body returns before its first test.
  const auto first = compiler.evaluate(parse("do { x = 2; return 8; } while (c);\n"), function);
  // The while2 label is still emitted after the body, although its condition plays no part once
  // the body has returned.
  EXPECT_THAT(listing(*first), ElementsAre("do1:", "\taddi R1, R0, 2", "while2:"));
  EXPECT_TRUE(first->returned);
  ASSERT_EQ(first->values.size(), 1u);
  EXPECT_EQ(first->values[0].value.toInt(), 8);
}

TEST_F(CompilerLoops, RepeatUnrolling) {
  // No trial, no counter code for 0 and 1.
  compiler.calls.clear();
  EXPECT_THAT(listing(*run("repeat (0) x = 2;\n")), IsEmpty());
  EXPECT_THAT(listing(*run("repeat (1) x = 2;\n")), ElementsAre("\taddi R1, R0, 2"));
  // The single assign belongs to repeat (1); a count of zero evaluates no body at all.
  EXPECT_EQ(countOf(compiler.calls, "assign"), 1);

  // A body without code runs five times after its trial, which writes no cvar.
  const auto five = run("repeat (5) c = c + 1;\n");
  EXPECT_THAT(listing(*five), IsEmpty());
  // c starts at 1 and five bodies add 5. If the trial's write were kept, the result would be 7.
  EXPECT_EQ(cvarC(), 6.0);
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_FALSE(compiler.flowGraph().suspended());
}

TEST_F(CompilerLoops, UnrolledDoWhileTestsAfterItsFirstBody) {
  scope->writeCvar("c", 0, eTAG_NONE);
  const auto once = run("do x = 2; while (c);\n");
  EXPECT_THAT(listing(*once), ElementsAre("do0:", "\taddi R1, R0, 2", "while1:"));
  scope->writeCvar("c", 2, eTAG_NONE);
  const auto twice = run("do { x = 2; c = c - 1; } while (c);\n");
  // c goes 2, 1, 0, so two bodies run, but both labels are listed once, around the first body.
  // Numbering resumes at 3 because a do/while draws three numbers even when its end label is not
  // listed.
  EXPECT_THAT(listing(*twice), ElementsAre("do3:", "\taddi R1, R0, 2", "while4:", "\taddi R1, R0, 2"));
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_FALSE(compiler.flowGraph().suspended());
}

// --- Errors ---

TEST_F(CompilerLoops, RepeatCountErrors) {
  struct Case {
    const char* program;
    const char* message;
  };
  const Case cases[] = {
      {"repeat (-1) x = 2;\n", "E 1: repeat only accepts non-negative number of repetitions"},
      {"\nrepeat (\"a\") x = 2;\n", "E 2: repeat expects a var or const argument"},
      {"\n\nrepeat (nothing()) x = 2;\n", "E 3: repeat expects a var or const argument"},
  };
  for (const Case& c : cases) {
    // The flag stays raised after a failing case. Without clearing it, the check at the end of the
    // next case would pass on the earlier error.
    compiler.setErrorFlag(false);
    const auto before = messages().size();
    const auto result = run(c.program);
    EXPECT_THAT(listing(*result), IsEmpty()) << c.program;
    ASSERT_EQ(messages().size(), before + 1) << c.program;
    EXPECT_EQ(messages().back(), c.message) << c.program;
    EXPECT_TRUE(compiler.errorFlag()) << c.program;
  }
  // A rejected count must leave no element in the flow graph.
  EXPECT_TRUE(compiler.flowGraph().elements().empty());
}

// --- Flow graph ---

TEST_F(CompilerLoops, UnrolledLoopRecordsItsFirstIterationOnly) {
  scope->writeCvar("c", 3, eTAG_NONE);
  compileBody("while (c) { x = 2; c = c - 1; }\n");
  // An element is shown as its id, a type number, its quoted text and its scope. Ids can have
  // gaps, so an index into this list is not an id.
  const auto shown = elements();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[1], "1 1 'while (c)' global");
  EXPECT_THAT(links(), ::testing::Contains("1->2 true"));
  EXPECT_THAT(links(), ::testing::Contains(::testing::HasSubstr("false")));
  // One iteration's elements, not three.
  EXPECT_THAT(shown, ElementsAre("0 3 '' global", "1 1 'while (c)' global", "2 0 'x = 2' global:while:unroll",
                                 "4 0 'c = c - 1' global:while:unroll", "11 4 '' global"));
}

TEST_F(CompilerLoops, DoWhileDrawsItsBackEdge) {
  compileBody("do x = 2; while (x);\n");
  const auto shown = elements();
  ASSERT_EQ(shown.size(), 5u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[1], "1 0 'do' global");
  EXPECT_EQ(shown[3], "3 1 'while (x)' global");
  // The true link goes from the test back to the do element, not directly to the body, and the
  // false link leaves the loop.
  EXPECT_THAT(links(), ::testing::Contains("3->1 true"));
  EXPECT_THAT(links(), ::testing::Contains("3->4 false"));
}

TEST_F(CompilerLoops, RepeatLinksRepeatAndDone) {
  compileBody("repeat (x) x = 2;\n");
  EXPECT_THAT(elements()[1], "1 1 'repeat(x)' global");
  EXPECT_THAT(links(), ::testing::Contains("1->2 repeat"));
  EXPECT_THAT(links(), ::testing::Contains(::testing::HasSubstr("done")));
}

TEST_F(CompilerLoops, RunTimeForLinksTrueIntoTheBodyAndFalseOut) {
  compileBody("for (;;) x = 2;\n");
  EXPECT_EQ(elements()[1], "1 1 'for (; ; )' global");
  EXPECT_THAT(links(), ::testing::Contains("1->2 true"));
  EXPECT_THAT(links(), ::testing::Contains(::testing::HasSubstr("->1")));
  // The graph draws a false exit even for a loop without a condition, although the generated code
  // has no branch that takes it.
  EXPECT_THAT(links(), ::testing::Contains("1->3 false"));
}

TEST_F(CompilerLoops, NestedLoopsDrawDistinctLabels) {
  const auto result = run("while (x) do x = 2; while (x);\n");
  std::vector<std::string> labels;
  for (const auto& line : listing(*result)) {
    // The empty check must come first, since back() on an empty string is undefined.
    if (!line.empty() && line.back() == ':') labels.push_back(line);
  }
  // The outer while and the inner do/while contribute three labels each.
  EXPECT_EQ(labels.size(), 6u);
  // adjacent_find compares neighbours only, so the labels must be sorted for it to find a
  // duplicate anywhere.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end());
}

// --- Run by the register machine ---

class LoopRuns : public OperatorsFixture {
 protected:
  // The count the program leaves in k.
  int32_t runK(const std::string& program) {
    // Each program gets a new scope, so declaring k, n or c again does not clash with the previous
    // run.
    scope = std::make_shared<GlobalResources>(staticScope);
    const EvalResultsPtr result = real.evaluate(parse("var k = 0;\n" + program), scope);
    EXPECT_EQ(realMessages(), std::vector<std::string>{}) << program;
    // A new machine per program keeps register values of one run from leaking into the next.
    RegisterInterpreter machine;
    machine.run(result->asmList);
    return machine.get(reg("k"));
  }
};

TEST_F(LoopRuns, RunTimeLoopsRunAsTheLanguageSays) {
  // Zero checks that a loop can be skipped, one checks the boundary, and five checks the
  // repetition.
  for (const int n : {0, 1, 5}) {
    const std::string count = std::to_string(n);
    EXPECT_EQ(runK("var n = " + count + ";\nrepeat (n) k = k + 1;\n"), n);
    EXPECT_EQ(runK("var n = " + count + ";\nwhile (n) { n = n - 1; k = k + 1; }\n"), n);
    // For n = 0 the body runs before the test: n becomes -1, k becomes 1, and -1 > 0 ends the
    // loop. Hence the expected value is 1, not 0.
    EXPECT_EQ(runK("var n = " + count + ";\ndo { n = n - 1; k = k + 1; } while (n > 0);\n"), n > 0 ? n : 1);
    EXPECT_EQ(runK("var i;\nfor (i = 0; i < " + count + "; i = i + 1) k = k + 2;\n"), 2 * n);
  }
  EXPECT_EQ(runK("repeat (5) k = k + 1;\n"), 5);
  // The inner and outer counts must live in different registers; sharing one would not give 3 * 4
  // = 12.
  EXPECT_EQ(runK("repeat (3) repeat (4) k = k + 1;\n"), 12);
}

// Unrolled loops run as many bodies as the language means: the condition
// is tested before each body, a for's step and a do/while's test come after
// each body, and nothing evaluated to decide how to compile writes a cvar.
// The count of bodies is what the register machine leaves in k.
TEST_F(LoopRuns, UnrolledLoopsRunAsTheLanguageSays) {
  struct Case {
    const char* program;
    // A plain function pointer is enough because the lambdas used here capture nothing.
    int32_t (*expected)(int32_t);
  };
  const auto same = [](int32_t n) { return n; };
  // N stands for the iteration count and is replaced before compiling. As an example, with N = 3
  // the case starting at k = 10 must leave 13, and the one with c = c + 1 as its initialisation
  // runs for c = 1, 2, 3; running that initialisation twice would lose a body.
  const Case cases[] = {
      {"cvar c = N;\nfor (; c; c = c - 1) k = k + 1;\n", same},
      {"cvar c = N;\nfor (; c > 0; c--) k = k + 1;\n", same},
      {"for (cvar i = 0; i < N; i = i + 1) k = k + 1;\n", same},
      // An initialisation that changes a cvar runs once.
      {"cvar c = 0;\nfor (c = c + 1; c <= N; c = c + 1) k = k + 1;\n", same},
      // The code of the initialisation and of every step stays.
      {"cvar c = N;\nfor (k = 10; c; c = c - 1) k = k + 1;\n", [](int32_t n) { return 10 + n; }},
      {"cvar c = N;\nfor (; c; k = k + 1) c = c - 1;\n", same},
      {"cvar c = N;\nwhile (c) { c = c - 1; k = k + 1; }\n", same},
      {"cvar c = N;\ndo { c = c - 1; k = k + 1; } while (c > 0);\n", [](int32_t n) { return n > 0 ? n : 1; }},
      {"cvar c = N;\ndo k = k + 1; while (--c > 0);\n", [](int32_t n) { return n > 0 ? n : 1; }},
      {"cvar c = 0;\nrepeat (N) c = c + 1;\nk = c;\n", same},
  };
  for (const Case& c : cases) {
    for (const int32_t n : {0, 1, 3}) {
      std::string program = c.program;
      // The search restarts from the beginning after each replacement and ends because digits
      // contain no N. A case must therefore not use a capital N for anything else.
      for (std::size_t at = program.find('N'); at != std::string::npos; at = program.find('N'))
        program.replace(at, 1, std::to_string(n));
      EXPECT_EQ(runK(program), c.expected(n)) << program;
    }
  }
}

// The real evaluator with user functions: a cvar written by a function
// called while a loop only examines its step, condition or body is put back.
class LoopTrials : public CompilerFixture {
 protected:
  LoopTrials() : real(config, device, table) { resetCompileNumbering(); }

  Compiler real;
};

TEST_F(LoopTrials, FunctionsCalledInATrialWriteNoCvar) {
  // bump both changes c and returns the new value, so a call made during a trial would show up as
  // an extra increment.
  const std::string bump = "var k = 0;\ncvar c = 0;\nconst bump(const n) {\n  c = c + n;\n  return c;\n}\n";
  // Each loop should make exactly three calls. In the first, c is 0, 1, 2 before the bodies; in
  // the second, bump returns 1, 2, 3 and the last fails the test; in the third, three rounds bring
  // c to 3. A write left over from a trial would change these numbers.
  for (const char* loop : {
           "for (; c < 3; bump(1)) k = k + 1;\n",
           "do k = k + 1; while (bump(1) < 3 + c * 0);\n",
           "repeat (3) { cvar d = bump(1); }\nk = c;\n",
       }) {
    scope = std::make_shared<GlobalResources>(staticScope);
    const EvalResultsPtr result = real.evaluate(parse(bump + loop), scope);
    EXPECT_TRUE(real.getMessages().empty()) << loop;
    RegisterInterpreter machine;
    machine.run(result->asmList);
    EXPECT_EQ(machine.get(scope->getVariableRegister("k")), 3) << loop;
    // k reflects the code that ran and c the compile-time state, so both are checked: extra calls
    // could leave one right and the other wrong.
    EXPECT_EQ(scope->readCvar("c", 0).value.toInt(), 3) << loop;
  }
}

}  // namespace
}  // namespace orvex::awg::testing
