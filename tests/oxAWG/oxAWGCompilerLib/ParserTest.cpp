#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"

#include "TreeText.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using testing::treeText;

struct ParseOutcome {
  std::shared_ptr<Expression> tree;
  bool failed = false;
  std::string failure;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::vector<std::string> lines;
};

ParseOutcome parse(const std::string& program) {
  ParseOutcome outcome;
  MessageTracker tracker;
  tracker.setReporter([&](int32_t line, const std::string& text) {
    outcome.messages.emplace_back(line, text);
    tracker.setError();
  });
  const ::orvex::testing::Thrown thrown = ::orvex::testing::thrownBy<CompilerException>(
      [&] { outcome.tree = parseProgram(program, tracker, outcome.lines); });
  outcome.failed = static_cast<bool>(thrown);
  outcome.failure = thrown.what;
  return outcome;
}

struct TreeCase {
  const char* program;
  const char* tree;
};

TEST(Parser, BuildsTheTreesOfTheGrammar) {
  const TreeCase cases[] = {
      {"", "_"},
      {"// only\n/* comments */", "_"},
      {"x;", "x"},
      {"x; y; var a; z;", "STMTLIST[x y a:var z]"},
      {"x; var a; y; z;", "STMTLIST[x a:var STMTLIST[y z]]"},
      {"a += b;", "=[a +[a^ b]]"},
      {"a <<= 2;", "=[a <<[a^ 2]]"},
      {"var a = 1, b[2], c;", "DECLLIST[=:var[a^ 1] ARRAY:var[b 2] c:var]"},
      {"wave w[];", "ARRAY:wave[w _]"},
      {"void f(var a, const b) { x; y; }",
       "FUNCTION[FUNCTIONCALL[f] PARAMLIST[a:var b:const] STMTLIST[x y] TYPE:void]"},
      {"const f(var) {}", "FUNCTION[FUNCTIONCALL[f] TYPE:var _ TYPE:const]"},
      {"cvar g() { return 1; }", "FUNCTION[FUNCTIONCALL[g] _ RETURN[1] TYPE:cvar]"},
      {"f(1); g(1,2,3);", "STMTLIST[FUNCTIONCALL[f 1] FUNCTIONCALL[g ARGLIST[1 2 3]]]"},
      {"f()(); a[1][2];", "STMTLIST[FUNCTIONCALL[FUNCTIONCALL[f _] _] ARRAY[ARRAY[a 1] 2]]"},
      {"switch (x) { case 1: case 2: y; z; default: w; }",
       "SWITCH[x STMTLIST[CASE[1 _] CASE[2 y] z CASE[_ w]]]"},
      {"switch (x) {}", "SWITCH[x _]"},
      {"if (a) if (b) x; else y;", "IF[a IFELSE[b x y]]"},
      {"a - b - c;", "-[-[a b] c]"},
      {"a = b ? c : d ? e : f;", "=[a^ CONDEXPR[b c CONDEXPR[d e f]]]"},
      {"a = b = c;", "=[a^ =[b^ c]]"},
      {"x = 1 + 2 * 3 << 1 < 4 == 5 & 6 ^ 7 | 8 && 9 || 10;",
       "=[x^ ||[&&[|[^[&[==[<[<<[+[1 *[2 3]] 1] 4] 5] 6] 7] 8] 9] 10]]"},
      {"-x++;", "NEG[++[x _]]"},
      {"x++; ++x; --x; x--;", "STMTLIST[++[x _] ++[_ x] --[_ x] --[x _]]"},
      {"-1; +a; ~b; !c;", "STMTLIST[NEG[1] POS[a] INV[b] NOT[c]]"},
      {"{ ; x; }", "STMTLIST[_ x]"},
      {"{ {a; b;} c; }", "STMTLIST[a b c]"},
      {"{ c; {a; b;} }", "STMTLIST[c STMTLIST[a b]]"},
      {"for (;;) {}", "FOR[_ _ _ _]"},
      {"for (var i = 0; i < 3; i++) x;", "FOR[=:var[i^ 0] <[i 3] ++[i _] x]"},
      {"for (i = 0; i;) {}", "FOR[=[i^ 0] i _ _]"},
      {"while (1);", "WHILE[1 _]"},
      {"do x; while (y);", "DOWHILE[x y]"},
      {"repeat (3) { x; }", "REPEAT[3 x]"},
      {"return; return 1; break; continue;", "STMTLIST[RETURN[] RETURN[1] BREAK[] CONTINUE[]]"},
      {"s = L\"x\" ; t = 'y';", "STMTLIST[=[s^ L\"x\"] =[t^ 'y']]"},
      {"x = 0x10 % 0b11 / 2.5e1;", "=[x^ /[%[16 3] 25]]"},
  };
  for (const TreeCase& c : cases) {
    const ParseOutcome outcome = parse(c.program);
    EXPECT_FALSE(outcome.failed) << c.program << ": " << outcome.failure;
    EXPECT_EQ(treeText(outcome.tree), c.tree) << c.program;
  }
}

TEST(Parser, StampsNodesWithLinesAndKeepsTheSourceLines) {
  const ParseOutcome outcome = parse("x;\n\ny;\nswitch (z) {\ncase 1:\n  w;\ndefault:\n}\n");
  ASSERT_FALSE(outcome.failed);
  ASSERT_EQ(outcome.tree->children.size(), 3u);
  EXPECT_EQ(outcome.tree->children[0]->line, 1);
  EXPECT_EQ(outcome.tree->children[1]->line, 3);
  const auto& body = outcome.tree->children[2]->children[1];
  ASSERT_EQ(treeText(body), "STMTLIST[CASE[1 w] CASE[_ _]]");
  // A case that holds its statement is stamped one line before the scanner's.
  EXPECT_EQ(body->children[0]->line, 5);
  EXPECT_EQ(body->children[1]->line, 8);
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{"x;", "", "y;", "switch (z) {", "case 1:", "  w;", "default:", "}"}));
  EXPECT_EQ(splitSourceLines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitSourceLines("").empty());
}

TEST(Parser, CompoundAssignmentCopiesTheTarget) {
  const ParseOutcome outcome = parse("a[i] += b;");
  ASSERT_FALSE(outcome.failed);
  const auto& outer = outcome.tree;
  const auto& copy = outer->children[0];
  const auto& target = outer->children[1]->children[0];
  EXPECT_NE(copy, target);
  EXPECT_EQ(copy->role, kRoleDefault);
  EXPECT_EQ(copy->direction, kDirectionInOut);
  EXPECT_EQ(target->role, kRoleAssignTarget);
  EXPECT_EQ(target->direction, kDirectionIn);
  // The copy shares the target's children.
  EXPECT_EQ(copy->children[0], target->children[0]);
}

struct ErrorCase {
  const char* program;
  const char* message;
};

TEST(Parser, SyntaxErrorsFailTheParseWithTheParsersMessage) {
  const ErrorCase cases[] = {
      {"var x y;", "syntax error, unexpected IDENTIFIER, expecting ',' or ';'"},
      {"x = a.b;", "syntax error, unexpected $undefined, expecting ';'"},
      {"if x", "syntax error, unexpected IDENTIFIER, expecting '('"},
      {"switch (x) y;", "syntax error, unexpected IDENTIFIER, expecting '{'"},
      {"}", "syntax error, unexpected '}', expecting $end"},
      {"var x = ;", "syntax error, unexpected ';'"},
      {"while (1) {", "syntax error, unexpected $end"},
  };
  for (const ErrorCase& c : cases) {
    const ParseOutcome outcome = parse(c.program);
    EXPECT_TRUE(outcome.failed) << c.program;
    EXPECT_EQ(outcome.failure, "Syntax error while parsing sequence");
    ASSERT_EQ(outcome.messages.size(), 1u) << c.program;
    EXPECT_EQ(outcome.messages[0].second, c.message) << c.program;
    EXPECT_TRUE(outcome.lines.empty());
  }
}

TEST(Parser, LexicalErrorsFailAnOtherwiseAcceptedParse) {
  for (const char* program : {"x = 1;\n#\ny = 2;", "x = 1e999;", "x = 1; */"}) {
    const ParseOutcome outcome = parse(program);
    EXPECT_TRUE(outcome.failed) << program;
    EXPECT_EQ(outcome.failure, "Syntax error while parsing sequence");
    EXPECT_EQ(outcome.messages.size(), 1u) << program;
  }
  EXPECT_EQ(parse("x = 1;\n#\ny = 2;").messages[0], std::make_pair(2, std::string("Unexpected character")));
}

TEST(Parser, NestingIsLimitedByTheParserStack) {
  auto nested = [](int pairs) {
    return "x = " + std::string(pairs, '(') + "1" + std::string(pairs, ')') + ";";
  };
  const ParseOutcome deepest = parse(nested(9994));
  EXPECT_FALSE(deepest.failed) << deepest.failure;
  EXPECT_EQ(treeText(deepest.tree), "=[x^ 1]");
  const ParseOutcome tooDeep = parse(nested(9995));
  EXPECT_TRUE(tooDeep.failed);
  ASSERT_EQ(tooDeep.messages.size(), 1u);
  EXPECT_EQ(tooDeep.messages[0].second, "memory exhausted");
}

// Left-associative chains build trees as deep as the program is long; they
// must parse, copy and release without recursion.
TEST(Parser, VeryDeepChainsParseAndRelease) {
  std::string program = "x = 1";
  for (int i = 0; i < 1000000; ++i) program += "+1";
  program += ";";
  ParseOutcome outcome = parse(program);
  ASSERT_FALSE(outcome.failed);
  std::shared_ptr<Expression> copy = deepCopy(outcome.tree);
  size_t nodes = 0;
  walkPreOrder(copy, [&](const Expression&, size_t) { ++nodes; });
  EXPECT_EQ(nodes, 2000003u);
  outcome.tree.reset();
  copy.reset();

  std::string calls = "f";
  for (int i = 0; i < 300000; ++i) calls += "()";
  calls += "; x = (1";
  // A failed parse releases a deep partial tree too.
  for (int i = 0; i < 300000; ++i) calls += "-1";
  EXPECT_TRUE(parse(calls).failed);
}

}  // namespace
}  // namespace orvex::awg
